// The decoder component (TFFDecoder): a media file's streams and information
// report, its pictures, seeking and audio; and the media files of a folder,
// the key frames of a video stream.
#pragma once

#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/decoder/key_frames.h"
#include "mevolt/decoder/media_folder.h"
