// The events of mevolt-convert --progress json, one JSON object a line, with
// every field each one carries: the one description that the program writes
// by (src/tools/batch/json_events.cpp), that its help and manual page list,
// and that its tests check each object against. A field's name never
// changes once published; a new one is added at the end of its event.
#pragma once

#include <vector>

namespace mevolt::tools {

struct TEventField {
  const char* name;
  // "integer", "number", "string" or "boolean"; with " or null" when it may
  // be unknown.
  const char* type;
  const char* text;
};

struct TProgressEvent {
  const char* name;  // the value of the field "event"
  const char* text;  // when it is written
  std::vector<TEventField> fields;  // in the order they are written, "event" first
};

// Every event, in the order a task meets them, the run's last.
const std::vector<TProgressEvent>& ProgressEvents();
const TProgressEvent* FindProgressEvent(const char* AName);

}  // namespace mevolt::tools
