#include "mevolt/runtime/logger.h"

#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mevolt/runtime/errors.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/main_thread.h"
#include "mevolt/runtime/trim.h"

namespace mevolt {

namespace {

// The levels' names, in the order of TLogLevel: as log-file lines show them,
// and as the libraries' -loglevel takes them.
struct TLevelNames {
  const char* Shown;
  const char* Word;
};
constexpr TLevelNames kLevelNames[] = {{"Quiet", "quiet"}, {"Panic", "panic"},     {"Fatal", "fatal"},
                                       {"Error", "error"}, {"Warning", "warning"}, {"Info", "info"},
                                       {"Verbose", "verbose"}, {"Debug", "debug"}, {"Trace", "trace"}};

// The innermost library log scope of this thread.
thread_local TLibraryLogScope* t_library_scope = nullptr;

// The library's flag that asks to fold repeated lines.
constexpr int32_t kSkipRepeated = 1;
// Room for the common library message; longer ones go to the heap.
constexpr size_t kLineBufferSize = 2048;

// The message being handed to OnLog.
struct TLogInfo {
  TObject* Sender = nullptr;
  uint32_t ThreadID = 0;
  TLogLevel LogLevel = llInfo;
  std::string LogMsg;
};

// The unfinished library text of one thread: what came after its last line feed.
struct TLogItem {
  uint32_t ThreadID = 0;
  std::string LogMsg;
};

// One item per thread whose library text ends in an unfinished line; a
// thread's item goes once its lines are out, so that a program that runs
// many short-lived threads (a batch of thousands of tasks) finds each thread's
// item at once. Guarded by the callback mutex.
class TLogList {
 public:
  TLogItem& ItemForThread(uint32_t AThreadID) {
    TLogItem& item = FItems[AThreadID];
    item.ThreadID = AThreadID;
    return item;
  }
  // Forgets the item of a thread with nothing left unfinished.
  void Settle(const TLogItem& AItem) {
    if (AItem.LogMsg.empty()) FItems.erase(AItem.ThreadID);
  }
  void Clear() { FItems.clear(); }

 private:
  std::unordered_map<uint32_t, TLogItem> FItems;
};

// Program-wide state: one copy, never destroyed, because library threads may
// still log while the program ends.
struct TGlobals {
  // Guards Logger changes (construction and destruction of loggers).
  std::mutex InstanceLock;
  std::atomic<TRERuvade*> Logger{nullptr};
  // Lets one thread at a time create the logger on demand.
  std::mutex AutoCreateLock;

  // Serialises the library callback; always taken before LoggerLock.
  std::mutex CallbackLock;
  // Guarded by CallbackLock: repeat suppression and the unfinished lines.
  std::string PrevText;
  int RepeatCount = 0;
  TLogList List;

  // Guards the log file, the pending deliveries and the properties below.
  std::mutex LoggerLock;
  std::string LogFileName;
  bool LogToFile = false;
  FILE* LogFileHandle = nullptr;

