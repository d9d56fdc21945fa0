// TCustomFFmpeg: one transcoding engine per conversion task. It adds to the
// settings and option layer of TCustomFFmpegOpt the run-time state of a
// conversion. A task holds one (src/mevolt/encoder/task.h); nothing outside
// the component library sees it.
//
// The engine's files by concern (engine_opt.h lists the option layer's):
//   engine.h, engine.cpp         this class: construction and defaults
//   engine_opt.h, engine_opt.cpp the settings, engine errors, interrupt
//                                callbacks, the total-duration rule
//   option_parsing.cpp, option_table.cpp, option_handlers.cpp, presets.cpp
//                                option texts, the option table, its handlers
//   records.h                    files, streams and graphs of a conversion
//   input_open.cpp               opening an input
//   output_open.cpp              opening an output: streams and the file
//   output_metadata.cpp          an output's metadata, chapters and programs
//   output_opening.h             the steps an output opening shares
//   output_streams.cpp           creating output streams
//   join_setup.cpp, join_encoders.cpp   join mode
//   open_helpers.h/.cpp          what opening, join mode and cleanup share
//   complex_filtergraphs.cpp     -filter_complex graphs
//   transcode_init.cpp           from opened files to the first step
//   codec_open.cpp, open_codec_list.h   opening decoders and encoders
//   pass_logs.h/.cpp             two-pass log files shared between tasks
//   hw_transcoding.h/.cpp        the QSV path
//   run_control.cpp, event.h     starting, pausing, stopping, the end notice
//   main_loop.cpp                the main loop
//   input_reading.cpp            reading packets, timestamp corrections
//   decoding.cpp, decode_paths.cpp, stream_timing.h   decoding, stream copy
//   subtitles.cpp                subtitles and sub2video
//   filter_graphs.cpp, filter_sources_sinks.cpp       simple graphs, sources, sinks
//   encoding.cpp                 encoding and video rate conversion
//   packet_writer.cpp            every packet for a muxer
//   progress.cpp, progress_text.h   progress reports and final statistics
//   expected_output.cpp          how long an output should last by its inputs
//   frame_hooks.cpp              frame hooks and the preview
//   engine_cleanup.cpp           the end of a run, the order in which the records go
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mevolt/engine/engine_opt.h"
#include "mevolt/engine/event.h"
#include "mevolt/engine/open_codec_list.h"
#include "mevolt/engine/pass_logs.h"
#include "mevolt/runtime/bitmap.h"
#include "mevolt/runtime/format_converter.h"
#include "mevolt/runtime/preview_window.h"
#include "mevolt/runtime/task_callbacks.h"

namespace mevolt {

// A thread that is joined when its holder goes, or left to finish on its own
// when the holder goes on that very thread.
class TOwnedThread {
 public:
  TOwnedThread() = default;
  TOwnedThread(const TOwnedThread&) = delete;
  TOwnedThread& operator=(const TOwnedThread&) = delete;
  ~TOwnedThread() { Join(); }
  template <typename F>
  void Start(F&& ABody) {
    Join();
    FThread = std::thread(std::forward<F>(ABody));
  }
  void Join() {
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }

 private:
  std::thread FThread;
};

// The end of a filter chain being built (filter_sources_sinks.cpp).
struct TChainEnd;

class TCustomFFmpeg : public TCustomFFmpegOpt {
 public:
  // Requires the codec libraries to be loaded ("Assertion failure" otherwise).
  // ASender: what the engine's events and log lines name as their sender (the
  // task that holds the engine); the engine itself when null.
  explicit TCustomFFmpeg(TObject* ASender = nullptr);
  ~TCustomFFmpeg() override;

  // ======== What the task that holds the engine uses (src/mevolt/encoder/task.cpp) ========
  // Everything else is the engine's own; tests reach it through
  // TCustomFFmpegTestAccess (tests/support/engine_test_access.h).

