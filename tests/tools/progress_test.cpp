// What mevolt-convert shows while it runs: on a terminal, a line per running
// task and one for the run, redrawn in place, fitted to the terminal's width,
// in colour only where wanted; elsewhere the plain lines as before; and with
// --progress json, events that carry exactly the fields their documentation
// lists.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch/terminal_progress.h"
#include "support/fixture_generator.h"
#include "tools/tool_run.h"
#include "usage/progress_events.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for a test and puts them back after it.
class TEnvironment {
 public:
  void Set(const char* AName, const char* AValue) {
    const char* old = std::getenv(AName);
    saved_.emplace_back(AName, old ? std::optional<std::string>(old) : std::nullopt);
    if (AValue)
      setenv(AName, AValue, 1);
    else
      unsetenv(AName);
  }
  ~TEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      if (it->second)
        setenv(it->first, it->second->c_str(), 1);
      else
        unsetenv(it->first);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One drawing's lines and the lines written between drawings, as a terminal
// receives them: a drawing begins after the sequence that clears what was
// drawn before, and its lines end without a newline; the lines that stay end
// with one. Colours are taken out.
struct TScreen {
  std::vector<std::vector<std::string>> drawings;  // each ends with the run's line
  std::vector<std::string> kept;                    // the lines that stay, in order
};

const std::regex kTaskLine(R"(^task (\d+) .*?  (\d+|--)%.*$)");
const std::regex kRunLine(
    R"(^all: (?:(\d+) done, (\d+) with errors, (\d+) failed(?:, \d+ stopped)?|(\d+)/(\d+)/(\d+)(?:/\d+)?) of (\d+)  (\d+)%.*$)");

TScreen ReadScreen(const std::string& ATerminal) {
  const std::string text = std::regex_replace(ATerminal, std::regex("\x1b\\[[0-9;]*m"), "");
  TScreen screen;
  // Each piece between two clearings: lines that stay, then at most one drawing.
  size_t from = 0;
  while (from <= text.size()) {
    size_t to = text.find("\x1b[J", from);
    if (to == std::string::npos) to = text.size();
    std::string piece = text.substr(from, to - from);
    piece = std::regex_replace(piece, std::regex("\x1b\\[[0-9]+A|\r"), "");
    std::vector<std::string> drawing;
    size_t at = 0;
    while (at < piece.size()) {
      const size_t end = piece.find('\n', at);
      const std::string line = piece.substr(at, end == std::string::npos ? std::string::npos : end - at);
      const bool drawn = std::regex_match(line, kTaskLine) || (std::regex_match(line, kRunLine) && end == std::string::npos);
      if (drawn)
        drawing.push_back(line);
      else if (!line.empty())
        screen.kept.push_back(line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (!drawing.empty()) screen.drawings.push_back(drawing);
    from = to + 3;
  }
  return screen;
}

struct TRunCounts {
  int done = 0, with_errors = 0, failed = 0, all = 0, percent = 0;
};

TRunCounts ReadRunLine(const std::string& ALine) {
  std::smatch m;
  if (!std::regex_match(ALine, m, kRunLine)) return {};
  const int first = m[1].matched ? 1 : 4;
  return {std::stoi(m[first]), std::stoi(m[first + 1]), std::stoi(m[first + 2]), std::stoi(m[7]), std::stoi(m[8])};
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RequireLibraries();
    environment.Set("NO_COLOR", nullptr);
    environment.Set("TERM", "xterm");
  }
  // A batch of two tasks, two at once: a copy of the 2-second clip at the
  // pace of real time, and an encoding that fails as its encoder opens.
  std::vector<std::string> TwoTasksOneFailing() const {
    return {"-j", "2", "-I", "-re", "-i", folder.In("clip.mp4"), "-O", "-c copy", "-o", folder.Out("copy.mkv"),
            "-i", folder.In("clip.mp4"), "-O", "-an -vf scale=101:101 -c:v libx264", "-o", folder.Out("odd.mp4")};
  }
  TBatchFolder folder;
  TEnvironment environment;
};

TEST_F(ProgressTest, ATerminalShowsALinePerRunningTaskAndOneForTheRunRedrawnInPlace) {
  for (unsigned short columns : {100, 34}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    fs::remove(folder.Out("copy.mkv"));
    environment.Set("NO_COLOR", "1");
    const TTerminalRun run = RunOnTerminal(TwoTasksOneFailing(), columns);
    EXPECT_EQ(run.status, 1) << run.terminal;
    const TScreen screen = ReadScreen(run.terminal);
    ASSERT_FALSE(screen.drawings.empty()) << run.terminal;

    int last_percent = -1;
    bool failure_seen = false;
    for (const std::vector<std::string>& drawing : screen.drawings) {
      // The run's line last (the round's final line stays), the running tasks' before it.
      ASSERT_TRUE(std::regex_match(drawing.back(), kRunLine)) << drawing.back();
      EXPECT_LE(drawing.size(), 3u);
      const TRunCounts counts = ReadRunLine(drawing.back());
      EXPECT_EQ(counts.all, 2) << drawing.back();
      EXPECT_EQ(counts.with_errors, 0) << drawing.back();
      EXPECT_LE(counts.percent, 100);
      failure_seen = failure_seen || counts.failed == 1;
      if (failure_seen) {
        EXPECT_EQ(counts.failed, 1) << "a failure stays counted: " << drawing.back();
      }
      for (size_t i = 0; i + 1 < drawing.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(drawing[i], m, kTaskLine)) << drawing[i];
        EXPECT_TRUE(m[1] == "1" || m[1] == "2") << drawing[i];
        if (m[1] != "1" || m[2] == "--") continue;
        // The copy's share of its duration only grows.
        const int percent = std::stoi(m[2]);
        EXPECT_GE(percent, last_percent) << drawing[i];
        EXPECT_LE(percent, 100);
        last_percent = percent;
      }
      for (const std::string& line : drawing) EXPECT_LE(tools::TerminalWidth(line), columns - 1u) << line;
    }
    EXPECT_GE(last_percent, 0) << "the copy was seen running with its share done:\n" << run.terminal;

    // Each ended task leaves one line, and the run's last line stays with its counts.
    int errors = 0, finished = 0;
    for (const std::string& line : screen.kept) {
      errors += line.rfind("task 2: error: ", 0) == 0;
      finished += line == "task 1: finished";
    }
    EXPECT_EQ(errors, 1) << run.terminal;
    EXPECT_EQ(finished, 1) << "standard output is no terminal: the terminal shows the ending too\n" << run.terminal;
    ASSERT_FALSE(screen.kept.empty());
    const TRunCounts end = ReadRunLine(screen.kept.back());
    EXPECT_EQ(end.done, 1) << screen.kept.back();
    EXPECT_EQ(end.failed, 1) << screen.kept.back();
    EXPECT_EQ(end.all, 2) << screen.kept.back();
    EXPECT_EQ(end.percent, 100) << screen.kept.back();
    EXPECT_EQ(run.out, "task 1: finished\n");
    EXPECT_TRUE(fs::exists(folder.Out("copy.mkv")));
  }
}

TEST_F(ProgressTest, ElsewhereThePlainLinesStayAsTheyWere) {
  std::string words;
  for (const std::string& word : TwoTasksOneFailing()) words += Quoted(word) + " ";
  for (const char* stats : {"", "--stats "}) {
    SCOPED_TRACE(stats);
    fs::remove(folder.Out("copy.mkv"));
    const TProgramOutput r = RunApart("mevolt-convert", stats + words);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "task 1: finished\n");
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("all: "), std::string::npos) << r.err;
    EXPECT_EQ(CountOf(r.err, "task 2: error: "), 1) << r.err;
    // --stats: a line at each report, for a log.
    EXPECT_EQ(r.err.find("task 1: frame=") != std::string::npos, *stats != 0) << r.err;
  }
}