  // The level and flags pushed to the library; read by the callback without a lock.
  std::atomic<int> LibraryThreshold{32};
  std::atomic<int32_t> LibraryFlags{kSkipRepeated};
};

TGlobals& G() {
  static TGlobals* globals = new TGlobals;
  return *globals;
}

// Destroys an auto-created logger at program end (closing its log file).
struct TLoggerFinalizer {
  ~TLoggerFinalizer();
} g_finalizer;

// A repeated library line is summed up without its line end or any other
// blank or control character around it.
std::string TrimText(const std::string& AText) {
  static const std::string blanks_and_controls = [] {
    std::string set;
    for (int c = 0; c <= ' '; ++c) set += static_cast<char>(c);
    return set;
  }();
  return Trim(AText, blanks_and_controls);
}

std::string LocalTimeText() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return Format("%.2d:%.2d:%.2d %.3d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000));
}

void CloseLogFile() {
  TGlobals& g = G();
  if (g.LogFileHandle) fclose(g.LogFileHandle);
  g.LogFileHandle = nullptr;
}

// Appends one line to the log file; caller holds LoggerLock.
void WriteLogFileLine(const TLogInfo& AInfo) {
  TGlobals& g = G();
  if (!g.LogToFile || g.LogFileName.empty()) return;
  if (!g.LogFileHandle) {
    // Appending mode: an existing file grows, a missing one is created.
    g.LogFileHandle = fopen(g.LogFileName.c_str(), "ab");
    if (!g.LogFileHandle)
      throw EMevoltError(Format("Cannot open log file %s: %s", g.LogFileName, strerror(errno)));
  }
  std::string line = Format("%s [%.8X] %s: %s\r\n", LocalTimeText(), AInfo.ThreadID,
                            LogLevelName(AInfo.LogLevel), AInfo.LogMsg);
  if (fwrite(line.data(), 1, line.size(), g.LogFileHandle) != line.size() || fflush(g.LogFileHandle) != 0)
    throw EMevoltError(Format("Cannot write log file %s: %s", g.LogFileName, strerror(errno)));
}

// Takes a lock that a worker's log handler may hold while it hands a call to
// the main thread: the main thread keeps serving its queue while it waits.
void LockServingMainThread(std::recursive_mutex& ALock) {
  if (!IsMainThread()) {
    ALock.lock();
    return;
  }
  if (ALock.try_lock()) return;
  WaitInMainThread([&] { return ALock.try_lock(); });
}

// "[name @ 0x...] " of a library context, followed by its parent's when the
// context lives inside another one. Returns the length written.
size_t WriteContextPrefix(char* ABuffer, size_t ASize, void* AContext) {
  if (!AContext) return 0;
  const AVClass* avc = *static_cast<AVClass**>(AContext);
  if (!avc) return 0;
  auto name_of = [](const AVClass* c, void* obj) {
    return c->item_name ? c->item_name(obj) : c->class_name;
  };
  size_t len = 0;
  if (avc->parent_log_context_offset) {
    AVClass** parent = *reinterpret_cast<AVClass***>(static_cast<uint8_t*>(AContext) +
                                                     avc->parent_log_context_offset);
    if (parent && *parent) {
      int n = snprintf(ABuffer, ASize, "[%s @ %p] ", name_of(*parent, parent), static_cast<void*>(parent));
      if (n > 0) len = std::min(static_cast<size_t>(n), ASize - 1);
    }
  }
  int n = snprintf(ABuffer + len, ASize - len, "[%s @ %p] ", name_of(avc, AContext), AContext);
  if (n > 0) len += std::min(static_cast<size_t>(n), ASize - len - 1);
  return len;
}

// The prefix (when the text starts a line) and the formatted message, never cut.
std::string BuildLibraryText(void* AContext, bool AStartsLine, const char* AFormat, va_list AArgs) {
  char buffer[kLineBufferSize] = {};
  size_t prefix = AStartsLine ? WriteContextPrefix(buffer, sizeof buffer, AContext) : 0;
  va_list args;
  va_copy(args, AArgs);
  int n = vsnprintf(buffer + prefix, sizeof buffer - prefix, AFormat, args);
  va_end(args);
  if (n < 0) return std::string(buffer, prefix);
  if (static_cast<size_t>(n) < sizeof buffer - prefix) return std::string(buffer, prefix + n);
  // Too long for the line buffer: format again into a string of the exact size.
  std::string text(prefix + n + 1, '\0');
  memcpy(text.data(), buffer, prefix);
  va_copy(args, AArgs);
  vsnprintf(text.data() + prefix, n + 1, AFormat, args);
  va_end(args);
  text.resize(prefix + n);
  return text;
}

}  // namespace

// The logger's own state. Thread ownership is written above each field.
struct TRERuvade::TState {
  // Set once at construction.
  bool AutoCreated = false;

  // Read by every logging thread without a lock, written under LoggerLock.
  std::atomic<bool> Skip{true};
  std::atomic<TLogLevel> LogLevel{llInfo};
  std::atomic<int32_t> LogFlags{kSkipRepeated};
  std::atomic<bool> TriggerEventInMainThread{true};

