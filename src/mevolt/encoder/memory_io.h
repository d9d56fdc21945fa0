// Streams of the application as task inputs and outputs.
//
// The encoder's stream forms of AddTask, AddInput and SetOutput name a stream
// "memory:<identity>:<private data>" and register it with the task; when the
// engine opens that name the task serves it from the stream through an I/O
// context of its own. A name that was not registered this way is never taken
// for a stream (the libraries then refuse it as an unknown protocol).
//
// The I/O context addresses the stream from its beginning (position 0). The
// conversion thread uses the stream while the task runs: the application
// leaves it alone from the opening until the task's end notice, and keeps it
// alive as long as the task exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mevolt/runtime/lav.h"

namespace mevolt {

// A byte stream with a position.
class TStream {
 public:
  virtual ~TStream() = default;
  // Up to ACount bytes at the position; the number read, 0 at the end,
  // negative on an error.
  virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
  // The number written, negative on an error.
  virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
  // AOrigin: SEEK_SET, SEEK_CUR or SEEK_END. The new position, or negative
  // when the stream cannot move there (or cannot seek at all).
  virtual int64_t Seek(int64_t AOffset, int AOrigin) = 0;
  // Bytes in the stream, negative when unknown.
  virtual int64_t Size();
};

// A stream held in memory; it grows as it is written.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> AData) : FData(std::move(AData)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, int AOrigin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  const std::vector<uint8_t>& Data() const { return FData; }
  void Clear() {
    FData.clear();
    FPosition = 0;
  }

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// "memory:%d:%s" with the stream's identity and the private data text.
std::string MemoryFileName(const TStream* AStream, const std::string& APrivateData);

// An I/O context of the libraries over a stream; the context lives as long as
// this object. Whoever uses the context must be done with it first (a format
// context given it is marked as using custom I/O and never closes it).
class TStreamIO {
 public:
  TStreamIO(TStream* AStream, bool AWrite);
  ~TStreamIO();
  TStreamIO(const TStreamIO&) = delete;
  TStreamIO& operator=(const TStreamIO&) = delete;
  // Null when the libraries could not allocate it.
  AVIOContext* Context() const { return FContext; }

 private:
  static int ReadPacket(void* AOpaque, uint8_t* ABuffer, int ASize);
  static int WritePacket(void* AOpaque, uint8_t* ABuffer, int ASize);
  static int64_t SeekStream(void* AOpaque, int64_t AOffset, int AWhence);

  TStream* FStream;  // borrowed from the application
  AVIOContext* FContext = nullptr;
};

}  // namespace mevolt
