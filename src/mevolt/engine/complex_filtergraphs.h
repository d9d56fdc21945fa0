// Complex filter graphs (-filter_complex): their pads learnt from a first
// parse, their inputs bound to input streams and their outputs to output
// streams while the output file opens, and the graphs built once every
// output is bound. Private to the engine; runs on the opening thread.
#pragma once

#include <string>

#include "mevolt/engine/engine_opt.h"

namespace mevolt {

// Parses every complex graph not probed yet and binds its inputs; the first
// failure's code, or 0. Binding errors raise.
int probe_all_complex_filtergraphs(TCustomFFmpegOpt& e);
// The first unbound graph output whose label is ALabel, or null.
TOutputFilter* find_filtergraph_output(TCustomFFmpegOpt& e, const std::string& ALabel);
// Creates the output stream in oc that the graph output feeds.
void bind_filtergraph_output(TCustomFFmpegOpt& e, TOutputFilter* ofilter, TFileOptionContext* o,
                             AVFormatContext* oc);
// Outputs without a label go into the file being opened; their media types
// are then not selected automatically from the inputs.
void bind_unlabelled_filtergraph_outputs(TCustomFFmpegOpt& e, TFileOptionContext* o, AVFormatContext* oc);
// Builds every graph not built yet; the first failure's code, or 0.
int build_pending_filtergraphs(TCustomFFmpegOpt& e);

}  // namespace mevolt
