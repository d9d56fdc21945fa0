/*
 * Writes synthetic media files for tests through the codec libraries. MakeFixture loads the
 * libraries and lets FixtureWriter pick a container from the spec's format or the path's
 * extension. The writer adds one encoder per requested stream, or the container's usual video and
 * audio when none is requested, then keeps stepping whichever stream lags furthest in time until
 * each is done. Video frames are drawn as RGB pictures, most with an 8-bit frame marker that
 * ReadFrameMarker reads back from decoded frames; audio is a tone or a caller's signal, and
 * subtitles are text or bitmap cues. Encoders run single-threaded and bit-exact, and any failure
 * throws std::runtime_error after which MakeFixture removes the partial file.
 */
#include "support/fixture_generator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "mevolt/runtime/format.h"
#include "mevolt/runtime/loader.h"
#include "support/fixture_internal.h"

namespace mevolt::test {

namespace fixture_detail {

// Falls back to the bare number when the library has no text for the code.
std::string ErrorText(int AError) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (lav::av_strerror(AError, buf, sizeof(buf)) < 0) return Format("error %d", AError);
  return buf;
}

// Passes non-negative results through so callers can use them; WriteCue, for one, takes the
// encoded size from it. Any negative code becomes an exception naming AWhat with the library's
// text.
int Check(int AResult, const std::string& AWhat) {
  if (AResult < 0) throw std::runtime_error(Format("%s: %s", AWhat, ErrorText(AResult)));
  return AResult;
}

// Skips loading when the libraries are already loaded, so every MakeFixture call can run this
// first.
void LoadLibraries() {
  if (!GlobalLoader().Loaded(EncoderLibraries) && !GlobalLoader().Load(EncoderLibraries))
    throw std::runtime_error("Cannot load the codec libraries: " + GlobalLoader().LastErrMsg());
}

}  // namespace fixture_detail

using fixture_detail::Check;

namespace {

// ---------------------------------------------------------------- containers

struct ContainerRow {
  // Lower case and without the dot, as FindContainer compares it.
  const char* ext;
  const char* video;     // nullptr: the container holds no video by default
  const char* audio;     // nullptr: no audio by default
  const char* subtitle;  // nullptr: no usual subtitle codec
  bool picture;          // a single frame through the image muxer
};

// Usual codecs per extension; documented in the header.
constexpr ContainerRow kContainers[] = {
    {"mp4", "libx264", "aac", "mov_text", false},
    {"mov", "libx264", "aac", "mov_text", false},
    {"m4v", "libx264", "aac", "mov_text", false},
    {"mkv", "libx264", "aac", "subrip", false},
    {"flv", "libx264", "aac", nullptr, false},
    {"ts", "libx264", "mp2", "dvbsub", false},
    {"avi", "mpeg4", "libmp3lame", nullptr, false},
    {"wav", nullptr, "pcm_s16le", nullptr, false},
    {"mp3", nullptr, "libmp3lame", nullptr, false},
    {"m4a", nullptr, "aac", nullptr, false},
    {"ogg", nullptr, "libvorbis", nullptr, false},
    {"flac", nullptr, "flac", nullptr, false},
    {"png", "png", nullptr, nullptr, true},
    {"jpg", "mjpeg", nullptr, nullptr, true},
    {"jpeg", "mjpeg", nullptr, nullptr, true},
    {"bmp", "bmp", nullptr, nullptr, true},
};

// Matches the extension without regard to case, so "Clip.MP4" finds the mp4 row; no extension, or
// one not in the table, gives nullptr, and the writer then asks the muxer for its defaults.
const ContainerRow* FindContainer(const std::string& APath) {
  std::string ext = std::filesystem::path(APath).extension().string();
  // extension() keeps the leading dot; drop it before comparing.
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const ContainerRow& row : kContainers)
    if (ext == row.ext) return &row;
  return nullptr;
}

// An encoder by encoder name ("libx264") or by codec name ("h264").
const AVCodec* FindEncoder(const std::string& AName, AVMediaType AType) {
  // Tries the encoder name first; if none matches, a codec name is mapped through its descriptor
  // to the codec id and the library's default encoder for it.
  const AVCodec* codec = lav::avcodec_find_encoder_by_name(AName.c_str());
  if (!codec) {
    if (const AVCodecDescriptor* desc = lav::avcodec_descriptor_get_by_name(AName.c_str()))
      codec = lav::avcodec_find_encoder(desc->id);
  }
  if (!codec) throw std::runtime_error(Format("No encoder \"%s\" in the codec libraries", AName));
  // A name that finds an encoder of another media type, such as an audio codec asked for as video,
  // is refused here rather than when the encoder is opened.
  if (codec->type != AType)
    throw std::runtime_error(Format("Encoder \"%s\" is not for this kind of stream", AName));
  return codec;
}

// The muxer's own default codec, for extensions outside the table.
std::string MuxerDefault(AVCodecID AId) {
  // AV_CODEC_ID_NONE means the muxer has no default of that kind; the empty name tells callers
  // there is none.
  const AVCodec* codec = AId == AV_CODEC_ID_NONE ? nullptr : lav::avcodec_find_encoder(AId);
  return codec ? codec->name : "";
}

