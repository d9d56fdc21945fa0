// Exceptions shared by the components and the engine.
#pragma once

#include <stdexcept>
#include <string>

namespace mevolt {

// Raised by the engine and the option layer for a fatal condition; the text is
// the message that ends the task.
class FFmpegException : public std::runtime_error {
 public:
  explicit FFmpegException(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

// A broken internal rule or a caller error ("Assertion failure").
class EAssertionFailed : public std::logic_error {
 public:
  explicit EAssertionFailed(const std::string& AMessage) : std::logic_error(AMessage) {}
};

// Raised by the public operations that may raise: "FFmpeg libraries not
// loaded.", "Cannot %s while working.", "Library %s not loaded." and the like.
class EMevoltError : public std::runtime_error {
 public:
  explicit EMevoltError(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

[[noreturn]] void AssertionFailure(const char* AMessage, const char* AFile, int ALine);

}  // namespace mevolt

// Internal consistency check: fails with "Assertion failure" naming the file and line.
#define MEVOLT_ASSERT(cond)                                                   \
  do {                                                                        \
    if (!(cond)) ::mevolt::AssertionFailure("Assertion failure", __FILE__, __LINE__); \
  } while (0)
#define MEVOLT_ASSERT_MSG(cond, msg)                                 \
  do {                                                               \
    if (!(cond)) ::mevolt::AssertionFailure((msg), __FILE__, __LINE__); \
  } while (0)
