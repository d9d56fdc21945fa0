/*
 * Tests the program-wide logger TRERuvade. It covers conversion to and from the codec library's
 * numeric levels, the single-instance rule, threshold filtering and the level argument parser. It
 * covers the library callback, which joins partial lines per thread, prefixes context names and
 * folds repeats, and the optional log file. It also covers how OnLog calls from workers and
 * library threads are handed to the main thread. The LoggerTest fixture records each delivery with
 * the thread that ran the handler, under a mutex, because handlers may run on other threads.
 */
#include "mevolt/runtime/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/main_thread.h"
#include "support/test_env.h"

namespace mevolt {
namespace {

// What OnLog received.
struct TReceived {
  TObject* Sender;
  // The thread id OnLog was given, that of the thread that logged. HandlerThread is the thread the
  // handler actually ran on, and comparing the two shows whether a hand-off took place.
  uint32_t ThreadID;
  TLogLevel Level;
  std::string Msg;
  uint32_t HandlerThread;
};

// A fresh logger whose OnLog records every message.
class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() {
    // Setting OnLog in the constructor makes the fixture's logger a listener, so messages are
    // delivered from the start of each test.
    logger_.SetOnLog([this](TObject* Sender, int32_t AThreadID, TLogLevel ALevel, const std::string& AMsg) {
      std::lock_guard lock(mutex_);
      received_.push_back({Sender, static_cast<uint32_t>(AThreadID), ALevel, AMsg, CurrentThreadID()});
    });
  }

  std::vector<std::string> Messages() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const TReceived& r : received_) texts.push_back(r.Msg);
    return texts;
  }
  std::vector<TReceived> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  TRERuvade logger_;
  std::mutex mutex_;
  std::vector<TReceived> received_;
};

// Hands a message to the library callback as the codec libraries would.
void LibraryLog(void* AContext, int ALevel, const char* AFormat, ...) {
  // Packs the variadic arguments into a va_list, the form in which the library hands messages to
  // its log callback.
  va_list args;
  va_start(args, AFormat);
  LibraryLogCallback(AContext, ALevel, AFormat, args);
  va_end(args);
}

std::string ReadFile(const std::string& AName) {
  std::ifstream in(AName, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when this process has AName open.
bool FileIsOpen(const std::string& AName) {
  std::error_code ec;
  // A missing file cannot be open, so a failed canonical gives false. Otherwise each /proc/self/fd
  // link is compared with the resolved path.
  auto target = std::filesystem::canonical(AName, ec);
  if (ec) return false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    auto link = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && link == target) return true;
  }
  return false;
}

// File logging is program-wide: a test that turns it on turns it off again.
struct TFileLogging {
  TFileLogging(TRERuvade& ALogger, const std::string& AName) : Logger(ALogger) {
    Logger.SetLogFile(AName);
    Logger.SetLogToFile(true);
  }
  ~TFileLogging() {
    // File logging is turned off before the name is cleared, so the file is closed while its name
    // is still set.
    Logger.SetLogToFile(false);
    Logger.SetLogFile("");
  }
  TRERuvade& Logger;
};

// Library objects: a context whose class names it, optionally inside a parent.
const char* ItemName(void* AContext) { return (*static_cast<AVClass**>(AContext))->class_name; }

struct TFakeParent {
  const AVClass* Class;
};
struct TFakeChild {
  const AVClass* Class;
  TFakeParent* Parent;
};

AVClass MakeClass(const char* AName, int AParentOffset) {
  AVClass c{};
  c.class_name = AName;
  c.item_name = ItemName;
  // The byte offset inside a context where a pointer to its parent context sits. 0 means the class
  // has no parent.
  c.parent_log_context_offset = AParentOffset;
  return c;
}

