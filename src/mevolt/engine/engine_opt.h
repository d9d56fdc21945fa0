// TCustomFFmpegOpt: the engine's settings and its option layer (parsing option
// texts, the option table and its handlers, presets, and the opening of input
// and output files).
//
// The engine is one class spread over files named after what they do:
//   engine_opt.cpp        construction, defaults, engine errors, interrupt callbacks,
//                         the total-duration rule
//   option_parsing.cpp    ParseOptions, ApplyOptionGroup, ApplyNamedOption, log level
//   option_table.cpp      the option table, the per-file record, per-stream matching
//   option_handlers.cpp   the handlers of the table
//   presets.cpp           presets texts and preset files
// Opening inputs and outputs, the transcoding loop and its parts add their own
// files and declare their methods in the marked sections of this class or of
// TCustomFFmpeg (engine.h).
//
// Threads: option texts are parsed and files opened on the thread that adds
// the task; a conversion then runs on its own thread. Everything here belongs
// to whichever of the two is active; the exceptions are marked.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mevolt/engine/records.h"
#include "mevolt/options/ff_options.h"
#include "mevolt/runtime/base_component.h"
#include "mevolt/runtime/format.h"

namespace mevolt {

// Closes an output the engine opened with avio_open2 (the -progress output).
struct TAvioCloser {
  void operator()(AVIOContext* pb) const { lav::avio_closep(&pb); }
};
using TAvioPtr = std::unique_ptr<AVIOContext, TAvioCloser>;

class TCustomFFmpegOpt : public TObject {
  friend struct TCustomFFmpegTestAccess;

 public:
  // ASender: what the engine's events and log lines name as their sender;
  // the engine itself when null.
  explicit TCustomFFmpegOpt(TObject* ASender = nullptr);
  ~TCustomFFmpegOpt() override;
  TCustomFFmpegOpt(const TCustomFFmpegOpt&) = delete;
  TCustomFFmpegOpt& operator=(const TCustomFFmpegOpt&) = delete;

  // ======== What the task that holds the engine uses (src/mevolt/encoder/task.cpp) ========
  // Everything else is the engine's own; tests reach it through
  // TCustomFFmpegTestAccess (tests/support/engine_test_access.h).

  // Builds the option table; once, before the first file is opened.
  void BuildOptionTable();
  // A file's option record, filled with the defaults, and its release.
  void InitFileOptions(TFileOptionContext* optctx);
  void ReleaseFileOptions(TFileOptionContext* optctx);
  // Opens one input with its option text and presets (input_open.cpp): the
  // demuxer context, one TInputFile and one TInputStream per stream. Returns
  // the new file's index, or a negative code with FLastErrMsg set; engine
  // errors raise.
  int OpenInputFile(TFileOptionContext* optctx, const std::string& AOptions, const std::string& AFileName,
                    const std::string& APresets);
  // Opens the output with its streams (output_open.cpp); the new file's
  // index, or a negative result with FLastErrMsg set. Engine errors raise; a
  // failed or raised opening leaves neither the output's records nor a file
  // behind.
  int OpenOutputFile(TFileOptionContext* optctx, const std::string& AOptions, bool AJoin, const std::string& AFileName,
                     const std::string& APresets);
  // Bits per pixel of the hook pictures; the task's engine hands them to the task.
  virtual void SetVideoHookBitsPixel(int32_t AValue) {}

