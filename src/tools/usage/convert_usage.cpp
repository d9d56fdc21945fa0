// mevolt-convert's usage. Its options are listed from the table that its
// command line is read by (convert_options.cpp): a new option gets its row there.
#include "usage/convert_options.h"
#include "usage/progress_events.h"
#include "usage/usage.h"

namespace mevolt::tools {

namespace {

// Turns the option table into help rows, one per option, in the table's order. A row's words are
// what OptionWords gives for the option, and its text is the option's help. AnswerHelpOrVersion
// also reads these rows to count how many values follow each option, so a row's words decide which
// following argument is skipped when it looks for --help.
std::vector<TUsageOption> UsageRows(const std::vector<TConvertOption>& AOptions) {
  std::vector<TUsageOption> rows;
  // The braces fill TUsageOption in its declared order, words then text. An empty table gives no
  // rows, and HelpText then prints no Options heading.
  for (const TConvertOption& option : AOptions) rows.push_back({OptionWords(option), option.help});
  return rows;
}

// The events of --progress json: a section saying how they are written,
// then one for each event with its fields.
std::vector<TUsageSection> EventSections() {
  // The opening section has no rows and leaves sub false. HelpText prints it as the top-level
  // heading "Progress events:" with its paragraph wrapped at two columns, and ManPage writes it as
  // an .SH section.
  std::vector<TUsageSection> sections{
      {"Progress events",
       "With --progress json each line of standard output (or of --progress-file) is one JSON object, written "
       "whole as the event happens. Its field \"event\" says which of these it is; every event has the fields "
       "listed for it, always, in this order (null where a value is unknown), and no other. Times are in "
       "seconds, sizes in bytes; names are the files' own, their bytes not valid as UTF-8 replaced.",
       {}}};
  // Events are taken in the order ProgressEvents lists them, so the help shows them in the order a
  // task meets them, from start to run.
  for (const TProgressEvent& event : ProgressEvents()) {
    // The title is the event's name wrapped in double quotes, so the start event's section is
    // headed "start" with its quotes. The fourth member, true, marks it a sub-section: HelpText
    // indents its title by two spaces and ManPage writes it with .SS under Progress events.
    TUsageSection section{std::string("\"") + event.name + "\"", event.text, {}, true};
    // Each field becomes a row whose words are the field's name and whose text begins with its
    // type in brackets. For example, kTask gives the row task with the text "(integer) The task's
    // number, counted from 1 as in the tool's lines." Fields keep the order in which they are
    // written.
    for (const TEventField& field : event.fields)
      section.rows.push_back({field.name, std::string("(") + field.type + ") " + field.text});
    // Appends a copy of the finished section, so the general section stays ahead of every event's
    // section.
    sections.push_back(section);
  }
  return sections;
}

}  // namespace

// Builds the usage into a function-local static on the first call; C++ runs that initialisation
// only once, even when threads race. The returned reference stays valid until the program ends.
// EventSections calls ProgressEvents, which is itself a function-local static, so the event table
// is built on demand and the order of static initialisation across files does not matter.
const TUsage& ConvertUsage() {
  // The braces fill TUsage in its declared order: name, summary, synopsis forms, description
  // paragraphs, options, examples, exit statuses, then the sections printed after the options. An
  // entry out of place lands in another member or does not compile. Each synopsis form is printed
  // after "Usage: mevolt-convert" or "   or: mevolt-convert" and wrapped to line up under its
  // first word. Each description string is one paragraph wrapped to 79 columns. The exit statuses
  // are printed in the order given here, not sorted by number.
  static const TUsage usage{
      "mevolt-convert",
      "convert video, audio and picture files with the Mevolt encoder",
      {
          "[-j N] [-v LEVEL] [--stats | --nostats] [--progress json [--progress-file FILE]] [--preview] [LOUDNESS] "
          "[--preset NAME] TASK...",
          "[-j N] [-v LEVEL] [--stats | --nostats] --batch FILE [--state DIR] [--resume] [--task I]",
          "--slurm [--slurm-args \"SBATCH OPTIONS\"] [-j N] [-v LEVEL] --batch FILE [--state DIR] [--resume]",
          "[-j N] [-v LEVEL] --batch-dir IN OUT [-I \"INPUT OPTIONS\"] [--preset NAME] [-O \"OUTPUT OPTIONS\"] "
          "[-e EXT] [--state DIR] [--resume]",
          "[-j N] [-v LEVEL] --watch IN OUT [-I \"INPUT OPTIONS\"] [--preset NAME] [-O \"OUTPUT OPTIONS\"] [-e EXT] "
          "[--settle SECONDS] [--state DIR]",
          "--list-presets [--preset-file FILE]",
          "--help | --version",
      },
      {
          "Runs conversion tasks through the encoder component. A TASK reads one or more inputs and writes one "
          "output: ([-I \"INPUT OPTIONS\"] -i INPUT)... [-O \"OUTPUT OPTIONS\"] [--preset NAME] -o OUTPUT. An -i "
          "after an -o starts the next task. The option texts are those of the encoder's text forms, in the words "
          "of the codec libraries.",
          "A preset names a whole conversion: container, codecs, quality, size limit, frame rate, sound and "
          "subtitles. --list-presets lists them: the built-in ones, for general use, devices and the web, sound "
          "alone, discs, and copying the streams into another container, and those saved in Quorvane (kept in "
          "$XDG_CONFIG_HOME/quorvane/presets, by default ~/.config/quorvane/presets). A preset never makes the "
          "picture larger than the source's (a disc's fits it into the disc's frame) and keeps its aspect ratio; "
          "the sound-only presets refuse a file without sound.",
          "Every output is written under a hidden temporary name beside it (.NAME.part-PID.EXT) and takes its "
          "name only when its task has finished; a failed task leaves nothing, and a stopped one keeps what it "
          "wrote as NAME.partial.EXT. Before anything runs each output is checked against its final name: -n and "
          "an existing file, an output that is an input of the run, two tasks with one output, a task reading "
          "what another writes.",
          "Each task ends with one line: \"task N: finished\", \"task N: stopped\" (with where its partial "
          "output is kept), or, on standard error, \"task N: error: MESSAGE\". While the tasks run, standard error shows their progress when it is a terminal: "
          "one line per running task (its name, the share of its duration converted, the speed, the size so far "
          "and the time left) and a last line for the run (the tasks done, done with errors and failed of all, "
          "the share of the whole run's duration and the time left), redrawn a few times a second, in colour "
          "unless NO_COLOR is set or the terminal has none; each task that ends leaves its line. Elsewhere, "
          "--stats prints a progress line (frame, size, time, bit rate) at each report, for a log. Ctrl-C stops "
          "every task; their outputs are still closed properly, and the last line says that the batch was "
          "stopped.",
          "A --preset before the first task (or the preset of the one --preset-file there, when no --preset is) "
          "is for every task that names none; a task's own --preset wins. --progress json writes what happens "
          "for programs to read, one JSON object a line (see \"Progress events\").",
          "With --batch the tasks come from a file, one task per line in the same words as on the command line; "
          "blank lines and lines starting with # are skipped, and relative paths are taken from the file's folder. "
          "A journal in the "
          "state folder records the ending of every task, so that --resume runs only what is not done. With "
          "--slurm the batch runs as a job array on a Slurm cluster.",
          "With --loudness every task's audio is normalised to EBU R128 with a linear gain: a measuring pass reads "
          "only the audio, after the task's own audio filters, and measures its loudness, true peak and loudness "
          "range; where the gain alone would raise the true peak past its limit, a limiter holds the peaks and "
          "further measuring passes (nothing encoded) settle the gain and the limit. Once written, each output is "
          "measured again and the log says how far it is from the target (-v info). A target that cannot be "
          "reached within the peak limit, an output more than 0.5 LU from it, and a source whose loudness range is "
          "wider than --loudness-range (a linear gain keeps it) are warnings. Audio shorter than 400 ms is measured "
          "over one 400 ms window. LOUDNESS is --loudness LUFS [--true-peak DBTP] [--loudness-range LU], and "
          "goes with tasks, --batch, --batch-dir and --watch alike, but not with --slurm.",
          "With --max-size every output stays at or under the size: the video's rate is worked out from what the "
          "sound and the container take, the output is checked once written and encoded again when it is over, "
          "and a limit that cannot be met fails the task before encoding, saying what limit would work. With "
          "--quality the video is encoded at the CRF whose pictures score the target, searched on samples across "
          "the file; --verify scores the finished output. --estimate converts nothing and tells each output's "
          "size and encoding time from sample encodes, and whether the outputs fit in their folders' free space; "
          "--check-space starts nothing that would not fit.",
          "With --batch-dir every file below IN that the codec libraries can read becomes a task with the one -O "
          "(the others are skipped and counted; a file or folder the system does not let it read is named with the "
          "reason and makes the exit status 1), and the outputs mirror IN's tree below OUT; an OUT of \"-\" puts "
          "each output next to its source as NAME_(new).EXT. With --watch the same happens to every file that "
          "arrives below IN once it has stopped changing, until Ctrl-C; the journal keeps a finished file from "
          "being converted again after a restart.",
      },
      UsageRows(ConvertOptions()),
      {
          {"Convert a video to H.264 in MP4 at 800 kbit/s:",
           "mevolt-convert -i holiday.avi -O \"-c:v libx264 -b:v 800k\" -o holiday.mp4"},
          {"Convert a recording for a phone; the output becomes talk.mp4:",
           "mevolt-convert -i talk.mov --preset phone -o talk"},
          {"Run a batch file four tasks at a time, going on where an earlier run stopped, printing only errors:",
           "mevolt-convert -j 4 -v error --batch videos.txt --resume"},
      },
      {
          {kExitFinished, "Every task finished."},
          {kExitFailed, "A task failed or was stopped, a folder mode could not read a file or folder, or the codec "
                        "libraries could not be loaded."},
          {kExitUsage,
           "A usage error: an argument or a line of the batch file cannot be understood; nothing was converted. "
           "One line on standard error names it."},
          {kExitFinishedWithErrors,
           "Every task finished, but at least one finished with errors: its input was damaged or cut short (parts "
           "could not be decoded, or the output is much shorter than the input declares), and its output lacks "
           "those parts. Its line says \"finished with errors\" and why."},
      },
      EventSections(),
  };
  // Every call returns the same object, so HelpText, ManPage and AnswerHelpOrVersion all read one
  // copy.
  return usage;
}

}  // namespace mevolt::tools
