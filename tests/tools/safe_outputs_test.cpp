// mevolt-convert writes every output the same safe way in every mode: the
// checks are made against the final names before anything runs, an output
// takes its name only when its task finished, a failed task leaves nothing,
// a stopped one keeps a named ".partial" file, and every refusal names the
// final file and the cause. Each row runs the tool in a folder of its own and
// compares the folder's bytes before and after.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixture_generator.h"
#include "tools/tool_run.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

// Every file below AFolder (relative name -> bytes).
std::map<std::string, std::string> FolderBytes(const fs::path& AFolder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(AFolder)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    files[item.path().lexically_relative(AFolder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

void WriteFile(const fs::path& APath, const std::string& ABytes) {
  fs::create_directories(APath.parent_path());
  std::ofstream(APath, std::ios::binary) << ABytes;
}

// Runs the tool in AFolder (relative names are below it); its status and
// what it printed on both outputs.
TToolResult RunIn(const fs::path& AFolder, const std::string& AArguments, const std::string& APrefix = "") {
  TToolResult result;
  const std::string command = "cd " + Quoted(AFolder.string()) + " && " + APrefix + Quoted(ToolPath()) + " " +
                              AArguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

enum TMode { tmPlain, tmBatch, tmBatchDir };

const char* ModeName(TMode AMode) {
  return AMode == tmPlain ? "plain" : AMode == tmBatch ? "batch file" : "batch-dir";
}

struct TRow {
  const char* item;                  // what the row shows
  TMode mode;
  // The media (from the shared set) copied into in/ first.
  std::vector<const char*> inputs;
  // Files there before the run, relative name -> bytes.
  std::vector<std::pair<const char*, const char*>> before;
  // plain: the tool's words; batch: the batch file's text; batch-dir: the
  // words after "--batch-dir in out".
  const char* command;
  int status;
  std::vector<const char*> messages;  // each must be printed
  std::vector<const char*> created;   // the new files the folder holds afterwards
  std::vector<const char*> changed;   // files of before that may change (overwriting was asked)
  // Symbolic links made before the run, name -> target (relative to the link's folder).
  std::vector<std::pair<const char*, const char*>> links = {};
};

// The media every row takes its inputs from, made once.
//   speech.wav  1 s of sound            clip.mp4  1 s, H.264 320x240 and AAC
//   clip.avi    1 s, MPEG-4 176x144     cut.mp4   clip.mp4 with its index first, cut
//                                                 before its first packet
class SafeOutputsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RequireLibraries();
    media_ = new TempDir;
    MakeAudioOnly(media_->file("speech.wav"), 1.0);
    MakeVideoAudio(media_->file("clip.mp4"), 1.0);
    FixtureSpec avi{.path = media_->file("clip.avi"), .duration = 1.0};
    avi.video = {{.width = 176, .height = 144}};
    avi.audio = {{.sample_rate = 22050, .channels = 1}};
    MakeFixture(avi);
    // An MP4 with its index first, cut where its media data begins: it opens
    // and gives no packet (a download that stopped early).
    const TToolResult moved = RunIn(media_->path(), "-i clip.mp4 -O \"-c copy -movflags +faststart\" -o indexed.mp4");
    ASSERT_EQ(moved.status, 0) << moved.output;
    const std::string whole = ReadText(media_->file("indexed.mp4"));
    const size_t media_data = whole.find("mdat");
    ASSERT_NE(media_data, std::string::npos);
    WriteFile(media_->file("cut.mp4"), whole.substr(0, media_data + 20));
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  void SetUp() override { RequireLibraries(); }

  // Runs one row in a fresh folder and checks the status, the messages and
  // every file of the folder afterwards.
  void Check(const TRow& ARow) {
    SCOPED_TRACE(std::string(ARow.item) + " (" + ModeName(ARow.mode) + ")");
    TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "in");
    fs::create_directories(root / "out");
    for (const char* input : ARow.inputs) fs::copy_file(media_->file(input), root / "in" / input);
    for (const auto& [name, bytes] : ARow.before) WriteFile(root / name, bytes);
    for (const auto& [name, target] : ARow.links) fs::create_symlink(target, root / name);
    std::string words = ARow.command;
    if (ARow.mode == tmBatch) {
      WriteFile(root / "batch.txt", ARow.command);
      words = "--batch batch.txt";
    } else if (ARow.mode == tmBatchDir) {
      words = "--batch-dir in out " + words;
    }
    const auto before = FolderBytes(root);
    const TToolResult r = RunIn(root, words);
    EXPECT_EQ(r.status, ARow.status) << r.output;
    for (const char* message : ARow.messages) EXPECT_NE(r.output.find(message), std::string::npos) << message << "\n" << r.output;
    // A message names the final output, never the temporary one.
    EXPECT_EQ(r.output.find(".part-"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("task #0"), std::string::npos) << r.output;

    auto after = FolderBytes(root);
    for (const auto& [name, bytes] : before) {
      const bool may_change = std::find_if(ARow.changed.begin(), ARow.changed.end(),
                                           [&](const char* c) { return name == c; }) != ARow.changed.end();
      ASSERT_TRUE(after.count(name)) << name << " is gone\n" << r.output;
      if (!may_change) {
        EXPECT_EQ(after[name], bytes) << name << " changed\n" << r.output;
      }
      after.erase(name);
    }
    // The batch modes' journal is theirs.
    std::erase_if(after, [](const auto& AFile) { return AFile.first.find(".state") != std::string::npos; });
    std::vector<std::string> created;
    for (const auto& [name, bytes] : after) created.push_back(name);
    std::vector<std::string> expected(ARow.created.begin(), ARow.created.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(created, expected) << r.output;
    for (const char* name : ARow.created) {
      if (after.count(name)) {
        EXPECT_NO_THROW(ProbeFile((root / name).string())) << name;
      }
    }
  }

  static TempDir* media_;
};

TempDir* SafeOutputsTest::media_ = nullptr;

TEST_F(SafeOutputsTest, EveryModeChecksTheFinalNamesAndLeavesOnlyWholeFiles) {
  const TRow rows[] = {
      // 1. -n keeps an existing output.
      {"1 -n", tmPlain, {"speech.wav"}, {{"out/keep.mp3", "old bytes"}},
       "-i in/speech.wav -O \"-n\" -o out/keep.mp3", 1, {"File \"out/keep.mp3\" already exists"}, {}, {}},
      {"1 -n", tmBatch, {"speech.wav"}, {{"out/keep.mp3", "old bytes"}},
       "-i in/speech.wav -O \"-n\" -o out/keep.mp3\n", 1, {"out/keep.mp3\" already exists"}, {}, {}},
      {"1 -n", tmBatchDir, {"speech.wav"}, {{"out/speech.mp3", "old bytes"}}, "-e mp3 -O \"-n\"", 1,
       {"out/speech.mp3\" already exists"}, {}, {}},
      // Without -n the finished output replaces the old one.
      {"1 replace", tmBatch, {"speech.wav"}, {{"out/keep.mp3", "old bytes"}}, "-i in/speech.wav -o out/keep.mp3\n",
       0, {}, {}, {"out/keep.mp3"}},
      // 2. An output that is an input of the run, by any spelling.
      {"2 own input", tmPlain, {"speech.wav"}, {}, "-i in/speech.wav -o in/../in/speech.wav", 1,
       {"is the same file as input"}, {}, {}},
      {"2 own input", tmBatch, {"speech.wav"}, {}, "-i in/speech.wav -o ./in/speech.wav\n", 1,
       {"is the same file as input"}, {}, {}},
      {"2 another task's output", tmBatch, {"speech.wav"}, {{"out/mid.wav", "old bytes"}},
       "-i in/speech.wav -o out/mid.wav\n-i out/mid.wav -o out/end.mp3\n", 1,
       {"task 2: error: Input file", "out/mid.wav\" is the output of task 1"}, {}, {"out/mid.wav"}},
      {"2 another task's input", tmPlain, {"speech.wav", "clip.mp4"}, {},
       "-i in/speech.wav -o out/a.mp3 -i in/clip.mp4 -o in/speech.wav", 1,
       {"task 2: error: Output file \"in/speech.wav\" is already the input of task 1"}, {"out/a.mp3"}, {}},
      // 3. Two tasks with one output: the second is refused, the first is whole.
      {"3 one output twice", tmBatch, {"speech.wav"}, {},
       "-i in/speech.wav -o out/dup.mp3\n-i in/speech.wav -O \"-b:a 64k\" -o out/dup.mp3\n", 1,
       {"task 2: error: Output file", "out/dup.mp3\" is already the output of task 1", "task 1: finished"},
       {"out/dup.mp3"}, {}},
      {"3 one output twice", tmPlain, {"speech.wav"}, {},
       "-j 2 -i in/speech.wav -o out/dup.mp3 -i in/speech.wav -o out/./dup.mp3", 1,
       {"task 2: error: Output file \"out/./dup.mp3\" is already the output of task 1"}, {"out/dup.mp3"}, {}},
      // 4. A task that fails after its file was created leaves nothing, and
      // the old file as it was.
      {"4 failed task", tmPlain, {"clip.mp4"}, {{"out/x.mp3", "old bytes"}},
       "-i in/clip.mp4 -O \"-c copy\" -o out/x.mp3", 1, {"task 1: error:"}, {}, {}},
      {"4 failed task", tmBatch, {"clip.mp4"}, {{"out/x.mp3", "old bytes"}},
       "-i in/clip.mp4 -O \"-c copy\" -o out/x.mp3\n", 1, {"task 1: error:"}, {}, {}},
      {"4 failed task", tmBatchDir, {"clip.mp4"}, {{"out/clip.mp3", "old bytes"}}, "-e mp3 -O \"-c copy\"", 1,
       {"error:"}, {}, {}},
      // 5. An output that got no packet is a failure naming the file.
      {"5 no packet", tmPlain, {"cut.mp4"}, {}, "-i in/cut.mp4 -O \"-c copy\" -o out/p1.mkv", 1,
       {"task 1: error: Output file \"out/p1.mkv\": its video stream #0:0 received no packet"}, {}, {}},
      {"5 no packet", tmBatch, {"cut.mp4"}, {}, "-i in/cut.mp4 -O \"-c copy\" -o out/p1.mkv\n", 1,
       {"p1.mkv\": its video stream #0:0 received no packet"}, {}, {}},
      {"5 no packet", tmBatchDir, {"cut.mp4"}, {}, "-e mkv -O \"-c copy\"", 1,
       {"cut.mkv\": its video stream #0:0 received no packet"}, {}, {}},
      // 6. Join refuses streams that cannot be joined, naming file and stream.
      {"6 join copy", tmPlain, {"clip.mp4", "clip.avi"}, {},
       "-i in/clip.mp4 -i in/clip.avi -O \"-join -c copy\" -o out/j.mkv", 1,
       {"Cannot join \"in/clip.avi\" by copying: its video stream #1:0 differs from the one of \"in/clip.mp4\" (codec "
        "mpeg4, not h264)"},
       {}, {}},
      {"6 join sound first", tmPlain, {"clip.mp4", "speech.wav"}, {},
       "-i in/speech.wav -i in/clip.mp4 -O \"-join\" -o out/j.mkv", 1,
       {"Cannot join \"in/clip.mp4\": its video stream #1:0 has no counterpart in \"in/speech.wav\""}, {}, {}},
      {"6 join video first", tmBatch, {"clip.mp4", "speech.wav"}, {},
       "-i in/clip.mp4 -i in/speech.wav -O \"-join\" -o out/j.mkv\n", 1,
       {"Cannot join files with different streams state: \"", "speech.wav\" has no video stream"}, {}, {}},
      // 7. Option texts: a thread count past the ceiling, the program's own
      // -h, a byte-order mark before a batch file's first line.
      {"7 threads", tmPlain, {"speech.wav"}, {}, "-i in/speech.wav -O \"-threads 100000\" -o out/t.mp3", 1,
       {"-threads 100000 is above the ceiling of 1024 threads"}, {}, {}},
      {"7 threads", tmBatchDir, {"speech.wav"}, {}, "-e mp3 -O \"-threads 100000\"", 1,
       {"-threads 100000 is above the ceiling of 1024 threads"}, {}, {}},
      {"7 -h in an option text", tmPlain, {"speech.wav"}, {}, "-i in/speech.wav -O \"-h\" -o out/h.mp3", 1,
       {"Unrecognized option \"h\""}, {}, {}},
      {"7 -h in an option text", tmBatch, {"speech.wav"}, {}, "-i in/speech.wav -O -h -o out/h.mp3\n", 1,
       {"Unrecognized option \"h\""}, {}, {}},
      {"7 byte-order mark", tmBatch, {"speech.wav"}, {}, "\xEF\xBB\xBF-i in/speech.wav -o out/bom.mp3\n", 0,
       {}, {"out/bom.mp3"}, {}},
      // 9. Messages name the final output: a folder that does not exist.
      {"9 missing folder", tmBatch, {"speech.wav"}, {}, "-i in/speech.wav -o out/none/u1.mp3\n", 1,
       {"out/none/u1.mp3: No such file or directory"}, {}, {}},
      {"9 missing folder", tmPlain, {"speech.wav"}, {}, "-i in/speech.wav -o out/none/u1.mp3", 1,
       {"task 1: error: out/none/u1.mp3: No such file or directory"}, {}, {}},
  };
  for (const TRow& row : rows) Check(row);
}

// A conversion in pieces (--chunks, for the run or on one batch line) is
// checked as the one task it stands for, against the final names of every
// task of the run and before any piece is encoded: the refusals and
// messages of the rows above, and the same files afterwards.
TEST_F(SafeOutputsTest, AConversionInPiecesIsCheckedLikeAWholeOne) {
  // clip.mp4 holds 1 s of video: one piece and the audio.
  const TRow rows[] = {
      // 1. -n keeps an existing output; without it the joined output replaces it.
      {"1 -n", tmPlain, {"clip.mp4"}, {{"out/keep.mp4", "old bytes"}},
       "--chunks 1 -i in/clip.mp4 -O \"-n -c:v libx264 -preset ultrafast -c:a aac\" -o out/keep.mp4", 1,
       {"task 1: error: File \"out/keep.mp4\" already exists"}, {}, {}},
      {"1 -n", tmBatch, {"clip.mp4"}, {{"out/keep.mp4", "old bytes"}},
       "-i in/clip.mp4 -O \"-n -c:v libx264 -preset ultrafast -c:a aac\" -o out/keep.mp4 --chunks 1\n", 1,
       {"out/keep.mp4\" already exists"}, {}, {}},
      {"1 replace", tmBatch, {"clip.mp4"}, {{"out/keep.mp4", "old bytes"}},
       "-i in/clip.mp4 -O \"-c:v libx264 -preset ultrafast -c:a aac\" -o out/keep.mp4 --chunks 1\n", 0, {}, {},
       {"out/keep.mp4"}},
      // 2. An output that is an input of the run: its own by another
      // spelling or through a link, another task's, or what another reads.
      {"2 own input", tmPlain, {"clip.mp4"}, {}, "--chunks 1 -i in/clip.mp4 -O \"-c:v libx264\" -o in/../in/clip.mp4",
       1, {"task 1: error: Output file \"in/../in/clip.mp4\" is the same file as input #0"}, {}, {}},
      {"2 own input through a link", tmPlain, {"clip.mp4"}, {},
       "--chunks 1 -i in/clip.mp4 -O \"-c:v libx264\" -o in/link.mp4", 1,
       {"task 1: error: Output file \"in/link.mp4\" is the same file as input #0"}, {}, {}, {{"in/link.mp4", "clip.mp4"}}},
      {"2 own input", tmBatch, {"clip.mp4"}, {}, "-i in/clip.mp4 -O \"-c:v libx264\" -o ./in/clip.mp4 --chunks 1\n", 1,
       {"is the same file as input"}, {}, {}},
      {"2 another task's output", tmBatch, {"clip.mp4"}, {{"out/mid.mp4", "old bytes"}},
       "-i in/clip.mp4 -O \"-c:v libx264 -preset ultrafast -c:a aac\" -o out/mid.mp4 --chunks 1\n"
       "-i out/mid.mp4 -O \"-c:v libx264\" -o out/end.mp4 --chunks 1\n",
       1, {"task 2: error: Input file", "out/mid.mp4\" is the output of task 1", "task 1: finished"}, {},
       {"out/mid.mp4"}},
      // A whole line reading what a chunked line writes, and a chunked line
      // writing what a whole line writes: the later line is refused.
      {"2 a whole task reads a chunked one's output", tmBatch, {"clip.mp4"}, {},
       "-i in/clip.mp4 -O \"-c:v libx264 -preset ultrafast -c:a aac\" -o out/mid.mp4 --chunks 1\n"
       "-i out/mid.mp4 -o out/end.mp3\n",
       1, {"task 2: error: Input file", "out/mid.mp4\" is the output of task 1"}, {"out/mid.mp4"}, {}},
      {"3 a chunked task writes a whole one's output", tmBatch, {"clip.mp4"}, {},
       "-i in/clip.mp4 -o out/dup.mkv\n"
       "-i in/clip.mp4 -O \"-c:v libx264 -preset ultrafast -c:a aac\" -o out/./dup.mkv --chunks 1\n",
       1, {"task 2: error: Output file", "out/dup.mkv\" is already the output of task 1", "task 1: finished"},
       {"out/dup.mkv"}, {}},
      {"2 another task's input", tmPlain, {"clip.mp4", "clip.avi"}, {},
       "--chunks 1 -i in/clip.mp4 -O \"-c:v libx264 -preset ultrafast -c:a aac\" -o out/a.mp4 -i in/clip.avi -O "
       "\"-c:v libx264\" -o in/clip.mp4",
       1, {"task 2: error: Output file \"in/clip.mp4\" is already the input of task 1"}, {"out/a.mp4"}, {}},
      // 3. Two tasks with one output: the second is refused, the first is whole.
      {"3 one output twice", tmPlain, {"clip.mp4"}, {},
       "-j 2 --chunks 1 -i in/clip.mp4 -O \"-c:v libx264 -preset ultrafast -c:a aac\" -o out/dup.mp4 -i in/clip.mp4 "
       "-O \"-c:v libx264\" -o out/./dup.mp4",
       1, {"task 2: error: Output file \"out/./dup.mp4\" is already the output of task 1", "task 1: finished"},
       {"out/dup.mp4"}, {}},
      // 9. A folder that does not exist, by the output's name.
      {"9 missing folder", tmPlain, {"clip.mp4"}, {}, "--chunks 1 -i in/clip.mp4 -O \"-c:v libx264\" -o out/none/u1.mp4",
       1, {"task 1: error: out/none/u1.mp4: No such file or directory"}, {}, {}},
      // The folder modes cut nothing into pieces: refused before anything runs.
      {"--chunks with a folder", tmBatchDir, {"clip.mp4"}, {}, "--chunks 1 -e mkv", 2, {"--chunks"}, {}, {}},
  };
  for (const TRow& row : rows) Check(row);
}

bool WaitFor(const std::function<bool()>& ACondition, std::chrono::seconds ATimeout) {
  const auto end = std::chrono::steady_clock::now() + ATimeout;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int WaitExit(pid_t APid) {
  int raw = 0;
  waitpid(APid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// 4. A stopped task (SIGINT, SIGTERM) keeps what it wrote as NAME.partial.EXT,
// says where, and leaves the old file of the final name as it was.
TEST_F(SafeOutputsTest, AStoppedTaskKeepsANamedPartialFileAndTheOldOutput) {
  struct TCase {
    int signal;
    bool batch;
  } cases[] = {{SIGINT, false}, {SIGTERM, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.batch ? "batch file, " : "plain, ") + strsignal(c.signal));
    TempDir dir;
    fs::create_directories(dir.path() / "out");
    MakeVideoAudio(dir.file("clip.mp4"), 4.0);
    WriteFile(dir.path() / "out/s.mkv", "old bytes");
    // Real-time reading keeps the task running long enough to be stopped.
    std::vector<std::string> words = {"--stats", "-I", "-re", "-i", dir.file("clip.mp4"), "-O", "-c copy", "-o",
                                      dir.file("out/s.mkv")};
    if (c.batch) {
      WriteFile(dir.path() / "batch.txt", "-I -re -i clip.mp4 -O \"-c copy\" -o out/s.mkv\n");
      words = {"--stats", "--batch", dir.file("batch.txt")};
    }
    const std::string log = dir.file("log.txt");
    const pid_t pid = StartTool(words, log);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadText(log).find("task 1: frame=") != std::string::npos; },
                        std::chrono::seconds(20)))
        << ReadText(log);
    kill(pid, c.signal);
    EXPECT_EQ(WaitExit(pid), 1) << ReadText(log);
    const std::string text = ReadText(log);
    const std::string partial = dir.file("out/s.partial.mkv");
    EXPECT_NE(text.find("task 1: stopped; what was written is kept in " + partial), std::string::npos) << text;
    EXPECT_EQ(text.find(".part-"), std::string::npos) << text;
    std::map<std::string, std::string> out = FolderBytes(dir.path() / "out");
    EXPECT_EQ(out["s.mkv"], "old bytes");
    out.erase("s.mkv");
    ASSERT_EQ(out.size(), 1u) << text;
    EXPECT_EQ(out.begin()->first, "s.partial.mkv");
    // Its trailer was written: it plays, shorter than the source.
    const FileSummary kept = ProbeFile(partial);
    EXPECT_GT(kept.duration, 0.0);
    EXPECT_LT(kept.duration, 3.9);
  }
}

// The names of AFolder's files that begin with APrefix.
std::vector<std::string> NamesBeginning(const fs::path& AFolder, const std::string& APrefix) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(AFolder))
    if (item.path().filename().string().rfind(APrefix, 0) == 0) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A run killed before its end leaves its temporary file, which the next run
// writing the same output removes: it carries the program's mark, and no
// one holds the mark's lock. A user's files named like temporaries (and
// like their marks), and the temporary of a run still writing, stay byte
// for byte as they were.
TEST_F(SafeOutputsTest, OnlyTheProgramsOwnLeftTemporariesAreRemoved) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  // Long enough that the slow runs below are still writing, however busy the machine.
  MakeAudioOnly(dir.file("talk.wav"), 30.0);
  const std::map<std::string, std::string> users = {
      {".keepme.part-999999.mp3", "a user's notes"},
      {".keepme.part-1.mp3", "pid 1 runs, but this is no temporary"},
      {".keepme.part-999999.mp3.owner", "not the program's mark"},
      {".keepme.part-12.mp3.owner", "mevolt temporary file\n1 1\nelsewhere 12\n"},
  };
  for (const auto& [name, bytes] : users) WriteFile(out / name, bytes);
  // Real time: the run is still writing when it is killed, or when another
  // run writes the same output.
  const std::vector<std::string> slow = {"-I", "-re", "-i", dir.file("talk.wav"), "-o", (out / "keepme.mp3").string()};

  const pid_t killed = StartTool(slow, dir.file("killed.txt"));
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(WaitFor([&] { return NamesBeginning(out, ".keepme.part-" + std::to_string(killed)).size() == 2; },
                      std::chrono::seconds(30)))
      << ReadText(dir.file("killed.txt"));
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  const std::string left = ".keepme.part-" + std::to_string(killed) + ".mp3";
  EXPECT_EQ(NamesBeginning(out, left), (std::vector<std::string>{left, left + ".owner"}));

  // A run writing the same output meanwhile keeps its temporary.
  const pid_t running = StartTool(slow, dir.file("running.txt"));
  ASSERT_GT(running, 0);
  const std::string writing = ".keepme.part-" + std::to_string(running) + ".mp3";
  ASSERT_TRUE(WaitFor([&] { return NamesBeginning(out, writing).size() == 2; }, std::chrono::seconds(30)))
      << ReadText(dir.file("running.txt"));
  EXPECT_TRUE(NamesBeginning(out, left).empty()) << "the killed run's temporary and its mark are gone";

  const TToolResult quick = RunIn(dir.path(), "-i talk.wav -O \"-t 1\" -o out/keepme.mp3");
  EXPECT_EQ(quick.status, 0) << quick.output;
  EXPECT_EQ(NamesBeginning(out, writing), (std::vector<std::string>{writing, writing + ".owner"}))
      << "the running run's temporary is left alone";
  kill(running, SIGTERM);
  EXPECT_EQ(WaitExit(running), 1) << ReadText(dir.file("running.txt"));

  auto after = FolderBytes(out);
  for (const auto& [name, bytes] : users) EXPECT_EQ(after[name], bytes) << name;
  // What the stopped run wrote, if anything yet, is kept under a name of its
  // own; nothing else is new.
  std::vector<std::string> names;
  for (const auto& [name, bytes] : after)
    if (name != "keepme.partial.mp3") names.push_back(name);
  std::vector<std::string> expected = {"keepme.mp3"};
  for (const auto& [name, bytes] : users) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// A kill can come between any two steps of making a temporary file and of
// giving the output its name. What each step leaves is recognised as the
// program's own and removed by the next run that writes into the folder,
// whatever output that run writes; what merely looks like it stays.
TEST_F(SafeOutputsTest, WhatAKillLeavesAtAnyStepIsRemovedByTheNextRunInTheFolder) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  MakeAudioOnly(dir.file("talk.wav"), 0.5);
  const std::string making = "mevolt temporary file\n0 0\nhere 999999\n";
  // A mark written, its file not made yet; a mark and its empty file, the
  // mark not yet naming it.
  WriteFile(out / ".a.part-999999.wav.owner", making);
  WriteFile(out / ".b.part-999999.wav.owner", making);
  WriteFile(out / ".b.part-999999.wav", "");
  // A finished output of another task, killed before its mark went.
  WriteFile(out / "c.wav", "the finished output");
  struct stat c {};
  ASSERT_EQ(stat((out / "c.wav").c_str(), &c), 0);
  WriteFile(out / ".c.part-999999.wav.owner", "mevolt temporary file\n" + std::to_string(c.st_dev) + " " +
                                                  std::to_string(c.st_ino) + "\nhere 999999\n");
  // Look-alikes: an empty mark, a written file beside a mark still making
  // one, a file older than the mark that says its file was being made.
  const std::map<std::string, std::string> users = {
      {".d.part-999999.wav.owner", ""},
      {".e.part-999999.wav.owner", making},
      {".e.part-999999.wav", "a user's bytes"},
      {".f.part-999999.wav", ""},
  };
  WriteFile(out / ".f.part-999999.wav", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const auto& [name, bytes] : users)
    if (name != ".f.part-999999.wav") WriteFile(out / name, bytes);
  WriteFile(out / ".f.part-999999.wav.owner", making);

  const TToolResult r = RunIn(dir.path(), "-i talk.wav -o out/new.wav");
  ASSERT_EQ(r.status, 0) << r.output;
  auto after = FolderBytes(out);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : after) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{".d.part-999999.wav.owner", ".e.part-999999.wav",
                                             ".e.part-999999.wav.owner", ".f.part-999999.wav",
                                             ".f.part-999999.wav.owner", "c.wav", "new.wav"}));
  for (const auto& [name, bytes] : users) EXPECT_EQ(after[name], bytes) << name;
  EXPECT_EQ(after["c.wav"], "the finished output");
}

