#include "mevolt/engine/pass_logs.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "mevolt/runtime/format.h"

namespace mevolt {

namespace {

constexpr const char* kDefaultPassLogPrefix = "zadidaror2pass";

struct TClaim {
  const TObject* owner;
  std::string task_text;
};

// Deliberately never destroyed: a conversion thread may end after the
// program's static objects are gone.
struct TPassLogClaims {
  std::mutex lock;
  std::map<std::string, TClaim> claims;  // absolute file name -> its task
};

TPassLogClaims& Claims() {
  static TPassLogClaims* claims = new TPassLogClaims;
  return *claims;
}

// The absolute, normalised form of a log name, so that two spellings of one
// file are one claim.
std::string ClaimKey(const std::string& AName) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(AName, ec), ec);
  return ec ? AName : path.string();
}

// A stable 32-bit FNV-1a hash: a second run of the program must find the
// name of the first.
uint32_t StableHash(const std::string& AText) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : AText) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

std::string DefaultPassLogPrefix(const std::string& AInputName) {
  std::string name = AInputName.compare(0, 5, "file:") == 0 ? AInputName.substr(5) : AInputName;
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
  const std::string full = ec ? name : path.string();
  // The input's own name keeps the log recognisable; the hash of the whole
  // path tells apart inputs of one name in different folders.
  std::string base = std::filesystem::path(full).filename().string();
  for (char& c : base)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  if (base.size() > 64) base.resize(64);
  return Format("%s-%s-%.8x", kDefaultPassLogPrefix, base, StableHash(full));
}

std::string ClaimPassLogs(const TObject* AOwner, const std::vector<std::string>& ANames,
                          const std::string& ATaskText) {
  TPassLogClaims& c = Claims();
  std::lock_guard lock(c.lock);
  for (const std::string& name : ANames) {
    auto it = c.claims.find(ClaimKey(name));
    if (it != c.claims.end() && it->second.owner != AOwner)
      return Format("Two-pass log file \"%s\" is in use by another running task (%s); run the two one after the "
                    "other or give one of them another -passlogfile.",
                    name, it->second.task_text);
  }
  for (const std::string& name : ANames) c.claims[ClaimKey(name)] = TClaim{AOwner, ATaskText};
  return {};
}

void ReleasePassLogs(const TObject* AOwner) {
  TPassLogClaims& c = Claims();
  std::lock_guard lock(c.lock);
  for (auto it = c.claims.begin(); it != c.claims.end();)
    it = it->second.owner == AOwner ? c.claims.erase(it) : std::next(it);
}

std::string PassLogPartName(const std::string& AFinal) {
  const std::filesystem::path final(AFinal);
  const std::string name = Format(".%s.part-%d%s", final.stem().string(), static_cast<int>(getpid()),
                                  final.extension().string());
  return (final.parent_path() / name).string();
}

std::string SettlePassLog(const TPassLogPart& APart, bool AKeep) {
  std::vector<std::pair<std::string, std::string>> files{{APart.part, APart.final}};
  if (APart.by_library) files.emplace_back(APart.part + ".mbtree", APart.final + ".mbtree");
  std::string message;
  for (const auto& [part, final] : files) {
    std::error_code ec;
    if (AKeep && !APart.broken) {
      if (!std::filesystem::exists(part, ec)) continue;
      std::filesystem::rename(part, final, ec);
      if (ec && message.empty())
        message = Format("Cannot name the two-pass log file \"%s\": %s", final, ec.message());
      if (!ec) continue;
    }
    std::filesystem::remove(part, ec);
    if (APart.by_library) std::filesystem::remove(part + ".temp", ec);
  }
  return message;
}

}  // namespace mevolt
