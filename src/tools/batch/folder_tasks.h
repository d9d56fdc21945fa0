// The tasks of mevolt-convert's folder modes (--batch-dir, --watch): one per
// source file, its output named from the source and the command.
#pragma once

#include <functional>
#include <string>

#include "batch/batch_file.h"

namespace mevolt::tools {

struct TBatchCommand;

// The extension of a source's output, without the dot: -e, else the first
// one of the format that -O's -f names, else the source's own ("mkv" for a
// source without one).
std::string FolderOutputExtension(const TBatchCommand& ACommand, const std::string& ASource);

// The output of a source below the command's folder: at the mirrored place
// below the output folder, named after the source with the output's
// extension; next to the source (an output folder of "-", or one that comes
// out at the source's own place) with "_(new)" after the name, so that a
// source is never overwritten. A name ATaken says is in use gets the
// source's extension in it ("clip.avi.mkv" beside "clip.mkv"), then a number.
std::string FolderTaskOutput(const TBatchCommand& ACommand, const std::string& ASource,
                             const std::function<bool(const std::string&)>& ATaken);

// The task of a source, its text a batch-file line whose comment holds the
// source's size and modification time, so that the journal tells a changed
// source from the one it converted.
TTaskSpec FolderTask(const TBatchCommand& ACommand, const std::string& ASource, const std::string& AOutput);

// The value of the last -f of an option text; empty without one.
std::string FormatOption(const std::string& AOptions);

// Single quotes for the words of a batch-file line.
std::string QuotedWord(const std::string& AWord);

}  // namespace mevolt::tools
