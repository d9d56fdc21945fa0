// The logger: the one place where the messages of the codec libraries and of
// the components meet. Any code logs through GlobalLogger().Log(...).
//
// Delivery: messages reach OnLog one at a time, in the order the logger
// accepted them. With TriggerEventInMainThread (the default) OnLog runs on the
// main thread: a worker's Log waits until the main thread has run it, so the
// main thread must serve its queue (Qt event loop, WaitInMainThread or
// DrainMainThreadQueue) and never block on a logging worker. Library threads
// do not wait: their lines are handed over and delivered at the next drain.
// Without the hand-off OnLog runs on the logging thread. No lock of the logger
// is held while OnLog runs, so a handler may log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mevolt/runtime/base_component.h"
#include "mevolt/runtime/format.h"

namespace mevolt {

enum TLogLevel : int {
  llQuiet = 0,
  llPanic,
  llFatal,
  llError,
  llWarning,
  llInfo,
  llVerbose,
  llDebug,
  llTrace,
};

int LogLevelToAV(TLogLevel ALevel);
TLogLevel LogLevelFromAV(int AValue);
const char* LogLevelName(TLogLevel ALevel);  // "Info", "Error", ...
// The level as the libraries' -loglevel names it: "info", "error", ...
const char* LogLevelWord(TLogLevel ALevel);
// Reads a level word in any letter case, or a whole decimal number taken as
// a library level (beyond the int range: the quietest or the most verbose).
// False, with ALevel unchanged, when AText is neither.
bool ParseLogLevel(std::string_view AText, TLogLevel& ALevel);

// OnLog(Sender, AThreadID, ALogLevel, ALogMsg)
using TLogEvent = std::function<void(TObject* Sender, int32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg)>;

class TRERuvade;

// The single logger; created on first use when the program has not made one.
TRERuvade& GlobalLogger();

class TRERuvade : public TFFBaseComponent {
 public:
  explicit TRERuvade(TObject* AOwner = nullptr);
  ~TRERuvade() override;
  TRERuvade(const TRERuvade&) = delete;
  TRERuvade& operator=(const TRERuvade&) = delete;

  void Log(TObject* Sender, TLogLevel ALogLevel, const std::string& ALogMsg);
  // Formatting form: the text is built only when the message passes the filter.
  template <typename... Args>
  void Log(TObject* Sender, TLogLevel ALogLevel, std::string_view AFormat, const Args&... AArgs) {
    if (Passes(ALogLevel)) Log(Sender, ALogLevel, Format(AFormat, AArgs...));
  }

  // Installs the library log callback; the loader calls it once avutil is bound.
  void InstallAVLogCallback();
  // Sets LogLevel as ParseLogLevel reads AArg; throws EMevoltError when it
  // reads nothing.
  void OptLogLevel(const std::string& AArg);
  void ClearLogFile();

  bool Active() const;
  void SetActive(bool AValue);
  std::string LogFile() const;
  void SetLogFile(const std::string& AValue);
  bool LogToFile() const;
  void SetLogToFile(bool AValue);
  TLogLevel LogLevel() const;
  void SetLogLevel(TLogLevel AValue);
  int32_t LogFlags() const;
  void SetLogFlags(int32_t AValue);
  bool TriggerEventInMainThread() const;
  void SetTriggerEventInMainThread(bool AValue);
  void SetOnLog(TLogEvent AValue);

  // True when a message at ALogLevel would be delivered (no lock taken).
  bool Passes(TLogLevel ALogLevel) const;

  // (the rest of the class is private to the logger)
 private:
  struct TState;
  friend struct TLoggerAccess;

  // GlobalLogger's own construction: marks the logger as auto-created.
  TRERuvade(TObject* AOwner, bool AAutoCreated);

  // Push the logger's flags and level to the codec libraries (when bound).
  void ApplyLogFlags();
  void ApplyLogLevel();

  // Shared with the calls queued to the main thread, which may run after the
  // logger is gone.
  std::shared_ptr<TState> FState;
};

// While it lives, the library lines logged on the creating thread are sent as
// AOwner's (the task working on that thread) and the last one at error level
// or above is kept, so that a failure can name the library's own reason.
// Scopes nest; each lives on one thread's stack.
class TLibraryLogScope {
 public:
  explicit TLibraryLogScope(TObject* AOwner);
  ~TLibraryLogScope();
  TLibraryLogScope(const TLibraryLogScope&) = delete;
  TLibraryLogScope& operator=(const TLibraryLogScope&) = delete;

  TObject* Owner() const { return FOwner; }
  // The text of the last error line (without the library's "[name @ 0x...]").
  const std::string& LastError() const { return FLastError; }
  void ClearLastError() { FLastError.clear(); }
  // The innermost scope of the calling thread; null outside any.
  static TLibraryLogScope* Current();

 private:
  friend void LibraryLogCallback(void*, int, const char*, va_list);
  TObject* FOwner;
  TLibraryLogScope* FOuter;
  std::string FLastError;
};

// AMessage followed by the library's reason when it adds something:
// "Error while opening encoder ...: height not divisible by 2 (720x405)".
std::string WithLibraryReason(const std::string& AMessage, const std::string& AReason);

// The log callback installed into the codec libraries; any thread may call it.
void LibraryLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs);

}  // namespace mevolt