  // Why the last failing step failed; the owner clears it before a step.
  const std::string& LastErrMsg() const { return FLastErrMsg; }
  void ClearLastErrMsg() { FLastErrMsg.clear(); }
  // Whether an invalid option fails the opening (true) or is logged and skipped.
  bool HaltOnInvalidOption() const { return FHaltOnInvalidOption; }
  void SetHaltOnInvalidOption(bool AValue) { FHaltOnInvalidOption = AValue; }
  // Limits of one blocking read or write in milliseconds (0 or less: no limit
  // for reads); the owner may change them while converting.
  int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }
  int32_t WriteTimeout() const { return FWriteTimeout; }
  void SetWriteTimeout(int32_t AValue) { FWriteTimeout = AValue; }
  // Called before stream information is probed for an input; set before
  // the first input is opened.
  void SetOnBeforeFindStreamInfo(std::function<void(TObject* Sender, AVFormatContext* AFormatContext)> AEvent) {
    FOnBeforeFindStreamInfo = std::move(AEvent);
  }
  // The sender of the engine's events and log lines.
  TObject* Sender() const { return FSender; }
  // Whether the run was asked to stop (any thread).
  bool StopRequested() const { return FBroken; }
  // How many files, streams and graphs the engine holds.
  int32_t Fnb_input_files() const { return static_cast<int32_t>(Finput_files.size()); }
  int32_t Fnb_input_streams() const { return static_cast<int32_t>(Finput_streams.size()); }
  int32_t Fnb_output_files() const { return static_cast<int32_t>(Foutput_files.size()); }
  int32_t Fnb_output_streams() const { return static_cast<int32_t>(Foutput_streams.size()); }
  int32_t Fnb_filtergraphs() const { return static_cast<int32_t>(Ffiltergraphs.size()); }

 protected:
  // ---- Option parsing (option_parsing.cpp) ----

  // Parses and applies one file's option text and presets. AFlags is ofInput
  // or ofOutput; AKind "input file" or "output file". Returns 0 or a negative
  // code; in strict mode FLastErrMsg then says why.
  int ParseOptions(TFileOptionContext* optctx, const std::string& AOptions, int32_t AFlags,
                   const std::string& AFileName, const std::string& AKind, const std::string& APresets);
  // Applies one option by name as if it had been written in an option text.
  int ApplyNamedOption(TFileOptionContext* optctx, const std::string& AName, const std::string& AArg);
  int ApplyOptionGroup(TFileOptionContext* optctx, TOptionGroup& AGroup, const std::string& AKind,
                       int32_t AFlags, const std::string& AFileName);
  int StoreOptionValue(TFileOptionContext* optctx, const TOptionDef* po, const std::string& AKey,
                       const std::string& AArg);
  // The handler of "loglevel" and "v".
  int SetLogLevelText(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);

  // ---- Option table and per-stream matching (option_table.cpp) ----

  // The value of a per-stream list for one stream: the last element whose
  // specifier matches wins; AValue keeps the caller's default when none does.
  // An invalid specifier raises the engine error.
  template <typename T>
  void MatchStreamOption(TFileOptionContext* optctx, const TStreamSpecList<T>& AList, AVFormatContext* s,
                         AVStream* st, T& AValue);
  // The codec chosen for a whole media type ("v", "a", "s", "d") in c_list.
  void MatchTypeOption(TFileOptionContext* optctx, char ATypeLetter, std::string& AValue);

  // ---- Option handlers (option_handlers.cpp) ----