// 4, 9. A full disk: the task fails naming the final file and the cause, and
// the folder holds what it held before. Needs a small file system of its own.
TEST_F(SafeOutputsTest, AFullDiskFailsNamingTheOutputAndLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; not run as root";
  TempDir dir;
  const fs::path full = dir.path() / "full";
  fs::create_directories(full);
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=24k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  struct TUnmount {
    std::string path;
    ~TUnmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{full.string()};
  FixtureSpec big{.path = dir.file("big.mp4"), .duration = 2.0};
  big.video = {{.width = 640, .height = 480, .bit_rate = 4000000}};
  MakeFixture(big);
  ASSERT_GT(fs::file_size(big.path), 48u * 1024) << "the output must not fit";
  WriteFile(full / "big.mkv", "old bytes");
  // Copied packets meet the full disk while they are written, encoded ones
  // (buffered by the encoder) when the trailer is.
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch file, encoding" : "plain, copy");
    // One decoding thread: the codec library's own frame threads are beyond
    // the thread sanitizer's sight.
    const std::string words = std::string("-I \"-threads 1\" -i big.mp4 -O \"") +
                              (batch ? "-c:v libx264 -b:v 4M -threads 1" : "-c copy") + "\" -o full/big.mkv";
    if (batch) WriteFile(dir.path() / "batch.txt", words + "\n");
    const TToolResult r = RunIn(dir.path(), batch ? "--batch batch.txt" : words);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("full/big.mkv: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(".part-"), std::string::npos) << r.output;
    const auto after = FolderBytes(full);
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"big.mkv", "old bytes"}})) << r.output;
  }
}