// Closes the file only when the muxer writes through pb itself (no AVFMT_NOFILE) and pb was
// opened, then frees the context with its streams. It runs on exceptions too, so an aborted write
// leaves no open handle.
struct OutputDeleter {
  void operator()(AVFormatContext* AOc) const {
    if (AOc->pb && !(AOc->oformat->flags & AVFMT_NOFILE)) lav::avio_closep(&AOc->pb);
    lav::avformat_free_context(AOc);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

// ---------------------------------------------------------------- pictures

// The marker strip: eight blocks along the top-left edge, each 1/20 of the
// width and 1/15 of the height, most significant bit first. Sizes relative to
// the picture keep it readable after scaling.
constexpr int kMarkerBits = 8;
// A marker block is w/20 wide and h/15 high, so the eight blocks cover the left 8/20 of a strip
// along the top.
constexpr int kMarkerColumns = 20;
constexpr int kMarkerRows = 15;

struct Rgb {
  uint8_t r, g, b;
};

// Packed 8-bit RGB, three bytes a pixel and rows without padding, as VideoFrame hands it to
// sws_scale with a stride of 3 × width.
class RgbPicture {
 public:
  RgbPicture(int AWidth, int AHeight)
      : width_(AWidth), height_(AHeight), pixels_(size_t(AWidth) * AHeight * 3) {}

  // Fills the half-open rectangle [AX0, AX1) × [AY0, AY1). Corners outside the picture are clamped
  // first, so a box partly off the picture only fills what lies inside.
  void Fill(int AX0, int AY0, int AX1, int AY1, Rgb AColour) {
    AX0 = std::clamp(AX0, 0, width_), AX1 = std::clamp(AX1, 0, width_);
    AY0 = std::clamp(AY0, 0, height_), AY1 = std::clamp(AY1, 0, height_);
    for (int y = AY0; y < AY1; ++y)
      for (int x = AX0; x < AX1; ++x) Put(x, y, AColour);
  }
  // No bounds check: callers pass coordinates inside the picture.
  void Put(int AX, int AY, Rgb AColour) {
    uint8_t* p = &pixels_[(size_t(AY) * width_ + AX) * 3];
    p[0] = AColour.r, p[1] = AColour.g, p[2] = AColour.b;
  }
  int width() const { return width_; }
  int height() const { return height_; }
  const uint8_t* data() const { return pixels_.data(); }

 private:
  int width_, height_;
  std::vector<uint8_t> pixels_;
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

// Vertical colour bars that slide left by four pixels a frame.
void DrawBars(RgbPicture& APic, int AFrame) {
  static constexpr Rgb kBars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                  {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {40, 40, 40}};
  const int w = APic.width();
  for (int x = 0; x < w; ++x) {
    // Shifts x by four per frame, wraps it at the width and maps it to one of eight equal bars;
    // e.g. w = 176 and frame 10, x = 0 gives (40 % 176) × 8 / 176 = 1, the second bar.
    const int bar = int(int64_t(x + 4 * AFrame) % w * 8 / w);
    APic.Fill(x, 0, x + 1, APic.height(), kBars[bar]);
  }
}

// A fixed pseudo-random value of a position (and a frame), 0 to 255.
uint8_t Hash(uint32_t AX, uint32_t AY, uint32_t AZ = 0) {
  // Mixes the three coordinates with multiplications and xor-shifts and keeps the top byte, so the
  // same position and frame give the same value on every run and the pictures are reproducible.
  uint32_t h = AX * 0x9E3779B1u ^ AY * 0x85EBCA77u ^ AZ * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<uint8_t>(h >> 24);
}

uint8_t Clamp8(int AValue) { return static_cast<uint8_t>(std::clamp(AValue, 0, 255)); }

// Adds ADelta to each channel and clamps it to 0–255; e.g. {250, 10, 128} shaded by +10 gives
// {255, 20, 138}.
Rgb Shade(Rgb AColour, int ADelta) {
  return {Clamp8(AColour.r + ADelta), Clamp8(AColour.g + ADelta), Clamp8(AColour.b + ADelta)};
}

// Inside an ellipse centred at (cx, cy) with half-axes rx, ry.
bool InEllipse(int AX, int AY, double ACx, double ACy, double ARx, double ARy) {
  // Normalised distance from the centre; at most 1 means inside or on the edge.
  const double dx = (AX - ACx) / ARx, dy = (AY - ACy) / ARy;
  return dx * dx + dy * dy <= 1.0;
}

// A presenter before a still wall: the room keeps its texture from frame to
// frame, the head sways a little, blinks every few seconds and talks; a
// sensor's light noise over everything.
void DrawTalkingHead(RgbPicture& APic, int AFrame) {
  const int w = APic.width(), h = APic.height();
  // The head sways sideways by up to 1.5% of the width as the frame advances; its centre stays at
  // 42% of the height.
  const double cx = w / 2.0 + w * 0.015 * std::sin(AFrame * 0.13), cy = h * 0.42;
  const double rx = w * 0.11, ry = h * 0.22;
  // Eyes close for the first three frames of every 70.
  const bool blink = AFrame % 70 < 3;
  // The mouth's height swings between 0.3 and 1.0 of its full size.
  const double mouth = 0.3 + 0.7 * std::fabs(std::sin(AFrame * 0.9));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The wall: a soft gradient with a fixed texture, a shelf line.
      Rgb c{Clamp8(90 + 60 * y / h), Clamp8(110 + 40 * x / w), 140};
      // The texture steps every 3×3 pixels and ignores the frame, so the wall is the same in every
      // picture, shaded by −8 to +8.
      c = Shade(c, (Hash(x / 3, y / 3) % 17) - 8);
      if (std::abs(y - h / 4) < 2) c = Rgb{70, 50, 40};
      // Shoulders, then the head with its eyes and mouth.
      if (InEllipse(x, y, cx, h * 1.05, w * 0.3, h * 0.35)) c = Shade(Rgb{40, 60, 110}, (Hash(x / 2, y / 2) % 9) - 4);
      if (InEllipse(x, y, cx, cy, rx, ry)) {
        c = Shade(Rgb{224, 172, 140}, (Hash(x, y) % 7) - 3);
        const double eye_y = cy - ry * 0.25;
        for (double ex : {cx - rx * 0.4, cx + rx * 0.4})
          if (InEllipse(x, y, ex, eye_y, rx * 0.14, blink ? 1.0 : ry * 0.09)) c = Rgb{30, 30, 40};
        if (InEllipse(x, y, cx, cy + ry * 0.45, rx * 0.35, ry * 0.12 * mouth)) c = Rgb{120, 30, 40};
      }
      // Last, per-frame noise of −2 to +2 over everything.
      APic.Put(x, y, Shade(c, (Hash(x, y, AFrame) % 5) - 2));
    }
}

// A detailed texture racing across the picture, a spinning bar over it, and
// heavy noise: as hard to encode as a picture gets.
void DrawFastMotion(RgbPicture& APic, int AFrame) {
  const int w = APic.width(), h = APic.height();
  const double angle = AFrame * 0.21;
  const double ca = std::cos(angle), sa = std::sin(angle);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Sampling 17 pixels further right and 9 further down each frame moves the texture left and
      // up by that much per frame.
      const int sx = x + 17 * AFrame, sy = y + 9 * AFrame;
      const uint8_t block = Hash(sx / 12, sy / 12);
      Rgb c{Clamp8(block), Clamp8(Hash(sx / 12, sy / 12, 1)), Clamp8(Hash(sx / 12, sy / 12, 2))};
      c = Shade(c, (Hash(sx, sy) % 41) - 20);
      const double dx = x - w / 2.0, dy = y - h / 2.0;
      // A pixel is on the bar when its distance across the rotated bar is under 6% of the height
      // and along it under 35% of the width; the angle grows 0.21 radians a frame.
      if (std::fabs(dx * sa - dy * ca) < h * 0.06 && std::fabs(dx * ca + dy * sa) < w * 0.35) c = Rgb{250, 240, 20};
      APic.Put(x, y, Shade(c, (Hash(x, y, AFrame) % 25) - 12));
    }
}

// One detailed picture: gradients, shapes and fine texture, never changing.
void DrawStill(RgbPicture& APic) {
  const int w = APic.width(), h = APic.height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c{Clamp8(255 * x / w), Clamp8(255 * y / h), Clamp8(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07))};
      if (InEllipse(x, y, w * 0.3, h * 0.5, w * 0.15, h * 0.3)) c = Rgb{200, 40, 60};
      if ((x / 16 + y / 16) % 2 == 0 && x > w * 0.6 && y > h * 0.2 && y < h * 0.8) c = Rgb{20, 20, 20};
      // The same noise on every call, since it ignores the frame, so each frame of a still stream
      // is identical.
      APic.Put(x, y, Shade(c, (Hash(x, y) % 31) - 15));
    }
}