TEST_F(ProgressTest, ColourOnlyWhereTheTerminalHasItAndNoColorIsUnset) {
  struct TCase {
    const char* term;
    const char* no_colour;
    bool colour;
  };
  const TCase cases[] = {{"xterm", nullptr, true}, {"xterm", "1", false}, {"dumb", nullptr, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + c.term + " NO_COLOR=" + (c.no_colour ? c.no_colour : "(unset)"));
    environment.Set("TERM", c.term);
    environment.Set("NO_COLOR", c.no_colour);
    const TTerminalRun run = RunOnTerminal({"-i", folder.In("tone.wav"), "-o", folder.Out("tone.flac")});
    EXPECT_EQ(run.status, 0) << run.terminal;
    EXPECT_NE(run.terminal.find("all: 1 done"), std::string::npos) << run.terminal;
    EXPECT_EQ(run.terminal.find("\x1b[32m") != std::string::npos, c.colour) << run.terminal;
    fs::remove(folder.Out("tone.flac"));
  }
}

// The fields of an event, as the documentation lists them.
void ExpectDocumented(const nlohmann::ordered_json& AEvent) {
  ASSERT_TRUE(AEvent.is_object());
  ASSERT_TRUE(AEvent.contains("event")) << AEvent;
  const std::string name = AEvent["event"];
  const tools::TProgressEvent* documented = tools::FindProgressEvent(name.c_str());
  ASSERT_NE(documented, nullptr) << "an event the documentation does not list: " << AEvent;
  ASSERT_EQ(AEvent.size(), documented->fields.size()) << AEvent;
  size_t i = 0;
  for (auto it = AEvent.begin(); it != AEvent.end(); ++it, ++i) {
    const tools::TEventField& field = documented->fields[i];
    EXPECT_EQ(it.key(), field.name) << "fields in the documented order: " << AEvent;
    const std::string type = field.type;
    const nlohmann::ordered_json& value = it.value();
    if (value.is_null()) {
      EXPECT_NE(type.find(" or null"), std::string::npos) << field.name << " may not be null: " << AEvent;
      continue;
    }
    if (type.rfind("integer", 0) == 0)
      EXPECT_TRUE(value.is_number_integer()) << field.name << ": " << AEvent;
    else if (type.rfind("number", 0) == 0)
      EXPECT_TRUE(value.is_number()) << field.name << ": " << AEvent;
    else if (type.rfind("string", 0) == 0)
      EXPECT_TRUE(value.is_string()) << field.name << ": " << AEvent;
    else
      ADD_FAILURE() << "a type the test does not know: " << type;
  }
}

