// The common base of the logger, decoder and encoder components.
#pragma once

#include <atomic>
#include <cstdint>

namespace mevolt {

// Anything that can be the sender of an event or a log message.
class TObject {
 public:
  virtual ~TObject() = default;
};

class TFFBaseComponent : public TObject {
 public:
  static constexpr int32_t kDefaultTimeout = 30000;  // milliseconds

  int32_t ReadTimeout() const { return FReadTimeout; }
  int32_t WriteTimeout() const { return FWriteTimeout; }
  virtual void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }
  virtual void SetWriteTimeout(int32_t AValue) { FWriteTimeout = AValue; }

 protected:
  // Written on the owner's thread, read by I/O callbacks on conversion threads.
  std::atomic<int32_t> FReadTimeout{kDefaultTimeout};
  std::atomic<int32_t> FWriteTimeout{kDefaultTimeout};
};

}  // namespace mevolt