  // Guarded by LoggerLock.
  bool Active = true;
  std::shared_ptr<const TLogEvent> OnLog;
  // Messages accepted but not yet handed to OnLog, oldest first.
  std::deque<TLogInfo> Pending;
  // A thread is in DeliverPending's loop; a nested call leaves the rest to it.
  bool Delivering = false;
  // A delivery was posted to the main thread and has not started yet.
  bool DeliveryPosted = false;

  // Without the main-thread hand-off, a logging thread holds this from
  // accepting its message until it has been handed to OnLog, so the handler
  // runs on the logging thread, one message at a time. Recursive: a handler may log.
  std::recursive_mutex DeliveryLock;

  // Accepts one message: writes its log-file line and queues it for OnLog.
  // Caller holds LoggerLock. True when something waits for delivery.
  bool Accept(TLogInfo AInfo) {
    if (Skip) return false;
    WriteLogFileLine(AInfo);
    if (!OnLog) return false;
    Pending.push_back(std::move(AInfo));
    return true;
  }

  // Hands the pending messages to OnLog in order, one at a time, without
  // holding LoggerLock during the handler.
  void DeliverPending() {
    std::unique_lock lock(G().LoggerLock);
    DeliveryPosted = false;
    if (Delivering) return;
    Delivering = true;
    // Also when a handler throws: the next delivery must not think one is running.
    struct TDone {
      TState* State;
      std::unique_lock<std::mutex>& Lock;
      ~TDone() {
        if (!Lock.owns_lock()) Lock.lock();
        State->Delivering = false;
      }
    } done{this, lock};
    while (!Pending.empty()) {
      TLogInfo info = std::move(Pending.front());
      Pending.pop_front();
      std::shared_ptr<const TLogEvent> handler = OnLog;
      lock.unlock();
      if (handler)
        (*handler)(info.Sender, static_cast<int32_t>(info.ThreadID), info.LogLevel, info.LogMsg);
      lock.lock();
    }
  }

  // Runs AAccept (which takes LoggerLock itself) and delivers what it accepted.
  // AWait: a worker waits until the main thread has delivered; otherwise the
  // delivery is posted and the worker goes on.
  template <typename Fn>
  void Submit(Fn&& AAccept, bool AWait, const std::shared_ptr<TState>& ASelf) {
    if (!TriggerEventInMainThread) {
      LockServingMainThread(DeliveryLock);
      std::lock_guard hold(DeliveryLock, std::adopt_lock);
      if (AAccept()) DeliverPending();
      return;
    }
    if (!AAccept()) return;
    if (IsMainThread()) {
      DeliverPending();
    } else if (AWait) {
      CallInMainThread([ASelf] { ASelf->DeliverPending(); });
    } else {
      PostDelivery(ASelf);
    }
  }

  void PostDelivery(const std::shared_ptr<TState>& ASelf) {
    {
      std::lock_guard lock(G().LoggerLock);
      if (DeliveryPosted) return;
      DeliveryPosted = true;
    }
    PostToMainThread([ASelf] { ASelf->DeliverPending(); });
  }

