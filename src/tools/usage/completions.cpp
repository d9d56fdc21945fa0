/*
 * Writes the bash, zsh and fish completion scripts of a program from its TUsage. ProgramOf first
 * reduces the usage to a TProgram: for mevolt-convert, each row of ConvertOptions with its value
 * count and completion kind; for any other program, the option and value words its usage writes,
 * whose values complete as nothing, plus file operands when a synopsis form holds FILE. Each
 * writer then renders that TProgram alone. Preset names stay out of the scripts: each script runs
 * the program with --list-presets when Tab is pressed and keeps each line up to its first two
 * blanks.
 */
#include "usage/completions.h"

#include <cstring>
#include <sstream>

#include "usage/convert_options.h"

namespace mevolt::tools {

namespace {

// An option as the shells complete it.
struct TCompleted {
  std::vector<std::string> names;          // "-h", "--help"
  // One entry per word that follows the option; the bash script counts them to tell which later
  // words are its values.
  std::vector<TValueCompletion> values;    // what each of its values is
  std::string words;                       // ccWord: the words it takes
  std::string help;                        // its first sentence
};

struct TProgram {
  std::string name;
  std::string function;  // the name as a shell function's: "_mevolt_convert"
  std::vector<TCompleted> options;
  // What a word that is no option nor an option's value is.
  TValueCompletion operand = ccNothing;
};

// The first sentence of a help text, without its full stop.
std::string FirstSentence(const std::string& AText) {
  // The sentence ends at the first full stop followed by a blank; with none, npos makes substr
  // keep the whole text. Example: "Print the help and exit." has no ". ", so all of it is kept and
  // the trailing stop removed, giving "Print the help and exit".
  const size_t end = AText.find(". ");
  std::string sentence = AText.substr(0, end);
  if (!sentence.empty() && sentence.back() == '.') sentence.pop_back();
  return sentence;
}

TProgram ProgramOf(const TUsage& AUsage) {
  TProgram program;
  program.name = AUsage.name;
  program.function = "_" + program.name;
  for (char& c : program.function)
    if (c == '-') c = '_';
  // Only mevolt-convert is read from its table, which carries each option's value kind; the
  // options of its usage are not read.
  if (program.name == "mevolt-convert") {
    for (const TConvertOption& option : ConvertOptions()) {
      TCompleted completed{{option.name}, {}, "", FirstSentence(option.help)};
      // The alias goes in front, as the help writes it, so names.back() stays the row's own name:
      // -h, then --help.
      if (option.alias) completed.names.insert(completed.names.begin(), option.alias);
      // Value count by kind: none for a switch, two for vkFolders (IN OUT), one for any other
      // kind. Example: --batch-dir gets {ccFolder, ccFolder}; --slurm-args gets one value.
      const size_t values = option.kind == vkSwitch ? 0 : option.kind == vkFolders ? 2 : 1;
      completed.values.assign(values, option.complete);
      if (option.complete == ccWord) completed.words = option.value;
      program.options.push_back(completed);
    }
    return program;
  }
  // The other programs: names and value words as their usage writes them ("-h, --help").
  for (const TUsageOption& option : AUsage.options) {
    // Example: "-h, --help" splits into "-h," and "--help"; the comma is dropped and both become
    // names. "-o FILE" gives the name -o and one value that completes as nothing.
    TCompleted completed{{}, {}, "", FirstSentence(option.text)};
    std::istringstream words(option.words);
    for (std::string word; words >> word;) {
      if (word.back() == ',') word.pop_back();
      if (word[0] == '-')
        completed.names.push_back(word);
      else
        completed.values.push_back(ccNothing);
    }
    program.options.push_back(completed);
  }
  // A program whose command line names files takes them as its operands.
  for (const char* form : AUsage.synopsis)
    if (std::strstr(form, "FILE")) program.operand = ccFile;
  return program;
}

// AText without the characters that the shells' quoting would need.
std::string Plain(const std::string& AText) {
  // Drops, rather than escapes, the quotes, brackets, colon, backslash, backtick and dollar, since
  // the help goes inside a single-quoted zsh spec, whose brackets and colons are its separators,
  // and inside fish's single quotes.
  std::string out;
  for (char c : AText)
    if (!std::strchr("'\"[]:\\`$", c)) out += c;
  return out;
}

// The words the bash _values function echoes. The main bash function has a case arm for each but
// "nothing", so a ccNothing value is still counted as a value yet offers no candidates.
const char* KindWord(TValueCompletion AKind) {
  switch (AKind) {
    case ccFile: return "file";
    case ccFolder: return "folder";
    case ccPreset: return "preset";
    case ccLevel: return "level";
    case ccWord: return "word";
    case ccNothing: break;
  }
  return "nothing";
}

// Space-separated, the form compgen -W, a zsh ( ) list and fish's -a all take.
std::string LevelWords() {
  std::string words;
  for (const char* name : LevelNames()) words += std::string(words.empty() ? "" : " ") + name;
  return words;
}

// The names of the presets, one a line, as the program lists them (a name
// ends where two blanks begin), in the words of a POSIX shell.
constexpr const char* kPresetNames = "--list-presets 2>/dev/null | sed 's/  .*//'";

}  // namespace

std::string BashCompletion(const TUsage& AUsage) {
  const TProgram program = ProgramOf(AUsage);
  const std::string& f = program.function;
  std::string out = "# bash completion for " + program.name + ", written by the build from its options.\n\n";
  // What the values after an option are.
  out += f + "_values() {\n  case $1 in\n";
  // names gathers the names of every option, switches included, since the append comes before the
  // skip of options without values; bash offers this list wherever an option is expected.
  std::string names;
  for (const TCompleted& option : program.options) {
    for (const std::string& name : option.names) names += (names.empty() ? "" : " ") + name;
    if (option.values.empty()) continue;
    std::string line = "    ";
    // The arm's pattern joins the names with "|" and echoes one kind word per value, as in:
    // --batch-dir) echo folder folder ;;
    for (size_t i = 0; i < option.names.size(); i++) line += (i ? "|" : "") + option.names[i];
    line += ") echo";
    for (TValueCompletion kind : option.values) line += std::string(" ") + KindWord(kind);
    out += line + " ;;\n";
  }
  out += "  esac\n}\n\n";
  // The words the option of ccWord takes.
  out += f + "_words() {\n  case $1 in\n";
  // Keyed by the row's last name only, which the walk over the words stores in option when that
  // name is typed.
  for (const TCompleted& option : program.options)
    if (!option.words.empty()) out += "    " + option.names.back() + ") echo '" + option.words + "' ;;\n";
  out += "  esac\n}\n\n";
  // The walk over the earlier words keeps in pending the kinds still owed to the last option: each
  // word uses one up, and a word with none owed looks up its own. Example: after "--batch-dir a",
  // pending is (folder), so the current word completes as a directory. With nothing owed, a word
  // starting with - completes as an option, any other as a file for programs with file operands,
  // else as an option. Preset names are filtered by prefix and quoted with printf %q.
  out += f + "() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} word option= i\n"
         "  local -a pending=()\n"
         "  # Which option's value the word is, from the words before it.\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    word=${COMP_WORDS[i]}\n"
         "    if ((${#pending[@]})); then\n"
         "      pending=(\"${pending[@]:1}\")\n"
         "      continue\n"
         "    fi\n"
         "    read -ra pending <<<\"$(" + f + "_values \"$word\")\"\n"
         "    option=$word\n"
         "  done\n"
         "  COMPREPLY=()\n"
         "  local kind=${pending[0]:-}\n"
         "  if [[ -z $kind ]]; then\n"
         "    if [[ $cur == -* ]]; then kind=option; else kind=" +
         std::string(program.operand == ccFile ? "file" : "option") + "; fi\n"
         "  fi\n"
         "  case $kind in\n"
         "    option) mapfile -t COMPREPLY < <(compgen -W '" + names + "' -- \"$cur\") ;;\n"
         "    file)\n"
         "      compopt -o filenames 2>/dev/null\n"
         "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n"
         "    folder)\n"
         "      compopt -o filenames 2>/dev/null\n"
         "      mapfile -t COMPREPLY < <(compgen -d -- \"$cur\") ;;\n"
         "    level) mapfile -t COMPREPLY < <(compgen -W '" + LevelWords() + "' -- \"$cur\") ;;\n"
         "    word) mapfile -t COMPREPLY < <(compgen -W \"$(" + f + "_words \"$option\")\" -- \"$cur\") ;;\n"
         "    preset)\n"
         "      # The presets of this moment, the user's own too, from the program itself.\n"
         "      local name\n"
         "      while IFS= read -r name; do\n"
         "        [[ -n $name && $name == \"$cur\"* ]] && COMPREPLY+=(\"$(printf '%q' \"$name\")\")\n"
         "      done < <(\"${COMP_WORDS[0]}\" " + kPresetNames + ") ;;\n"
         "  esac\n"
         "  return 0\n"
         "}\n\n"
         "complete -F " + f + " " + program.name + "\n";
  return out;
}

std::string ZshCompletion(const TUsage& AUsage) {
  const TProgram program = ProgramOf(AUsage);
  std::string out = "#compdef " + program.name + "\n# zsh completion for " + program.name +
                    ", written by the build from its options.\n\n";
  // Set when any value completes as a preset, so the helper function is written only for programs
  // that have one.
  bool presets = false;
  std::string specs;
  for (const TCompleted& option : program.options) {
    for (const std::string& name : option.names) {
      if (name == "--") continue;
      // Each name gets its own spec; the leading * lets the option be given more than once, and
      // each value adds a :message:action part.
      std::string spec = "'*" + name + "[" + Plain(option.help) + "]";
      for (TValueCompletion kind : option.values) {
        switch (kind) {
          case ccFile: spec += ":file:_files"; break;
          case ccFolder: spec += ":folder:_files -/"; break;
          case ccPreset: spec += ":preset:" + program.function + "_presets"; presets = true; break;
          case ccLevel: spec += ":level:(" + LevelWords() + ")"; break;
          case ccWord: spec += ":format:(" + option.words + ")"; break;
          case ccNothing: spec += ":value: "; break;
        }
      }
      specs += "  " + spec + "' \\\n";
    }
  }
  if (program.operand == ccFile) specs += "  '*:file:_files' \\\n";
  if (presets)
    out += program.function + "_presets() {\n  local -a presets\n  presets=(${(f)\"$(${words[1]} " + kPresetNames +
           ")\"})\n  compadd -a presets\n}\n\n";
  out += "_arguments -S \\\n" + specs + "  && return 0\n";
  return out;
}

std::string FishCompletion(const TUsage& AUsage) {
  const TProgram program = ProgramOf(AUsage);
  std::string out = "# fish completion for " + program.name + ", written by the build from its options.\n";
  // -f turns off file completion for programs without file operands, so only options are offered.
  if (program.operand != ccFile) out += "complete -c " + program.name + " -f\n";
  for (const TCompleted& option : program.options) {
    for (const std::string& name : option.names) {
      if (name == "--") continue;
      std::string line = "complete -c " + program.name;
      // A "--" prefix gives a long option, a two-character name a short one, and a longer
      // single-dash name an old-style one: -nostdin becomes "-o nostdin".
      if (name.rfind("--", 0) == 0)
        line += " -l " + name.substr(2);
      else if (name.size() == 2)
        line += " -s " + name.substr(1);
      else
        line += " -o " + name.substr(1);
      if (!option.values.empty()) {
        // Only the first value's kind is described. -r requires an argument and -F keeps file
        // completion; -x requires one and turns file completion off.
        switch (option.values[0]) {
          case ccFile: line += " -r -F"; break;
          case ccFolder: line += " -x -a '(__fish_complete_directories)'"; break;
          case ccPreset:
            line += " -x -a '(" + program.name + " --list-presets 2>/dev/null | string replace -r \"  .*\" \"\")'";
            break;
          case ccLevel: line += " -x -a '" + LevelWords() + "'"; break;
          case ccWord: line += " -x -a '" + option.words + "'"; break;
          case ccNothing: line += " -x"; break;
        }
      }
      out += line + " -d '" + Plain(option.help) + "'\n";
    }
  }
  return out;
}

}  // namespace mevolt::tools
