// Message formatting shared by every subsystem.
//
// Texts with placeholders follow these rules: "%d" takes any integer (32 or
// 64 bits), "%s" a text, "%f" without a precision prints two decimals,
// "%.6g" is the general format, "%x"/"%X" hexadecimal, "%p" an address and
// "%%" a percent sign. Flags, widths and precisions work as in printf.
// A placeholder whose argument is missing or of another kind never crashes:
// the argument is shown as best it can be, a missing one as nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace mevolt {

class FormatArg {
 public:
  template <typename T>
    requires std::is_integral_v<T>
  FormatArg(T v) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_same_v<T, bool>)
      value_ = static_cast<int64_t>(v);
    else if constexpr (std::is_signed_v<T>)
      value_ = static_cast<int64_t>(v);
    else
      value_ = static_cast<uint64_t>(v);
  }
  template <typename T>
    requires std::is_enum_v<T>
  FormatArg(T v) : value_(static_cast<int64_t>(v)) {}  // NOLINT(google-explicit-constructor)
  FormatArg(double v) : value_(v) {}                    // NOLINT(google-explicit-constructor)
  FormatArg(float v) : value_(static_cast<double>(v)) {}  // NOLINT(google-explicit-constructor)
  FormatArg(const char* v) : value_(std::string(v ? v : "")) {}  // NOLINT(google-explicit-constructor)
  FormatArg(std::string v) : value_(std::move(v)) {}     // NOLINT(google-explicit-constructor)
  FormatArg(std::string_view v) : value_(std::string(v)) {}  // NOLINT(google-explicit-constructor)
  FormatArg(const void* v) : value_(v) {}                // NOLINT(google-explicit-constructor)

  using Value = std::variant<int64_t, uint64_t, double, std::string, const void*>;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Formats AFormat with the arguments in order.
std::string FormatList(std::string_view AFormat, const std::vector<FormatArg>& AArgs);

template <typename... Args>
std::string Format(std::string_view AFormat, Args&&... AArgs) {
  return FormatList(AFormat, std::vector<FormatArg>{FormatArg(std::forward<Args>(AArgs))...});
}

}  // namespace mevolt