  void UpdateSkip() {
    TGlobals& g = G();
    bool to_file = g.LogToFile && !g.LogFileName.empty();
    Skip = !(Active && (OnLog || to_file));
  }
};

// Reaches the logger's private parts for the free functions of this file.
struct TLoggerAccess {
  static bool Skipped(TRERuvade& ALogger) { return ALogger.FState->Skip; }
  static void LibraryMessage(TRERuvade& ALogger, void* AContext, int ALevel, const char* AFormat,
                             va_list AArgs);
  static bool AcceptLibraryLine(TRERuvade& ALogger, const std::string& ALine, uint32_t AThreadID,
                                int AAVLevel, TObject* ASender);
  static TRERuvade* CreateAuto() { return new TRERuvade(nullptr, true); }
  static bool AutoCreated(TRERuvade* ALogger) { return ALogger->FState->AutoCreated; }
};

int LogLevelToAV(TLogLevel ALevel) { return (static_cast<int>(ALevel) - 1) * 8; }

TLogLevel LogLevelFromAV(int AValue) {
  int level = AValue / 8 + 1;  // the quotient is truncated toward zero
  if (level < llQuiet) level = llQuiet;
  if (level > llTrace) level = llTrace;
  return static_cast<TLogLevel>(level);
}

const char* LogLevelName(TLogLevel ALevel) {
  if (ALevel < llQuiet || ALevel > llTrace) return "";
  return kLevelNames[ALevel].Shown;
}

const char* LogLevelWord(TLogLevel ALevel) {
  if (ALevel < llQuiet || ALevel > llTrace) return "";
  return kLevelNames[ALevel].Word;
}

bool ParseLogLevel(std::string_view AText, TLogLevel& ALevel) {
  for (int i = llQuiet; i <= llTrace; ++i) {
    const std::string_view word = kLevelNames[i].Word;
    if (AText.size() == word.size() && strncasecmp(AText.data(), word.data(), word.size()) == 0) {
      ALevel = static_cast<TLogLevel>(i);
      return true;
    }
  }
  const char* first = AText.data();
  const char* last = first + AText.size();
  if (last - first > 1 && *first == '+' && first[1] >= '0' && first[1] <= '9') ++first;
  int value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  if (first == last || error == std::errc::invalid_argument || end != last) return false;
  // A number beyond any level is the quietest or the most verbose.
  if (error == std::errc::result_out_of_range) value = *first == '-' ? INT32_MIN : INT32_MAX;
  ALevel = LogLevelFromAV(value);
  return true;
}

TRERuvade& GlobalLogger() {
  TGlobals& g = G();
  if (TRERuvade* logger = g.Logger.load(std::memory_order_acquire)) return *logger;
  // The constructor registers the new logger.
  std::lock_guard lock(g.AutoCreateLock);
  if (TRERuvade* logger = g.Logger.load(std::memory_order_acquire)) return *logger;
  return *TLoggerAccess::CreateAuto();
}

TRERuvade::TRERuvade(TObject* AOwner) : TRERuvade(AOwner, false) {}

TRERuvade::TRERuvade(TObject* AOwner, bool AAutoCreated) {
  TGlobals& g = G();
  TRERuvade* replaced = nullptr;
  {
    std::lock_guard lock(g.InstanceLock);
    TRERuvade* existing = g.Logger.load();
    if (existing && TLoggerAccess::AutoCreated(existing)) {
      replaced = existing;
      g.Logger = nullptr;
    } else {
      MEVOLT_ASSERT_MSG(!existing, "Allow creating only one instance of TRERuvade.");
    }
  }
  delete replaced;

  FState = std::make_shared<TState>();
  FState->AutoCreated = AAutoCreated;
  FState->LogFlags = g.LibraryFlags.load();
  FState->LogLevel = LogLevelFromAV(g.LibraryThreshold.load());

  std::lock_guard lock(g.InstanceLock);
  MEVOLT_ASSERT_MSG(!g.Logger.load(), "Allow creating only one instance of TRERuvade.");
  g.Logger.store(this, std::memory_order_release);
}

TRERuvade::~TRERuvade() {
  TGlobals& g = G();
  {
    std::lock_guard lock(g.LoggerLock);
    FState->OnLog = nullptr;
    FState->Pending.clear();
    FState->UpdateSkip();
    CloseLogFile();
  }
  std::lock_guard lock(g.InstanceLock);
  if (g.Logger.load() == this) g.Logger = nullptr;
}

TLoggerFinalizer::~TLoggerFinalizer() {
  TGlobals& g = G();
  TRERuvade* logger = g.Logger.load();
  if (logger && TLoggerAccess::AutoCreated(logger)) delete logger;
  std::lock_guard lock(g.CallbackLock);
  g.List.Clear();
}

bool TRERuvade::Passes(TLogLevel ALogLevel) const {
  return !FState->Skip.load(std::memory_order_relaxed) && ALogLevel <= FState->LogLevel.load(std::memory_order_relaxed);
}

void TRERuvade::Log(TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg) {
  if (!Passes(ALogLevel)) return;
  TState& state = *FState;
  auto accept = [&] {
    std::lock_guard lock(G().LoggerLock);
    return state.Accept(TLogInfo{Sender, CurrentThreadID(), ALogLevel, ALogMsg});
  };
  state.Submit(accept, true, FState);
}

bool TLoggerAccess::AcceptLibraryLine(TRERuvade& ALogger, const std::string& ALine, uint32_t AThreadID,
                                      int AAVLevel, TObject* ASender) {
  std::lock_guard lock(G().LoggerLock);
  return ALogger.FState->Accept(TLogInfo{ASender, AThreadID, LogLevelFromAV(AAVLevel), ALine});
}

void TLoggerAccess::LibraryMessage(TRERuvade& ALogger, void* AContext, int ALevel, const char* AFormat,
                                   va_list AArgs) {
  auto accept = [&] {
    TGlobals& g = G();
    std::lock_guard lock(g.CallbackLock);
    if (ALogger.FState->Skip) return false;
    TLogItem& item = g.List.ItemForThread(CurrentThreadID());
    TObject* sender = t_library_scope ? t_library_scope->Owner() : &ALogger;
    std::string text = BuildLibraryText(AContext, item.LogMsg.empty(), AFormat, AArgs);

    const bool skip_repeated = g.LibraryFlags.load() & kSkipRepeated;
    if (skip_repeated && !text.empty() && text.back() == '\n' && text == g.PrevText) {
      ++g.RepeatCount;
      g.List.Settle(item);
      return false;
    }
    bool accepted = false;
    if (g.RepeatCount > 2) {
      accepted |= AcceptLibraryLine(
          ALogger, Format("%s (repeated %d times)", TrimText(g.PrevText), g.RepeatCount), item.ThreadID, ALevel,
          sender);
    } else if (g.RepeatCount == 2) {
      accepted |= AcceptLibraryLine(ALogger, TrimText(g.PrevText), item.ThreadID, ALevel, sender);
    }
    g.RepeatCount = 0;
    if (skip_repeated) g.PrevText = text;

    // Whole lines go out; the rest waits for this thread's next message.
    item.LogMsg += text;
    for (size_t eol; (eol = item.LogMsg.find('\n')) != std::string::npos;) {
      std::string line = item.LogMsg.substr(0, eol);
      item.LogMsg.erase(0, eol + 1);
      accepted |= AcceptLibraryLine(ALogger, line, item.ThreadID, ALevel, sender);
    }
    g.List.Settle(item);
    return accepted;
  };
  // The library may call in while the main thread waits inside the library
  // for this very thread: a library thread never waits for the main thread.
  ALogger.FState->Submit(accept, false, ALogger.FState);
}

TLibraryLogScope::TLibraryLogScope(TObject* AOwner) : FOwner(AOwner), FOuter(t_library_scope) {
  t_library_scope = this;
}

TLibraryLogScope::~TLibraryLogScope() { t_library_scope = FOuter; }

TLibraryLogScope* TLibraryLogScope::Current() { return t_library_scope; }

std::string WithLibraryReason(const std::string& AMessage, const std::string& AReason) {
  if (AReason.empty() || AMessage.find(AReason) != std::string::npos) return AMessage;
  std::string text = AMessage;
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text + ": " + AReason;
}

void LibraryLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs) {
  // The reason of a failure is kept whatever the level shown.
  if (TLibraryLogScope* scope = t_library_scope; scope && ALevel <= AV_LOG_ERROR && AFormat) {
    try {
      std::string text = TrimText(BuildLibraryText(nullptr, false, AFormat, AArgs));
      // One line, also when the library wrote its reason over several.
      for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
      if (!text.empty()) scope->FLastError = std::move(text);
    } catch (...) {
    }
  }
  if (ALevel > G().LibraryThreshold.load(std::memory_order_relaxed)) return;
  try {
    TRERuvade& logger = GlobalLogger();
    if (TLoggerAccess::Skipped(logger)) return;
    TLoggerAccess::LibraryMessage(logger, AContext, ALevel, AFormat, AArgs);
  } catch (...) {
    // Nothing may unwind into the library; a failing log file or handler
    // cannot be reported from here.
  }
}

