// Presets: key=value lines from a presets text or a preset file.
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mevolt/engine/engine_opt.h"
#include "mevolt/runtime/logger.h"
#include "mevolt/runtime/text_routines.h"
#include "mevolt/runtime/trim.h"

namespace mevolt {

namespace {

// The search resumes after the inserted text, so replacing "\r" with "\n" never rescans what it
// has just written.
void ReplaceAll(std::string& AText, const std::string& AFrom, const std::string& ATo) {
  for (size_t p = 0; (p = AText.find(AFrom, p)) != std::string::npos; p += ATo.size()) AText.replace(p, AFrom.size(), ATo);
}

// CR LF, CR and LF all become LF.
std::string ToLineFeeds(std::string AText) {
  // CR LF must go first: replacing lone CR first would turn "a\r\nb" into "a\n\nb", with an extra
  // empty line.
  ReplaceAll(AText, "\r\n", "\n");
  ReplaceAll(AText, "\r", "\n");
  return AText;
}

std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> lines;
  std::stringstream ss(AText);
  // getline gives no empty last piece after a final LF, so "a\nb\n" yields two lines.
  for (std::string line; std::getline(ss, line, '\n');) lines.push_back(line);
  return lines;
}

// Encodes one code point as 1 to 4 UTF-8 bytes by range; for example, U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& AOut, uint32_t ACode) {
  if (ACode < 0x80) {
    AOut += char(ACode);
  } else if (ACode < 0x800) {
    AOut += char(0xC0 | (ACode >> 6));
    AOut += char(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    AOut += char(0xE0 | (ACode >> 12));
    AOut += char(0x80 | ((ACode >> 6) & 0x3F));
    AOut += char(0x80 | (ACode & 0x3F));
  } else {
    AOut += char(0xF0 | (ACode >> 18));
    AOut += char(0x80 | ((ACode >> 12) & 0x3F));
    AOut += char(0x80 | ((ACode >> 6) & 0x3F));
    AOut += char(0x80 | (ACode & 0x3F));
  }
}

// Reads 16-bit units two bytes at a time, and an odd last byte is dropped. A high surrogate
// followed by a low one becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. An unpaired surrogate is encoded as it stands.
std::string Utf16ToUtf8(const std::string& ABytes, bool ABigEndian) {
  std::string out;
  for (size_t i = 0; i + 1 < ABytes.size(); i += 2) {
    auto unit = [&](size_t k) {
      uint8_t a = uint8_t(ABytes[k]), b = uint8_t(ABytes[k + 1]);
      return ABigEndian ? uint32_t(a << 8 | b) : uint32_t(b << 8 | a);
    };
    uint32_t c = unit(i);
    // The i + 3 check makes sure both bytes of the following unit exist before it is read.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < ABytes.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

// A preset file's text; a byte-order mark selects UTF-8 or UTF-16, else UTF-8.
std::string DecodePresetFile(const std::string& ABytes) {
  // The BOM is stripped in every case: FF FE means little-endian, FE FF big-endian, and text
  // without a BOM passes unchanged.
  if (ABytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return ABytes.substr(3);
  if (ABytes.compare(0, 2, "\xFF\xFE") == 0) return Utf16ToUtf8(ABytes.substr(2), false);
  if (ABytes.compare(0, 2, "\xFE\xFF") == 0) return Utf16ToUtf8(ABytes.substr(2), true);
  return ABytes;
}

// The keys are matched ignoring case; any other key goes to the library options instead.
const char* CodecChoiceFor(const std::string& AKey) {
  if (strcasecmp(AKey.c_str(), "acodec") == 0) return "codec:a";
  if (strcasecmp(AKey.c_str(), "vcodec") == 0) return "codec:v";
  if (strcasecmp(AKey.c_str(), "scodec") == 0) return "codec:s";
  if (strcasecmp(AKey.c_str(), "dcodec") == 0) return "codec:d";
  return nullptr;
}

}  // namespace

// Splits at the first '=', so a value may itself hold '='. A line without '=' becomes a whole-line
// key with an empty value. The result is 0 on success or when errors do not halt; otherwise it is
// the negative error code.
int TCustomFFmpegOpt::ApplyPresetLine(TFileOptionContext* optctx, const std::string& ALine,
                                      const std::string& ASyntaxPrefix, const std::string& AOptionPrefix) {
  const size_t eq = ALine.find('=');
  const std::string key = Trim(ALine.substr(0, eq));
  const std::string value = eq == std::string::npos ? std::string() : Trim(ALine.substr(eq + 1));

  if (key.empty() || value.empty()) {
    const std::string msg = ASyntaxPrefix + Format("Invalid syntax: \"%s\"", ALine);
    GlobalLogger().Log(FSender, llError, msg);
    if (FHaltOnInvalidOption) {
      FOptions.LastOptionErrorText = msg;
      return AVERROR(EINVAL);
    }
  }

  LibLog(AV_LOG_DEBUG, Format("Applying preset %s with argument %s.\n", key, value));
  // Cleared so that the text appended below holds only what this option's own call reported,
  // followed by this line's message.
  FOptions.LastOptionErrorText.clear();
  const char* codec_choice = CodecChoiceFor(key);
  const int ret = codec_choice ? ApplyNamedOption(optctx, codec_choice, value) : ApplyLibOptionToFile(optctx, key, value);
  if (ret >= 0) return 0;

  const std::string msg = AOptionPrefix + Format("Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                                 ALine, key, value);
  GlobalLogger().Log(FSender, llError, msg);
  if (!FHaltOnInvalidOption) return 0;
  std::string& text = FOptions.LastOptionErrorText;
  // Several failures are joined with CR LF into one error text.
  text = text.empty() ? msg : text + "\r\n" + msg;
  return ret;
}

int TCustomFFmpegOpt::ParsePresets(TFileOptionContext* optctx, const std::string& APresets, const std::string& AKind) {
  if (APresets.empty()) return 0;
  // Line ends are unified first so that mixed input is logged with CR LF throughout.
  std::string shown = ToLineFeeds(APresets);
  ReplaceAll(shown, "\n", "\r\n");
  GlobalLogger().Log(FSender, llInfo, "ParsePresets for %s:%s%s", AKind, "\r\n", shown);

  std::string text = ToLineFeeds(Trim(APresets));
  // "<CRLF>" lets a one-line string carry several lines.
  ReplaceAll(text, "<CRLF>", "\n");
  for (const std::string& raw : SplitLines(text)) {
    const std::string line = Trim(raw);
    // Blank lines and lines starting with '#' are comments and are skipped.
    if (line.empty() || line[0] == '#') continue;
    int ret = ApplyPresetLine(optctx, line, std::string(), std::string());
    // The first failing line stops the parse, and later lines are not applied.
    if (ret < 0) return ret;
  }
  return 0;
}

int TCustomFFmpegOpt::OptPreset(TFileOptionContext* optctx, const std::string& opt, const std::string& arg) {
  std::error_code ec;
  // A missing path or a directory fails with EINVAL, whatever FHaltOnInvalidOption says.
  if (!std::filesystem::is_regular_file(arg, ec)) {
    FOptions.LastOptionErrorText = Format("Preset file \"%s\" not found", arg);
    GlobalLogger().Log(FSender, llError, FOptions.LastOptionErrorText);
    return AVERROR(EINVAL);
  }
  // Read in binary so that the BOM and UTF-16 bytes reach DecodePresetFile unchanged.
  std::ifstream in(arg, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = ToLineFeeds(DecodePresetFile(bytes.str()));

  GlobalLogger().Log(FSender, llInfo, "Parse preset file: %s", arg);
  const std::string file_name = std::filesystem::path(arg).filename().string();
  for (const std::string& raw : SplitLines(text)) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    // Syntax errors name the full path, while option errors name only the file name.
    int ret = ApplyPresetLine(optctx, line, arg + ": ", file_name + ": ");
    if (ret < 0) return ret;
  }
  return 0;
}

}  // namespace mevolt