  // Run control (run_control.cpp). StartConvert runs the conversion once per
  // engine, on a thread of its own or on the caller's; Stop, Pause and Resume
  // may be called from any thread. The owner frees an engine from another
  // thread than its conversion thread (not from inside its own end notice).
  void StartConvert(bool AUseThread, TThreadPriority APriority = tpNormal);
  // Asks the run to end (trailers are still written); with AWaitForStop it
  // returns once the run has ended, serving the main-thread queue meanwhile.
  void Stop(bool AWaitForStop);
  void Pause();
  void Resume();
  // Stops a running engine, or ends one that never ran with its end notice.
  void StopOrTerminate(bool AWaitForStop);
  bool Converting() const { return FConverting; }
  bool Finished() const { return FFinished; }
  bool Terminated() const { return FTerminated; }
  bool FatalException() const { return FFatalException; }
  const std::string& FatalMessage() const { return FFatalMessage; }
  uint32_t ThreadID() const { return FThreadID; }
  // Waits for the threads of the run control (the destructor's last wait).
  void JoinRunThreads();

  // Runs transcode_init once per engine; false with FLastErrMsg set when it
  // failed (the half-built state is released then).
  bool init_transcode_once();
  // The task in a message to another task: "in.mp4" into "out.mkv".
  std::string TaskText() const;
  // What the opened outputs' streams are, in their order: their kind, their
  // encoder's name (empty for a copied stream) and the input stream that
  // feeds them (file and stream index within it; -1 for a graph's output).
  struct TOutputStreamFacts {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    std::string Encoder;
    int SourceFile = -1;
    int SourceStream = -1;
  };
  std::vector<TOutputStreamFacts> OutputStreamFacts() const;
  // Releases every file, stream and graph record and what they own; runs after
  // every run and on destruction. An output that received no data is removed.
  // Afterwards every list is empty and the engine can be filled again.
  void release_engine_records();

  // The task owner's callbacks, set before the run starts; a hook is active
  // while its callback is set. While converting, only a hook itself may
  // change them (the conversion thread reads them; it calls a copy).
  using TFrameHooks = mevolt::TFrameHooks;
  TFrameHooks FrameHooks() const;
  void SetFrameHooks(const TFrameHooks& AHooks);
  void SetOnProgress(TFFProgressEvent AEvent) { FOnProgress = std::move(AEvent); }
  void SetOnTerminate(TFFNotifyEvent AEvent) { FOnTerminate = std::move(AEvent); }
  void SetOnDestroy(TFFNotifyEvent AEvent) { FOnDestroy = std::move(AEvent); }
  void SetOnPreviewBitmap(TFFPreviewBitmapEvent AEvent) { FOnPreviewBitmap = std::move(AEvent); }
  // Takes the destroy notice out (the owner calls it once, as the engine goes).
  TFFNotifyEvent TakeOnDestroy() { return std::exchange(FOnDestroy, nullptr); }
  // Drops every callback but the destroy notice; only once the run has ended.
  void ClearCallbacks();

  // Intervals in microseconds; the owner may change them while converting.
  int64_t ReportInterval() const { return FReportInterval; }
  void SetReportInterval(int64_t AValue) { FReportInterval = AValue; }
  int64_t PreviewInterval() const { return FPreviewInterval; }
  void SetPreviewInterval(int64_t AValue) { FPreviewInterval = AValue; }

  // Output post-processing: written under the process-wide post-hook lock.
  void SetPostHooks(TPostHooks AValue);
  // Adds and removes hooks in one step under that lock.
  void ChangePostHooks(TPostHooks AAdd, TPostHooks ARemove);
  // Bits per pixel of both sides' hook bitmaps: 8, 15, 16, 24 or 32
  // (EMevoltError "Invalid BitsPixel %d" otherwise). Not while converting.
  void set_hook_bits_pixel(int32_t ABits);
  TPostHooks PostHooks() const { return FPostHooks; }
  // Filter commands may come from any thread: they are queued and applied by
  // the conversion thread between two steps (apply_filter_commands). The
  // result says whether the command was accepted.
  bool send_filter_command(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                           int AFlags);
  bool queue_filter_command(const std::string& ATarget, const std::string& ACmd, const std::string& AArg,
                            double ATime, int AFlags);

