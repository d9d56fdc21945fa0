// The shells' completion written by the build: in bash, an option, a preset's
// name (the user's too, quoted), a file, a folder and a level complete as a
// user pressing Tab would see them; every option of the table completes; the
// zsh and fish scripts are read by their shells without a fault.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "tools/tool_run.h"
#include "usage/convert_options.h"

namespace mevolt::test {
namespace {

namespace fs = std::filesystem;

// A word for a shell, quotes inside it too.
std::string ShellWord(const std::string& AWord) {
  std::string out = "'";
  for (char c : AWord) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Completions() { return (fs::path(BuildFolder()) / "completions").string(); }

// What bash offers for the last word of ALine (words apart by blanks, the
// last one empty when ALine ends with a blank), run in AFolder.
std::vector<std::string> BashOffers(const std::string& AProgram, const std::string& ALine, const std::string& AFolder) {
  const std::string script = Completions() + "/bash/" + AProgram;
  // The program named as the user typed it: its path in this build.
  const std::string command = "cd " + Quoted(AFolder) + " && source " + Quoted(script) +
                              " && read -ra COMP_WORDS <<<" + ShellWord(ALine) +
                              (ALine.back() == ' ' ? " && COMP_WORDS+=('')" : "") +
                              " && COMP_WORDS[0]=" + Quoted(ProgramPath(AProgram)) +
                              " && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _" +
                              std::string(AProgram == "mevolt-convert" ? "mevolt_convert" : "mevolt_info") +
                              " && printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::vector<std::string> offers;
  FILE* pipe = popen(("bash --norc --noprofile -c " + ShellWord(command) + " 2>&1").c_str(), "r");
  if (!pipe) return offers;
  char buffer[4096];
  std::string text;
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    if (end > at) offers.push_back(text.substr(at, end - at));
  return offers;
}

bool Has(const std::vector<std::string>& AOffers, const std::string& AWord) {
  return std::find(AOffers.begin(), AOffers.end(), AWord) != AOffers.end();
}

std::string Joined(const std::vector<std::string>& AOffers) {
  std::string text;
  for (const std::string& offer : AOffers) text += "[" + offer + "] ";
  return text;
}

struct TCompletionCase {
  const char* program;
  const char* line;
  std::vector<std::string> offered;      // among the offers
  std::vector<std::string> not_offered;  // none of these
};

TEST(CompletionTest, BashCompletesOptionsPresetsFilesFoldersAndLevels) {
  RequireLibraries();
  TempDir dir;
  fs::create_directories(dir.file("videos"));
  std::ofstream(dir.file("clip one.mp4")) << "x";
  std::ofstream(dir.file("notes.txt")) << "x";
  // A preset of the user's own, with a blank in its name.
  const fs::path user = dir.path() / "config" / "quorvane" / "presets";
  fs::create_directories(user);
  std::ofstream(user / "voice.json") << R"({"format_version": 1, "name": "voice memo",
      "container": {"format": "ipod", "extension": "m4a"}, "audio": {"codec": "aac", "bit_rate_kbps": 48}})";
  setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);

  const TCompletionCase cases[] = {
      {"mevolt-convert", "mevolt-convert --pre", {"--preset", "--preset-file", "--preview"}, {"-i"}},
      {"mevolt-convert", "mevolt-convert --preset ph", {"phone"}, {"mp3"}},
      {"mevolt-convert", "mevolt-convert -i a.wav --preset voi", {"voice\\ memo"}, {}},
      {"mevolt-convert", "mevolt-convert -i cl", {"clip one.mp4"}, {"notes.txt"}},
      {"mevolt-convert", "mevolt-convert --batch-dir ", {"videos"}, {"notes.txt"}},
      {"mevolt-convert", "mevolt-convert --batch-dir videos ", {"videos"}, {"notes.txt"}},
      {"mevolt-convert", "mevolt-convert -v de", {"debug"}, {"error"}},
      {"mevolt-convert", "mevolt-convert --progress ", {"json"}, {}},
      // An option text is the user's own: nothing offered, not even files.
      {"mevolt-convert", "mevolt-convert -i x -O ", {}, {"notes.txt", "--preset"}},
      {"mevolt-convert", "mevolt-convert -i x -O '-c copy' -o no", {"notes.txt"}, {}},
      {"mevolt-info", "mevolt-info no", {"notes.txt"}, {}},
      {"mevolt-info", "mevolt-info --", {"--help", "--version", "--"}, {}},
  };
  for (const TCompletionCase& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<std::string> offers = BashOffers(c.program, c.line, dir.path().string());
    for (const std::string& word : c.offered) EXPECT_TRUE(Has(offers, word)) << word << " in " << Joined(offers);
    for (const std::string& word : c.not_offered) EXPECT_FALSE(Has(offers, word)) << word << " in " << Joined(offers);
    if (c.offered.empty()) {
      EXPECT_TRUE(offers.empty()) << Joined(offers);
    }
  }

  // Every option of the table completes, with no list of its own to keep.
  const std::vector<std::string> all = BashOffers("mevolt-convert", "mevolt-convert -", dir.path().string());
  for (const tools::TConvertOption& option : tools::ConvertOptions())
    EXPECT_TRUE(Has(all, option.name)) << option.name << " in " << Joined(all);
  unsetenv("XDG_CONFIG_HOME");
}

TEST(CompletionTest, ZshAndFishReadTheirScriptsWithoutAFault) {
  struct TShell {
    const char* shell;
    const char* check;  // the shell's own syntax check of a file
    const char* file;   // the script of mevolt-convert
  };
  const TShell shells[] = {{"zsh", "zsh -n", "zsh/_mevolt-convert"}, {"fish", "fish --no-execute", "fish/mevolt-convert.fish"}};
  std::string missing;
  for (const TShell& s : shells) {
    if (std::system((std::string("command -v ") + s.shell + " >/dev/null 2>&1").c_str()) != 0) {
      missing += std::string(missing.empty() ? "" : ", ") + s.shell;
      continue;
    }
    for (const char* program : {"mevolt-convert", "mevolt-info", "mevolt-libs", "quorvane"}) {
      std::string file = s.file;
      file.replace(file.find("mevolt-convert"), 14, program);
      SCOPED_TRACE(file);
      EXPECT_EQ(std::system((std::string(s.check) + " " + Quoted(Completions() + "/" + file)).c_str()), 0);
    }
  }
  if (!missing.empty()) GTEST_SKIP() << missing << " not installed (packages zsh, fish): their scripts were not read";
}

}  // namespace
}  // namespace mevolt::test