TEST(LogLevelConversion, FollowsTheLibraryLevelsWithTruncationAndClamping) {
  struct Case {
    int av;
    TLogLevel level;
  };
  // The cases agree with av / 8 + 1, truncated toward zero and clamped to llQuiet..llTrace. So -7
  // gives 0 + 1 = llPanic, -8 gives llQuiet, 55 gives 7 = llDebug, and 56 gives llTrace.
  const Case cases[] = {{0, llPanic},   {7, llPanic},    {8, llFatal},  {16, llError}, {24, llWarning},
                        {32, llInfo},   {40, llVerbose}, {55, llDebug}, {56, llTrace}, {1000, llTrace},
                        {-1, llPanic},  {-7, llPanic},   {-8, llQuiet}, {-15, llQuiet}, {-16, llQuiet},
                        {-1000, llQuiet}};
  for (const Case& c : cases) EXPECT_EQ(LogLevelFromAV(c.av), c.level) << c.av;
  for (int l = llQuiet; l <= llTrace; ++l) {
    // The reverse direction is (level - 1) * 8, so llQuiet maps to -8 and llPanic to 0, and each
    // level survives a round trip.
    EXPECT_EQ(LogLevelToAV(static_cast<TLogLevel>(l)), (l - 1) * 8);
    EXPECT_EQ(LogLevelFromAV(LogLevelToAV(static_cast<TLogLevel>(l))), l);
  }
  EXPECT_STREQ(LogLevelName(llWarning), "Warning");
  EXPECT_STREQ(LogLevelName(llInfo), "Info");
  EXPECT_STREQ(LogLevelWord(llWarning), "warning");
  EXPECT_STREQ(LogLevelWord(llQuiet), "quiet");
}

TEST(LoggerInstance, OnlyOneLoggerMayExist) {
  TRERuvade first;
  try {
    // While first exists, a second construction throws EAssertionFailed, and GlobalLogger keeps
    // returning first.
    TRERuvade second;
    FAIL() << "a second logger was created";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Allow creating only one instance of TRERuvade."), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(&GlobalLogger(), &first);
}

TEST(LoggerInstance, AnApplicationLoggerReplacesTheAutoCreatedOne) {
  // Before any logger is constructed, GlobalLogger makes one with these defaults.
  TRERuvade& automatic = GlobalLogger();
  EXPECT_EQ(&GlobalLogger(), &automatic);
  EXPECT_TRUE(automatic.Active());
  EXPECT_TRUE(automatic.TriggerEventInMainThread());
  EXPECT_EQ(automatic.LogLevel(), llInfo);
  EXPECT_EQ(automatic.LogFlags(), 1);
  EXPECT_FALSE(automatic.LogToFile());
  {
    TRERuvade mine;
    EXPECT_EQ(&GlobalLogger(), &mine);
  }
  // Once the application's logger is gone, a new one is made on demand.
  TRERuvade& again = GlobalLogger();
  // The logger made on demand does not block an application logger: constructing one still
  // succeeds and takes over GlobalLogger.
  TRERuvade mine;
  EXPECT_EQ(&GlobalLogger(), &mine);
  (void)again;
}

TEST(LoggerSkip, NothingIsKeptWhileNobodyListens) {
  TRERuvade logger;
  // With no OnLog and no file logging, even llQuiet does not pass. A library text without a line
  // feed is dropped, not kept: the later "def\n" arrives alone.
  EXPECT_FALSE(logger.Passes(llQuiet));
  logger.Log(nullptr, llError, "lost");
  LibraryLog(nullptr, AV_LOG_ERROR, "abc");  // no line feed: would wait for the rest

  std::vector<std::string> got;
  logger.SetOnLog([&](TObject*, int32_t, TLogLevel, const std::string& AMsg) { got.push_back(AMsg); });
  EXPECT_TRUE(logger.Passes(llQuiet));
  LibraryLog(nullptr, AV_LOG_ERROR, "def\n");
  EXPECT_EQ(got, (std::vector<std::string>{"def"}));

  // An inactive logger delivers nothing, even to a set handler.
  logger.SetActive(false);
  logger.Log(nullptr, llError, "inactive");
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(LoggerTest, FiltersByLevelAndQuietAlwaysPasses) {
  struct Case {
    TLogLevel threshold;
    TLogLevel level;
    bool delivered;
  };
  // A message passes when its level is at or below the threshold, and llQuiet passes at any
  // threshold. llPanic under an llQuiet threshold is dropped.
  const Case cases[] = {{llInfo, llDebug, false},   {llInfo, llInfo, true},    {llInfo, llError, true},
                        {llQuiet, llQuiet, true},   {llQuiet, llPanic, false}, {llTrace, llQuiet, true},
                        {llTrace, llTrace, true},   {llWarning, llVerbose, false}};
  for (const Case& c : cases) {
    logger_.SetLogLevel(c.threshold);
    size_t before = Messages().size();
    logger_.Log(nullptr, c.level, "message %d", 1);
    EXPECT_EQ(Messages().size() - before, c.delivered ? 1u : 0u)
        << LogLevelName(c.threshold) << " / " << LogLevelName(c.level);
  }
  logger_.SetLogLevel(llInfo);
  std::vector<TReceived> got = Received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().Msg, "message 1");
  EXPECT_EQ(got.back().ThreadID, CurrentThreadID());
}

TEST_F(LoggerTest, LibraryMessagesAboveTheThresholdAreDropped) {
  LibraryLog(nullptr, AV_LOG_VERBOSE, "verbose\n");
  LibraryLog(nullptr, AV_LOG_DEBUG, "debug\n");
  LibraryLog(nullptr, AV_LOG_WARNING, "warning\n");
  std::vector<TReceived> got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Msg, "warning");
  EXPECT_EQ(got[0].Level, llWarning);
  // Library messages arrive with the logger itself as sender, the converted level, and the line
  // feed stripped.
  EXPECT_EQ(got[0].Sender, &logger_);
}