  // What a report on the task reads once its run has ended.
  // -1 never started, 0 running, 1 paused (any thread).
  int32_t Suspended() const { return FSuspended; }
  // Parts of the inputs the output lacks: packets or pictures the decoders
  // refused, and failed reads that ended an input at its file's end.
  int64_t DecodeErrorCount() const { return Fdecode_error_stat[1] + Fread_errors_at_end; }
  // How long the first output should last by what its inputs declare, after
  // -ss, -t and -to, in microseconds; -1 when that is not known
  // (expected_output.cpp), or when the run ended before its inputs ran out
  // (the output was then cut as asked). Figured as the run starts.
  int64_t ExpectedOutputDuration() const { return Fexpected_output_duration; }
  // How far the outputs' streams reached, as the run's final report measured
  // it, in microseconds; -1 before that report.
  int64_t OutputDurationReached() const { return Foutput_duration_reached; }
  // How many packets the run wrote into output file AIndex; -1 when no run
  // has ended or the index is out of range.
  int64_t OutputPacketCount(int AIndex) const {
    return AIndex >= 0 && AIndex < static_cast<int>(Foutput_file_packets.size()) ? Foutput_file_packets[AIndex] : -1;
  }
  // The contexts of the opened files, which a task's decoders borrow; null
  // for an index out of range. They live until release_engine_records.
  AVFormatContext* InputContext(int AIndex) const;
  AVFormatContext* OutputContext(int AIndex) const;

  // The writing of the output files, for the task owner (encoder component).
  // Output AIndex is written under APart (a local path) from the start of
  // the run until its end; the owner then gives the file its final name, or
  // removes it. False (nothing changed) for an output the run does not
  // create as one file: a muxer writing files of its own, an application
  // stream. Not while converting.
  bool SetOutputPartName(int AIndex, const std::string& APart);
  // Whether "-n" was given: an existing output must never be replaced.
  bool NoFileOverwrite() const { return Fno_file_overwrite != 0; }
  // The run's outcome turned into a failure after its end (the output could
  // not be given its name): the message becomes the task's fatal message.
  void FailAfterRun(const std::string& AMessage);

 protected:
  // The work of a run, on the conversion thread: by default the opening of
  // decoders and encoders and the main loop. A task whose output has a goal
  // runs its passes here instead (src/mevolt/encoder/goal_run.h). It raises
  // to fail the run; the cleanup and the end notice follow whatever it does.
  virtual void transcode();
  // Returns once the run is not paused (at once when it is not, or stopped).
  void wait_while_paused() { FSuspender.Wait(); }
  // The outcome of a subclass's own work: whether the run finished, and the
  // parts of the inputs its output lacks.
  void end_own_work(bool AFinished, int64_t ADecodeErrors) {
    FFinished = AFinished;
    Fdecode_error_stat[1] += ADecodeErrors;
  }
  // The owner's progress event, for the reports of a subclass's own work.
  const TFFProgressEvent& progress_event() const { return FOnProgress; }

 private:
  friend struct TCustomFFmpegTestAccess;

