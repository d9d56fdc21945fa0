// The frames of a file's video stream as its packets tell them, without
// decoding: when each frame is shown and which of them are key frames, for
// cutting the video into pieces that each start at a key frame.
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

  // Microseconds from the file's start to frame AIndex.
  int64_t Microseconds(size_t AIndex) const;
};

// Fills ATimes from the container's index when it lists every frame of a
// stream without reordering, else by reading the video packets (the other
// streams are skipped). False with a message naming the file when it cannot
// be opened or has no video stream with timestamps.
bool ReadVideoFrameTimes(const std::string& AFileName, TVideoFrameTimes& ATimes, std::string& AError);

}  // namespace mevolt
