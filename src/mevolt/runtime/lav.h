// The codec libraries' headers and the table of their entry points.
//
// Nothing links the codec libraries: every call goes through the table that the
// loader fills at run time. Call them as lav::avcodec_open2(ctx, codec, &opts),
// exactly as the libraries' own examples read; an entry point whose library is
// not loaded is a null pointer.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/eval.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/lfg.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/random_seed.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libavutil/timecode.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#include <mfx/mfxvideo.h>
}

namespace mevolt {

enum TLibrary : int;

// One function pointer per entry point, null while its library is not bound.
struct TEntryPoints {
#define LAV_FN(lib, name) decltype(&::name) name = nullptr;
#define LAV_TYPED(lib, name, type) std::type_identity_t<type> name = nullptr;
#define LAV_RAW(lib, name) void* name = nullptr;
#define LAV_RAW_OPT(lib, name) void* name = nullptr;
#include "mevolt/runtime/lav_entry_points.inc"
#undef LAV_FN
#undef LAV_TYPED
#undef LAV_RAW
#undef LAV_RAW_OPT
};

// The program's one table; written by the loader on the thread that loads.
extern TEntryPoints g_lav;

}  // namespace mevolt

// lav::name is a reference to the table's pointer, so a call reads like the
// library's own function.
namespace lav {
#define LAV_FN(lib, name) inline auto& name = ::mevolt::g_lav.name;
#define LAV_TYPED(lib, name, type) inline auto& name = ::mevolt::g_lav.name;
#define LAV_RAW(lib, name) inline auto& name = ::mevolt::g_lav.name;
#define LAV_RAW_OPT(lib, name) inline auto& name = ::mevolt::g_lav.name;
#include "mevolt/runtime/lav_entry_points.inc"
#undef LAV_FN
#undef LAV_TYPED
#undef LAV_RAW
#undef LAV_RAW_OPT

// Owners of library objects, freed with the libraries' own functions.
struct FrameDeleter {
  void operator()(AVFrame* f) const { ::lav::av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { ::lav::av_packet_free(&p); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { ::lav::avcodec_free_context(&c); }
};
struct InputContextDeleter {
  void operator()(AVFormatContext* s) const { ::lav::avformat_close_input(&s); }
};
struct FilterGraphDeleter {
  void operator()(AVFilterGraph* g) const { ::lav::avfilter_graph_free(&g); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { ::lav::sws_freeContext(s); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { ::lav::swr_free(&s); }
};
struct DictDeleter {
  void operator()(AVDictionary* d) const { ::lav::av_dict_free(&d); }
};
struct FreeDeleter {
  void operator()(void* p) const { ::lav::av_free(p); }
};
// An encoder's context with the statistics of a first pass that the caller
// put into stats_in, which the context does not free itself.
struct EncoderContextDeleter {
  void operator()(AVCodecContext* c) const {
    ::lav::av_freep(&c->stats_in);
    ::lav::avcodec_free_context(&c);
  }
};
struct BsfDeleter {
  void operator()(AVBSFContext* b) const { ::lav::av_bsf_free(&b); }
};
struct ParserDeleter {
  void operator()(AVCodecParserContext* p) const { ::lav::av_parser_close(p); }
};
struct BufferDeleter {
  void operator()(AVBufferRef* b) const { ::lav::av_buffer_unref(&b); }
};
struct ExprDeleter {
  void operator()(AVExpr* e) const { ::lav::av_expr_free(e); }
};
struct FilterInOutDeleter {
  void operator()(AVFilterInOut* io) const { ::lav::avfilter_inout_free(&io); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using DictPtr = std::unique_ptr<AVDictionary, DictDeleter>;
using EncoderContextPtr = std::unique_ptr<AVCodecContext, EncoderContextDeleter>;
using BsfPtr = std::unique_ptr<AVBSFContext, BsfDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;
using ExprPtr = std::unique_ptr<AVExpr, ExprDeleter>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, FilterInOutDeleter>;
template <typename T>
using AvMemPtr = std::unique_ptr<T, FreeDeleter>;

// The owner a long-lived record holds: one of the holders above that also
// hands its object to the libraries' calls as it is, so that a record's field
// reads like the pointer it holds (lav::avcodec_send_packet(ist->dec_ctx, pkt))
// while taking and giving up the object stay explicit (reset, release, InOut).
template <typename Ptr>
class Owned : public Ptr {
 public:
  using typename Ptr::pointer;
  using Ptr::Ptr;
  Owned() = default;
  Owned(Owned&&) noexcept = default;
  Owned& operator=(Owned&&) noexcept = default;
  operator pointer() const noexcept { return this->get(); }  // NOLINT(google-explicit-constructor)
};

// One holder shared by several records (std::shared_ptr to the holder): the
// holder goes with its last sharer, and every sharer sees what it holds now,
// also after one of them replaced or released the object. A copy of the
// field is one more sharer of the same holder.
template <typename Ptr>
class Shared {
 public:
  using pointer = typename Ptr::pointer;
  Shared() : slot_(std::make_shared<Ptr>()) {}
  // No moves: a field moved from would have no holder left.
  Shared(const Shared&) = default;
  Shared& operator=(const Shared&) = default;
  operator pointer() const noexcept { return slot_->get(); }  // NOLINT(google-explicit-constructor)
  pointer operator->() const noexcept { return slot_->get(); }
  pointer get() const noexcept { return slot_->get(); }
  pointer release() noexcept { return slot_->release(); }
  void reset(pointer p = nullptr) noexcept { slot_->reset(p); }
  // Whether AOther is a sharer of the same holder.
  bool SharesWith(const Shared& AOther) const noexcept { return slot_ == AOther.slot_; }

 private:
  std::shared_ptr<Ptr> slot_;
};

// Lends what an owner holds to a routine that takes the address of a pointer
// and may free, replace or create the object (av_dict_set, avcodec_open2),
// and takes back what the routine left there at the end of the statement:
//   lav::DictPtr opts;
//   lav::av_dict_set(lav::InOut(opts), "threads", "auto", 0);
template <typename Owner>
class InOut {
 public:
  explicit InOut(Owner& AOwner) : owner_(AOwner), raw_(AOwner.release()) {}
  ~InOut() { owner_.reset(raw_); }
  InOut(const InOut&) = delete;
  InOut& operator=(const InOut&) = delete;
  operator typename Owner::pointer*() { return &raw_; }  // NOLINT(google-explicit-constructor)

 private:
  Owner& owner_;
  typename Owner::pointer raw_;
};

}  // namespace lav