  // ---- Transcode initialisation: declare here (transcode_init.cpp) ----
  // Prepares every output stream, opens decoders and encoders, writes the
  // headers and logs the stream map; 0 or a negative code.
  int transcode_init();
  // The steps of transcode_init, in their order; each 0 or a negative code
  // with AError filled. init_output_streams sets ACopyFailed when a copied
  // stream could not be set up (FLastErrMsg then says why).
  void assign_graph_sources();
  int init_output_streams(std::string& AError, bool& ACopyFailed);
  // A file without -disposition for any of its streams that holds several
  // streams of one kind, none of them marked default, gets the first of them
  // marked, so that players have one to start with.
  void mark_default_streams(int AFileIndex);
  int open_decoders(std::string& AError);
  int claim_and_open_pass_logs(std::string& AError);
  int open_encoders(std::string& AError);
  // Programs without a used stream are not read.
  void discard_unused_programs();
  // AWantSdp ends false unless every output is RTP. A file whose video
  // encoder waits for its first picture is left for write_header_when_ready.
  int write_headers(std::string& AError, bool& AWantSdp);
  // Writes the header of output file AIndex; 0 or a negative code with AError filled.
  int write_file_header(int AIndex, std::string& AError);
  // Whether a stream of output file AIndex still waits for its first picture.
  bool file_waits_for_encoders(int AIndex) const;
  // Once no stream of output file AIndex waits any more: its header, its
  // stream map, and the packets held for it. Raises when the header fails.
  void write_header_when_ready(int AIndex);
  // Logs the streams of output file AIndex under the output's own name.
  void dump_output_format(int AIndex);
  // Opens a video encoder that waited for its first picture, AFrame (none
  // when the stream ends without one), and writes its file's header when
  // that was the last one waiting. Raises on failure.
  void open_encoder_with_frame(TOutputStream* ost, const AVFrame* AFrame);
  // Encoders still waiting when the run ends open without a picture, so
  // that every file gets its header and trailer; with AFileIndex >= 0 only
  // those of that file.
  void open_waiting_encoders(int AFileIndex = -1);
  // The input stream's duration, as a hint for muxers that reserve room from it.
  void carry_duration_hint(TOutputStream* ost, const TInputStream* ist);
  // Carries the source stream's parameters over to a stream-copied output.
  int init_output_stream_copy(TOutputStream* ost, TInputStream* ist);
  // The steps of init_output_stream_copy; FLastErrMsg says why one failed.
  // The codec parameters and the stream's options; ACodecTag receives the tag.
  int copy_codec_parameters(TOutputStream* ost, TInputStream* ist, uint32_t& ACodecTag);
  AVRational copy_time_base(TOutputStream* ost, TInputStream* ist);
  int copy_side_data(TOutputStream* ost, TInputStream* ist);
  // What each media type needs, and the hooks a copy cannot serve.
  int copy_type_parameters(TOutputStream* ost, TInputStream* ist);
  // Gives the stream's bitstream filters its parameters and takes theirs back.
  int init_output_bsfs(TOutputStream* ost);
  // 0, or a negative code with AError filled.
  int open_decoder(int AIndex, std::string& AError);
  int open_encoder(TOutputStream* ost, std::string& AError);
  void print_stream_map();
  // The QSV path (hw_transcoding.cpp). Called for every encoded output stream
  // before its filter graph is made: sets the hardware path up when the
  // source stream asked for QSV decoding and the pair allows it; when it
  // cannot, says why at warning level and leaves the pair to the software
  // path. 0, or a negative code when memory ran out.
  int setup_qsv_transcoding(TOutputStream* ost, TInputStream* ist);
  // Why the pair (ost fed by ist) cannot keep its pictures on the device, in
  // the order the conditions are checked; empty when it can.
  std::string qsv_transcoding_refusal(const TOutputStream* ost, const TInputStream* ist) const;
  void write_sdp();
  // Reads the pass-1 statistics of a pass-2 stream and creates the log of a
  // pass-1 stream (encoders other than libx264, which opens its own); 0 or
  // a negative code with AError filled.
  int open_pass_logs(std::string& AError);
  // ---- Main loop and cleanup: declare here (main_loop.cpp) ----
  // The run body: initialisation, main loop and cleanup, every error caught.
  void RunConvert();
  // FConverting off, FTerminated on, then FOnTerminate.
  void NotifyTerminated();
  // Records an error that ends the run: logged quietly, kept as the fatal message.
  void RecordFatal(const std::string& AMessage);
  // Set while no run is in progress; reset before a run starts.
  TManualResetEvent FStopEvent{true};
  // Set while no end notice is being delivered by the termination thread.
  TManualResetEvent FTermEvent{true};
  // Set while not paused; the main loop waits on it at the top of each step.
  TManualResetEvent FSuspender{true};
  // -1 never started, 0 running, 1 paused. Written under FRunControlLock by
  // StartConvert, Pause and Resume on any thread; read by anyone.
  std::atomic<int32_t> FSuspended{-1};
  // Relative clock at the last pause and the total paused time (us); written
  // by Pause/Resume, read by the conversion thread's real-time pacing.
  std::atomic<int64_t> FPauseTime{0};
  std::atomic<int64_t> FTotalPauseTime{0};
  // Guards the decisions of StartConvert, Pause, Resume and StopOrTerminate.
  std::mutex FRunControlLock;
  TOwnedThread FConvertThread;
  TOwnedThread FTerminateThread;