TEST_F(LoggerTest, PartialLinesOfTwoThreadsStayApart) {
  // Each thread keeps its own partial line: "abc" waits while the other thread's complete line
  // goes out. "def\nghi" finishes "abcdef" and starts "ghi", which the lone "\n" ends. The drain
  // delivers what the other thread queued for the main thread.
  LibraryLog(nullptr, AV_LOG_INFO, "abc");
  std::thread other([] { LibraryLog(nullptr, AV_LOG_INFO, "%s\n", "other line"); });
  other.join();
  LibraryLog(nullptr, AV_LOG_INFO, "def\nghi");
  LibraryLog(nullptr, AV_LOG_INFO, "\n");
  DrainMainThreadQueue();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"other line", "abcdef", "ghi"}));
}

TEST_F(LoggerTest, TheContextPrefixOnlyStartsALine) {
  AVClass parent_class = MakeClass("parent", 0);
  // The child's parent pointer sits at the offset of Parent, so the logger finds the parent
  // through the class.
  AVClass child_class = MakeClass("child", offsetof(TFakeChild, Parent));
  TFakeParent parent{&parent_class};
  TFakeChild child{&child_class, &parent};
  TFakeChild orphan{&child_class, nullptr};

  LibraryLog(&child, AV_LOG_INFO, "one ");
  LibraryLog(&child, AV_LOG_INFO, "two\n");
  LibraryLog(&orphan, AV_LOG_INFO, "three\n");
  LibraryLog(&parent, AV_LOG_INFO, "four\n");

  char p[64], c[64], o[64];
  snprintf(p, sizeof p, "%p", static_cast<void*>(&parent));
  snprintf(c, sizeof c, "%p", static_cast<void*>(&child));
  snprintf(o, sizeof o, "%p", static_cast<void*>(&orphan));
  // A context gives a "[class @ address] " prefix, preceded by the parent's when the parent
  // pointer is set. The prefix starts a line only, so "two" gets none. The addresses are printed
  // with %p, as the logger prints them.
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            std::string("[parent @ ") + p + "] [child @ " + c + "] one two",
                            std::string("[child @ ") + o + "] three",
                            std::string("[parent @ ") + p + "] four",
                        }));
}

TEST_F(LoggerTest, LongLibraryMessagesAreNeverCut) {
  AVClass cls = MakeClass("long", 0);
  TFakeParent ctx{&cls};
  std::string body(5000, 'x');
  LibraryLog(&ctx, AV_LOG_INFO, "%s|%d\n", body.c_str(), 42);
  std::vector<std::string> got = Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 8), "[long @ ");
  // The last 5003 characters must be the 5000 x's plus "|42", so nothing was cut after the prefix.
  EXPECT_EQ(got[0].substr(got[0].size() - 5003), body + "|42");
}

