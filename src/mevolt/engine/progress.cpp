// Progress reports: at most one per report interval and one final report,
// each as a status line, a key=value block for the -progress output and the
// values of the progress callback; then the final statistics. Also the video
// statistics file written by the encoding path. Runs on the conversion thread.
#include "mevolt/engine/progress_text.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mevolt/engine/engine.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"

namespace mevolt {

namespace {

// Time base of one microsecond, the unit that stream end times are rescaled to below so that
// streams with different time bases can be compared.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
// The status line never grows beyond this.
constexpr size_t kStatusLineLimit = 1023;

// printf-style appending, bounded by ALimit characters in all.
void AppendF(std::string& AText, size_t ALimit, const char* AFormat, ...) {
  // Once ALimit is reached nothing more is added. Each piece is formatted into 512 bytes, so it is
  // cut to 511 characters, and it is then cut again to the room left. For example, with 1020
  // characters and a limit of 1023, the piece "abcde" adds only "abc".
  if (AText.size() >= ALimit) return;
  char buffer[512];
  va_list args;
  va_start(args, AFormat);
  std::vsnprintf(buffer, sizeof(buffer), AFormat, args);
  va_end(args);
  AText.append(buffer, std::min(std::strlen(buffer), ALimit - AText.size()));
}

// A figure of both the status line and the progress block, "N/A" while it
// is unknown (negative); ALead goes before it on the status line only.
void AppendFigure(std::string& ALine, std::string& ABlock, const char* ALead, const char* AName, const char* AFormat,
                  double AValue) {
  char value[256] = "N/A";
  // Only a negative value gives "N/A"; zero is formatted like any other value.
  if (!(AValue < 0)) std::snprintf(value, sizeof(value), AFormat, AValue);
  AppendF(ALine, kStatusLineLimit, "%s%s=%s", ALead, AName, value);
  AppendF(ABlock, SIZE_MAX, "%s=%s\n", AName, value);
}

// Fields of an absolute microsecond count. The sign is left to the callers.
struct TClockParts {
  int64_t hours, mins, secs, us;
};
// For example, 3723004000 us gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 4000 us,
// which is printed as "01:02:03.004" on the status line and "01:02:03.004000" in the block.
TClockParts SplitTime(int64_t APts) {
  const int64_t a = APts < 0 ? -APts : APts;
  return {a / 3600000000LL, (a / 60000000LL) % 60, (a / 1000000LL) % 60, a % 1000000LL};
}

}  // namespace

std::string StatusTimeText(int64_t APts) {
  // The unknown marker is tested before SplitTime, so it never reaches the negation there.
  if (APts == kUnknownProgressTime) return "N/A";
  const TClockParts p = SplitTime(APts);
  std::string text = APts < 0 ? "-" : "";
  // The hours are cast to int, and microseconds are cut to milliseconds by integer division.
  AppendF(text, 64, "%02d:%02d:%02d.%03d", int(p.hours), int(p.mins), int(p.secs), int(p.us / 1000));
  return text;
}

std::string ProgressBlockTimeText(int64_t APts) {
  if (APts == kUnknownProgressTime) return "N/A";
  const TClockParts p = SplitTime(APts);
  std::string text = APts < 0 ? "-" : "";
  AppendF(text, 64, "%02d:%02d:%02d.%06d", int(p.hours), int(p.mins), int(p.secs), int(p.us));
  return text;
}

double ProgressBitRate(int64_t ATotalSize, int64_t APts) {
  if (APts == kUnknownProgressTime || APts <= 0 || ATotalSize < 0) return -1;
  // Bytes times 8, divided by milliseconds, gives kbit/s. For example, 1000000 bytes over 8000000
  // us gives 8000000 bits / 8000 ms = 1000 kbit/s.
  return double(ATotalSize) * 8 / (double(APts) / 1000.0);
}

double ProgressSpeed(int64_t APts, double AElapsedSeconds) {
  if (APts == kUnknownProgressTime || APts < 0 || AElapsedSeconds <= 0) return -1;
  // Output seconds per wall-clock second. For example, 10000000 us of output after 5 s gives 2.0.
  return double(APts) / AV_TIME_BASE / AElapsedSeconds;
}

bool TCustomFFmpeg::progress_report_due(bool AIsLast, int64_t ACurTime) {
  // Returns false when no status line, no -progress output and no callback wants a report; a last
  // report always passes this test.
  if (!Fprint_stats && !AIsLast && !Fprogress_avio && !FOnProgress) return false;
  if (AIsLast) return true;
  // The first call that is not the last only starts the clock. The first periodic report therefore
  // comes one FReportInterval after it.
  if (Flast_time == -1) {
    Flast_time = ACurTime;
    return false;
  }
  if (ACurTime - Flast_time < FReportInterval) return false;
  Flast_time = ACurTime;
  return true;
}

TCustomFFmpeg::TProgressFigures TCustomFFmpeg::compute_progress(int AFileIndex, bool AIsLast, int64_t ACurTime,
                                                                 int64_t AStartTime) {
  TProgressFigures r;
  r.pts = kUnknownProgressTime;
  // ACurTime and AStartTime are microseconds, so elapsed is in seconds.
  r.elapsed = double(ACurTime - AStartTime) / AV_TIME_BASE;
  AVFormatContext* oc = Foutput_files.empty() ? nullptr : Foutput_files[0]->ctx.get();
  if (oc && oc->pb) {
    // The output size comes from the first output file's I/O. When avio_size gives no positive
    // size, the current write position is used instead; without I/O the figure keeps its start
    // value.
    r.total_size = lav::avio_size(oc->pb);
    if (r.total_size <= 0) r.total_size = lav::avio_seek(oc->pb, 0, SEEK_CUR);
  }

  int first = 0;
  int count = Fnb_output_streams();
  // In join mode only the stream group of one input file is reported, and a negative AFileIndex
  // picks the last input's group. For example, with 2 streams per group and AFileIndex 1, streams
  // 2 and 3 are reported.
  if (FJoinMode) {
    const int group = AFileIndex >= 0 ? AFileIndex : Fnb_input_files() - 1;
    first = group * Fnb_output_streams_join;
    count = Fnb_output_streams_join;
  }
  for (int i = first; i < first + count && i < Fnb_output_streams(); i++) {
    TOutputStream* ost = Foutput_streams[i].get();
    const bool is_video = ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // The callback gets the quality of the last stream looked at.
    r.q = ost->stream_copy ? -1.0f : float(ost->quality) / FF_QP2LAMBDA;
    // This test comes before the one that picks the shown stream. The shown stream is therefore
    // not listed again, and only video streams after it add their q.
    if (r.video_shown && is_video) r.other_video_q.push_back({ost->file_index, ost->index, r.q});
    if (!r.video_shown && is_video && !ost->not_show_fps) {
      // A video stream with no frames yet is skipped whole. Its end time and dropped frames are
      // then not counted in this report.
      if (ost->frame_number < 1) continue;
      r.video_shown = true;
      r.video = {ost->file_index, ost->index, r.q};
      r.frame_number = ost->frame_number;
      // Below one elapsed second fps stays 0, which keeps the first reports from showing inflated
      // rates.
      r.fps = r.elapsed > 1 ? r.frame_number / r.elapsed : 0;
      if (Fqp_hist) {
        const int qp = static_cast<int>(std::lrint(r.q));
        // The histogram counts the rounded q of the shown stream once per report, and only for
        // values from 0 to 51.
        if (qp >= 0 && qp < 52) Fqp_histogram[qp]++;
      }
    }
    const int64_t end = lav::av_stream_get_end_pts(ost->st);
    if (end != AV_NOPTS_VALUE) {
      const int64_t end_us = lav::av_rescale_q(end, ost->st->time_base, kMicroseconds);
      // r.pts becomes the latest end time of the streams looked at. If none has one, it stays
      // kUnknownProgressTime, which is below any real time.
      r.pts = std::max(r.pts, end_us);
      r.cur_duration = std::max(r.cur_duration, end_us);
    }
    // Drops are added only at the last report, so they are counted once.
    if (AIsLast) Fnb_frames_drop += ost->last_dropped;
  }
  r.bitrate = ProgressBitRate(r.total_size, r.pts);
  r.speed = ProgressSpeed(r.pts, r.elapsed);
  return r;
}

TCustomFFmpeg::TProgressTexts TCustomFFmpeg::format_progress(const TProgressFigures& r, bool AIsLast) {
  TProgressTexts out;
  std::string& line = out.line;
  std::string& block = out.block;
  if (r.video_shown) {
    // The precision argument is the boolean r.fps < 9.95. For example, 7.5 fps prints as "7.5" and
    // 25 fps prints as " 25".
    AppendF(line, kStatusLineLimit, "frame=%5d fps=%3.*f q=%3.1f ", r.frame_number, r.fps < 9.95, r.fps, r.video.q);
    AppendF(block, SIZE_MAX, "frame=%d\nfps=%.1f\nstream_%d_%d_q=%.1f\n", r.frame_number, r.fps, r.video.file_index,
            r.video.index, r.video.q);
    // "L" marks the last report on the status line.
    if (AIsLast) AppendF(line, kStatusLineLimit, "L");
    if (Fqp_hist)
      for (int j = 0; j < 32; j++)
        AppendF(line, kStatusLineLimit, "%X", static_cast<int>(std::log2(double(Fqp_histogram[j]) + 1)));
  }
  for (const TProgressStreamQ& v : r.other_video_q) {
    AppendF(line, kStatusLineLimit, "q=%2.1f ", v.q);
    AppendF(block, SIZE_MAX, "stream_%d_%d_q=%.1f\n", v.file_index, v.index, v.q);
  }

  // The size is shown in kB of 1024 bytes. A negative size means the size is unknown.
  if (r.total_size < 0)
    AppendF(line, kStatusLineLimit, "size=N/A time=");
  else
    AppendF(line, kStatusLineLimit, "size=%8.0fkB time=", double(r.total_size) / 1024.0);
  AppendF(line, kStatusLineLimit, "%s ", StatusTimeText(r.pts).c_str());
  AppendFigure(line, block, "", "bitrate", "%6.1fkbits/s", r.bitrate);
  if (r.total_size < 0)
    AppendF(block, SIZE_MAX, "total_size=N/A\n");
  else
    AppendF(block, SIZE_MAX, "total_size=%" PRId64 "\n", r.total_size);
  // out_time_ms receives r.pts as it is, in microseconds.
  if (r.pts == kUnknownProgressTime)
    AppendF(block, SIZE_MAX, "out_time_ms=N/A\n");
  else
    AppendF(block, SIZE_MAX, "out_time_ms=%" PRId64 "\n", r.pts);
  AppendF(block, SIZE_MAX, "out_time=%s\n", ProgressBlockTimeText(r.pts).c_str());

  if (Fnb_frames_dup || Fnb_frames_drop) AppendF(line, kStatusLineLimit, " dup=%d drop=%d", Fnb_frames_dup, Fnb_frames_drop);
  // A copy of the line that ends after dup/drop and lacks the speed. deliver_progress logs it once
  // when the callback takes the reports.
  out.line_to_dups = line;
  AppendF(block, SIZE_MAX, "dup_frames=%d\ndrop_frames=%d\n", Fnb_frames_dup, Fnb_frames_drop);

  AppendFigure(line, block, " ", "speed", "%4.3gx", r.speed);
  // "end" tells readers of the -progress output that no block follows.
  AppendF(block, SIZE_MAX, "progress=%s\n", AIsLast ? "end" : "continue");
  return out;
}

void TCustomFFmpeg::deliver_progress(const TProgressFigures& r, const TProgressTexts& AText, int AFileIndex,
                                     bool AIsLast) {
  if (FShowDupOrDrop && FOnProgress) {
    // Duplications and drops stay visible when the line goes to the callback.
    FShowDupOrDrop = false;
    GlobalLogger().Log(FSender, llInfo, AText.line_to_dups);
  }
  if (FOnProgress) {
    // On the last report the callback gets file index -1. Without a shown video stream, frame and
    // fps are -1; fps is rounded; an unknown size is passed as 0.
    FOnProgress(FSender, AIsLast ? -1 : AFileIndex, r.video_shown ? r.frame_number : -1,
                r.video_shown ? static_cast<int32_t>(std::lrint(r.fps)) : -1, r.q, static_cast<float>(r.bitrate),
                r.total_size < 0 ? 0 : r.total_size, r.cur_duration, FOutputDuration);
  }
  // With a callback, the periodic status line goes to the callback instead of the log. The last
  // line is logged in every case.
  if ((Fprint_stats && !FOnProgress) || AIsLast) GlobalLogger().Log(FSender, llInfo, AText.line);

  if (Fprogress_avio) {
    // Each block is written and flushed at once, so a reader sees every report as soon as it is
    // made.
    FLastWrite = lav::av_gettime_relative();
    lav::avio_write(Fprogress_avio, reinterpret_cast<const unsigned char*>(AText.block.data()),
                    static_cast<int>(AText.block.size()));
    lav::avio_flush(Fprogress_avio);
    // The progress output is closed with the last block; a failed close is reported because data
    // may be lost.
    if (AIsLast) {
      const int ret = lav::avio_closep(lav::InOut(Fprogress_avio));
      if (ret < 0)
        GlobalLogger().Log(FSender, llError, ErrorToText("Error closing progress log, loss of information possible", ret));
    }
  }
}

void TCustomFFmpeg::report_progress(int AFileIndex, bool AIsLast, int64_t ACurTime, int64_t AStartTime) {
  if (!progress_report_due(AIsLast, ACurTime)) return;
  const TProgressFigures figures = compute_progress(AFileIndex, AIsLast, ACurTime, AStartTime);
  // Set before delivery and before the final statistics, from the same figures the last report
  // shows.
  if (AIsLast) Foutput_duration_reached = figures.cur_duration;
  deliver_progress(figures, format_progress(figures, AIsLast), AFileIndex, AIsLast);
  // The final statistics use the size measured for the last report.
  if (AIsLast) report_final_stats(figures.total_size);
}

void TCustomFFmpeg::report_final_stats(int64_t total_size) {
  int64_t video_size = 0, audio_size = 0, subtitle_size = 0, other_size = 0, extra_size = 0, data_size = 0;
  bool pass1_only = true;
  bool any_encoder = false;
  for (auto& ost : Foutput_streams) {
    const AVMediaType type = ost->st->codecpar->codec_type;
    switch (type) {
      case AVMEDIA_TYPE_VIDEO:
        video_size += ost->data_size;
        break;
      case AVMEDIA_TYPE_AUDIO:
        audio_size += ost->data_size;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        subtitle_size += ost->data_size;
        break;
      default:
        other_size += ost->data_size;
        break;
    }
    if (ost->enc_ctx) {
      extra_size += ost->enc_ctx->extradata_size;
      // pass1_only ends true only if at least one encoder exists and every encoder is set to PASS1
      // without PASS2. Streams without an encoder context do not count.
      const int pass = ost->enc_ctx->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2);
      if (pass != AV_CODEC_FLAG_PASS1) pass1_only = false;
      any_encoder = true;
    }
    data_size += ost->data_size;
  }
  if (!any_encoder) pass1_only = false;