  // The main loop (main_loop.cpp); all of it runs on the conversion thread.
  void run_transcode_loop();
  int transcode_one_step();
  void set_output_window();
  TOutputStream* pick_output_stream();
  bool output_still_needed();
  bool any_output_waiting();
  void clear_waiting_flags();
  // Asks a filter graph for output; AIst receives the input to read next, or null.
  int feed_graph_output(TFilterGraph* graph, TInputStream** AIst);
  // Join mode: the end of input AIndex moves the run on to the next input.
  void join_next_input(int AIndex);
  // Join mode (join_encoders.cpp): group 0's drained encoders are replaced by
  // fresh ones opened with their settings, which every group then uses.
  void reopen_join_encoders();
  // Whether the encoder stream AIndex writes with is open (group 0's, in join mode).
  bool join_encoder_opened(int AIndex) const;
  // Drains the bitstream filters and writes every trailer; the number that failed.
  int write_trailers();
  // After a complete run: an input whose share of failed decodings is above
  // Fmax_error_rate, or an encoded stream that got no frame from an input
  // that had packets, is the run's error.
  void check_decoding_outcome();
  // The first error that ended or spoiled the run (a failed step, read or
  // write); empty when none. The run then ends with this message.
  std::string Frun_error;
  void note_run_error(const std::string& AMessage) {
    if (Frun_error.empty()) Frun_error = AMessage;
  }

