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
// <build>, seen from a test program in <build>/tests/<folder>.
std::string BuildFolder();
// A program of the build: "mevolt-info" is <build>/src/tools/mevolt-info,
// "quorvane" <build>/src/app/quorvane.
std::string ProgramPath(const std::string& AName);
// Runs the tool with AArguments (words for a shell) and waits for it.
TToolResult RunTool(const std::string& AArguments);
// What a program wrote on its standard output and on its standard error.
struct TProgramOutput {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs a program of the build (ProgramPath) with AArguments (words for a
// shell), its two outputs apart.
TProgramOutput RunApart(const std::string& AName, const std::string& AArguments);
// Starts the tool with its output in ALog; its process id.
pid_t StartTool(const std::vector<std::string>& AArguments, const std::string& ALog);
// Starts the tool with its standard output on AOutput and its standard error
// on AErrors, and its standard input on AInput when that is not -1
// (descriptors of the caller, left open); its process id.
pid_t StartTool(const std::vector<std::string>& AArguments, int AOutput, int AErrors, int AInput = -1);
std::string ReadText(const std::string& AFileName);
// Occurrences of AText in AWhole.
int CountOf(const std::string& AWhole, const std::string& AText);
// Single quotes for a shell.
std::string Quoted(const std::string& AWord);

}  // namespace mevolt::test
