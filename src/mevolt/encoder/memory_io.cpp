// Application streams served to the libraries through I/O contexts.
#include "mevolt/encoder/memory_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mevolt/runtime/format.h"

namespace mevolt {

namespace {

// The buffer the I/O context reads into or fills before it calls the packet callbacks.
constexpr int kBufferSize = 64 * 1024;

}  // namespace

// Seeks to the end and back to find the size; a stream that cannot tell its position gives -1 and
// is not moved.
int64_t TStream::Size() {
  const int64_t here = Seek(0, SEEK_CUR);
  if (here < 0) return -1;
  const int64_t end = Seek(0, SEEK_END);
  Seek(here, SEEK_SET);
  return end;
}

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
  // A position at or past the end, which Seek allows, reads nothing. The count is clamped: at
  // position 8 of 10 bytes, asking for 5 gives 2.
  if (ACount <= 0 || FPosition >= Size()) return 0;
  const int64_t n = std::min(ACount, Size() - FPosition);
  std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  // Resizing zero-fills any gap: at position 10 of 4 bytes, writing 3 grows the data to 13 bytes,
  // with bytes 4 to 9 zero.
  if (FPosition + ACount > Size()) FData.resize(static_cast<size_t>(FPosition + ACount));
  std::memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition += ACount;
  return ACount;
}

int64_t TMemoryStream::Seek(int64_t AOffset, int AOrigin) {
  int64_t base = 0;
  if (AOrigin == SEEK_CUR)
    base = FPosition;
  else if (AOrigin == SEEK_END)
    base = Size();
  else if (AOrigin != SEEK_SET)
    return -1;
  if (base + AOffset < 0) return -1;
  // Beyond the end is allowed: a write there fills the gap with zeros.
  FPosition = base + AOffset;
  return FPosition;
}

std::string MemoryFileName(const TStream* AStream, const std::string& APrivateData) {
  // The stream's address makes the name differ for each stream alive at the same time.
  return Format("memory:%d:%s", reinterpret_cast<uintptr_t>(AStream), APrivateData);
}

TStreamIO::TStreamIO(TStream* AStream, bool AWrite) : FStream(AStream) {
  auto* buffer = static_cast<unsigned char*>(lav::av_malloc(kBufferSize));
  if (!buffer) return;
  // This object is the opaque pointer given to the callbacks; only the callback of the chosen
  // direction is set, and seeking is set for both.
  FContext = lav::avio_alloc_context(buffer, kBufferSize, AWrite ? 1 : 0, this, AWrite ? nullptr : &ReadPacket,
                                     AWrite ? &WritePacket : nullptr, &SeekStream);
  if (!FContext) {
    lav::av_free(buffer);
    return;
  }
  // The context starts at offset 0: so does the stream it serves.
  const bool seekable = FStream->Seek(0, SEEK_SET) == 0;
  // A stream that cannot be put at 0 is marked not seekable, so the libraries do not try to seek
  // it.
  FContext->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
}

TStreamIO::~TStreamIO() {
  if (!FContext) return;
  // The buffer may have been replaced by the libraries: free the current one.
  lav::av_freep(&FContext->buffer);
  lav::avio_context_free(&FContext);
}

int TStreamIO::ReadPacket(void* AOpaque, uint8_t* ABuffer, int ASize) {
  auto* self = static_cast<TStreamIO*>(AOpaque);
  const int64_t n = self->FStream->Read(ABuffer, ASize);
  if (n < 0) return AVERROR(EIO);
  // The libraries take 0 bytes as no progress, so the stream's end is reported as the end-of-file
  // code.
  if (n == 0) return AVERROR_EOF;
  return static_cast<int>(n);
}

int TStreamIO::WritePacket(void* AOpaque, uint8_t* ABuffer, int ASize) {
  auto* self = static_cast<TStreamIO*>(AOpaque);
  const int64_t n = self->FStream->Write(ABuffer, ASize);
  // A short write would lose data silently.
  if (n != ASize) return AVERROR(EIO);
  return ASize;
}

int64_t TStreamIO::SeekStream(void* AOpaque, int64_t AOffset, int AWhence) {
  auto* self = static_cast<TStreamIO*>(AOpaque);
  // AVSEEK_SIZE asks for the size without moving; an unknown size stays negative.
  if (AWhence & AVSEEK_SIZE) return self->FStream->Size();
  // AVSEEK_FORCE is only a hint to the libraries; it is removed so that the stream gets a plain
  // SEEK_* origin.
  const int64_t pos = self->FStream->Seek(AOffset, AWhence & ~AVSEEK_FORCE);
  return pos < 0 ? AVERROR(EIO) : pos;
}

}  // namespace mevolt