  std::string overhead = "unknown";
  // The overhead is shown only when payload was muxed and the file is at least that large. For
  // example, 1050000 bytes of file for 1000000 bytes of packets gives "5.000000%".
  if (data_size && total_size > 0 && total_size >= data_size)
    overhead = Format("%f%%", 100.0 * double(total_size - data_size) / double(data_size));
  GlobalLogger().Log(FSender, llInfo,
                     "video:%1.0fkB audio:%1.0fkB subtitle:%1.0fkB other streams:%1.0fkB global headers:%1.0fkB "
                     "muxing overhead: %s",
                     video_size / 1024.0, audio_size / 1024.0, subtitle_size / 1024.0, other_size / 1024.0,
                     extra_size / 1024.0, overhead);

  for (int i = 0; i < Fnb_input_files(); i++) {
    const TInputFile& f = *Finput_files[i];
    GlobalLogger().Log(FSender, llVerbose, "Input file #%d (%s):", i, f.ctx->url ? f.ctx->url : "");
    int64_t packets = 0, bytes = 0;
    for (int j = 0; j < f.nb_streams; j++) {
      // This uses the layout that keeps each file's streams consecutive from ist_index.
      const TInputStream& ist = *Finput_streams[f.ist_index + j];
      const AVMediaType type = ist.dec_ctx->codec_type;
      std::string text = Format("  Input stream #%d:%d (%s): %d packets read (%d bytes); ", i, j,
                                lav::av_get_media_type_string(type), ist.nb_packets, ist.data_size);
      if (ist.decoding_needed) {
        text += Format("%d frames decoded", ist.frames_decoded);
        if (type == AVMEDIA_TYPE_AUDIO) text += Format(" (%d samples)", ist.samples_decoded);
        text += "; ";
      }
      GlobalLogger().Log(FSender, llVerbose, text);
      packets += ist.nb_packets;
      bytes += ist.data_size;
    }
    GlobalLogger().Log(FSender, llVerbose, "  Total: %d packets (%d bytes) demuxed", packets, bytes);
  }