// Paints the low eight bits of AFrame, most significant first, as white (1) or black (0) blocks;
// frame 5 (00000101) gives five black blocks, white, black, white. From frame 256 on, the pattern
// repeats the index modulo 256.
void DrawMarker(RgbPicture& APic, int AFrame) {
  const int w = APic.width(), h = APic.height();
  for (int i = 0; i < kMarkerBits; ++i) {
    const bool one = (AFrame >> (kMarkerBits - 1 - i)) & 1;
    APic.Fill(i * w / kMarkerColumns, 0, (i + 1) * w / kMarkerColumns, h / kMarkerRows,
              one ? kWhite : kBlack);
  }
}

// 3x5 glyphs of the digits, one row of three bits per entry, top row first.
constexpr uint8_t kGlyphs[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 2, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// The frame index in big white digits on a black box in the middle.
void DrawCounter(RgbPicture& APic, int AFrame) {
  const std::string text = std::to_string(AFrame);
  const int n = int(text.size());
  // The largest cell that fits five rows in a 15th of the height and 4n + 1 columns in the width,
  // at least one pixel; e.g. 176×144 and frame 42: min(144/15 = 9, 176/9 = 19) = 9.
  const int cell = std::max(1, std::min(APic.height() / 15, APic.width() / (4 * n + 1)));
  // Each digit takes three cells plus one of gap, with no gap after the last.
  const int text_w = (4 * n - 1) * cell, text_h = 5 * cell;
  const int x0 = (APic.width() - text_w) / 2, y0 = (APic.height() - text_h) / 2;
  // The black box adds one cell of margin on every side of the text.
  APic.Fill(x0 - cell, y0 - cell, x0 + text_w + cell, y0 + text_h + cell, kBlack);
  for (int d = 0; d < n; ++d) {
    const uint8_t* glyph = kGlyphs[text[d] - '0'];
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if ((glyph[row] >> (2 - col)) & 1) {
          const int x = x0 + (d * 4 + col) * cell, y = y0 + row * cell;
          APic.Fill(x, y, x + cell, y + cell, kWhite);
        }
  }
}

// ---------------------------------------------------------------- sound

template <typename T>
void PutSample(AVFrame* AFrame, bool APlanar, int AChannel, int AIndex, T AValue) {
  // Planar formats keep one buffer per channel indexed by sample; packed ones interleave the
  // channels in data[0], so sample i of channel c sits at i × channels + c.
  T* dst = APlanar ? reinterpret_cast<T*>(AFrame->extended_data[AChannel]) + AIndex
                   : reinterpret_cast<T*>(AFrame->data[0]) + AIndex * AFrame->ch_layout.nb_channels + AChannel;
  *dst = AValue;
}

// Writes the tone into AFrame; AFirstSample counts from the start of the stream.
void FillTone(AVFrame* AFrame, int64_t AFirstSample, const AudioStreamSpec& ASpec) {
  const auto fmt = AVSampleFormat(AFrame->format);
  const bool planar = lav::av_sample_fmt_is_planar(fmt);
  // The packed twin of a planar format, so the switch needs one case per sample type.
  const AVSampleFormat packed = lav::av_get_packed_sample_fmt(fmt);
  for (int i = 0; i < AFrame->nb_samples; ++i) {
    // Time counts from the stream's first sample, so the tone carries on without a jump from one
    // frame into the next.
    const double t = double(AFirstSample + i) / AFrame->sample_rate;
    // Past full scale, integer samples clip; float ones keep the level.
    const double raw =
        ASpec.signal ? ASpec.signal(t) : ASpec.amplitude * std::sin(2 * std::numbers::pi * ASpec.tone_hz * t);
    const bool floating = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
    // e.g. an amplitude of 1.5 gives raw peaks of 1.5: float formats keep them, integer ones are
    // held at ±1.0.
    const double v = floating ? raw : std::clamp(raw, -1.0, 1.0);
    for (int c = 0; c < AFrame->ch_layout.nb_channels; ++c) {
      switch (packed) {
        // Unsigned 8-bit puts silence at 128; e.g. v = 0.5 gives lrint(191.5) = 192.
        case AV_SAMPLE_FMT_U8: PutSample<uint8_t>(AFrame, planar, c, i, uint8_t(std::lrint(v * 127 + 128))); break;
        case AV_SAMPLE_FMT_S16: PutSample<int16_t>(AFrame, planar, c, i, int16_t(std::lrint(v * 32767))); break;
        case AV_SAMPLE_FMT_S32: PutSample<int32_t>(AFrame, planar, c, i, int32_t(std::lrint(v * 2147483647.0))); break;
        case AV_SAMPLE_FMT_S64: PutSample<int64_t>(AFrame, planar, c, i, int64_t(v * 9.2e18)); break;
        case AV_SAMPLE_FMT_FLT: PutSample<float>(AFrame, planar, c, i, float(v)); break;
        case AV_SAMPLE_FMT_DBL: PutSample<double>(AFrame, planar, c, i, v); break;
        default: throw std::runtime_error("Unsupported sample format for the tone");
      }
    }
  }
}

// Variable-rate video: fine enough for any recorder's frame times.
constexpr AVRational kVariableRateTimeBase{1, 90000};

// ---------------------------------------------------------------- subtitles

constexpr AVRational kCueTimeBase{1, 1000};
constexpr int64_t kCueInterval = 1000;  // one cue a second...
constexpr int64_t kCueLength = 500;     // ...shown for half a second

// The smallest script header the text subtitle encoders accept, with one style.
constexpr const char* kAssHeader =
    "[Script Info]\r\n"
    "ScriptType: v4.00+\r\n"
    "PlayResX: 384\r\n"
    "PlayResY: 288\r\n\r\n"
    "[V4+ Styles]\r\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default,Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\r\n\r\n"
    "[Events]\r\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

// A cue as a paletted bitmap: the cue number in white digits on a black box,
// bottom centre of the frame.
class CueBitmap {
 public:
  // The cell is a 40th of the frame height, at least one pixel; the box is four cells per digit
  // plus one wide and seven high, centred and a 20th of the height above the bottom. e.g. cue 3 on
  // a 176×144 frame: cell 3, box 15×21 at x 80, y 116.
  CueBitmap(int AIndex, int AFrameWidth, int AFrameHeight) {
    const std::string text = std::to_string(AIndex);
    cell_ = std::max(1, AFrameHeight / 40);
    width_ = (4 * int(text.size()) + 1) * cell_;
    height_ = 7 * cell_;
    x_ = std::max(0, (AFrameWidth - width_) / 2);
    y_ = std::max(0, AFrameHeight - height_ - AFrameHeight / 20);
    pixels_.assign(size_t(width_) * height_, kBorder);
    // Digit d starts (4d + 1) cells from the left and one cell down, inside the border.
    for (size_t d = 0; d < text.size(); ++d) DrawDigit(text[d] - '0', (4 * int(d) + 1) * cell_, cell_);
  }

  // Points the rect at this object's pixels and palette instead of copying them, so the bitmap
  // must outlive the encode call; WriteCue keeps it alive on its stack until then.
  void Describe(AVSubtitleRect& ARect) {
    ARect.type = SUBTITLE_BITMAP;
    ARect.x = x_, ARect.y = y_, ARect.w = width_, ARect.h = height_;
    ARect.nb_colors = 4;
    ARect.data[0] = pixels_.data();
    ARect.linesize[0] = width_;
    ARect.data[1] = reinterpret_cast<uint8_t*>(palette_);
  }

 private:
  // Palette indices: the box is filled with kBorder and the glyph cells with kInk.
  static constexpr uint8_t kBorder = 1, kInk = 2;

  void DrawDigit(int ADigit, int AX, int AY) {
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if ((kGlyphs[ADigit][row] >> (2 - col)) & 1)
          for (int y = 0; y < cell_; ++y)
            for (int x = 0; x < cell_; ++x)
              pixels_[size_t(AY + row * cell_ + y) * width_ + AX + col * cell_ + x] = kInk;
  }

  int cell_, width_, height_, x_, y_;
  std::vector<uint8_t> pixels_;
  uint32_t palette_[4] = {0x00000000, 0xFF000000, 0xFFFFFFFF, 0xFF808080};  // ARGB
};

// ---------------------------------------------------------------- writer

// One stream being written: its encoder and where it stands.
struct Output {
  AVStream* st = nullptr;                  // owned by the output context
  lav::CodecContextPtr enc;
  lav::SwsPtr sws;                         // video: RGB picture to the encoder's format
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  VideoContent content = vcBars;           // video streams only
  const AudioStreamSpec* audio = nullptr;  // borrowed from the FixtureSpec; audio streams only
  const SubtitleStreamSpec* cues = nullptr; // borrowed from the FixtureSpec; subtitles with given cues only
  std::function<double(int)> frame_time;   // video at a variable rate: VideoStreamSpec::frame_time
  int64_t next_frame = 0;                  // video: the index of the next picture
  // Subtitles with given cues: the index of the next cue to write.
  size_t next_cue = 0;
  int64_t first_pts = 0;                   // timestamps in the encoder's time base
  int64_t next_pts = 0;
  // Exclusive end: a stream with frames is drained once next_pts reaches it.
  int64_t end_pts = 0;
  int frame_size = 0;                      // audio samples per frame
  // Set when the stream has nothing more to write; NextOutput then skips it.
  bool done = false;

  // Seconds let NextOutput compare streams with different time bases, e.g. a video pts at 1/25
  // with an audio one at 1/44100.
  double NextSeconds() const { return next_pts * av_q2d(enc->time_base); }
};

// Holds the spec by reference, and the Output entries point into its audio and subtitle lists, so
// the spec must outlive Write.
class FixtureWriter {
 public:
  explicit FixtureWriter(const FixtureSpec& ASpec) : spec_(ASpec), row_(FindContainer(ASpec.path)) {}

  // The order matters: streams need the context from OpenContainer, and the header needs every
  // encoder opened. The loop ends when NextOutput finds every stream done, and the trailer then
  // finishes the file.
  void Write() {
    OpenContainer();
    AddStreams();
    // Reached when the spec asks for nothing and the container has no usual video or audio codec.
    if (outputs_.empty()) throw std::runtime_error("No stream to write in " + spec_.path);
    WriteHeader();
    while (Output* out = NextOutput()) Step(*out);
    Check(lav::av_write_trailer(oc_.get()), "Writing the trailer of " + spec_.path);
  }

 private:
  void OpenContainer() {
    AVFormatContext* oc = nullptr;
    // A picture goes through the image muxer whatever else claims its extension.
    const char* format = row_ && row_->picture ? "image2" : nullptr;
    // An explicit format wins over both the table and the extension.
    if (!spec_.format.empty()) format = spec_.format.c_str();
    Check(lav::avformat_alloc_output_context2(&oc, nullptr, format, spec_.path.c_str()),
          "No container for " + spec_.path);
    oc_.reset(oc);
    // No random identifiers or version strings: the same spec gives the same bytes.
    oc_->flags |= AVFMT_FLAG_BITEXACT;
    for (const auto& [key, value] : spec_.metadata)
      lav::av_dict_set(&oc_->metadata, key.c_str(), value.c_str(), 0);
  }

  void AddStreams() {
    // With no stream asked for, the file gets the container's usual video and audio, whichever it
    // has; e.g. .wav gets only pcm_s16le audio and .png one png picture.
    if (spec_.video.empty() && spec_.audio.empty() && spec_.subtitles.empty()) {
      if (!DefaultVideoCodec().empty()) AddVideo(VideoStreamSpec{});
      if (!DefaultAudioCodec().empty()) AddAudio(default_audio_);
      return;
    }
    for (const VideoStreamSpec& v : spec_.video) AddVideo(v);
    for (const AudioStreamSpec& a : spec_.audio) AddAudio(a);
    for (const SubtitleStreamSpec& t : spec_.subtitles) AddSubtitle(t);
  }

  std::string DefaultVideoCodec() const {
    // A table row decides even when it lists no codec of that kind; only extensions outside the
    // table ask the muxer.
    if (row_) return row_->video ? row_->video : "";
    return MuxerDefault(oc_->oformat->video_codec);
  }
  std::string DefaultAudioCodec() const {
    if (row_) return row_->audio ? row_->audio : "";
    return MuxerDefault(oc_->oformat->audio_codec);
  }
  std::string DefaultSubtitleCodec() const {
    if (row_) return row_->subtitle ? row_->subtitle : "";
    return MuxerDefault(oc_->oformat->subtitle_codec);
  }

  // Creates the stream and its encoder together. The caller sets the parameters that must be known
  // before avcodec_open2.
  AVCodecContext* NewEncoder(const AVCodec* ACodec, const std::string& ALanguage, Output& AOut) {
    AOut.type = ACodec->type;
    AOut.st = lav::avformat_new_stream(oc_.get(), nullptr);
    AOut.enc.reset(lav::avcodec_alloc_context3(ACodec));
    if (!AOut.st || !AOut.enc) throw std::runtime_error("Out of memory");
    if (!ALanguage.empty()) lav::av_dict_set(&AOut.st->metadata, "language", ALanguage.c_str(), 0);
    AVCodecContext* enc = AOut.enc.get();
    enc->thread_count = 1;  // the same bytes on every run
    enc->flags |= AV_CODEC_FLAG_BITEXACT;
    // Muxers with AVFMT_GLOBALHEADER take the codec's setup data in the stream header, so the
    // encoder must put it there rather than in its packets.
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return enc;
  }

  void OpenEncoder(Output& AOut, const AVCodec* ACodec) {
    Check(lav::avcodec_open2(AOut.enc.get(), ACodec, nullptr), Format("Opening encoder %s", ACodec->name));
    Check(lav::avcodec_parameters_from_context(AOut.st->codecpar, AOut.enc.get()), "Stream parameters");
    // The muxer may still change the stream's time base in avformat_write_header, which is why
    // Encode and WriteCue rescale packets to st->time_base.
    AOut.st->time_base = AOut.enc->time_base;
  }

  void AddVideo(const VideoStreamSpec& AVideo) {
    const std::string name = AVideo.codec.empty() ? DefaultVideoCodec() : AVideo.codec;
    if (name.empty()) throw std::runtime_error("No usual video codec for " + spec_.path);
    const AVCodec* codec = FindEncoder(name, AVMEDIA_TYPE_VIDEO);
    Output out;
    AVCodecContext* enc = NewEncoder(codec, AVideo.language, out);
    enc->width = AVideo.width;
    enc->height = AVideo.height;
    enc->framerate = AVideo.frame_rate;
    // Fixed rate: one tick per frame, so pts counts frames. Variable rate: 90 kHz ticks placed by
    // frame_time.
    enc->time_base = AVideo.frame_time ? kVariableRateTimeBase : av_inv_q(AVideo.frame_rate);
    enc->gop_size = AVideo.gop;
    enc->sample_aspect_ratio = AVideo.sample_aspect_ratio;
    enc->max_b_frames = AVideo.max_b_frames;
    out.content = AVideo.content;
    // An explicit format, else the encoder's first listed one, else YUV420P.
    enc->pix_fmt = AVideo.pix_fmt != AV_PIX_FMT_NONE ? AVideo.pix_fmt
                   : codec->pix_fmts                 ? codec->pix_fmts[0]
                                                     : AV_PIX_FMT_YUV420P;
    if (AVideo.bit_rate > 0) enc->bit_rate = AVideo.bit_rate;
    // The fastest preset; it has no B-frames of its own, but an explicit
    // max_b_frames still applies on top of it.
    if (std::strcmp(codec->name, "libx264") == 0) lav::av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
    OpenEncoder(out, codec);
    out.st->avg_frame_rate = AVideo.frame_rate;
    out.st->sample_aspect_ratio = AVideo.sample_aspect_ratio;
    // Converts RGB24 at the same size, so only the pixel format changes.
    out.sws.reset(lav::sws_getContext(enc->width, enc->height, AV_PIX_FMT_RGB24, enc->width, enc->height,
                                      enc->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!out.sws)
      throw std::runtime_error(Format("Cannot convert pictures to %s", lav::av_get_pix_fmt_name(enc->pix_fmt)));
    const bool picture = row_ && row_->picture;
    // A picture container ignores frame_time and writes exactly one frame at pts 0.
    if (AVideo.frame_time && !picture) {
      out.frame_time = AVideo.frame_time;
      out.first_pts = std::llround(spec_.start_time * kVariableRateTimeBase.den);
      // Seconds become 90 kHz ticks; e.g. start_time 1.5 gives first_pts 135000.
      out.end_pts = out.first_pts + std::llround(spec_.duration * kVariableRateTimeBase.den);
      // The first picture's time comes from frame_time(0).
      out.next_pts = VariableFramePts(out);
    } else {
      const int64_t frames =
          picture ? 1 : std::max<int64_t>(1, std::llround(spec_.duration * av_q2d(AVideo.frame_rate)));
      out.first_pts = out.next_pts = picture ? 0 : std::llround(spec_.start_time * av_q2d(AVideo.frame_rate));
      out.end_pts = out.first_pts + frames;
    }
    outputs_.push_back(std::move(out));
  }

  void AddAudio(const AudioStreamSpec& AAudio) {
    const std::string name = AAudio.codec.empty() ? DefaultAudioCodec() : AAudio.codec;
    if (name.empty()) throw std::runtime_error("No usual audio codec for " + spec_.path);
    const AVCodec* codec = FindEncoder(name, AVMEDIA_TYPE_AUDIO);
    Output out;
    AVCodecContext* enc = NewEncoder(codec, AAudio.language, out);
    enc->sample_rate = AAudio.sample_rate;
    // One tick per sample, so pts counts samples.
    enc->time_base = AVRational{1, AAudio.sample_rate};
    enc->sample_fmt = AAudio.sample_fmt != AV_SAMPLE_FMT_NONE ? AAudio.sample_fmt
                      : codec->sample_fmts                    ? codec->sample_fmts[0]
                                                              : AV_SAMPLE_FMT_S16;
    // The library's standard layout for that many channels.
    lav::av_channel_layout_default(&enc->ch_layout, AAudio.channels);
    if (AAudio.bit_rate > 0) enc->bit_rate = AAudio.bit_rate;
    OpenEncoder(out, codec);
    // Encoders that take any frame size, or report none, get frames of 1024 samples.
    const bool variable = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc->frame_size <= 0;
    out.frame_size = variable ? 1024 : enc->frame_size;
    out.audio = &AAudio;
    out.first_pts = out.next_pts = std::llround(spec_.start_time * AAudio.sample_rate);
    // e.g. 2 s at 48000 Hz gives end_pts = first_pts + 96000.
    out.end_pts = out.first_pts + std::llround(spec_.duration * AAudio.sample_rate);
    outputs_.push_back(std::move(out));
  }

  void AddSubtitle(const SubtitleStreamSpec& ASub) {
    const std::string name = ASub.codec.empty() ? DefaultSubtitleCodec() : ASub.codec;
    if (name.empty()) throw std::runtime_error("No usual subtitle codec for " + spec_.path);
    const AVCodec* codec = FindEncoder(name, AVMEDIA_TYPE_SUBTITLE);
    Output out;
    AVCodecContext* enc = NewEncoder(codec, ASub.language, out);
    // Cue times are kept in milliseconds.
    enc->time_base = kCueTimeBase;
    // Bitmap encoders describe the frame the cues are placed on.
    const VideoStreamSpec frame = spec_.video.empty() ? VideoStreamSpec{} : spec_.video[0];
    enc->width = frame.width;
    enc->height = frame.height;
    // Text encoders read their styles from an ASS header.
    enc->subtitle_header = reinterpret_cast<uint8_t*>(lav::av_strdup(kAssHeader));
    enc->subtitle_header_size = int(std::strlen(kAssHeader));
    OpenEncoder(out, codec);
    out.first_pts = out.next_pts = std::llround(spec_.start_time * kCueTimeBase.den);
    out.end_pts = out.first_pts + std::llround(spec_.duration * kCueTimeBase.den);
    if (!ASub.cues.empty()) {
      out.cues = &ASub;
      // Given cues start at their own times from the stream's start; otherwise a cue comes every
      // second from first_pts.
      out.next_pts = out.first_pts + std::llround(ASub.cues[0].start * kCueTimeBase.den);
    }
    outputs_.push_back(std::move(out));
  }

  void WriteHeader() {
    // A muxer with AVFMT_NOFILE, such as the image muxer, opens its output itself.
    if (!(oc_->oformat->flags & AVFMT_NOFILE))
      Check(lav::avio_open(&oc_->pb, spec_.path.c_str(), AVIO_FLAG_WRITE), "Cannot create " + spec_.path);
    AVDictionary* opts = nullptr;
    // One picture under a plain file name, not a numbered sequence.
    if (row_ && row_->picture) lav::av_dict_set(&opts, "update", "1", 0);
    // Caller options, such as movflags +faststart, are set after "update" and would replace it
    // under the same key.
    for (const auto& [key, value] : spec_.muxer_options) lav::av_dict_set(&opts, key.c_str(), value.c_str(), 0);
    const int ret = lav::avformat_write_header(oc_.get(), &opts);
    // Freed before the check, so the dictionary does not leak when the header fails.
    lav::av_dict_free(&opts);
    Check(ret, "Writing the header of " + spec_.path);
  }

  // The stream furthest behind, so that the muxer gets its packets roughly in order.
  Output* NextOutput() {
    Output* best = nullptr;
    for (Output& out : outputs_)
      if (!out.done && (!best || out.NextSeconds() < best->NextSeconds())) best = &out;
    return best;
  }

  void Step(Output& AOut) {
    // Writes the cue at next_pts, already set to its start, then moves next_pts to the next cue's
    // start so NextOutput places it by time; the stream is done after the last cue.
    if (AOut.type == AVMEDIA_TYPE_SUBTITLE && AOut.cues) {
      const SubtitleCue& cue = AOut.cues->cues[AOut.next_cue];
      WriteCue(AOut, int(AOut.next_cue) + 1, std::llround(cue.duration * kCueTimeBase.den), cue.text);
      AOut.done = ++AOut.next_cue >= AOut.cues->cues.size();
      if (!AOut.done)
        AOut.next_pts = AOut.first_pts + std::llround(AOut.cues->cues[AOut.next_cue].start * kCueTimeBase.den);
      return;
    }
    if (AOut.type == AVMEDIA_TYPE_SUBTITLE) {
      // Generated cues are numbered by their second from the start; e.g. next_pts 3000 after
      // first_pts 0 writes cue 3, "Subtitle 3", shown for 500 ms.
      const int index = int((AOut.next_pts - AOut.first_pts) / kCueInterval);
      WriteCue(AOut, index, kCueLength, Format("Subtitle %d", index));
      AOut.next_pts += kCueInterval;
      AOut.done = AOut.next_pts >= AOut.end_pts;
      return;
    }
    // At the end a null frame flushes the encoder's delayed packets before the stream is marked
    // done.
    if (AOut.next_pts >= AOut.end_pts) {
      Encode(AOut, nullptr);  // drain the encoder
      AOut.done = true;
      return;
    }
    lav::FramePtr frame = AOut.audio ? AudioFrame(AOut) : VideoFrame(AOut);
    Encode(AOut, frame.get());
  }

  // The time of the next picture of a variable-rate stream, in its time
  // base; the stream's end once its times reach the duration.
  int64_t VariableFramePts(const Output& AOut) const {
    // frame_time takes the frame number and gives its time in seconds from the stream's start.
    const int64_t pts = AOut.first_pts + std::llround(AOut.frame_time(static_cast<int>(AOut.next_frame)) *
                                                      kVariableRateTimeBase.den);
    // Clamped to end_pts, so once the frame times pass the duration, the next step flushes the
    // stream instead of drawing.
    return std::min(pts, AOut.end_pts);
  }

  lav::FramePtr VideoFrame(Output& AOut) {
    AVCodecContext* enc = AOut.enc.get();
    const bool variable = static_cast<bool>(AOut.frame_time);
    // The drawn index counts frames from the stream's start: with start_time 2 s at 25 fps,
    // first_pts is 50 and the first picture still shows 0.
    const int index = variable ? int(AOut.next_frame) : int(AOut.next_pts - AOut.first_pts);
    RgbPicture pic(enc->width, enc->height);
    switch (AOut.content) {
      case vcBars:
        DrawBars(pic, index);
        DrawMarker(pic, index);
        DrawCounter(pic, index);
        break;
      case vcTalkingHead:
        DrawTalkingHead(pic, index);
        DrawMarker(pic, index);
        break;
      case vcFastMotion:
        DrawFastMotion(pic, index);
        DrawMarker(pic, index);
        break;
      case vcStill:
        DrawStill(pic);
        break;
    }

    lav::FramePtr frame(lav::av_frame_alloc());
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    Check(lav::av_frame_get_buffer(frame.get(), 0), "Allocating a picture");
    const uint8_t* src[1] = {pic.data()};
    const int src_stride[1] = {3 * pic.width()};
    lav::sws_scale(AOut.sws.get(), src, src_stride, 0, pic.height(), frame->data, frame->linesize);
    // Fixed rate: the increment moves to the next frame. Variable rate: next_pts is recomputed
    // below from frame_time.
    frame->pts = AOut.next_pts++;
    if (variable) {
      AOut.next_frame++;
      AOut.next_pts = VariableFramePts(AOut);
    }
    return frame;
  }

  lav::FramePtr AudioFrame(Output& AOut) {
    AVCodecContext* enc = AOut.enc.get();
    lav::FramePtr frame(lav::av_frame_alloc());
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    // The last frame may be short; e.g. 96000 samples in frames of 1024 leave 96000 − 93 × 1024 =
    // 768 for the last one.
    frame->nb_samples = int(std::min<int64_t>(AOut.frame_size, AOut.end_pts - AOut.next_pts));
    Check(lav::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout), "Channel layout");
    Check(lav::av_frame_get_buffer(frame.get(), 0), "Allocating samples");
    FillTone(frame.get(), AOut.next_pts - AOut.first_pts, *AOut.audio);
    frame->pts = AOut.next_pts;
    AOut.next_pts += frame->nb_samples;
    return frame;
  }

  // Subtitle encoders take a whole cue and give its packet at once.
  void WriteCue(Output& AOut, int AIndex, int64_t ALength, const std::string& AText) {
    AVCodecContext* enc = AOut.enc.get();
    const int index = AIndex;
    AVSubtitleRect rect{};
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle sub{};
    sub.end_display_time = uint32_t(ALength);
    // AVSubtitle.pts is in AV_TIME_BASE units, so the milliseconds are rescaled; end_display_time
    // stays in milliseconds from that pts.
    sub.pts = lav::av_rescale_q(AOut.next_pts, kCueTimeBase, AV_TIME_BASE_Q);
    sub.num_rects = 1;
    sub.rects = rects;

    // The library's ASS event line: ReadOrder, Layer, Style, Name, three margins, Effect, Text,
    // with the cue index as ReadOrder.
    std::string ass = Format("%d,0,Default,,0,0,0,,%s", index, AText);
    // Built for both kinds, but only bitmap codecs use it.
    CueBitmap bitmap(index, enc->width, enc->height);
    if (lav::avcodec_descriptor_get(enc->codec_id)->props & AV_CODEC_PROP_BITMAP_SUB) {
      bitmap.Describe(rect);
    } else {
      rect.type = SUBTITLE_ASS;
      rect.ass = ass.data();
    }

    std::vector<uint8_t> buf(1 << 20);
    const int size = Check(lav::avcodec_encode_subtitle(enc, buf.data(), int(buf.size()), &sub),
                           Format("Encoding with %s", enc->codec->name));
    lav::PacketPtr pkt(lav::av_packet_alloc());
    Check(lav::av_new_packet(pkt.get(), size), "Allocating a packet");
    std::memcpy(pkt->data, buf.data(), size);
    // Timestamps in milliseconds first, then rescaled to the stream's time base.
    pkt->pts = pkt->dts = AOut.next_pts;
    pkt->duration = ALength;
    lav::av_packet_rescale_ts(pkt.get(), kCueTimeBase, AOut.st->time_base);
    pkt->stream_index = AOut.st->index;
    Check(lav::av_interleaved_write_frame(oc_.get(), pkt.get()), "Writing a packet to " + spec_.path);
  }

  // Sends one frame, or nullptr to flush, then writes every packet that is ready.
  void Encode(Output& AOut, const AVFrame* AFrame) {
    AVCodecContext* enc = AOut.enc.get();
    Check(lav::avcodec_send_frame(enc, AFrame), Format("Encoding with %s", enc->codec->name));
    lav::PacketPtr pkt(lav::av_packet_alloc());
    for (;;) {
      const int ret = lav::avcodec_receive_packet(enc, pkt.get());
      // EAGAIN: the encoder wants more input; EOF: flushing is finished.
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      Check(ret, Format("Encoding with %s", enc->codec->name));
      lav::av_packet_rescale_ts(pkt.get(), enc->time_base, AOut.st->time_base);
      pkt->stream_index = AOut.st->index;
      Check(lav::av_interleaved_write_frame(oc_.get(), pkt.get()), "Writing a packet to " + spec_.path);
    }
  }

  const FixtureSpec& spec_;
  const ContainerRow* row_;
  // Kept as a member because Output::audio points to it for as long as the writer runs.
  const AudioStreamSpec default_audio_{};
  OutputPtr oc_;
  std::vector<Output> outputs_;
};

}  // namespace

