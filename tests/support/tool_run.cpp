#include "support/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace mevolt::test {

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

}  // namespace mevolt::test