  int OptUnsupportedIgnored(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptUnsupported(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  // Help ("-h", "-help") is a program's own option: inside a file's option
  // text it is refused as unknown there.
  int OptProgramOnly(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptSameQuant(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptTaskField(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptMaxAlloc(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptCpuFlags(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptVideoCodec(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptAudioCodec(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptSubtitleCodec(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptDataCodec(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptVideoFrames(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptAudioFrames(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptDataFrames(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptVideoFilters(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptAudioFilters(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptAudioQuality(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptOldToNew(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptQscale(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptTimeStart(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptTimeLength(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptBitrate(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptProfile(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptVideoChannel(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptVideoStandard(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptTimecode(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptChannelLayout(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptMap(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptMapChannel(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptStreamId(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptTarget(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptVsync(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptRecordingTimestamp(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptProgress(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptFilterComplex(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptFilterComplexScript(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptAttach(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptSdpFile(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptVstatsFile(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  int OptVstats(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  // Parses the bits per pixel of the hook pictures for SetVideoHookBitsPixel.
  int OptVideoHookBitsPixel(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);
  // A task may serve some file names itself: an I/O context for such a name
  // (owned by the task, kept until the engine's records are released), or
  // null to let the libraries open the name.
  virtual AVIOContext* OpenCustomIO(const std::string& AFileName, bool AWrite) { return nullptr; }

  // Routes one library option into the file group's codec and format
  // dictionaries (overwriting), leaving the engine's own dictionaries as they were.
  int ApplyLibOptionToFile(TFileOptionContext* optctx, const std::string& AName, const std::string& AValue);

  // ---- Presets (presets.cpp) ----

  int ParsePresets(TFileOptionContext* optctx, const std::string& APresets, const std::string& AKind);
  int OptPreset(TFileOptionContext* optctx, const std::string& opt, const std::string& arg);

  // ---- Engine errors (engine_opt.cpp) ----

  // FLastErrMsg = the text, logged at fatal level, FFmpegException raised.
  [[noreturn]] void RaiseEngineError(const std::string& AText);
  template <typename... Args>
  [[noreturn]] void RaiseEngineErrorFmt(std::string_view AFormat, const Args&... AArgs) {
    RaiseEngineError(Format(AFormat, AArgs...));
  }

  // Interrupt callbacks of blocking library reads and writes; the context is
  // the engine. Run on whichever thread is inside the library call.
  static int read_interrupt_cb(void* ctx);
  static int write_interrupt_cb(void* ctx);

  // ---- Opening input files: declare here (input_open.cpp) ----
  // The encoder or decoder of that name, or of the codec of that name; raises
  // "Unknown %s \"%s\"" or "Invalid %s type \"%s\"".
  const AVCodec* FindCodecByName(const std::string& AName, AVMediaType AType, bool AEncoder);
  // The decoder forced with -c for the stream (its codec id follows it), or the
  // stream's own decoder; may be null.
  const AVCodec* ChooseDecoder(TFileOptionContext* optctx, AVFormatContext* s, AVStream* st);
  void AddInputStreams(TFileOptionContext* optctx, AVFormatContext* ic);
  // Writes the stream's extradata into a file; an empty name takes the base
  // name of the stream's "filename" tag.
  void DumpAttachment(int32_t AFileIndex, AVStream* st, const std::string& AFileName);
  static void RemoveUsedOptions(AVDictionary** ADict, const AVDictionary* AUsed);
  // An option left in ADict raises "Option %s not found." in strict mode.
  void CheckUnusedOptions(const AVDictionary* ADict);
  // Whether a file may be written (attachment dumps, outputs under -n);
  // false with the reason in FLastErrMsg.
  bool CheckOverwrite(const std::string& AName);
  // Gives an audio decoder without channel layout the default one for its
  // channel count; false when the stream stays without layout.
  bool guess_channel_layout(TInputStream* ist);
  // One input stream's record from its demuxer stream and the file's options.
  void SetupVideoInputStream(TFileOptionContext* o, AVFormatContext* ic, TInputStream* ist);
  void SetupAudioInputStream(TFileOptionContext* o, AVFormatContext* ic, TInputStream* ist);
  void SetupSubtitleInputStream(TFileOptionContext* o, AVFormatContext* ic, TInputStream* ist);
  // -sseof, the total duration, and the seek for -ss; returns the start
  // position in microseconds, start time of the file included unless
  // -seek_timestamp says the position is a timestamp already.
  int64_t ApplyStartPosition(TFileOptionContext* o, AVFormatContext* ic, const std::string& AFileName);
  // Decoders forced for a whole media type ("-c:v name") are handed to the
  // demuxer too.
  void ForceTypeDecoders(TFileOptionContext* o, AVFormatContext* s);
  // Codec options that no decoder of the file's streams took: an encoding-only
  // option is an error (false, FLastErrMsg set), anything else only worth a warning.
  bool CheckUnusedDecoderOptions(const AVDictionary* ACodecOpts, size_t AFirstStream, int AFileIndex,
                                 const std::string& AFileName);
  // Removes the records of input streams from AFirst on again (a failed opening).
  void DropInputStreams(size_t AFirst);
  // Takes the last input file and its streams out of the engine, closing its
  // demuxer once.
  void UnregisterLastInputFile();
  // ---- Opening output files and their streams: declare here (output_open.cpp) ----
  // The steps of one opening (output_opening.h) work on the engine's records.
  friend class TOutputOpening;
  // "-t" wins over "-to"; "-to" alone becomes a duration from "-ss".
  bool ResolveDuration(TFileOptionContext* o);
  // Opening the output truncates it: it must not be one of the inputs.
  bool RefuseInputAsOutput(const std::string& AFileName);
  // Automatic stream selection among the input streams AFirst..ALast (indices
  // of Finput_streams); -1 when none qualifies.
  // Video: the largest picture, preferring streams whose frames were probed; an
  // attached picture counts as 1 unless the muxer wants cover art.
  int ChooseBestVideo(AVFormatContext* oc, int AFirst, int ALast);
  // Audio: the most channels, preferring probed streams; the first of equals.
  int ChooseBestAudio(int AFirst, int ALast);
  // Subtitles: the first the muxer's subtitle encoder can take (any, when a
  // subtitle codec was given); -1 when the muxer has no subtitle encoder.
  int ChooseFirstSubtitle(TFileOptionContext* o, AVFormatContext* oc, int AFirst, int ALast);
  // Data: the first stream of the muxer's data codec.
  int ChooseFirstData(AVFormatContext* oc, int AFirst, int ALast);
  // "g", "s[:spec]", "c[:index]", "p[:index]" -> type letter, stream specifier, index.
  bool ParseMetaType(const std::string& ASpec, char& AType, std::string& AStreamSpec, int& AIndex);
  int MapMetadata(const std::string& AOutSpec, const std::string& AInSpec, AVFormatContext* oc, AVFormatContext* ic,
                  TFileOptionContext* optctx);
  int CopyChapters(TInputFile* ifile, TOutputFile* ofile, bool ACopyMetadata);
  // True when the output stream at AIndex is not the copy of a later join
  // group, whose encoder context, encoder options, dictionaries, bitstream
  // filters and log file are group 0's, shared with it.
  bool OwnsSharedParts(int AIndex) const { return !FJoinMode || AIndex < Fnb_output_streams_join; }

  // Output streams (output_streams.cpp). Each appends its record to
  // Foutput_streams before anything can fail, so the cleanup frees it.
  TOutputStream* NewOutputStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex, AVMediaType AType);
  TOutputStream* NewVideoStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex);
  TOutputStream* NewAudioStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex);
  TOutputStream* NewSubtitleStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex);
  TOutputStream* NewDataStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex);
  TOutputStream* NewUnknownStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex);
  TOutputStream* NewAttachmentStream(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex);
  // The stream of the kind of its source's media type; null when the type is not mapped.
  TOutputStream* NewStreamOfType(TFileOptionContext* optctx, AVFormatContext* oc, int ASourceIndex, AVMediaType AType);
  void ChooseEncoder(TFileOptionContext* optctx, AVFormatContext* oc, TOutputStream* ost);
  std::string get_ost_filters(TFileOptionContext* optctx, AVFormatContext* oc, TOutputStream* ost);
  void CheckStreamcopyFilters(AVMediaType AType, TOutputStream* ost);
  void ParseMatrix(uint16_t* ADest, const std::string& AText);
  void SetupVideoEncoding(TFileOptionContext* o, AVFormatContext* oc, TOutputStream* ost);
  // A 64-entry quantiser matrix, owned by the encoder context from the start.
  uint16_t* NewMatrix(uint16_t*& ASlot, const char* AFailure);
  // "start,end,q/start,end,q...": q > 0 is a quantiser, otherwise -q is a
  // quality factor in per cent.
  void ParseRcOverride(AVCodecContext* enc, const std::string& AText);
  // Checks every filter name of a "name[=args],name[=args]" list before the
  // library parses the whole chain, so that an unknown name is named.
  void CheckBitstreamFilterNames(const std::string& AList);
  // "Applying unspecific -frames ..." is said once per engine.
  bool Fwarned_unspecific_frames = false;
  // ---- Join mode setup: declare here (join_setup.cpp) ----
  // Lays out one group of output streams per input after the joining output
  // was opened; 0, or -1 with FLastErrMsg set and the output undone.
  int JoinSetup(TFileOptionContext* optctx);
  // Appends input AInputIndex's group and its pseudo output file; the file's
  // index, or -1 with FLastErrMsg set.
  int JoinAddInput(TFileOptionContext* optctx, int AInputIndex);
  // Gives input stream ASource to the first copy of its media type that has no
  // source yet; false when no copy wants it.
  bool BindCopy(int AFirstCopy, int ASource, TInputStream* ASync);
  // The stream of input AInputIndex that AMap's text takes there as it took
  // its stream of the first input; -1 when there is none.
  int SameStreamOf(const TStreamMapEntry& AMap, int AInputIndex);
  // Feeds the copies of the streams that a complex graph feeds from a copy
  // of that graph reading input AInputIndex; false with FLastErrMsg set.
  bool BindGraphCopies(int AFirstCopy, int AInputIndex);

  // ---- Complex filter graphs (-filter_complex): declare here (complex_filtergraphs.cpp) ----
  // Their pads are learnt from a first parse, their inputs bound to input
  // streams and their outputs to output streams while the output file opens,
  // and the graphs built once every output is bound; on the opening thread.
  // Parses every complex graph not probed yet and binds its inputs; the first
  // failure's code, or 0. Binding errors raise.
  int probe_all_complex_filtergraphs();
  int probe_complex_filtergraph(TFilterGraph* fg);
  void bind_filtergraph_input(TFilterGraph* fg, AVFilterInOut* in);
  // The first unbound graph output whose label is ALabel, or null.
  TOutputFilter* find_filtergraph_output(const std::string& ALabel);
  // Creates the output stream in oc that the graph output feeds.
  void bind_filtergraph_output(TOutputFilter* ofilter, TFileOptionContext* o, AVFormatContext* oc);
  // Outputs without a label go into the file being opened; their media types
  // are then not selected automatically from the inputs.
  void bind_unlabelled_filtergraph_outputs(TFileOptionContext* o, AVFormatContext* oc);
  // Builds every graph not built yet; the first failure's code, or 0.
  int build_pending_filtergraphs();
  // Join mode: a copy of AOriginal, probed, that reads input AInputIndex
  // where AOriginal reads the first input; its outputs are not bound yet.
  // Raises when the graph reads another input or a stream the input lacks.
  TFilterGraph* join_filtergraph_copy(const TFilterGraph* AOriginal, int AInputIndex);
  // Removes the graphs from index AFirst on, and their inputs from the
  // streams that fed them.
  void drop_filtergraphs_from(int AFirst);
  // Builds one graph; the run's engine does it (filter_graphs.cpp).
  virtual int build_filtergraph(TFilterGraph* fg) { return AVERROR(ENOSYS); }

  // Named as the sender of events and log lines: the task holding the engine,
  // or the engine itself. Set once by the constructor.
  TObject* const FSender;

  // ======== Settings that options change ========
  lav::Owned<lav::BufferPtr> Fhw_device_ctx;  // released at the end of the run
  std::string Fvstats_filename;
  std::string Fsdp_filename;
  float Faudio_drift_threshold = 0.1f;
  float Fdts_delta_threshold = 10.0f;
  float Fdts_error_threshold = 3600.0f * 30.0f;
  int32_t Faudio_volume = 256;
  int32_t Faudio_sync_method = 0;
  int32_t Fvideo_sync_method = -1;  // automatic
  float Fframe_drop_threshold = 0.0f;
  int32_t Fdo_deinterlace = 0;
  int32_t Fdo_hex_dump = 0;
  int32_t Fdo_pkt_dump = 0;
  int32_t Fcopy_ts = 0;
  int32_t Fstart_at_zero = 0;
  int32_t Fcopy_tb = -1;
  int32_t Fdebug_ts = 0;
  int32_t Fexit_on_error = 0;
  int32_t Fprint_stats = -1;
  // -filter_threads: the threads of every simple filter graph; -1 when not
  // given (then the encoder's -threads, if any).
  int32_t Ffilter_nbthreads = -1;
  // -noauto_conversion_filters: the graphs insert no format conversion of
  // their own; a mismatch fails the graph.
  int32_t Fauto_conversion_filters = 1;
  int32_t Fqp_hist = 0;
  int32_t Fframe_bits_per_raw_sample = 0;
  float Fmax_error_rate = 2.0f / 3.0f;
  int32_t Fintra_only = 0;
  int32_t Ffile_overwrite = 0;
  int32_t Fno_file_overwrite = 0;
  int32_t Fdo_psnr = 0;
  int32_t Finput_sync = 0;
  int32_t Foverride_ffserver = 0;
  int32_t Finput_stream_potentially_available = 0;
  int32_t Fignore_unknown_streams = 0;
  int32_t Fcopy_unknown_streams = 0;
  lav::Owned<TAvioPtr> Fprogress_avio;  // closed after the last report

  TFFOptions FOptions;
  // The option table, built once by BuildOptionTable; FOptionDef points at its
  // first entry and stays null until then.
  std::vector<TOptionDef> FOptionTable;
  const TOptionDef* FOptionDef = nullptr;

  bool FHaltOnInvalidOption = true;
  bool FJoinMode = false;
  int32_t Fnb_output_streams_join = 0;

  // Written by a stop request on any thread; read by the conversion loop and
  // the read interrupt callback.
  std::atomic<bool> FBroken{false};
  // Set by the task owner before a run; read by the interrupt callbacks.
  std::atomic<int32_t> FReadTimeout{30000};   // milliseconds; 0 or less: no limit
  std::atomic<int32_t> FWriteTimeout{30000};  // milliseconds
  AVIOInterruptCB FReadCallback{};
  AVIOInterruptCB FWriteCallback{};
  // Relative clock at the start of the current blocking read/write; read by the
  // interrupt callbacks on the same thread, and set to 0 to cancel.
  std::atomic<int64_t> FLastRead{INT64_MAX};
  std::atomic<int64_t> FLastWrite{INT64_MAX};

  // The total duration that progress reports count towards, in microseconds.
  // An input counts from its start position and the longest one wins
  // (FInputDuration); the longest -t of the outputs wins (FOutputDuration);
  // joined inputs play one after another, so their durations add up; a run
  // with no -t counts towards the longest input. UpdateTotalDuration keeps
  // this rule: AValue is the input's remaining duration (InputOpened) or the
  // output's -t (OutputLimited).
  enum class TDurationEvent { InputOpened, OutputLimited, InputsJoined, RunStarting };
  void UpdateTotalDuration(TDurationEvent AEvent, int64_t AValue = -1);
  int64_t FInputDuration = -1;   // microseconds
  int64_t FOutputDuration = -1;  // microseconds
  std::string FLastErrMsg;
  std::function<void(TObject* Sender, AVFormatContext* AFormatContext)> FOnBeforeFindStreamInfo;

  // ======== Files, streams and graphs ========
  // The counts follow the lists; cleanup empties them.
  std::vector<std::unique_ptr<TInputFile>> Finput_files;
  std::vector<std::unique_ptr<TInputStream>> Finput_streams;
  std::vector<std::unique_ptr<TOutputFile>> Foutput_files;
  std::vector<std::unique_ptr<TOutputStream>> Foutput_streams;
  std::vector<std::unique_ptr<TFilterGraph>> Ffiltergraphs;
 private:
  int FindOptionToken(const std::vector<std::string>& AArgs, const char* AWanted) const;
  void PresetLogLevel(const std::vector<std::string>& AArgs);
  void CheckOptionTable() const;
  // One key=value line of a presets text or preset file; the prefixes start
  // the syntax and option messages (empty for a presets text).
  int ApplyPresetLine(TFileOptionContext* optctx, const std::string& ALine, const std::string& ASyntaxPrefix,
                      const std::string& AOptionPrefix);
  int AddFilterGraph(const std::string& ADescription);
};

}  // namespace mevolt