  // Input reading (input_reading.cpp).
  // 0 after a packet was handled, AVERROR(EAGAIN) when the file has nothing
  // now or just ended, another negative code when restarting it failed.
  int process_next_packet(int file_index);
  int read_input(TInputFile* f, AVPacket* pkt);
  // Whether the reading of file f has reached the end of its bytes (a file
  // of known size, not a stream).
  static bool read_reached_file_end(const TInputFile* f);
  // Failed reads counted as the end of their input; conversion thread, read after the run.
  int64_t Fread_errors_at_end = 0;
  // The measure of a whole output (expected_output.cpp): set by
  // init_transcode_once, and by the final report; read after the run.
  int64_t expected_output_duration() const;
  int64_t declared_stream_duration(const TInputFile& AFile, const AVStream* AStream) const;
  int64_t declared_input_remainder(const TInputFile& AFile, int64_t ADeclared) const;
  int64_t Fexpected_output_duration = -1;
  int64_t Foutput_duration_reached = -1;
  std::vector<int64_t> Foutput_file_packets;
  // How long a stopped run may drain its encoders (microseconds), and until
  // when the current one may (relative clock; INT64_MAX: not stopped yet).
  static constexpr int64_t kStopDrainTime = 500000;
  int64_t Fstop_drain_deadline = INT64_MAX;
  bool stop_drain_over();
  bool output_file_has_packets(int AFileIndex) const;
  int restart_input_file(TInputFile* f);
  void warn_new_stream(int file_index, const AVPacket* pkt);
  // The timestamp corrections of one packet read from file AFileIndex.
  void correct_input_timestamps(int AFileIndex, TInputStream* ist, AVPacket* pkt);
  // Engine cleanup (engine_cleanup.cpp).
  // Releases what a run allocated per output stream; runs once per run.
  void release_transcode_state();
  // Close what the open-codec lists still hold (end of every run; codec_open.cpp).
  void release_open_decoders();
  void release_open_encoders();
  // Closes a pass log that is still open, saying so when that failed (transcode_init.cpp).
  void close_pass_log(TOutputStream& ost);
  // The logs first passes write under temporary names: named when the run
  // finished, removed otherwise. Once the encoders are gone (the H.264
  // library finishes its files as it closes); a log that cannot be named
  // fails the run.
  void settle_pass_logs();
  std::vector<TPassLogPart> Fpass_log_parts;
  // Streams whose decoder / encoder is open; items are added right after a
  // successful open and removed right after the close.
  TOpenCodecList<TInputStream> FDecoderList;
  TOpenCodecList<TOutputStream> FEncoderList;
  // ---- Progress reports: declare here (progress.cpp) ----
  // A report at most every FReportInterval (and always the final one, with
  // AFileIndex -1): status line, -progress block and the progress callback.
  void report_progress(int AFileIndex, bool AIsLast, int64_t ACurTime, int64_t AStartTime);
  // The steps of a report: whether one is due, its figures, its texts, and
  // their delivery to the log, the callback and the -progress output.
  struct TProgressStreamQ {
    int file_index = 0, index = 0;
    float q = -1;
  };
  struct TProgressFigures {
    double elapsed = 0;  // seconds since the start
    int64_t total_size = -1;
    int64_t pts = INT64_MIN + 1;  // the unknown progress time until a stream has an end
    int64_t cur_duration = 0;
    bool video_shown = false;  // the first video stream with pictures
    TProgressStreamQ video;
    int frame_number = -1;
    double fps = -1;
    float q = -1;  // of the last stream looked at
    std::vector<TProgressStreamQ> other_video_q;
    double bitrate = -1, speed = -1;
  };
  struct TProgressTexts {
    std::string line_to_dups;  // the status line up to its dup/drop part
    std::string line;
    std::string block;
  };
  bool progress_report_due(bool AIsLast, int64_t ACurTime);
  TProgressFigures compute_progress(int AFileIndex, bool AIsLast, int64_t ACurTime, int64_t AStartTime);
  TProgressTexts format_progress(const TProgressFigures& AFigures, bool AIsLast);
  void deliver_progress(const TProgressFigures& AFigures, const TProgressTexts& ATexts, int AFileIndex, bool AIsLast);
  void report_final_stats(int64_t total_size);
  void write_video_stats(TOutputStream* ost, int frame_size);
  // Closes the -vstats_file when one was written, saying so when that failed.
  void close_vstats_file();
  // ---- Decoding and stream copy: declare here (decoding.cpp) ----
  // One demuxed packet of ist (null: the end of its input): the stream's
  // timestamps, decoding, and the copy to every stream-copied output. Returns
  // whether the decoder produced output.
  int handle_input_packet(TInputStream* ist, const AVPacket* pkt, bool no_eof);
  // Decodes one packet (null: drains); the decoding code fills it in. Returns
  // > 0 when a frame came out, 0 when none, a negative code on error.
  int decode_input_packet(TInputStream* ist, const AVPacket* pkt, bool no_eof);
  bool output_accepts_input(TInputStream* ist, TOutputStream* ost);
  void copy_packet_to_output(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt);
  // Subtitles (subtitles.cpp). Decodes one subtitle packet (null: the end of
  // the input) and encodes the cue for every subtitle encoder it feeds.
  int decode_subtitle_packet(TInputStream* ist, const AVPacket* pkt, int& got_output);
  // Paints the cue on the canvas, encodes it, and frees it.
  void output_subtitle(TInputStream* ist, AVSubtitle* sub);
  void encode_subtitle(TOutputFile& of, TOutputStream* ost, AVSubtitle* sub);
  // Time base, size and script header of a subtitle encoder from its source.
  int prepare_subtitle_encoder(TOutputStream* ost, TInputStream* ist, std::string& AError);
  // The decoder's script header (known once it is open) for a subtitle encoder.
  int copy_subtitle_header(TOutputStream* ost, std::string& AError);
  // The canvas of a subtitle stream that feeds a video filter input.
  int sub2video_prepare_canvas(TInputStream* ist);
  void sub2video_render(TInputStream* ist, const AVSubtitle* sub);
  void PaintRect(uint8_t* ADst, int ADstLinesize, int AW, int AH, const AVSubtitleRect* r);
  void sub2video_push_canvas(TInputStream* ist, int64_t pts);
  void sub2video_keepalive(TInputStream* ist, int64_t pts);
  void sub2video_finish(TInputStream* ist);
  // ---- Filter graphs: declare here (filter_graphs.cpp) ----
  // Decoding of audio and video packets (decode_paths.cpp), behind decode_input_packet.
  int decode_packet_frames(TInputStream* ist, const AVPacket* pkt, bool no_eof);
  // Restarts the sample-count timing of an audio stream at a packet that
  // follows a gap (decode_paths.cpp).
  void restart_audio_timing_at_gap(TInputStream* ist, const AVPacket* pkt);
  int send_frame_to_filters(TInputStream* ist, AVFrame* frame);
  // A decoded frame on its way to the graphs: timing, hooks, and the graphs
  // built again when the frames' parameters changed.
  int process_audio_frame(TInputStream* ist, AVFrame* frame);
  int process_video_frame(TInputStream* ist, AVFrame* frame);
  void rebuild_graphs_of(TInputStream* ist, bool AOnlyWhenAllowed);
  void check_decode_status(TInputStream* ist, bool got_output, const char* AKind, int status);
  int finish_input_filters(TInputStream* ist);
  // Opening of decoders and encoders (codec_open.cpp).
  int open_decoder_context(TInputStream* ist, std::string& AError);
  int open_encoder_context(TOutputStream* ost, std::string& AError);
  // Graphs: a simple graph per encoded stream, built again when its input changes.
  TFilterGraph* new_simple_filtergraph(TInputStream* ist, TOutputStream* ost);
  int build_filtergraph(TFilterGraph* fg) override;
  bool input_feeds_filtergraph(const TFilterGraph* fg, const TInputStream* ist) const;
  // Sources, sinks and format adapters around a graph's pads (filter_sources_sinks.cpp).
  int setup_input_filter(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in);
  int setup_output_filter(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out);
  int setup_video_input(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in);
  int setup_audio_input(TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in);
  int setup_video_output(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out);
  int setup_audio_output(TFilterGraph* fg, TOutputFilter* ofilter, AVFilterInOut* out);
  // The trim of an input: its -t, and its -ss when seeking is accurate.
  int InsertInputTrim(AVFilterGraph* graph, TChainEnd& AEnd, TInputStream* ist);
  void apply_filter_commands();
  struct TFilterCommand {
    std::string target, cmd, arg;
    double time = -1;  // < 0: sent at once, otherwise queued in the graph for that time (seconds)
    int flags = 0;
  };
  // Guards FFilterCommands: pushed by any thread, taken by the conversion thread.
  std::mutex FFilterCommandLock;
  std::vector<TFilterCommand> FFilterCommands;
  // ---- Encoding: declare here (encoding.cpp) ----
  // Rate conversion of one picture (null: the end of the stream): how many
  // times it is sent, then each send, then the picture kept for repeats.
  void do_video_out(TOutputFile& of, TOutputStream* ost, AVFrame* picture, double sync_ipts);
  // The steps of do_video_out. nb_frames: how many pictures to send;
  // nb0_frames: how many of them repeat the previous picture.
  struct TVideoFrameCount {
    int64_t nb_frames = 1;
    int64_t nb0_frames = 0;
  };
  double video_frame_duration(TOutputStream* ost, TInputStream* ist, const AVFrame* next_picture);
  TVideoFrameCount count_video_frames(TOutputFile& of, TOutputStream* ost, TInputStream* ist, AVFrame* next_picture,
                                      double sync_ipts, double duration);
  // Clamps the count and records drops and duplicates; false when the
  // picture is skipped altogether.
  bool account_dups_and_drops(TOutputStream* ost, const AVFrame* next_picture, TVideoFrameCount& count);
  // Field order, forced key frame, output hooks, then the encoder.
  void encode_video_picture(TOutputFile& of, TOutputStream* ost, AVFrame* in_picture);
  void keep_last_picture(TOutputStream* ost, const AVFrame* next_picture);
  void encode_audio_frame(TOutputFile& of, TOutputStream* ost, AVFrame* frame);
  // Sends one frame (null: the end) to the encoder and writes every packet it
  // gives back; a negative code when the encoder failed.
  int encode_frame(TOutputFile& of, TOutputStream* ost, AVFrame* frame);
  void parse_forced_key_frames(const std::string& AText, TOutputStream* ost, AVCodecContext* avctx);
  void set_encoder_tag(TOutputFile& of, TOutputStream* ost);
  // The output rate of a video stream: asked, from the graph, from the input,
  // or 25; 0/1 (none: the graph's time base) for a graph without a steady
  // rate whose pictures keep their own times.
  AVRational ChooseFrameRate(TOutputStream* ost, TInputStream* ist);
  void SetupVideoEncoderParameters(TOutputStream* ost, TInputStream* ist);
  // Whether the picture about to be encoded is to be a key frame.
  bool ForceKeyFrame(TOutputStream* ost, const AVFrame* in_picture, int64_t pts, double pts_time);
  // The sync method for this picture, with the automatic choice resolved.
  int ResolveVsync(const TOutputFile& of, const TInputStream* ist);
  // Seams of the encoding path, called by the initialisation and the main loop.
  // Parameter setup of an encoded output stream (filter graph, rate, format).
  int init_output_stream_encode(TOutputStream* ost, std::string& AError);
  // Takes what the filter graphs have ready into the encoders.
  int drain_filter_outputs(bool flush);
  // Drains every encoder at the end of the run.
  void flush_output_encoders();
  // ---- Packet writer: declare here (packet_writer.cpp) ----
  // Every packet for a muxer passes here; the packet is taken over.
  void write_output_packet(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost);
  // What follows the bitstream filters: repair, count, interleave and write.
  void mux_output_packet(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost);
  // Sends the end of stream through the stream's bitstream filters.
  void flush_output_bsfs(TOutputStream* ost);
  void close_output_stream(TOutputStream* ost);
  bool within_recording_time(TOutputStream* ost);
  void finish_output_stream(TOutputStream* ost);
  void mark_output_streams_finished(TOutputStream* ost, int this_value, int other_value);
  // ---- Frame hooks and preview: declare here (frame_hooks.cpp) ----
  // Set by the task owner; a hook is active while its callback is set.
  TFFVideoHookEvent FOnInputVideoHook;
  TFFVideoHookEvent FOnOutputVideoHook;
  TFFPreviewBitmapEvent FOnPreviewBitmap;
  // Written under the process-wide post-hook lock by the owner on any thread
  // and by the conversion thread when a preview fails; read by anyone.
  std::atomic<TPostHooks> FPostHooks{0};
  std::atomic<bool> FPostHooksChanged{false};
  // The input hooks of one decoded picture (conversion thread). A picture a
  // hook is about to change first gets a buffer of its own, so that the
  // change reaches nobody who still reads the decoder's buffer.
  void pre_process_video_frame(TInputStream* ist, AVFrame* picture);
  // The output hooks and the preview of a picture about to be encoded. The
  // result is the picture to encode: APicture itself without output hooks,
  // else AHooked (filled here with a hooked copy), so that a repeat of
  // APicture passes the hooks again from the unhooked pixels.
  AVFrame* run_output_hooks(TOutputStream* ost, AVFrame* APicture, AVFrame* AHooked);
  // The output side's picture state: the converter of the output video hook
  // and the preview, and the preview window with its timing. Conversion thread.
  struct TPostHookContext {
    TFormatConverter Converter;
    std::unique_ptr<TPreviewWindow> Previewer;  // created on the first preview picture
    int64_t preview_last_time = 0;  // relative clock (us) of the last preview picture
    int64_t preview_cur_time = 0;   // relative clock (us) at the last preview check
  };
  TFormatConverter FInputVideoHook;
  TPostHookContext FOutputVideoHook;
  // The hooked copy of the picture being encoded; unreferenced after each encode.
  lav::FramePtr Fhook_frame;
  // Frees the preview window and zeroes the preview times (after every run).
  void reset_post_hook_context();
  bool run_bitmap_hook(TFFVideoHookEvent& AHook, TFormatConverter& AConverter, AVFrame* picture, int64_t APTS,
                       int32_t AFrameNumber);
  void run_post_hooks(AVFrame* picture, bool bitmap_valid, int64_t APTS, int32_t AFrameNumber);