// A voice-like signal: the pitch swings between 110 and 170 Hz, with eight harmonics falling as
// 1/k. It is gated into syllables 3.7 times a second, with silence in the gate's negative half,
// plus low noise from two fast sines. It stays within 0.25 × (1 + 1/2 + … + 1/8) + 0.04 ≈ 0.72,
// under full scale.
double SpeechSignal(double ATime) {
  const double pitch = 140.0 + 30.0 * std::sin(2 * std::numbers::pi * 0.8 * ATime);
  const double syllables = std::max(0.0, std::sin(2 * std::numbers::pi * 3.7 * ATime));
  double voice = 0;
  for (int k = 1; k <= 8; k++) voice += std::sin(2 * std::numbers::pi * k * pitch * ATime) / k;
  const double breath = std::sin(ATime * 12345.678) * std::sin(ATime * 98765.4321);
  return 0.25 * syllables * voice + 0.04 * breath;
}

void MakeFixture(const FixtureSpec& ASpec) {
  fixture_detail::LoadLibraries();
  try {
    FixtureWriter(ASpec).Write();
  } catch (...) {
    // A half-written file must not pass for a fixture.
    std::error_code ec;
    // Removal errors go into ec and are ignored, so the original exception is rethrown.
    std::filesystem::remove(ASpec.path, ec);
    throw;
  }
}