  for (int i = 0; i < Fnb_output_files(); i++) {
    const TOutputFile& of = *Foutput_files[i];
    GlobalLogger().Log(FSender, llVerbose, "Output file #%d (%s):", i,
                       !of.file_name.empty() ? of.file_name : of.ctx && of.ctx->url ? of.ctx->url : "");
    int64_t packets = 0, bytes = 0;
    // The stream count comes from the muxer context. It is capped at the number of output streams
    // because join pseudo files share output file 0's context.
    const int count = of.ctx ? static_cast<int>(of.ctx->nb_streams) : 0;
    for (int j = 0; j < count && of.ost_index + j < Fnb_output_streams(); j++) {
      const TOutputStream& ost = *Foutput_streams[of.ost_index + j];
      const AVMediaType type = ost.st->codecpar->codec_type;
      std::string text = Format("  Output stream #%d:%d (%s): ", i, j, lav::av_get_media_type_string(type));
      if (ost.encoding_needed) {
        text += Format("%d frames encoded", ost.frames_encoded);
        if (type == AVMEDIA_TYPE_AUDIO) text += Format(" (%d samples)", ost.samples_encoded);
        text += "; ";
      }
      text += Format("%d packets muxed (%d bytes); ", ost.packets_written, ost.data_size);
      GlobalLogger().Log(FSender, llVerbose, text);
      packets += ost.packets_written;
      bytes += ost.data_size;
    }
    GlobalLogger().Log(FSender, llVerbose, "  Total: %d packets (%d bytes) muxed", packets, bytes);
  }

