#include "mevolt/engine/open_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace mevolt {

AVDictionary* StripSpecifiers(const AVDictionary* ADict) {
  AVDictionary* result = nullptr;
  const AVDictionaryEntry* e = nullptr;
  while ((e = lav::av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = e->key;
    key.resize(std::min(key.size(), key.find(':')));
    lav::av_dict_set(&result, key.c_str(), e->value, 0);
  }
  return result;
}

const AVOption* FindCodecOption(const char* AName) {
  const AVClass* cc = lav::avcodec_get_class();
  return lav::av_opt_find(&cc, AName, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

const AVOption* FindFormatOption(const char* AName) {
  const AVClass* fc = lav::avformat_get_class();
  return lav::av_opt_find(&fc, AName, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

uint32_t CodecTagFromText(const std::string& AText) {
  char* end = nullptr;
  const long number = std::strtol(AText.c_str(), &end, 0);
  if (end != AText.c_str() && *end == '\0') return static_cast<uint32_t>(number);
  // A short text gives a short tag: never read past its end.
  uint32_t tag = 0;
  for (size_t i = 0; i < 4 && i < AText.size(); i++) tag |= uint32_t(uint8_t(AText[i])) << (8 * i);
  return tag;
}

std::string SafeAttachmentName(const std::string& AName) {
  const size_t slash = AName.find_last_of("/\\");
  std::string base = slash == std::string::npos ? AName : AName.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return std::string();
  return base;
}

std::string LocalPathOf(const AVFormatContext* oc) {
  if (!oc || !oc->url) return std::string();
  const char* proto = lav::avio_find_protocol_name(oc->url);
  if (!proto || std::strcmp(proto, "file") != 0) return std::string();
  std::string path = oc->url;
  if (path.compare(0, 5, "file:") == 0) path.erase(0, 5);
  return path;
}

void CloseOutputIO(AVFormatContext* oc) {
  // A context served by the task's own I/O is flushed here and freed by the task.
  if (oc && oc->pb && (oc->flags & AVFMT_FLAG_CUSTOM_IO)) {
    lav::avio_flush(oc->pb);
    oc->pb = nullptr;
    return;
  }
  if (!oc || !oc->pb || (oc->oformat->flags & AVFMT_NOFILE)) return;
  const std::string path = LocalPathOf(oc);
  lav::avio_closep(&oc->pb);
  if (path.empty()) return;
  // A file the run created and wrote nothing into is not left behind (it is
  // the temporary one when the task owner gave one).
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::u8path(path);
  if (std::filesystem::is_regular_file(p, ec) && std::filesystem::file_size(p, ec) == 0 && !ec)
    std::filesystem::remove(p, ec);
}

}  // namespace mevolt

namespace mevolt {

void TOutputContextCloser::operator()(AVFormatContext* oc) const {
  CloseOutputIO(oc);
  lav::avformat_free_context(oc);
}

// The media type as the encoder-opening messages name it.
const char* MediaTypeTitle(AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO:
      return "Video";
    case AVMEDIA_TYPE_AUDIO:
      return "Audio";
    case AVMEDIA_TYPE_DATA:
      return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
      return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "Attachment";
    default:
      return "Unknown";
  }
}

}  // namespace mevolt
