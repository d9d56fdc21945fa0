/*
 * Runs the build's programs from tests and checks what they print. Program paths come from the
 * test executable's own location. RunTool and RunApart run a program through the shell and wait
 * for it, while StartTool spawns it in the background with given descriptors and returns its pid.
 * ReadText, CountOf and Quoted help build commands and read results.
 */
#include "support/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace mevolt::test {

namespace {

// Runs a shell command; its exit status, its standard output in AOutput.
int RunShell(const std::string& ACommand, std::string& AOutput) {
  FILE* pipe = popen(ACommand.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) AOutput.append(buffer, n);
  const int raw = pclose(pipe);
  // A process ended by a signal, or a failed pclose, gives -1.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

std::string BuildFolder() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // The build folder is the folder two above the executable's folder: /b/tests/unit/t gives /b.
  return self.parent_path().parent_path().parent_path().string();
}

std::string ProgramPath(const std::string& AName) {
  // quorvane lives under src/app, every other program under src/tools.
  return (std::filesystem::path(BuildFolder()) / "src" / (AName == "quorvane" ? "app" : "tools") / AName).string();
}

std::string ToolPath() { return ProgramPath("mevolt-convert"); }

TToolResult RunTool(const std::string& AArguments) {
  TToolResult result;
  // Arguments are pasted into a shell line as given, so callers quote words with spaces using
  // Quoted. Errors are merged into the output.
  result.status = RunShell(ToolPath() + " " + AArguments + " 2>&1", result.output);
  return result;
}

TProgramOutput RunApart(const std::string& AName, const std::string& AArguments) {
  TProgramOutput result;
  // Standard errors go to a file from mkstemp and are read back, keeping them apart from the
  // output. If mkstemp fails, a default result comes back without running anything.
  char name[] = "/tmp/mevolt-stderr-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return result;
  close(fd);
  result.status = RunShell(ProgramPath(AName) + " " + AArguments + " 2>" + name, result.out);
  result.err = ReadText(name);
  unlink(name);
  return result;
}

// The call does not wait; the caller must wait for the returned pid. argv points into the copy
// args, which lives until posix_spawn returns. AInput -1 leaves standard input inherited.
pid_t StartTool(const std::vector<std::string>& AArguments, int AOutput, int AErrors, int AInput) {
  std::vector<std::string> args = AArguments;
  args.insert(args.begin(), ToolPath());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (AInput != -1) posix_spawn_file_actions_adddup2(&actions, AInput, 0);
  posix_spawn_file_actions_adddup2(&actions, AOutput, 1);
  posix_spawn_file_actions_adddup2(&actions, AErrors, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

pid_t StartTool(const std::vector<std::string>& AArguments, const std::string& ALog) {
  // O_CLOEXEC keeps the log descriptor itself out of the child, while its duplicates as 1 and 2
  // survive the exec. The parent then closes its copy.
  const int log = open(ALog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) return -1;
  const pid_t pid = StartTool(AArguments, log, log);
  close(log);
  return pid;
}

std::string ReadText(const std::string& AFileName) {
  std::ifstream in(AFileName);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int CountOf(const std::string& AWhole, const std::string& AText) {
  int count = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" in "aaaa"
  // gives 3.
  for (size_t at = AWhole.find(AText); at != std::string::npos; at = AWhole.find(AText, at + 1)) count++;
  return count;
}

// Wraps the word in single quotes for the shell lines that RunTool and RunApart build.
std::string Quoted(const std::string& AWord) { return "'" + AWord + "'"; }

}  // namespace mevolt::test