TEST_F(LoggerTest, RepeatedLibraryLinesAreFolded) {
  struct Case {
    int repeats;
    int32_t flags;
    std::vector<std::string> expected;
  };
  // With flags 1, the first line of a run goes out at once and the rest is reported when a
  // different line arrives. One extra copy is dropped, two extra show as the plain line, and three
  // or more show as "(repeated n times)". Flags 0 delivers every copy.
  const Case cases[] = {
      {1, 1, {"same", "different"}},
      {2, 1, {"same", "different"}},
      {3, 1, {"same", "same", "different"}},
      {4, 1, {"same", "same (repeated 3 times)", "different"}},
      {6, 1, {"same", "same (repeated 5 times)", "different"}},
      {3, 0, {"same", "same", "same", "different"}},
  };
  for (const Case& c : cases) {
    logger_.SetLogFlags(c.flags);
    received_.clear();
    for (int i = 0; i < c.repeats; ++i) LibraryLog(nullptr, AV_LOG_WARNING, "  same \n");
    LibraryLog(nullptr, AV_LOG_ERROR, "different\n");
    std::vector<TReceived> got = Received();
    std::vector<std::string> texts;
    for (const TReceived& r : got) texts.push_back(r.Msg);
    // Lines that come straight from the library keep their blanks.
    for (std::string& t : texts)
      if (t == "  same ") t = "same";
    EXPECT_EQ(texts, c.expected) << c.repeats << " repeats, flags " << c.flags;
    // A summary carries the level of the message that ended the run.
    if (c.repeats >= 3 && c.flags) {
      EXPECT_EQ(got[1].Level, llError);
    }
  }
}

// Level words match in any case. Numbers are library levels, converted like LogLevelFromAV and
// clamped even past the int range: "33" gives 33 / 8 + 1 = 5 = llInfo, and "+40" gives llVerbose.
// Invalid text throws EMevoltError and leaves the level unchanged, and a leading blank counts as
// invalid.
TEST(LoggerOptLogLevel, AcceptsLevelWordsInAnyCaseAndNumbers) {
  TRERuvade logger;
  struct Case {
    const char* arg;
    TLogLevel level;
  };
  const Case cases[] = {{"debug", llDebug},  {"DEBUG", llDebug},  {"Warning", llWarning}, {"quiet", llQuiet},
                        {"TRACE", llTrace},  {"33", llInfo},      {"-100", llQuiet},      {"1000", llTrace},
                        {"-8", llQuiet},     {"0", llPanic},      {"panic", llPanic},     {"99999999999", llTrace},
                        {"+40", llVerbose},  {"-99999999999", llQuiet}};
  for (const Case& c : cases) {
    logger.SetLogLevel(llError);
    logger.OptLogLevel(c.arg);
    EXPECT_EQ(logger.LogLevel(), c.level) << c.arg;
  }
  for (const char* bad : {"abc", "", "12abc", "info2", "+", "-", "+-5", " info"}) {
    logger.SetLogLevel(llWarning);
    EXPECT_THROW(logger.OptLogLevel(bad), EMevoltError) << bad;
    EXPECT_EQ(logger.LogLevel(), llWarning) << bad;
  }
}

TEST(LoggerFile, LinesCarryTimeThreadLevelAndMessage) {
  test::TempDir dir;
  TRERuvade logger;
  TFileLogging file(logger, dir.file("log.txt"));  // file logging alone makes the logger listen
  logger.Log(nullptr, llInfo, "text");
  logger.Log(nullptr, llDebug, "filtered");
  std::thread([&] { logger.Log(nullptr, llError, "from %s", "worker"); }).join();

  std::string content = ReadFile(dir.file("log.txt"));
  std::string first = content.substr(0, content.find('\n') + 1);
  // A file line holds the time, milliseconds, the logging thread's id as eight hex digits, the
  // level name and the message, ended by CR LF. The level filter applies to the file too.
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(^\d\d:\d\d:\d\d \d\d\d \[[0-9A-F]{8}\] Info: text\r\n$)")))
      << first;
  char tid[16];
  snprintf(tid, sizeof tid, "[%08X]", CurrentThreadID());
  EXPECT_NE(first.find(tid), std::string::npos);
  EXPECT_EQ(content.find("filtered"), std::string::npos);
  EXPECT_NE(content.find("] Error: from worker\r\n"), std::string::npos);
}