// One video and one audio stream with default settings and the path's usual codecs.
void MakeVideoAudio(const std::string& APath, double ASeconds) {
  FixtureSpec spec{.path = APath, .duration = ASeconds};
  spec.video = {VideoStreamSpec{}};
  spec.audio = {AudioStreamSpec{}};
  MakeFixture(spec);
}

void MakeVideoOnly(const std::string& APath, double ASeconds) {
  FixtureSpec spec{.path = APath, .duration = ASeconds};
  spec.video = {VideoStreamSpec{}};
  MakeFixture(spec);
}

void MakeAudioOnly(const std::string& APath, double ASeconds, int ASampleRate, int AChannels) {
  FixtureSpec spec{.path = APath, .duration = ASeconds};
  spec.audio = {AudioStreamSpec{.sample_rate = ASampleRate, .channels = AChannels}};
  MakeFixture(spec);
}

// No duration given: for picture extensions the writer writes one frame whatever the duration.
void MakePicture(const std::string& APath, int AWidth, int AHeight) {
  FixtureSpec spec{.path = APath};
  spec.video = {VideoStreamSpec{.width = AWidth, .height = AHeight}};
  MakeFixture(spec);
}

// ---------------------------------------------------------------- marker reading

namespace {

// The 8-bit level of one pixel: luma or grey, or the mean of R, G and B.
int PixelLevel(const AVFrame* AFrame, const AVPixFmtDescriptor* ADesc, int AX, int AY) {
  // For RGB formats this averages the first three components; otherwise it reads component 0, the
  // luma or grey. Deeper samples are read as native-order 16-bit words and shifted to 8 bits; e.g.
  // a 10-bit 940 gives 235.
  const bool rgb = ADesc->flags & AV_PIX_FMT_FLAG_RGB;
  const int components = rgb ? 3 : 1;
  int sum = 0;
  for (int c = 0; c < components; ++c) {
    const AVComponentDescriptor& comp = ADesc->comp[c];
    const uint8_t* p = AFrame->data[comp.plane] + ptrdiff_t(AY) * AFrame->linesize[comp.plane] +
                       ptrdiff_t(AX) * comp.step + comp.offset;
    if (comp.depth <= 8) {
      sum += (*p >> comp.shift) & 0xFF;
    } else {
      uint16_t v;
      std::memcpy(&v, p, sizeof(v));
      sum += ((v >> comp.shift) & ((1 << comp.depth) - 1)) >> (comp.depth - 8);
    }
  }
  return sum / components;
}

}  // namespace

