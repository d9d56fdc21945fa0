// The hardware transcoding path: a video stream decoded by a QSV decoder and
// encoded, unfiltered, by a QSV encoder keeps its pictures on the device.
// Both codecs share one QSV device and one pool of device pictures; the pool
// reaches the encoder through the stream's filter graph.
//
// Everything here runs on the conversion thread (the decoder calls the
// chooser and the allocator from its own threads while that thread waits in
// the decoder), except the set-up, which runs in the transcode
// initialisation.
#pragma once

#include <string>

#include "mevolt/engine/records.h"

namespace mevolt {

// Whether the codec takes (an encoder) or gives (a decoder) pictures of AFormat.
bool codec_takes_pix_fmt(const AVCodec* ACodec, AVPixelFormat AFormat);

// Gives a decoder context (its opaque value is the input stream) the
// chooser and the allocator below; decoders keep their frame threads.
void install_hw_callbacks(AVCodecContext* dec);

// The pixel-format chooser picks the first software format, or a hardware
// format whose method the stream asked for and which starts.
AVPixelFormat hw_get_format(AVCodecContext* s, const AVPixelFormat* pix_fmts);
// Pictures of the stream's hardware format come from its method's allocator
// when it has one, all others from the libraries' default.
int hw_get_buffer(AVCodecContext* s, AVFrame* frame, int flags);

// The QSV method's initialiser, run by the chooser: hands the decoder the
// device picture pool of the set-up. AVERROR_BUG without a set-up.
int init_qsv_decoding(AVCodecContext* s);
// Run when the decoder closes: gives up the decoder's and the stream's
// references to the device, which closes once the encoder lets go of it too.
void release_qsv_decoding(AVCodecContext* s);

}  // namespace mevolt
