// Running mevolt-convert of the same build tree from a test program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mevolt::test {

struct TToolResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// <build>/src/tools/mevolt-convert, seen from a test program in <build>/tests/<folder>.
std::string ToolPath();
// Runs the tool with AArguments (words for a shell) and waits for it.
TToolResult RunTool(const std::string& AArguments);
// Starts the tool with its output in ALog; its process id.
pid_t StartTool(const std::vector<std::string>& AArguments, const std::string& ALog);
std::string ReadText(const std::string& AFileName);
// Occurrences of AText in AWhole.
int CountOf(const std::string& AWhole, const std::string& AText);
// Single quotes for a shell.
std::string Quoted(const std::string& AWord);

}  // namespace mevolt::test
