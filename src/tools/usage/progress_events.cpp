/*
 * Holds the one table of the --progress json events: each event's name, when it is written, and
 * its fields in the order they are written. ProgressEvents builds the table on its first call and
 * returns a reference to it, and FindProgressEvent searches it by name. The shared leading fields
 * are defined once and copied into each event, so their names, types and texts agree across
 * events. The convert help turns this table into its Progress events sections, so a change here
 * also changes that help and the manual page.
 */
#include "usage/progress_events.h"

#include <cstring>

namespace mevolt::tools {

namespace {

// The fields every event begins with.
const TEventField kEvent{"event", "string", "The event's name."};
const TEventField kElapsed{"elapsed", "number", "Seconds since the run began."};
// start, progress and end use this shared field. warning declares its own task field of type
// integer or null, because a run-wide warning has no task, and run has no task field.
const TEventField kTask{"task", "integer", "The task's number, counted from 1 as in the tool's lines."};

}  // namespace

// The table lives in a function-local static that is built on the first call and kept until the
// program ends. It is therefore ready even when first asked for while another static, such as the
// convert usage, is being built.
const std::vector<TProgressEvent>& ProgressEvents() {
  static const std::vector<TProgressEvent> events{
      {"start",
       "A task began converting (written with its first progress report, or before its end when it ended first).",
       {kEvent, kElapsed, kTask,
        {"input", "string or null", "Its first input; null for a task fed by its own graph of sources."},
        {"output", "string", "Its output's final name (- for standard output)."},
        {"duration", "number or null", "Seconds of media it is to convert; null when unknown."}}},
      {"progress",
       "A running task's progress report, about twice a second.",
       {kEvent, kElapsed, kTask,
        {"percent", "number or null", "How much of its duration is converted, 0 to 100; null when unknown."},
        {"time", "number", "Seconds of media converted so far."},
        {"size", "integer", "Bytes written so far."},
        {"speed", "number or null", "Seconds of media converted per second since the last report."},
        {"time_left", "number or null", "Seconds until it is done, at that speed."},
        {"frame", "integer or null", "Pictures written; null without video."},
        {"fps", "integer or null", "Pictures written a second; null without video."},
        {"bitrate", "number or null", "Kilobits a second of the output so far."}}},
      {"warning",
       "A warning or an error of the log: a task's, or the run's (task null).",
       {kEvent, kElapsed,
        {"task", "integer or null", "The task it belongs to; null for the run."},
        {"level", "string", "warning, error, fatal or panic."},
        {"message", "string", "The log's line."}}},
      {"end",
       "A task ended (also one that was stopped before it began, or refused when it was built).",
       {kEvent, kElapsed, kTask,
        {"outcome", "string",
         "finished; finished_with_errors (parts of the input could not be read); failed; stopped."},
        {"output", "string", "Its output's final name (- for standard output)."},
        {"size", "integer or null", "Bytes of the output written whole, or of the partial output a stopped task "
                                    "kept; null when there is no file."},
        {"duration", "number", "Seconds of media converted."},
        {"partial", "string or null", "Where a stopped task kept what it wrote; null otherwise."},
        {"decode_errors", "integer", "Packets or pictures of the input that could not be read."},
        {"error", "string or null", "Why it failed; null unless it failed."}}},
      {"run",
       "The last object: the whole run's outcome.",
       {kEvent, kElapsed,
        {"tasks", "integer", "Tasks that ended."},
        {"finished", "integer", "Those finished."},
        {"finished_with_errors", "integer", "Those finished with errors."},
        {"failed", "integer", "Those failed."},
        {"stopped", "integer", "Those stopped."},
        {"exit_status", "integer", "The program's exit status."}}},
  };
  return events;
}

// Searches linearly with strcmp, so AName must be a non-null, NUL-terminated string. Returns a
// pointer into the static table, valid for the program's life, or nullptr when no event has that
// name, as for "pause".
const TProgressEvent* FindProgressEvent(const char* AName) {
  for (const TProgressEvent& event : ProgressEvents())
    if (std::strcmp(event.name, AName) == 0) return &event;
  return nullptr;
}

}  // namespace mevolt::tools
