#include "tools/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/fixture_generator.h"

namespace mevolt::test {

// <build>/src/tools, two levels above this program's folder <build>/tests/tools.
std::string ToolPath() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path().parent_path() / "src" / "tools" / "mevolt-convert").string();
}

TToolResult RunTool(const std::string& AArguments) {
  TToolResult result;
  FILE* pipe = popen((ToolPath() + " " + AArguments + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

pid_t StartTool(const std::vector<std::string>& AArguments, const std::string& ALog) {
  std::vector<std::string> args = AArguments;
  args.insert(args.begin(), ToolPath());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, ALog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string ReadText(const std::string& AFileName) {
  std::ifstream in(AFileName);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int CountOf(const std::string& AWhole, const std::string& AText) {
  int count = 0;
  for (size_t at = AWhole.find(AText); at != std::string::npos; at = AWhole.find(AText, at + 1)) count++;
  return count;
}

std::string Quoted(const std::string& AWord) { return "'" + AWord + "'"; }

TBatchFolder::TBatchFolder() {
  std::filesystem::create_directories(dir.file("in"));
  std::filesystem::create_directories(dir.file("out"));
  MakeVideoAudio(In("clip.mp4"), 2.0);
  MakeAudioOnly(In("tone.wav"), 1.5);
  std::ofstream(In("broken.mp4")) << "this is not a media file";
}

std::string TBatchFolder::Write(const std::string& AText, const std::string& AName) const {
  const std::string name = dir.file(AName);
  std::ofstream(name) << AText;
  return name;
}

const char* const SixTasks =
    "# six tasks; paths are relative to this file\n"
    "-i in/clip.mp4 -O \"-c copy\" -o out/clip.mkv\n"
    "\n"
    "-i in/tone.wav -O \"-threads 1\" -o out/tone.flac\n"
    "-i in/broken.mp4 -O \"-c copy\" -o out/broken.mkv\n"
    "  -i in/clip.mp4 -O \"-c copy\" -o 'out/with space.mov'   # a name with a blank\n"
    "-i in/clip.mp4 -O \"-an -c:v copy -t 1\" -o out/video.ts\n"
    "-i in/tone.wav -i in/clip.mp4 -O \"-map 0:a -map 1:v -c copy\" -o out/both.mkv\n";

const std::vector<TExpectedOutput> SixTaskOutputs = {
    {"clip.mkv", 2.0}, {"tone.flac", 1.5}, {"with space.mov", 2.0}, {"video.ts", 1.0}, {"both.mkv", 2.0}};

}  // namespace mevolt::test
