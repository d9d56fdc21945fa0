/*
 * Applies the placeholder rules in one walk over the format text. Literal characters and %% are
 * copied. For each other placeholder, the flags, width and precision are kept, the length
 * modifiers are dropped, and the conversion letter decides how the next argument is coerced.
 * PrintOne then prints the coerced value with snprintf, using a 64-bit spec built from the kept
 * flags. Arguments are taken strictly in order, whatever their kind.
 */
#include "mevolt/runtime/format.h"

#include <cinttypes>
#include <cstdio>

namespace mevolt {
namespace {

// printf of one conversion into a string; spec holds the whole "%...x".
template <typename T>
std::string PrintOne(const std::string& spec, T value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return {};
  // The result fits the stack buffer in most cases; otherwise n is the full length snprintf
  // wanted, so it prints again into n+1 bytes and trims the terminator.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  big.resize(n);
  return big;
}

int64_t AsSigned(const FormatArg::Value& v) {
  if (auto p = std::get_if<int64_t>(&v)) return *p;
  if (auto p = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*p);
  if (auto p = std::get_if<double>(&v)) return static_cast<int64_t>(*p);
  if (auto p = std::get_if<const void*>(&v)) return static_cast<int64_t>(reinterpret_cast<intptr_t>(*p));
  return 0;
}

double AsDouble(const FormatArg::Value& v) {
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return static_cast<double>(*p);
  if (auto p = std::get_if<uint64_t>(&v)) return static_cast<double>(*p);
  return 0.0;
}

std::string AsText(const FormatArg::Value& v) {
  if (auto p = std::get_if<std::string>(&v)) return *p;
  if (auto p = std::get_if<int64_t>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<uint64_t>(&v)) return std::to_string(*p);
  if (auto p = std::get_if<double>(&v)) return PrintOne("%.6g", *p);
  if (auto p = std::get_if<const void*>(&v)) return PrintOne("%p", *p);
  return {};
}

}  // namespace

std::string FormatList(std::string_view AFormat, const std::vector<FormatArg>& AArgs) {
  std::string out;
  out.reserve(AFormat.size() + 32);
  size_t next_arg = 0;
  size_t i = 0;
  while (i < AFormat.size()) {
    char c = AFormat[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < AFormat.size() && AFormat[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // Collect flags, width, precision and length modifiers up to the conversion letter.
    size_t start = i++;
    std::string flags_width;
    bool has_precision = false;
    while (i < AFormat.size() && std::string_view("-+ #0123456789.").find(AFormat[i]) != std::string_view::npos) {
      if (AFormat[i] == '.') has_precision = true;
      flags_width += AFormat[i++];
    }
    while (i < AFormat.size() && std::string_view("hlLqjzt").find(AFormat[i]) != std::string_view::npos) ++i;
    // The C runtime's 64-bit length modifier "I64" is accepted too.
    if (AFormat.substr(i, 3) == "I64") i += 3;
    // A placeholder cut off by the end of the text is copied as written.
    if (i >= AFormat.size()) {
      out.append(AFormat.substr(start));
      break;
    }
    // Integers go to snprintf as 64 bits with the PRI macros' modifier, so "%-5ld" keeps "-5" and
    // prints through "%-5" PRId64.
    char conv = AFormat[i++];
    static const FormatArg kMissing{std::string()};
    // Once the arguments run out, an empty string is used, so "%d" prints 0 and "%s" nothing.
    const FormatArg::Value& arg = next_arg < AArgs.size() ? AArgs[next_arg++].value() : kMissing.value();
    std::string spec = "%" + flags_width;
    switch (conv) {
      case 'd':
      case 'i':
        out += PrintOne(spec + PRId64, AsSigned(arg));
        break;
      case 'u':
        out += PrintOne(spec + PRIu64, static_cast<uint64_t>(AsSigned(arg)));
        break;
      case 'x':
      case 'X':
        out += PrintOne(spec + (conv == 'x' ? PRIx64 : PRIX64), static_cast<uint64_t>(AsSigned(arg)));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        // Without a precision, "%8f" of 3.14159 becomes "%8.2f" and prints "    3.14".
        if (!has_precision && (conv == 'f' || conv == 'F')) spec += ".2";
        out += PrintOne(spec + conv, AsDouble(arg));
        break;
      case 'c':
        out += static_cast<char>(AsSigned(arg));
        break;
      case 'p':
        if (auto p = std::get_if<const void*>(&arg))
          out += PrintOne(spec + 'p', *p);
        else
          out += PrintOne(spec + 'p', reinterpret_cast<const void*>(static_cast<intptr_t>(AsSigned(arg))));
        break;
      case 's':
      default:
        // Unknown letters print the argument as text, a number through to_string.
        out += PrintOne(spec + 's', AsText(arg).c_str());
        break;
    }
  }
  return out;
}

}  // namespace mevolt