// Sound with damaged frames in its middle: it converts, with decoding errors.
void MakeDamagedSound(const std::string& APath) {
  const std::string whole = APath + ".whole.mp3";
  MakeAudioOnly(whole, 3.0);
  std::string bytes = ReadText(whole);
  fs::remove(whole);
  std::mt19937 random(3);
  for (size_t i = bytes.size() * 4 / 10; i < bytes.size() / 2; i++) bytes[i] = static_cast<char>(random());
  std::ofstream(APath, std::ios::binary) << bytes;
}

TEST_F(ProgressTest, JsonEventsCarryTheirDocumentedFieldsForEachOutcome) {
  MakeDamagedSound(folder.In("damaged.mp3"));
  const std::string batch = folder.Write(
      "-i in/clip.mp4 -O \"-c copy\" -o out/clip.mkv\n"
      "-i in/broken.mp4 -o out/broken.mkv\n"
      "-i in/damaged.mp3 -o out/damaged.wav\n");
  const TProgramOutput r = RunApart("mevolt-convert", "--progress json --batch " + Quoted(batch));
  EXPECT_EQ(r.status, 1) << r.err;
  // Standard output holds the events and nothing else; the plain lines went to standard error.
  EXPECT_NE(r.err.find("task 1: finished"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("batch summary: "), std::string::npos) << r.err;

  std::vector<nlohmann::ordered_json> events;
  for (const std::string& line : Lines(r.out)) {
    SCOPED_TRACE(line);
    nlohmann::ordered_json event = nlohmann::ordered_json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded());
    ExpectDocumented(event);
    events.push_back(std::move(event));
  }
  ASSERT_FALSE(events.empty());
  const nlohmann::ordered_json& run = events.back();
  EXPECT_EQ(run["event"], "run");
  EXPECT_EQ(run["tasks"], 3);
  EXPECT_EQ(run["finished"], 1);
  EXPECT_EQ(run["finished_with_errors"], 1);
  EXPECT_EQ(run["failed"], 1);
  EXPECT_EQ(run["stopped"], 0);
  EXPECT_EQ(run["exit_status"], 1);

  // Each task: its end, after its start and progress when it ran.
  const char* outcomes[] = {"finished", "failed", "finished_with_errors"};
  for (int task = 1; task <= 3; task++) {
    SCOPED_TRACE("task " + std::to_string(task));
    std::vector<std::string> order;
    const nlohmann::ordered_json* end = nullptr;
    for (const nlohmann::ordered_json& event : events) {
      if (event["event"] == "run" || event["event"] == "warning" || event["task"] != task) continue;
      order.push_back(event["event"]);
      if (event["event"] == "end") end = &event;
    }
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(order.back(), "end");
    EXPECT_EQ(std::count(order.begin(), order.end(), "end"), 1);
    EXPECT_EQ((*end)["outcome"], outcomes[task - 1]) << *end;
    if (task == 2) {
      // Refused as it was built: it never started, and says why.
      EXPECT_EQ(order.size(), 1u);
      EXPECT_TRUE((*end)["error"].is_string()) << *end;
      EXPECT_TRUE((*end)["size"].is_null()) << *end;
      continue;
    }
    EXPECT_EQ(order.front(), "start");
    EXPECT_TRUE((*end)["error"].is_null()) << *end;
    const std::string output = (*end)["output"];
    EXPECT_EQ((*end)["size"], static_cast<int64_t>(fs::file_size(output))) << *end;
    EXPECT_GT((*end)["duration"].get<double>(), 1.0) << *end;
  }
  // The damage was told as warnings of its task.
  bool warned = false;
  for (const nlohmann::ordered_json& event : events) warned = warned || (event["event"] == "warning" && event["task"] == 3);
  EXPECT_TRUE(warned);

  // The README documents every field of every event.
  const std::string readme = ReadText(MEVOLT_SOURCE_DIR "/README.md");
  for (const tools::TProgressEvent& event : tools::ProgressEvents())
    for (const tools::TEventField& field : event.fields)
      EXPECT_NE(readme.find(std::string("`") + field.name + "`"), std::string::npos) << event.name << "." << field.name;
}

