// The frames of a file's video stream: when each frame is shown and which
// of them are key frames, for cutting the video into pieces that each start
// at a key frame. The times are those a conversion gives the decoded
// pictures; the packets tell them without decoding where each carries its
// presentation time, else (AVI, program streams) the video is decoded once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mevolt/runtime/lav.h"

namespace mevolt {

struct TVideoFrameTimes {
  int32_t StreamIndex = -1;      // the video stream read (the first one that is not a cover picture)
  AVRational TimeBase{1, 1};     // of Pts
  int64_t FileStart = 0;         // microseconds: the file's start time, 0 when it has none
  std::vector<int64_t> Pts;      // every frame's presentation time, increasing
  std::vector<uint8_t> Key;      // 1 where the frame at the same place is a key frame
  int32_t AudioStreams = 0;
  int32_t SubtitleStreams = 0;
  bool FromIndex = false;        // taken from the container's index rather than its packets
  bool Decoded = false;          // taken from the decoded pictures: some packets carry no presentation time
  AVRational FrameRate{0, 1};    // the stream's frame rate as the libraries guess it; 0/1 when unknown
  // The container's timestamps may jump (program and transport streams):
  // a conversion then takes each file's start from the streams it reads.
  bool TimestampsMayJump = false;
  std::vector<AVRational> StreamTimeBases;  // of every stream of the file, by index

  // Microseconds from the file's start to frame AIndex.
  int64_t Microseconds(size_t AIndex) const;
};

// Fills ATimes from the container's index when it lists every frame of a
// stream without reordering, else by reading the video packets (the other
// streams are skipped), else by decoding them. False with a message naming
// the file when it cannot be opened or has no video stream with timestamps.
bool ReadVideoFrameTimes(const std::string& AFileName, TVideoFrameTimes& ATimes, std::string& AError);

}  // namespace mevolt