TEST(LoggerFile, ClearEmptiesAnOpenFileAndDeletesAClosedOne) {
  test::TempDir dir;
  const std::string name = dir.file("log.txt");
  TRERuvade logger;
  TFileLogging file(logger, name);
  logger.Log(nullptr, llInfo, "first");
  ASSERT_TRUE(FileIsOpen(name));

  // Clearing an open file truncates it and keeps it open, so the next line starts the file. With
  // file logging off, clearing deletes the file instead.
  logger.ClearLogFile();
  EXPECT_EQ(std::filesystem::file_size(name), 0u);
  EXPECT_TRUE(FileIsOpen(name));
  logger.Log(nullptr, llInfo, "second");
  std::string content = ReadFile(name);
  EXPECT_EQ(content.find("first"), std::string::npos);
  EXPECT_NE(content.find("Info: second\r\n"), std::string::npos);
  // The only CR is the one before the final LF, so the file holds a single line.
  EXPECT_EQ(content.find('\r'), content.size() - 2) << "only one line";

  logger.SetLogToFile(false);
  EXPECT_FALSE(FileIsOpen(name));
  logger.ClearLogFile();
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(LoggerFile, ChangingTheFileNameClosesTheOldFileAndAppendsToTheNew) {
  test::TempDir dir;
  const std::string a = dir.file("a.log");
  const std::string b = dir.file("b.log");
  std::ofstream(b, std::ios::binary) << "old line\r\n";
  TRERuvade logger;
  TFileLogging file(logger, a);
  logger.Log(nullptr, llWarning, "to a");
  ASSERT_TRUE(FileIsOpen(a));

  // Changing the name closes the old file. The new one is appended to, so its earlier content
  // stays at the start.
  logger.SetLogFile(b);
  EXPECT_FALSE(FileIsOpen(a));
  logger.Log(nullptr, llWarning, "to b");
  EXPECT_NE(ReadFile(a).find("Warning: to a\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(a).find("to b"), std::string::npos);
  std::string content_b = ReadFile(b);
  EXPECT_EQ(content_b.rfind("old line\r\n", 0), 0u);
  EXPECT_NE(content_b.find("Warning: to b\r\n"), std::string::npos);
}

TEST(LoggerFile, AFileThatCannotBeOpenedIsReportedToTheCaller) {
  test::TempDir dir;
  TRERuvade logger;
  TFileLogging file(logger, dir.file("missing-folder/log.txt"));
  // The failure to open the file surfaces as EMevoltError from the Log call that writes.
  EXPECT_THROW(logger.Log(nullptr, llInfo, "text"), EMevoltError);
}

TEST_F(LoggerTest, AWorkersMessageIsDeliveredOnTheMainThread) {
  uint32_t worker_id = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    worker_id = CurrentThreadID();
    // With the default hand-off, Log blocks until the handler has run on the main thread.
    // WaitInMainThread runs the queued deliveries while polling done.
    logger_.Log(nullptr, llInfo, "from worker");
    // The worker waited for the delivery.
    EXPECT_EQ(Messages().size(), 1u);
    done = true;
  });
  ASSERT_TRUE(WaitInMainThread([&] { return done.load(); }, std::chrono::seconds(10)));
  worker.join();
  std::vector<TReceived> got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ThreadID, worker_id);
  EXPECT_EQ(got[0].HandlerThread, CurrentThreadID());
}

TEST_F(LoggerTest, TheMainThreadMayLogWhileAWorkerWaitsForIt) {
  std::atomic<bool> queued{false};
  // The wakeup hook fires once the worker's message is queued for the main thread.
  SetMainThreadWakeup([&] { queued = true; });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    logger_.Log(nullptr, llInfo, "worker");
    done = true;
  });
  // The worker's message is accepted and its delivery waits for this thread.
  while (!queued) std::this_thread::yield();
  logger_.Log(nullptr, llInfo, "main");
  // The main thread's own Log delivers the queued worker message before its own, which keeps the
  // order.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"worker", "main"}));
  ASSERT_TRUE(WaitInMainThread([&] { return done.load(); }, std::chrono::seconds(10)));
  worker.join();
  // The hook captures locals of this test, so it is removed before they go away.
  SetMainThreadWakeup(nullptr);
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(LoggerTest, WithoutTheHandOffTheHandlerRunsOnTheLoggingThread) {
  logger_.SetTriggerEventInMainThread(false);
  uint32_t worker_id = 0;
  std::thread([&] {
    worker_id = CurrentThreadID();
    logger_.Log(nullptr, llInfo, "from worker");
  }).join();
  std::vector<TReceived> got = Received();
  ASSERT_EQ(got.size(), 1u);
  // With the hand-off off, the handler runs on the thread that logged.
  EXPECT_EQ(got[0].HandlerThread, worker_id);
}