  // data_size already holds the sum of the four type sizes, so this is zero only when nothing at
  // all, global headers included, was written.
  if (video_size + audio_size + subtitle_size + extra_size + data_size == 0) {
    std::string text = "Output file is empty, nothing was encoded";
    // The hint about -ss / -t / -frames is left out for a first pass that writes no output of its
    // own.
    if (!pass1_only) text += " (check -ss / -t / -frames parameters if used)";
    GlobalLogger().Log(FSender, llWarning, text);
  }
  // Index 0 counts successful decodings and index 1 counts decoding errors.
  GlobalLogger().Log(FSender, llInfo, "%d frames successfully decoded, %d decoding errors", Fdecode_error_stat[0],
                     Fdecode_error_stat[1]);
}

void TCustomFFmpeg::close_vstats_file() {
  // The pointer is released before fclose, so the holder does not close the file a second time; a
  // file that is not open is left alone.
  if (Fvstats_file && std::fclose(Fvstats_file.release()) != 0)
    GlobalLogger().Log(FSender, llError, "Error closing vstats file, loss of information possible");
}

void TCustomFFmpeg::write_video_stats(TOutputStream* ost, int frame_size) {
  if (!Fvstats_file) {
    // The file is opened on first use. This happens before the video test, so any call creates the
    // file, and a failed open raises an engine error.
    Fvstats_file.reset(std::fopen(Fvstats_filename.c_str(), "w"));
    if (!Fvstats_file) RaiseEngineError("fopen() failed: " + Fvstats_filename);
  }
  const AVCodecContext* enc = ost->enc_ctx;
  if (!enc || enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  std::fprintf(Fvstats_file, "frame= %5d q= %2.1f ", ost->frame_number, double(ost->quality) / FF_QP2LAMBDA);
  // error[0] is a sum of squared errors. Dividing it by width * height * 255² gives the mean error
  // against the peak value, and -10 log10 of that gives PSNR in dB.
  if (ost->error[0] >= 0 && (enc->flags & AV_CODEC_FLAG_PSNR))
    std::fprintf(Fvstats_file, "PSNR= %6.2f ",
                 -10.0 * std::log10(double(ost->error[0]) / (double(enc->width) * enc->height * 255.0 * 255.0)));
  std::fprintf(Fvstats_file, "f_size= %6d ", frame_size);
  const int64_t end = lav::av_stream_get_end_pts(ost->st);
  double ti1 = end == AV_NOPTS_VALUE ? 0 : double(end) * av_q2d(ost->st->time_base);
  // The stream time is at least 0.01 s, so the average rate below never divides by zero.
  if (ti1 < 0.01) ti1 = 0.01;
  // One encoder time base is taken as one frame's duration. For example, 5000 bytes at a time base
  // of 1/25 give 40000 * 25 / 1000 = 1000 kbit/s.
  const double bitrate = av_q2d(enc->time_base) > 0 ? double(frame_size) * 8 / av_q2d(enc->time_base) / 1000.0 : 0;
  const double avg_bitrate = double(ost->data_size) * 8 / ti1 / 1000.0;
  std::fprintf(Fvstats_file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               double(ost->data_size) / 1024, ti1, bitrate, avg_bitrate);
  // One character for the picture type of the last encoded picture.
  std::fprintf(Fvstats_file, "type= %c\n", lav::av_get_picture_type_char(static_cast<AVPictureType>(ost->pict_type)));
}

}  // namespace mevolt
