// mevolt-convert's usage. A new option gets its row in the options below,
// next to the options of the same mode.
#include "usage/usage.h"

namespace mevolt::tools {

const TUsage& ConvertUsage() {
  static const TUsage usage{
      "mevolt-convert",
      "convert video, audio and picture files with the Mevolt encoder",
      {
          "[-j N] [-v LEVEL] [--stats | --nostats] [--preview] [LOUDNESS] TASK...",
          "[-j N] [-v LEVEL] [--stats | --nostats] --batch FILE [--state DIR] [--resume] [--task I]",
          "--slurm [--slurm-args \"SBATCH OPTIONS\"] [-j N] [-v LEVEL] --batch FILE [--state DIR] [--resume]",
          "[-j N] [-v LEVEL] --batch-dir IN OUT [-I \"INPUT OPTIONS\"] -O \"OUTPUT OPTIONS\" [-e EXT] [--state DIR] "
          "[--resume]",
          "[-j N] [-v LEVEL] --watch IN OUT [-I \"INPUT OPTIONS\"] -O \"OUTPUT OPTIONS\" [-e EXT] [--settle SECONDS] "
          "[--state DIR]",
          "--help | --version",
      },
      {
          "Runs conversion tasks through the encoder component. A TASK reads one or more inputs and writes one "
          "output: ([-I \"INPUT OPTIONS\"] -i INPUT)... [-O \"OUTPUT OPTIONS\"] -o OUTPUT. An -i after an -o "
          "starts the next task. The option texts are those of the encoder's text forms, in the words of the "
          "codec libraries.",
          "Each task ends with one line: \"task N: finished\", \"task N: stopped\", or, on standard error, "
          "\"task N: error: MESSAGE\". While the tasks run, each prints a progress line (frame, size, time, bit rate) on "
          "standard error when standard error is a terminal. Ctrl-C stops every task; their outputs are still "
          "closed properly, and the last line says that the batch was stopped.",
          "With --batch the tasks come from a file, one task per line in the same words as on the command line; "
          "blank lines and lines starting with # are skipped, and relative paths are taken from the file's folder. "
          "Each output is written under a temporary name and renamed when its task has finished. A journal in the "
          "state folder records the ending of every task, so that --resume runs only what is not done. With "
          "--slurm the batch runs as a job array on a Slurm cluster.",
          "With --loudness every task's audio is normalised to EBU R128 in two passes: the first reads only the "
          "audio and measures its loudness, true peak and loudness range (logged with the gain, at -v info); the "
          "second converts with the gain that brings it to the target, after the task's own audio filters and at "
          "the rate the output asks for. LOUDNESS is --loudness LUFS [--true-peak DBTP] [--loudness-range LU], and "
          "goes with tasks, --batch, --batch-dir and --watch alike, but not with --slurm.",
          "With --batch-dir every file below IN that the codec libraries can read becomes a task with the one -O "
          "(the others are skipped and counted), and the outputs mirror IN's tree below OUT; an OUT of \"-\" puts "
          "each output next to its source as NAME_(new).EXT. With --watch the same happens to every file that "
          "arrives below IN once it has stopped changing, until Ctrl-C; the journal keeps a finished file from "
          "being converted again after a restart.",
      },
      {
          // A task.
          {"-i INPUT", "An input of the task: a file or a URL. Several -i join or combine as the output options say."},
          {"-I \"INPUT OPTIONS\"", "Options for the -i that follows, such as \"-ss 10 -re\"."},
          {"-O \"OUTPUT OPTIONS\"",
           "Options for the task's output, such as \"-c:v libx264 -b:v 800k\"; \"-join\" joins the task's inputs "
           "one after another."},
          {"-o OUTPUT", "The task's output file; it ends the task."},
          // How the tasks run and what is printed.
          {"-j N",
           "How many tasks run at once (default 1; 0 runs them one after another on the calling thread; with "
           "--slurm, how many job elements run at once, no limit when not given)."},
          {"-v LEVEL",
           "How much is logged: quiet, panic, fatal, error, warning, info, verbose, debug or trace, or a number of "
           "the codec libraries' scale (-8 quiet to 56 trace). The default prints warnings, errors and each "
           "task's ending; at \"error\" or below only errors are printed."},
          {"--stats", "Print the progress lines even when standard error is not a terminal."},
          {"--nostats", "Never print the progress lines."},
          {"--preview", "Show a preview window for each running task (needs a display)."},
          // Batch files.
          {"--batch FILE", "Run the tasks of a batch file."},
          {"--state DIR", "The folder of the batch's journal (default: the batch file's name followed by .state)."},
          {"--resume",
           "Skip the tasks the journal records as finished whose outputs are still there; run every other task."},
          {"--task I", "Run only task I of the batch file, counted from 0, as a cluster's job element does."},
          {"--slurm", "Submit the batch to a Slurm cluster as a job array and follow it to its end."},
          {"--slurm-args \"SBATCH OPTIONS\"", "Options for sbatch, such as \"--partition=video --cpus-per-task=4\"."},
          // Loudness.
          {"--loudness LUFS", "Normalise every task's audio to this integrated loudness, such as -23."},
          {"--true-peak DBTP", "The highest true peak the normalised audio may reach (default -1)."},
          {"--loudness-range LU", "The loudness range the normalised audio may keep (default 7)."},
          // Folders.
          {"--batch-dir IN OUT", "Convert every media file below the folder IN into the same tree below OUT."},
          {"--watch IN OUT", "Convert every media file that arrives below IN once it has settled, until Ctrl-C."},
          {"-e EXT",
           "The outputs' file-name extension for --batch-dir and --watch (default: that of -O's -f, else the "
           "source's)."},
          {"--settle SECONDS", "How long a watched file must stay unchanged before it is converted (default 3)."},
          // About the program.
          {"-h, --help", "Print the help and exit."},
          {"--version", "Print the program's name and version and exit."},
      },
      {
          {"Convert a video to H.264 in MP4 at 800 kbit/s:",
           "mevolt-convert -i holiday.avi -O \"-c:v libx264 -b:v 800k\" -o holiday.mp4"},
          {"Join two recordings into one file without re-encoding them:",
           "mevolt-convert -i part1.mp4 -i part2.mp4 -O \"-c copy -join\" -o whole.mp4"},
          {"Run a batch file four tasks at a time, going on where an earlier run stopped, printing only errors:",
           "mevolt-convert -j 4 -v error --batch videos.txt --resume"},
      },
      {
          {kExitFinished, "Every task finished."},
          {kExitFailed, "A task failed or was stopped, or the codec libraries could not be loaded."},
          {kExitUsage,
           "A usage error: an argument or a line of the batch file cannot be understood; nothing was converted. "
           "One line on standard error names it."},
      },
  };
  return usage;
}

}  // namespace mevolt::tools