// Returns the eight bits DrawMarker painted, or −1 for a frame it cannot read. That covers
// big-endian, paletted, bit-packed, hardware, Bayer or float formats, a first-component depth
// outside 8–16, RGB with fewer than three components, and frames too small.
int ReadFrameMarker(const AVFrame* AFrame) {
  const AVPixFmtDescriptor* desc = lav::av_pix_fmt_desc_get(AVPixelFormat(AFrame->format));
  constexpr uint64_t kUnsupported = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                    AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
  if (!desc || (desc->flags & kUnsupported) || desc->comp[0].depth < 8 || desc->comp[0].depth > 16) return -1;
  if ((desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components < 3) return -1;
  const int w = AFrame->width, h = AFrame->height;
  // Below 20×15 pixels a marker block would be less than one pixel.
  if (w < kMarkerColumns || h < kMarkerRows) return -1;
  int value = 0;
  for (int i = 0; i < kMarkerBits; ++i) {
    // Middle of the block, averaged over a small cross against coding noise.
    const int x = (2 * i + 1) * w / (2 * kMarkerColumns), y = h / (2 * kMarkerRows);
    const int level = (PixelLevel(AFrame, desc, x, y) + PixelLevel(AFrame, desc, std::max(0, x - 1), y) +
                       PixelLevel(AFrame, desc, std::min(w - 1, x + 1), y)) / 3;
    // Shifting each bit in after the previous rebuilds the number most significant bit first; a
    // level of 128 or more reads as white.
    value = value << 1 | (level >= 128 ? 1 : 0);
  }
  return value;
}

}  // namespace mevolt::test