// 8. The folder modes name a folder they may not enter and a file they may
// not read, with the system's reason, convert the rest and end with status 1.
TEST_F(SafeOutputsTest, FolderModesNameWhatTheSystemDoesNotLetThemRead) {
  // Root reads everything: the tool then runs as an unprivileged user.
  std::string prefix;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "run as root without setpriv: no user for whom permissions count";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "in/locked");
  fs::create_directories(root / "out");
  for (const char* name : {"in/ok.wav", "in/secret.wav", "in/locked/x.wav"})
    fs::copy_file(media_->file("speech.wav"), root / name);
  fs::permissions(root / "in/secret.wav", fs::perms::none);
  fs::permissions(root / "in/locked", fs::perms::none);
  fs::permissions(root / "out", fs::perms::all);
  const TToolResult r = RunIn(root, "--batch-dir in out -e mp3 -O \"-b:a 64k\"", prefix);
  fs::permissions(root / "in/locked", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(dir.file("in/locked") + ": Permission denied (the folder is left out)"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(dir.file("in/secret.wav") + ": Permission denied (the file is left out)"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("skipped 1"), std::string::npos) << "not counted among files the libraries cannot read\n"
                                                           << r.output;
  EXPECT_NE(r.output.find("batch summary: 1 finished, 0 failed"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(root / "out/ok.mp3")) << r.output;
  EXPECT_FALSE(fs::exists(root / "out/secret.mp3"));
}

}  // namespace
}  // namespace mevolt::test