TEST_F(LoggerTest, ALibraryThreadDoesNotWaitForTheMainThread) {
  // The main thread may be inside the library waiting for that very thread.
  auto finished = std::async(std::launch::async, [] { LibraryLog(nullptr, AV_LOG_ERROR, "decoder thread\n"); });
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(Messages().empty());
  // DrainMainThreadQueue delivers the queued messages and returns how many it ran.
  EXPECT_GE(DrainMainThreadQueue(), 1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"decoder thread"}));
}

TEST(LoggerDelivery, AHandlerThatLogsKeepsTheOrder) {
  for (bool main_thread : {true, false}) {
    TRERuvade logger;
    logger.SetTriggerEventInMainThread(main_thread);
    std::vector<std::string> got;
    int depth = 0;
    bool reentered = false;
    // depth counts nested handler calls. A message logged inside the handler must wait until the
    // handler returns and still come before "second", in both delivery modes.
    logger.SetOnLog([&](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
      if (++depth > 1) reentered = true;
      got.push_back(AMsg);
      if (AMsg == "first") logger.Log(nullptr, llInfo, "nested");
      --depth;
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
      logger.Log(nullptr, llInfo, "first");
      logger.Log(nullptr, llInfo, "second");
      done = true;
    });
    ASSERT_TRUE(WaitInMainThread([&] { return done.load(); }, std::chrono::seconds(10)));
    worker.join();
    EXPECT_EQ(got, (std::vector<std::string>{"first", "nested", "second"})) << main_thread;
    EXPECT_FALSE(reentered) << "a message was delivered inside the handler of another";
  }
}

TEST(LoggerDelivery, AnExceptionOfTheHandlerReachesTheLoggingThread) {
  TRERuvade logger;
  logger.SetOnLog([](TObject*, int32_t, TLogLevel, const std::string& AMsg) {
    if (AMsg == "bad") throw std::runtime_error("handler failed");
  });
  std::atomic<bool> done{false};
  std::string error;
  std::thread worker([&] {
    try {
      logger.Log(nullptr, llInfo, "bad");
    } catch (const std::exception& e) {
      error = e.what();
    }
    // The logger must keep working after the throw, or done would never be set and the wait would
    // time out.
    logger.Log(nullptr, llInfo, "good");
    done = true;
  });
  ASSERT_TRUE(WaitInMainThread([&] { return done.load(); }, std::chrono::seconds(10)));
  worker.join();
  EXPECT_EQ(error, "handler failed");
}

TEST(LoggerLibrary, TheInstalledCallbackReceivesTheLibrariesMessages) {
  test::RequireLibraries();
  TRERuvade logger;
  std::vector<std::string> got;
  logger.SetOnLog([&](TObject*, int32_t, TLogLevel, const std::string& AMsg) { got.push_back(AMsg); });
  logger.InstallAVLogCallback();
  // Setting the level also sets the library's own level, since llVerbose must read back as
  // AV_LOG_VERBOSE. The level is set back to llInfo at the end because the library's level is
  // process-wide.
  logger.SetLogLevel(llVerbose);
  EXPECT_EQ(lav::av_log_get_level(), AV_LOG_VERBOSE);
  lav::av_log(nullptr, AV_LOG_VERBOSE, "through the library %d\n", 7);
  lav::av_log(nullptr, AV_LOG_DEBUG, "too detailed\n");
  EXPECT_EQ(got, (std::vector<std::string>{"through the library 7"}));
  logger.SetLogLevel(llInfo);
}

TEST(LoggerLibrary, InstallingBeforeTheLibraryIsBoundIsAnAssertionFailure) {
  auto saved = lav::av_log_set_callback;
  // Unbinding av_log_set_callback makes the install fail with EAssertionFailed. The saved pointer
  // is restored afterwards, so later tests see the library bound as before.
  lav::av_log_set_callback = nullptr;
  TRERuvade logger;
  EXPECT_THROW(logger.InstallAVLogCallback(), EAssertionFailed);
  lav::av_log_set_callback = saved;
}

}  // namespace
}  // namespace mevolt
