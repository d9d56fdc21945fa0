/*
 * Holds mevolt-convert's table of options and the lookups over it. ConvertOptions builds the rows
 * once, on its first call, as a function-local static, so the pointers and references that
 * FindConvertOption and ConvertOption hand out, and the strings the rows point to, stay valid for
 * the rest of the run. Both lookups scan the rows in table order and stop at the first match.
 * LevelNames and OptionWords serve the help text and the shells' completion, which read the same
 * rows' value, kind and complete fields.
 */
#include "usage/convert_options.h"

namespace mevolt::tools {

// Each row uses designated initialisers, so its fields must appear in the struct's declaration
// order (id, name, value, kind, min, max, modes, needs, clashes, clash_text, help, alias,
// complete), and any field left out keeps the struct's default. The rows' order is the help's
// order and the order the lookups scan. A row with no .modes, such as --help and --version, has
// none of the TConvertMode bits set.
const std::vector<TConvertOption>& ConvertOptions() {
  // Worked modes: -I takes cmTasks | cmBatchLine | kFolderModes, that is 1 + 16 + 4 + 8 = 29, so
  // it may go with command-line tasks, on a batch-file line and with --batch-dir or --watch, but
  // not with --batch; kEveryRun is 1 + 2 + 4 + 8 = 15 and leaves out batch-file lines and
  // --list-presets. A row holds one needs and one clashes, so a pair is written on one side only:
  // --chunks names its clash with --loudness, while --loudness names its clash with --slurm.
  static const std::vector<TConvertOption> options{
      // A task.
      {.id = coInput, .name = "-i", .value = "INPUT", .kind = vkText, .modes = cmTasks | cmBatchLine,
       .help = "An input of the task: a file or a URL; - (or pipe:0) reads standard input, for one input of the run. "
               "Several -i join or combine as the output options say.",
       .complete = ccFile},
      {.id = coInputOptions, .name = "-I", .value = "\"INPUT OPTIONS\"", .kind = vkText,
       .modes = cmTasks | cmBatchLine | kFolderModes,
       .help = "Options for the -i that follows, such as \"-ss 10 -re\"."},
      {.id = coOutputOptions, .name = "-O", .value = "\"OUTPUT OPTIONS\"", .kind = vkText,
       .modes = cmTasks | cmBatchLine | kFolderModes,
       .help = "Options for the task's output, such as \"-c:v libx264 -b:v 800k\"; \"-join\" joins the task's inputs "
               "one after another. A task whose output only the sources of its own -lavfi or -filter_complex graph "
               "feed has no -i: -O \"-lavfi testsrc2=d=1 -f framecrc\" -o out.crc."},
      {.id = coOutput, .name = "-o", .value = "OUTPUT", .kind = vkText, .modes = cmTasks | cmBatchLine,
       .help = "The task's output file; it ends the task. - (or pipe:1) writes to standard output, in the format of "
               "-f or else the one the first input's extension names; the program's own lines then go to standard "
               "error.",
       .complete = ccFile},
      // Conversion presets.
      {.id = coPreset, .name = "--preset", .value = "NAME", .kind = vkText,
       .modes = cmTasks | cmBatchLine | kFolderModes,
       .help = "Convert with a preset (see --list-presets), like -O: its options come first and the task's -O after "
               "them, so that -O overrides them. An output name without an extension gets the preset's. Before the "
               "first task, for every task that names none.",
       .complete = ccPreset},
      {.id = coPresetFile, .name = "--preset-file", .value = "FILE", .kind = vkText, .modes = kEveryRun | cmListPresets,
       .help = "Read one more preset from a preset file (JSON, as Quorvane exports them) for this run. Before the "
               "first task and without --preset there, its preset is for every task that names none.",
       .complete = ccFile},
      {.id = coListPresets, .name = "--list-presets", .modes = cmListPresets,
       .help = "List the presets, built-in and the user's, one a line: its name, then a short description."},
      // How the tasks run and what is printed.
      {.id = coJobs, .name = "-j", .value = "N", .kind = vkWhole, .min = 0, .max = 1000000, .modes = kEveryRun,
       .help = "How many tasks run at once (default 1; 0 runs them one after another on the calling thread; with "
               "--slurm, how many job elements run at once, no limit when not given)."},
      {.id = coLevel, .name = "-v", .value = "LEVEL", .kind = vkLevel, .modes = kEveryRun | cmListPresets,
       .help = "How much is logged: quiet, panic, fatal, error, warning, info, verbose, debug or trace, or a number "
               "of the codec libraries' scale (-8 quiet to 56 trace). The default prints warnings, errors and each "
               "task's ending; at \"error\" or below only errors are printed.",
       .complete = ccLevel},
      {.id = coStats, .name = "--stats", .modes = kEveryRun,
       .help = "Print the progress lines even when standard error is not a terminal. On a terminal they are one "
               "line per running task and one for the run, redrawn in place."},
      {.id = coNoStats, .name = "--nostats", .modes = kEveryRun,
       .help = "Never print the progress lines, nor redraw them on a terminal."},
      // The cluster's follower prints the elements' endings itself.
      {.id = coProgress, .name = "--progress", .value = "json", .kind = vkText, .modes = kEveryRun,
       .clashes = coSlurm, .clash_text = "--progress cannot go with --slurm",
       .help = "Write the run's events for programs, one JSON object a line, on standard output (the tool's own "
               "lines then go to standard error): each task's start, progress reports, warnings and end, and a "
               "last object for the run; see \"Progress events\" below.",
       .complete = ccWord},
      {.id = coProgressFile, .name = "--progress-file", .value = "FILE", .kind = vkText, .modes = kEveryRun,
       .needs = coProgress,
       .help = "Write the events of --progress into FILE (made anew, or emptied) in place of standard output; "
               "/dev/fd/N writes them to an open descriptor N.",
       .complete = ccFile},
      {.id = coPreview, .name = "--preview", .modes = cmTasks,
       .help = "Show a preview window for each running task (needs a display)."},
      // Scripts written for the libraries' own command line pass it; this
      // program reads no keys, so it already holds.
      {.id = coNoStdin, .name = "-nostdin", .modes = kEveryRun,
       .help = "Read nothing from standard input but an input named - or pipe:0 (mevolt-convert takes no keys "
               "there in any case; accepted for scripts that pass it)."},
      // Batch files.
      {.id = coBatch, .name = "--batch", .value = "FILE", .kind = vkText, .modes = cmBatch,
       .help = "Run the tasks of a batch file.",
       .complete = ccFile},
      {.id = coState, .name = "--state", .value = "DIR", .kind = vkText, .modes = kBatchModes | cmTasks,
       .help = "The folder of the batch's journal (default: the batch file's name followed by .state). With --chunks "
               "and tasks on the command line, the folder of their pieces and journal (default: a hidden folder "
               "beside each output, removed once the output is whole).",
       .complete = ccFolder},
      {.id = coResume, .name = "--resume", .modes = kBatchModes | cmTasks,
       .help = "Skip the tasks the journal records as finished whose outputs are still there; run every other "
               "task. With --chunks, also the pieces and the audio that finished."},
      {.id = coTask, .name = "--task", .value = "I", .kind = vkWhole, .min = 0, .max = 1000000, .modes = cmBatch,
       .clashes = coSlurm, .clash_text = "--task is for the cluster's job elements; --slurm submits the whole batch",
       .help = "Run only task I of the batch file, counted from 0, as a cluster's job element does."},
      {.id = coSlurm, .name = "--slurm", .modes = cmBatch,
       .help = "Submit the batch to a Slurm cluster as a job array and follow it to its end."},
      {.id = coSlurmArgs, .name = "--slurm-args", .value = "\"SBATCH OPTIONS\"", .kind = vkWords, .modes = cmBatch,
       .needs = coSlurm, .help = "Options for sbatch, such as \"--partition=video --cpus-per-task=4\"."},
      // One long task in pieces.
      {.id = coChunks, .name = "--chunks", .value = "SECONDS", .kind = vkSeconds, .min = 1, .max = 86400,
       .modes = cmTasks | cmBatch | cmBatchLine, .clashes = coLoudness,
       .clash_text = "--chunks cannot go with --loudness: the loudness pass measures the whole file",
       .help = "Cut each task's video at key frames into pieces of about SECONDS, encode the pieces as tasks of their "
               "own and the audio once, then join them into the output; a killed run goes on with --resume. On a "
               "batch-file line, for that task only."},
      {.id = coPart, .name = "--part", .value = "P", .kind = vkWhole, .min = 0, .max = 1000000, .modes = cmBatch,
       .needs = coTask,
       .help = "With --task, run only part P of a chunked task (its pieces counted from 0, then its audio), as a "
               "cluster's job element does."},
      // Loudness. The cluster's elements get only the batch file and their task.
      {.id = coLoudness, .name = "--loudness", .value = "LUFS", .kind = vkNumber, .modes = kEveryRun,
       .clashes = coSlurm, .clash_text = "--loudness cannot go with --slurm",
       .help = "Normalise every task's audio to this integrated loudness, such as -23."},
      {.id = coTruePeak, .name = "--true-peak", .value = "DBTP", .kind = vkNumber, .modes = kEveryRun,
       .needs = coLoudness, .help = "The highest true peak the normalised audio may reach (default -1)."},
      {.id = coLoudnessRange, .name = "--loudness-range", .value = "LU", .kind = vkNumber, .modes = kEveryRun,
       .needs = coLoudness, .help = "The widest loudness range expected (default 7): a wider one is kept and warned about."},
      // Outputs that fit. The cluster's elements get the goal in their task's words.
      {.id = coMaxSize, .name = "--max-size", .value = "SIZE", .kind = vkText,
       .modes = kEveryRun | cmBatchLine, .clashes = coChunks,
       .clash_text = "--max-size cannot go with --chunks: the pieces are encoded apart",
       .help = "Keep every output at or under SIZE, such as 25M, 8MiB or 4.7G (K, M, G: powers of 1000; KiB, MiB, "
               "GiB: of 1024). The video's rate is worked out from what the sound and the container leave it, two "
               "passes where the encoder has them; the output is checked once written and encoded again when it "
               "is over. A limit that cannot be met fails the task before encoding, saying what limit would work. "
               "On a batch-file line, for that task."},
      {.id = coQuality, .name = "--quality", .value = "TARGET", .kind = vkText,
       .modes = kEveryRun | cmBatchLine, .clashes = coChunks,
       .clash_text = "--quality cannot go with --chunks: the pieces are encoded apart",
       .help = "Encode the video at the quality that scores TARGET against the source: ssim:0.98, psnr:42, or good "
               "(SSIM 0.96), high (0.98) or visually-lossless (0.99). The encoder's CRF (x264, x265, VP9, "
               "SVT-AV1) is searched on samples taken across the file. With --max-size, the quality asked for "
               "unless the output would not fit. On a batch-file line, for that task."},
      {.id = coVerify, .name = "--verify", .modes = kEveryRun | cmBatchLine,
       .help = "Score every finished output's pictures against the source's (SSIM, or the metric of --quality) "
               "and say the score reached."},
      {.id = coEstimate, .name = "--estimate", .modes = cmTasks | cmBatch | cmBatchDir, .clashes = coSlurm,
       .clash_text = "--estimate cannot go with --slurm",
       .help = "Convert nothing: estimate each output's size and encoding time from sample encodes, and whether "
               "the outputs fit in the free space of their folders (exit status 1 when they do not)."},
      {.id = coCheckSpace, .name = "--check-space", .modes = cmTasks | cmBatch | cmBatchDir, .clashes = coSlurm,
       .clash_text = "--check-space cannot go with --slurm",
       .help = "Estimate first, and start nothing when the outputs would not fit in the free space of their "
               "folders (exit status 1); run again without it to convert anyway."},
      // Folders.
      {.id = coBatchDir, .name = "--batch-dir", .value = "IN OUT", .kind = vkFolders, .modes = cmBatchDir,
       .help = "Convert every media file below the folder IN into the same tree below OUT.",
       .complete = ccFolder},
      {.id = coWatch, .name = "--watch", .value = "IN OUT", .kind = vkFolders, .modes = cmWatch,
       .help = "Convert every media file that arrives below IN once it has settled, until Ctrl-C.",
       .complete = ccFolder},
      {.id = coExtension, .name = "-e", .value = "EXT", .kind = vkText, .modes = kFolderModes,
       .help = "The outputs' file-name extension for --batch-dir and --watch (default: that of -O's -f, else the "
               "source's)."},
      {.id = coSettle, .name = "--settle", .value = "SECONDS", .kind = vkSeconds, .min = 0, .max = 86400,
       .modes = cmWatch, .help = "How long a watched file must stay unchanged before it is converted (default 3)."},
      // About the program.
      {.id = coHelp, .name = "--help", .help = "Print the help and exit.", .alias = "-h"},
      {.id = coVersion, .name = "--version", .help = "Print the program's name and version and exit."},
  };
  // The shells' completion derives how many words follow an option from kind alone: none for
  // vkSwitch, two for vkFolders and one for every other kind, --slurm-args included, whose words
  // travel as one quoted word.
  return options;
}

// Quietest first, the order the -v help lists them in. -v also takes a number of the codec
// libraries' scale, which no entry here stands for, so completion offers only these names.
const std::vector<const char*>& LevelNames() {
  static const std::vector<const char*> names{"quiet", "panic", "fatal", "error", "warning",
                                              "info",  "verbose", "debug", "trace"};
  return names;
}

// Matches the word exactly against each row's name and, where the row has one, its alias, with no
// prefix matching or case folding: "-h" finds the --help row, while "--hel" and "-J" find nothing.
// The result points into the static table.
const TConvertOption* FindConvertOption(const std::string& AName) {
  // The alias is tested for null first, because comparing a std::string with a null const char*
  // reads through the null pointer; only the --help row has an alias.
  for (const TConvertOption& option : ConvertOptions())
    if (AName == option.name || (option.alias && AName == option.alias)) return &option;
  // Null for any word that is no option, such as a value or a file name, so a caller can tell
  // options from operands.
  return nullptr;
}

// Finds a row by id, the first in table order. An id without a row, coNone included since no row
// uses it, gets a default-constructed row: name and help empty, value, alias and clash_text null,
// kind vkSwitch, modes 0, needs and clashes coNone.
const TConvertOption& ConvertOption(TConvertOptionId AId) {
  for (const TConvertOption& option : ConvertOptions())
    if (option.id == AId) return option;
  // Function-local static, so the returned reference outlives the call, as it does for the table's
  // rows.
  static const TConvertOption none;
  return none;
}

// Formats a row as the help names it: the alias, a comma and a blank before the name when there is
// an alias, then a blank and the value text when there is one. Examples: -j gives "-j N", --help
// gives "-h, --help", --batch-dir gives "--batch-dir IN OUT", and the switch --stats gives just
// "--stats".
std::string OptionWords(const TConvertOption& AOption) {
  // std::string(AOption.alias) makes the + a string concatenation; two const char* cannot be
  // added.
  std::string words = AOption.alias ? std::string(AOption.alias) + ", " + AOption.name : AOption.name;
  // value is null for switches, so testing it keeps a null out of the concatenation; -I's value
  // keeps its quotes, giving -I "INPUT OPTIONS".
  return AOption.value ? words + " " + AOption.value : words;
}

}  // namespace mevolt::tools
