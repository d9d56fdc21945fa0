// The sentences are translated in the main window's context, with the rest
// of the list's messages.
#include "app/queue/failure_text.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <vector>

#include "app/common/qt_text.h"
#include "mevolt/decoder.h"

namespace quorvane {
namespace {

// The words each cause is told by, as the libraries and the system write
// them (their texts are not translated, whatever the locale).
struct TCauseWords {
  TFailureCause Cause;
  std::vector<const char*> Words;
};
// The table is read top to bottom and the first entry with a matching word wins. A message holding
// both "already exists" and "Permission denied" is therefore fcOutputExists. The broad words of
// fcDamaged, such as "corrupt" and "End of file", come last, so that any more specific cause is
// found first.
const TCauseWords kCauseWords[] = {
    {fcOutputExists, {"already exists"}},
    {fcNoSpace, {"No space left on device", "Disk quota exceeded", "File too large"}},
    {fcNoPermission, {"Permission denied", "Operation not permitted", "Read-only file system"}},
    {fcNoCodec,
     {"Decoder not found", "Encoder not found", "Unknown encoder", "Unknown decoder", ") not found for input stream",
      ") not found for output stream", "Automatic encoder selection failed", "unsupported codec"}},
    {fcDamaged,
     {"Invalid data found when processing input", "partial file", "moov atom not found", "File ended prematurely",
      "End of file", "corrupt", "Truncating packet", "Error while decoding", "invalid NAL", "Input buffer exhausted",
      "error reading header"}},
};

}  // namespace

// Each word is looked for as a case-insensitive substring anywhere in the message, so "CORRUPT"
// and "is corrupted" both match "corrupt". An empty message matches nothing and gives fcOther.
TFailureCause CauseOfMessage(const QString& AMessage) {
  for (const TCauseWords& words : kCauseWords)
    for (const char* word : words.Words)
      if (AMessage.contains(QLatin1String(word), Qt::CaseInsensitive)) return words.Cause;
  return fcOther;
}

TFailureCause CauseOfOpening(const QString& AFileName, const QString& AMessage) {
  const QFileInfo file(AFileName);
  // Existence is checked before the message is read. A path that is no longer there is
  // fcSourceGone even when the message says "Permission denied".
  if (!file.exists()) return fcSourceGone;
  const TFailureCause cause = CauseOfMessage(AMessage);
  // Causes the message names plainly (codec, space, permission, output exists) are kept as they
  // are. Only fcDamaged and fcOther are settled by looking at the file itself.
  if (cause != fcDamaged && cause != fcOther) return cause;
  // Nothing left of it: cut off before its first byte.
  if (file.size() == 0) return fcDamaged;
  // The file's signature decides both ways: a recognised format turns even fcOther into fcDamaged,
  // and an unrecognised one turns a "damaged" message into fcNotMedia.
  return mevolt::HasKnownFormatSignature(Std(AFileName)) ? fcDamaged : fcNotMedia;
}

// AOutput is read only for fcOutputExists. AOther comes back unchanged for fcOther and for any
// value the switch does not list.
QString CauseSentence(TFailureCause ACause, const QString& AName, const QString& AOutput, const QString& AOther) {
  switch (ACause) {
    case fcDamaged:
      return QCoreApplication::translate("quorvane::TfrmConverter", "%1 已损坏或不完整 (文件被截断), 无法读取。").arg(AName);
    case fcNotMedia:
      return QCoreApplication::translate("quorvane::TfrmConverter", "%1 不是解码库能读取的视频、音频或图片文件。").arg(AName);
    case fcNoCodec:
      return QCoreApplication::translate("quorvane::TfrmConverter", "%1: 缺少转换所需的编解码器。").arg(AName);
    case fcNoSpace:
      return QCoreApplication::translate("quorvane::TfrmConverter", "%1: 磁盘空间不足, 输出没有写完。").arg(AName);
    case fcNoPermission:
      return QCoreApplication::translate("quorvane::TfrmConverter", "%1: 没有权限读取源文件或写入输出目录。").arg(AName);
    case fcSourceGone:
      return QCoreApplication::translate("quorvane::TfrmConverter", "%1 已不存在 (被移动或删除)。").arg(AName);
    case fcOutputExists:
      // The two-argument arg fills %1 and %2 in a single pass, so a "%2" inside the file name is
      // not replaced by AOutput.
      return QCoreApplication::translate("quorvane::TfrmConverter", "%1: 输出文件 %2 已存在, 没有覆盖它。").arg(AName, AOutput);
    default:
      return AOther;
  }
}

QString FailureTip(const QString& ASentence, const QString& ADetails) {
  const QString details = ADetails.trimmed();
  // The details are trimmed before the test. They are left out when empty, or when the sentence
  // already holds them, as when AOther was the library's own message.
  if (details.isEmpty() || ASentence.contains(details)) return ASentence;
  return ASentence + QStringLiteral("\n\n") + details;
}

}  // namespace quorvane