TEST_F(ProgressTest, AProgressFileTakesTheEventsAndStandardOutputKeepsItsLines) {
  const std::string events = folder.dir.file("events.jsonl");
  const TProgramOutput r = RunApart("mevolt-convert", "--progress json --progress-file " + Quoted(events) + " -i " +
                                                          Quoted(folder.In("tone.wav")) + " -o " +
                                                          Quoted(folder.Out("tone.flac")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "task 1: finished\n");
  std::vector<std::string> names;
  for (const std::string& line : Lines(ReadText(events))) {
    const std::string name = nlohmann::ordered_json::parse(line)["event"];
    if (name != "warning") names.push_back(name);
  }
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "start");
  EXPECT_EQ(names[names.size() - 2], "end");
  EXPECT_EQ(names.back(), "run");

  struct TRefusal {
    std::string arguments;
    const char* message;
  };
  const std::string task = " -i " + Quoted(folder.In("tone.wav")) + " -o " + Quoted(folder.Out("x.flac"));
  const TRefusal refusals[] = {
      {"--progress xml" + task, "--progress takes json, not 'xml'"},
      {"--progress-file " + Quoted(events) + task, "--progress-file goes with --progress"},
      {"--progress json -i " + Quoted(folder.In("tone.wav")) + " -o -",
       "--progress json writes to standard output, where -o - writes too: give the events a --progress-file FILE"},
  };
  for (const TRefusal& c : refusals) {
    SCOPED_TRACE(c.arguments);
    const TProgramOutput refused = RunApart("mevolt-convert", c.arguments);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
  }
  EXPECT_FALSE(fs::exists(folder.Out("x.flac")));
}

}  // namespace
}  // namespace mevolt::test