void TRERuvade::InstallAVLogCallback() {
  MEVOLT_ASSERT(lav::av_log_set_callback && lav::av_log_set_level);
  lav::av_log_set_callback(LibraryLogCallback);
  ApplyLogFlags();
  ApplyLogLevel();
}

void TRERuvade::ApplyLogFlags() {
  TGlobals& g = G();
  g.LibraryFlags = FState->LogFlags.load();
  if (lav::av_log_set_flags) lav::av_log_set_flags(g.LibraryFlags);
}

void TRERuvade::ApplyLogLevel() {
  if (!lav::av_log_set_level) return;
  TGlobals& g = G();
  g.LibraryThreshold = LogLevelToAV(FState->LogLevel);
  lav::av_log_set_level(g.LibraryThreshold);
}

void TRERuvade::OptLogLevel(const std::string& AArg) {
  TLogLevel level = llInfo;
  if (!ParseLogLevel(AArg, level))
    throw EMevoltError(Format("Log level \"%s\" is neither a level name nor an integer.", AArg));
  SetLogLevel(level);
}

void TRERuvade::ClearLogFile() {
  TGlobals& g = G();
  std::lock_guard lock(g.LoggerLock);
  if (g.LogFileHandle) {
    // The file is open for appending: the next line starts the emptied file.
    fflush(g.LogFileHandle);
    if (ftruncate(fileno(g.LogFileHandle), 0) != 0)
      throw EMevoltError(Format("Cannot clear log file %s: %s", g.LogFileName, strerror(errno)));
    return;
  }
  if (!g.LogFileName.empty()) {
    std::error_code ec;
    std::filesystem::remove(g.LogFileName, ec);
  }
}