  // ======== Run-time state; touched by the conversion thread while it runs ========
  lav::Owned<TFilePtr> Fvstats_file;  // closed by close_vstats_file
  int32_t Fnb_frames_dup = 0;
  int32_t Fnb_frames_drop = 0;
  int64_t Fdecode_error_stat[2] = {0, 0};
  std::vector<uint8_t> Fsubtitle_out;
  int64_t Flast_time = -1;
  int32_t Fqp_histogram[52] = {};
  bool FShowDupOrDrop = false;
  std::atomic<uint32_t> FThreadID{0};  // written by the conversion thread as it starts

  // Written by the run control on any thread.
  std::atomic<bool> FConverting{false};
  bool FFinished = false;
  std::atomic<bool> FTerminated{false};
  bool FTranscodeInitialized = false;
  bool FTranscodeCleanuped = false;
  int32_t Fjoin_file_index = 0;
  int32_t Fost_from_idx = 0;
  int32_t Fost_to_idx = 0;
  bool FFatalException = false;
  std::string FFatalMessage;

  // Set by the task owner.
  TFFAudioHookEvent FOnInputAudioHook;
  TFFAudioHookEvent FOnOutputAudioHook;
  TFFFrameHookEvent FOnInputFrameHook;
  TFFFrameHookEvent FOnOutputFrameHook;
  TFFProgressEvent FOnProgress;
  TFFNotifyEvent FOnTerminate;
  TFFNotifyEvent FOnDestroy;
  // Microseconds; the owner may change them while the conversion thread reads them.
  std::atomic<int64_t> FReportInterval{500000};
  std::atomic<int64_t> FPreviewInterval{100000};
};

}  // namespace mevolt
