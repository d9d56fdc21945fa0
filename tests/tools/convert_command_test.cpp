// mevolt-convert's parser on its own, for the refusals that no run of the
// program in the other tests reaches: which options go with which mode, the
// options that need or clash with another, the folder modes' -I and -O, and
// the batch-file line's own wording.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/convert_command.h"

namespace mevolt::test {
namespace {

std::vector<std::string> Words(const std::string& ALine) {
  std::vector<std::string> words;
  std::string message;
  EXPECT_TRUE(tools::SplitWords(ALine, words, message)) << message;
  return words;
}

struct TRefusalCase {
  const char* words;
  const char* message;
};

// The command line of ACase is refused with its message.
void ExpectCommandRefused(const TRefusalCase& ACase) {
  SCOPED_TRACE(ACase.words);
  tools::TConvertCommand command;
  std::string message;
  EXPECT_FALSE(tools::ParseConvertCommand(Words(ACase.words), command, message));
  EXPECT_EQ(message, ACase.message);
}

TEST(ConvertCommandTest, EachModeRefusesWhatDoesNotGoWithItAndSaysWhy) {
  const TRefusalCase cases[] = {
      // The batch modes' options among tasks.
      {"--resume -i a -o b", "--resume goes with --batch FILE, --batch-dir, --watch or --chunks"},
      {"--state s -i a -o b", "--state goes with --batch FILE, --batch-dir, --watch or --chunks"},
      {"--chunks 0.5 -i a -o b", "--chunks takes seconds from 1 to 86400, not '0.5'"},
      {"--chunks 86401 -i a -o b", "--chunks takes seconds from 1 to 86400, not '86401'"},
      {"-j 1000001 -i a -o b", "-j takes a number from 0 to 1000000, not '1000001'"},
      {"--chunks 10 --batch-dir in out -O -an", "--chunks goes with --batch FILE"},
      {"--chunks 10 --loudness -23 -i a -o b", "--chunks cannot go with --loudness: the loudness pass measures the whole file"},
      {"--slurm-args x -i a -o b", "--slurm-args goes with --batch FILE"},
      {"-e mp4 -i a -o b", "-e goes with --batch-dir or --watch"},
      // A batch file holds its tasks and their options.
      {"--batch f -i a", "'-i' is not an option of batch mode (the tasks go in the batch file)"},
      {"--batch f --preview", "'--preview' is not an option of batch mode (the tasks go in the batch file)"},
      {"--batch f -O x", "-I, -O, --preset and -e go with --batch-dir or --watch (a batch file's lines hold their own)"},
      {"--batch f --settle 3", "--settle goes with --watch"},
      {"--batch f --batch-dir in out -O x", "--batch FILE and a folder (--batch-dir, --watch) cannot go together"},
      // Clusters.
      {"--batch f --slurm --task 0", "--task is for the cluster's job elements; --slurm submits the whole batch"},
      {"--batch f --slurm-args x", "--slurm-args goes with --slurm"},
      {"--batch f --slurm --slurm-args \"--comment 'x\"", "--slurm-args: the quote ' is not closed"},
      {"--loudness -23 --slurm --batch f", "--loudness cannot go with --slurm"},
      // Folders.
      {"--batch-dir in out -O x --task 0", "--task goes with --batch FILE"},
      {"--batch-dir in out -O x --slurm-args y", "--slurm-args goes with --slurm"},
      {"--batch-dir in out -O x --settle 3", "--settle goes with --watch"},
      {"--watch in out", "--watch needs -O \"OUTPUT OPTIONS\" or --preset NAME for its files"},
      {"--batch-dir in out -O ''", "--batch-dir needs -O \"OUTPUT OPTIONS\" or --preset NAME for its files"},
      {"--watch in out -O x -O y", "a second -O for the folder's files"},
      {"--watch in out -I x -I y -O z", "a second -I for the folder's files"},
      {"--watch in out -O x --settle 86401", "--settle takes seconds from 0 to 86400, not '86401'"},
      {"--watch in", "--watch needs a value"},
  };
  for (const TRefusalCase& c : cases) ExpectCommandRefused(c);
}

// A task whose -O holds a graph of sources may have no input; the -O then
// begins the task, and the grammar holds around it.
TEST(ConvertCommandTest, ATaskFedByItsOwnGraphNeedsNoInput) {
  const TRefusalCase refused[] = {
      {"-O '-lavfi testsrc2=d=1'", "task 1 has no -o OUTPUT"},
      {"-O '-lavfi testsrc2=d=1' -i a.wav -o b.wav",
       "-O has no task to apply to: it goes after the inputs of a task, before its -o"},
      {"-O '-c copy' -o b.mkv", "-O has no task to apply to: it goes after the inputs of a task, before its -o"},
      {"-o b.mkv", "-o b.mkv has no input: a task's -i goes before its -o"},
  };
  for (const TRefusalCase& c : refused) ExpectCommandRefused(c);
  tools::TConvertCommand command;
  std::string message;
  ASSERT_TRUE(tools::ParseConvertCommand(
      Words("-i a.wav -o b.wav -O '-filter_complex \"sine=d=1\"' -o c.wav -O '-lavfi testsrc2' -o d.crc"), command,
      message))
      << message;
  ASSERT_EQ(command.tasks.size(), 3u);
  EXPECT_TRUE(command.tasks[1].inputs.empty());
  EXPECT_EQ(command.tasks[1].output, "c.wav");
  EXPECT_EQ(command.tasks[2].output_options, "-lavfi testsrc2");
  // A batch line too.
  tools::TTaskSpec task;
  ASSERT_TRUE(tools::ParseTaskWords(Words("-O '-lavfi testsrc2=d=1' -o d.crc"), task, message)) << message;
  EXPECT_TRUE(task.inputs.empty());
}

TEST(ConvertCommandTest, ABatchLineIsOneTaskFromItsStart) {
  const TRefusalCase refused[] = {
      {"-i a.wav -I -re", "-I without the input (-i) it is for"},
      {"-O -an", "no input (-i) and no output (-o)"},
      {"-i a.wav -o b.wav -j 2",
       "unknown option '-j' (a task is ([-I \"OPTIONS\"] -i INPUT)... [-O \"OPTIONS\"] [--preset NAME] -o OUTPUT)"},
  };
  for (const TRefusalCase& c : refused) {
    SCOPED_TRACE(c.words);
    tools::TTaskSpec task;
    std::string message;
    EXPECT_FALSE(tools::ParseTaskWords(Words(c.words), task, message));
    EXPECT_EQ(message, c.message);
  }
  // Its -O may come first: the line is the task it applies to.
  tools::TTaskSpec task;
  std::string message;
  ASSERT_TRUE(tools::ParseTaskWords(Words("-O '-c copy' -I -re -i a.mp4 -i b.mp4 -o c.mkv"), task, message)) << message;
  EXPECT_EQ(task.inputs, (std::vector<std::pair<std::string, std::string>>{{"-re", "a.mp4"}, {"", "b.mp4"}}));
  EXPECT_EQ(task.output_options, "-c copy");
  EXPECT_EQ(task.output, "c.mkv");
  EXPECT_EQ(task.chunks, 0);
  // A line's --chunks, anywhere on it, is its task's.
  ASSERT_TRUE(tools::ParseTaskWords(Words("-i a.mp4 -o c.mp4 --chunks 30"), task, message)) << message;
  EXPECT_EQ(task.chunks, 30);
}

TEST(ConvertCommandTest, TheRunsChunksHoldForEveryTaskOfTheCommandLine) {
  tools::TConvertCommand command;
  std::string message;
  ASSERT_TRUE(tools::ParseConvertCommand(Words("-i a.mp4 -o b.mp4 --chunks 12.5 -i c.mp4 -o d.mp4 --resume"), command,
                                         message))
      << message;
  ASSERT_EQ(command.tasks.size(), 2u);
  for (const tools::TTaskSpec& task : command.tasks) EXPECT_EQ(task.chunks, 12.5);
  EXPECT_TRUE(command.batch.resume);
}

// Standard input ("-", "pipe:0", "pipe:") is read once: by one input of the
// tasks on the command line, and by nothing that reads its inputs again.
TEST(ConvertCommandTest, StandardInputIsReadByOneInputOnce) {
  const TRefusalCase refused[] = {
      {"-i - -o a.wav -i pipe:0 -o b.wav", "-i pipe:0: standard input can be read by one input of the run only"},
      {"-i - -i - -O -join -o a.wav", "-i -: standard input can be read by one input of the run only"},
      {"--loudness -23 -i - -o a.wav",
       "--loudness reads each input more than once: it cannot take -i - (standard input)"},
      {"--chunks 10 -i pipe: -o a.mp4",
       "--chunks reads each input more than once: it cannot take -i pipe: (standard input)"},
  };
  for (const TRefusalCase& c : refused) ExpectCommandRefused(c);
  // A batch file's task may run again (--resume, a cluster): never from standard input.
  tools::TTaskSpec task;
  std::string message;
  EXPECT_FALSE(tools::ParseTaskWords(Words("-i - -o a.wav"), task, message));
  EXPECT_EQ(message, "-i - (standard input) is for a task on the command line");

  tools::TConvertCommand command;
  ASSERT_TRUE(tools::ParseConvertCommand(Words("-i - -o a.wav -i b.wav -o c.wav"), command, message)) << message;
  ASSERT_EQ(command.tasks.size(), 2u);
  EXPECT_EQ(command.tasks[0].inputs[0].second, "-");
}

}  // namespace
}  // namespace mevolt::test