bool TRERuvade::Active() const {
  std::lock_guard lock(G().LoggerLock);
  return FState->Active;
}

void TRERuvade::SetActive(bool AValue) {
  std::lock_guard lock(G().LoggerLock);
  FState->Active = AValue;
  FState->UpdateSkip();
}

std::string TRERuvade::LogFile() const {
  std::lock_guard lock(G().LoggerLock);
  return G().LogFileName;
}

void TRERuvade::SetLogFile(const std::string& AValue) {
  TGlobals& g = G();
  std::lock_guard lock(g.LoggerLock);
  if (g.LogFileName == AValue) return;
  g.LogFileName = AValue;
  CloseLogFile();
  FState->UpdateSkip();
}

bool TRERuvade::LogToFile() const {
  std::lock_guard lock(G().LoggerLock);
  return G().LogToFile;
}

void TRERuvade::SetLogToFile(bool AValue) {
  TGlobals& g = G();
  std::lock_guard lock(g.LoggerLock);
  if (g.LogToFile == AValue) return;
  g.LogToFile = AValue;
  CloseLogFile();
  FState->UpdateSkip();
}

TLogLevel TRERuvade::LogLevel() const { return FState->LogLevel; }

void TRERuvade::SetLogLevel(TLogLevel AValue) {
  if (FState->LogLevel.exchange(AValue) == AValue) return;
  ApplyLogLevel();
}

int32_t TRERuvade::LogFlags() const { return FState->LogFlags; }

void TRERuvade::SetLogFlags(int32_t AValue) {
  if (FState->LogFlags.exchange(AValue) == AValue) return;
  ApplyLogFlags();
}

bool TRERuvade::TriggerEventInMainThread() const { return FState->TriggerEventInMainThread; }

void TRERuvade::SetTriggerEventInMainThread(bool AValue) { FState->TriggerEventInMainThread = AValue; }

void TRERuvade::SetOnLog(TLogEvent AValue) {
  std::lock_guard lock(G().LoggerLock);
  FState->OnLog = AValue ? std::make_shared<const TLogEvent>(std::move(AValue)) : nullptr;
  FState->UpdateSkip();
}

}  // namespace mevolt
