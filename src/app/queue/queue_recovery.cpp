// The list kept on disk after every change, so that a crash or a kill loses
// nothing: written whole under a temporary name and renamed (QSaveFile), read
// back at the next start when the user wants it.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>

#include "app/qt_text.h"
#include "app/queue/conversion_queue.h"

namespace quorvane {
namespace {

// Written as "Version". Restore refuses any file whose Version differs, and a file without one
// reads as 0.
constexpr int kRecoveryVersion = 1;

// How long the changes of a running batch wait to be saved together.
constexpr std::chrono::milliseconds kSaveWhileRunning{2000};

// Every setting of a row by name, each read and written the same way.
template <typename Visit>
void ForEachSetting(TOptionSettings& S, Visit V) {
  // This one list drives both SettingsJson and SettingsOf, so a field named here is saved and
  // restored under this key. A field left out keeps its TOptionSettings default after a restore.
  V("OutputFormat", S.OutputFormat);
  V("Norm", S.Norm);
  V("AudioChannels", S.AudioChannels);
  V("AudioSampleRate", S.AudioSampleRate);
  V("AudioCodec", S.AudioCodec);
  V("VideoCodec", S.VideoCodec);
  V("AudioCodecChosen", S.AudioCodecChosen);
  V("VideoCodecChosen", S.VideoCodecChosen);
  V("AudioVolume", S.AudioVolume);
  V("AudioVolumeText", S.AudioVolumeText);
  V("FrameSizeItems", S.FrameSizeItems);
  V("FrameSize", S.FrameSize);
  V("FrameRate", S.FrameRate);
  V("AspectRatio", S.AspectRatio);
  V("VideoBitRate", S.VideoBitRate);
  V("AudioBitRate", S.AudioBitRate);
  V("Crop", S.Crop);
  V("CropTop", S.CropTop);
  V("CropBottom", S.CropBottom);
  V("CropLeft", S.CropLeft);
  V("CropRight", S.CropRight);
  V("Pad", S.Pad);
  V("PadTop", S.PadTop);
  V("PadBottom", S.PadBottom);
  V("PadLeft", S.PadLeft);
  V("PadRight", S.PadRight);
  V("VertFlip", S.VertFlip);
  V("HoriFlip", S.HoriFlip);
  V("Negate", S.Negate);
  V("Deinterlace", S.Deinterlace);
  V("Rotate", S.Rotate);
  V("RotateText", S.RotateText);
  V("Brightness", S.Brightness);
  V("BrightnessLevel", S.BrightnessLevel);
  V("Saturation", S.Saturation);
  V("SaturationLevel", S.SaturationLevel);
  V("Hue", S.Hue);
  V("HueLevel", S.HueLevel);
  V("WaterMark", S.WaterMark);
  V("WaterMarkFile", S.WaterMarkFile);
  V("CutClipEnabled", S.CutClipEnabled);
  V("CutClip", S.CutClip);
  V("StartTime", S.StartTime);
  V("EndTime", S.EndTime);
  V("FirstPTS", S.FirstPTS);
  V("VideoInputHook", S.VideoInputHook);
  V("VideoOutputHook", S.VideoOutputHook);
  V("AudioHook", S.AudioHook);
  V("Loudness", S.Loudness);
  V("LoudnessTarget", S.LoudnessTarget);
  V("Chunks", S.Chunks);
  V("ChunkSeconds", S.ChunkSeconds);
  V("Overwrite", S.Overwrite);
  V("OutPath", S.OutPath);
  // Preset goes through the std::optional overloads below, as the text of its preset file.
  V("Preset", S.Preset);
}

// JSON numbers are doubles: 64-bit values travel as text.
QJsonValue ToJson(bool AValue) { return AValue; }
QJsonValue ToJson(int AValue) { return AValue; }
QJsonValue ToJson(double AValue) { return AValue; }
// A double holds integers exactly only up to 2^53. 9007199254740993 as a JSON number would come
// back as 9007199254740992, so the value is written as decimal text.
QJsonValue ToJson(int64_t AValue) { return QString::number(AValue); }
QJsonValue ToJson(const std::string& AValue) { return Text(AValue); }
QJsonValue ToJson(const std::vector<std::string>& AValue) {
  QJsonArray items;
  for (const std::string& item : AValue) items.append(Text(item));
  return items;
}

// A row's preset, changes included, as the text of its preset file.
QJsonValue ToJson(const std::optional<mevolt::TConversionPreset>& AValue) {
  // With no preset, a null value is written. On reading, that null is not a string, so the row
  // gets no preset.
  return AValue ? QJsonValue(Text(mevolt::ConversionPresetJson(*AValue))) : QJsonValue();
}

// The current value is passed as the default, so an entry of the wrong type leaves the field at
// what it already held, the TOptionSettings default in SettingsOf.
void FromJson(const QJsonValue& AJson, bool& AValue) { AValue = AJson.toBool(AValue); }
void FromJson(const QJsonValue& AJson, int& AValue) { AValue = AJson.toInt(AValue); }
void FromJson(const QJsonValue& AJson, double& AValue) { AValue = AJson.toDouble(AValue); }
void FromJson(const QJsonValue& AJson, int64_t& AValue) {
  bool ok = false;
  // Only text is accepted here, because toString of a JSON number is empty. A number, or text that
  // is not an integer, leaves AValue unchanged.
  const qlonglong value = AJson.toString().toLongLong(&ok);
  if (ok) AValue = value;
}
void FromJson(const QJsonValue& AJson, std::string& AValue) {
  if (AJson.isString()) AValue = Std(AJson.toString());
}
void FromJson(const QJsonValue& AJson, std::optional<mevolt::TConversionPreset>& AValue) {
  // The reset comes first, so any failure gives no preset rather than a leftover one: a non-string
  // value, or a text ParseConversionPreset rejects. The parser's message is dropped.
  AValue.reset();
  if (!AJson.isString()) return;
  mevolt::TConversionPreset preset;
  std::string message;
  if (mevolt::ParseConversionPreset(Std(AJson.toString()), "Preset", preset, message)) AValue = std::move(preset);
}
void FromJson(const QJsonValue& AJson, std::vector<std::string>& AValue) {
  // A value that is not an array keeps the current list. An array replaces the list entirely, and
  // any item that is not a string becomes an empty string.
  if (!AJson.isArray()) return;
  AValue.clear();
  for (const QJsonValue& item : AJson.toArray()) AValue.push_back(Std(item.toString()));
}

// ASettings is taken by value because ForEachSetting wants a non-const reference. Only the copy is
// read.
QJsonObject SettingsJson(TOptionSettings ASettings) {
  QJsonObject json;
  ForEachSetting(ASettings, [&json](const char* AName, const auto& AValue) { json[QLatin1String(AName)] = ToJson(AValue); });
  return json;
}

TOptionSettings SettingsOf(const QJsonObject& AJson) {
  TOptionSettings settings;
  ForEachSetting(settings, [&AJson](const char* AName, auto& AValue) {
    const QJsonValue value = AJson.value(QLatin1String(AName));
    // A key absent from the file is skipped rather than read as null, so that field keeps its
    // default.
    if (!value.isUndefined()) FromJson(value, AValue);
  });
  return settings;
}

QJsonObject InputJson(const mevolt::TInputOptions& AInput) {
  return {{QStringLiteral("FileName"), Text(AInput.FileName)},
          {QStringLiteral("Options"), Text(AInput.Options)},
          {QStringLiteral("Presets"), Text(AInput.Presets)}};
}

mevolt::TInputOptions InputOf(const QJsonObject& AJson) {
  mevolt::TInputOptions input;
  // A missing key yields an empty string.
  input.FileName = Std(AJson.value(QStringLiteral("FileName")).toString());
  input.Options = Std(AJson.value(QStringLiteral("Options")).toString());
  input.Presets = Std(AJson.value(QStringLiteral("Presets")).toString());
  return input;
}

QJsonObject OutputJson(const mevolt::TOutputOptions& AOutput) {
  return {{QStringLiteral("FileName"), Text(AOutput.FileName)},
          {QStringLiteral("Options"), Text(AOutput.Options)},
          {QStringLiteral("Presets"), Text(AOutput.Presets)},
          {QStringLiteral("AudioInputHook"), AOutput.AudioInputHook},
          {QStringLiteral("AudioOutputHook"), AOutput.AudioOutputHook},
          {QStringLiteral("VideoInputHook"), AOutput.VideoInputHook},
          {QStringLiteral("VideoOutputHook"), AOutput.VideoOutputHook},
          {QStringLiteral("VideoHookBitsPixel"), AOutput.VideoHookBitsPixel},
          {QStringLiteral("FrameInputHook"), AOutput.FrameInputHook},
          {QStringLiteral("FrameOutputHook"), AOutput.FrameOutputHook},
          {QStringLiteral("Join"), AOutput.Join},
          {QStringLiteral("Overwrite"), static_cast<int>(AOutput.Overwrite)}};
}

mevolt::TOutputOptions OutputOf(const QJsonObject& AJson) {
  mevolt::TOutputOptions output;
  output.FileName = Std(AJson.value(QStringLiteral("FileName")).toString());
  output.Options = Std(AJson.value(QStringLiteral("Options")).toString());
  output.Presets = Std(AJson.value(QStringLiteral("Presets")).toString());
  output.AudioInputHook = AJson.value(QStringLiteral("AudioInputHook")).toBool();
  output.AudioOutputHook = AJson.value(QStringLiteral("AudioOutputHook")).toBool();
  output.VideoInputHook = AJson.value(QStringLiteral("VideoInputHook")).toBool();
  output.VideoOutputHook = AJson.value(QStringLiteral("VideoOutputHook")).toBool();
  // A missing VideoHookBitsPixel reads as 32, not 0.
  output.VideoHookBitsPixel = AJson.value(QStringLiteral("VideoHookBitsPixel")).toInt(32);
  output.FrameInputHook = AJson.value(QStringLiteral("FrameInputHook")).toBool();
  output.FrameOutputHook = AJson.value(QStringLiteral("FrameOutputHook")).toBool();
  output.Join = AJson.value(QStringLiteral("Join")).toBool();
  const int overwrite = AJson.value(QStringLiteral("Overwrite")).toInt();
  // Any number other than owNever or owReplace, an out-of-range one included, becomes owAsOptions.
  output.Overwrite = overwrite == mevolt::owNever     ? mevolt::owNever
                     : overwrite == mevolt::owReplace ? mevolt::owReplace
                                                      : mevolt::owAsOptions;
  return output;
}

QJsonObject RowJson(const TQueueRow& ARow) {
  // Duration, AudioDuration and Size go through the ToJson overloads, so their types choose the
  // encoding, with 64-bit values as text.
  QJsonObject source{{QStringLiteral("FileName"), ARow.Source.FileName},
                     {QStringLiteral("SubFolder"), ARow.Source.SubFolder},
                     {QStringLiteral("ForceFormat"), Text(ARow.Source.Facts.ForceFormat)},
                     {QStringLiteral("HasVideo"), ARow.Source.Facts.HasVideo},
                     {QStringLiteral("Width"), ARow.Source.Facts.Width},
                     {QStringLiteral("Height"), ARow.Source.Facts.Height},
                     {QStringLiteral("Duration"), ToJson(ARow.Source.Duration)},
                     {QStringLiteral("AudioDuration"), ToJson(ARow.Source.AudioDuration)},
                     {QStringLiteral("Size"), ToJson(ARow.Source.Size)},
                     {QStringLiteral("HasAudio"), ARow.Source.HasAudio},
                     {QStringLiteral("FrameRateNum"), ARow.Source.VideoFrameRate.num},
                     {QStringLiteral("FrameRateDen"), ARow.Source.VideoFrameRate.den}};
  // No state is stored. The Done and WithErrors flags and OutputSize are what Restore uses to
  // decide whether a row stays finished.
  QJsonObject row{{QStringLiteral("Source"), source},
                  {QStringLiteral("Settings"), SettingsJson(ARow.Settings)},
                  {QStringLiteral("OwnSettings"), ARow.OwnSettings},
                  {QStringLiteral("Input"), InputJson(ARow.Input)},
                  {QStringLiteral("Output"), OutputJson(ARow.Output)},
                  {QStringLiteral("ExpectedDuration"), ToJson(ARow.ExpectedDuration)},
                  {QStringLiteral("Unconvertible"), ARow.Unconvertible},
                  // A row that was running is waiting again after a crash.
                  {QStringLiteral("Done"), ARow.Done()},
                  {QStringLiteral("WithErrors"), ARow.State == rsFinishedWithErrors},
                  {QStringLiteral("OutputSize"), ToJson(ARow.OutputSize)}};
  // Only the Integrated figure of the loudness target is kept. Its key is present only when the
  // row has a target.
  if (ARow.Loudness) row[QStringLiteral("LoudnessTarget")] = ARow.Loudness->Integrated;
  return row;
}

// A row as written by RowJson, its state left waiting.
TQueueRow RowOf(const QJsonObject& AJson) {
  const QJsonObject source = AJson.value(QStringLiteral("Source")).toObject();
  // Nothing about progress or state is read. Those fields keep the defaults of a new TQueueRow
  // until Restore decides otherwise.
  TQueueRow row;
  row.Source.FileName = source.value(QStringLiteral("FileName")).toString();
  row.Source.SubFolder = source.value(QStringLiteral("SubFolder")).toString();
  // Facts.FileName is not in the file. It is rebuilt from Source.FileName.
  row.Source.Facts.FileName = Std(row.Source.FileName);
  row.Source.Facts.ForceFormat = Std(source.value(QStringLiteral("ForceFormat")).toString());
  row.Source.Facts.HasVideo = source.value(QStringLiteral("HasVideo")).toBool();
  row.Source.Facts.Width = source.value(QStringLiteral("Width")).toInt();
  row.Source.Facts.Height = source.value(QStringLiteral("Height")).toInt();
  // If these values are missing or are not integer text, they keep their TQueueRow defaults.
  FromJson(source.value(QStringLiteral("Duration")), row.Source.Duration);
  FromJson(source.value(QStringLiteral("AudioDuration")), row.Source.AudioDuration);
  FromJson(source.value(QStringLiteral("Size")), row.Source.Size);
  row.Source.HasAudio = source.value(QStringLiteral("HasAudio")).toBool();
  row.Source.VideoFrameRate = {source.value(QStringLiteral("FrameRateNum")).toInt(),
                               source.value(QStringLiteral("FrameRateDen")).toInt()};
  row.Settings = SettingsOf(AJson.value(QStringLiteral("Settings")).toObject());
  row.OwnSettings = AJson.value(QStringLiteral("OwnSettings")).toBool();
  row.Input = InputOf(AJson.value(QStringLiteral("Input")).toObject());
  row.Output = OutputOf(AJson.value(QStringLiteral("Output")).toObject());
  FromJson(AJson.value(QStringLiteral("ExpectedDuration")), row.ExpectedDuration);
  row.Unconvertible = AJson.value(QStringLiteral("Unconvertible")).toString();
  // The presence of the key decides whether the row has a loudness target. The target's other
  // fields stay at their defaults.
  if (AJson.contains(QStringLiteral("LoudnessTarget"))) {
    mevolt::TLoudnessTarget target;
    target.Integrated = AJson.value(QStringLiteral("LoudnessTarget")).toDouble();
    row.Loudness = target;
  }
  return row;
}

}  // namespace

QString TConversionQueue::DefaultRecoveryFile() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // With no writable application data folder, the name is empty. An empty FRecoveryFile turns off
  // Changed and SaveRecovery.
  if (folder.isEmpty()) return {};
  return folder + QStringLiteral("/queue.json");
}

// Saves are gathered: the list is written once the current event has been
// handled, so that adding 500 files writes it once and not 500 times.
void TConversionQueue::Changed() {
  if (FRecoveryFile.isEmpty()) return;
  // While saves are held, only a flag is set. HoldSaves(false) then replays one Changed for any
  // number of held changes.
  if (FSavesHeld) {
    FSaveWanted = true;
    return;
  }
  // While a batch runs, every ending changes the list: the endings of a few
  // seconds are saved together, so that the main thread does not write the
  // whole list once per file. Any other change (the batch's end among them)
  // is saved at once; a save waiting for its turn then has nothing to do.
  const bool running = Running();
  // Take an ending at 0 s while running: a save is set for 2 s. Endings at 0.5 s and 1 s return
  // here. At 1.5 s the batch ends, running is false and FSaveDelayed is true, so a 0 ms save is
  // added. When it runs, it clears FSavePending, and the 2 s timer then does nothing.
  if (FSavePending && (running || !FSaveDelayed)) return;
  FSavePending = true;
  FSaveDelayed = running;
  // With this as the context object, Qt drops the timer if the queue is destroyed first.
  QTimer::singleShot(running ? kSaveWhileRunning : std::chrono::milliseconds(0), this, [this] {
    // FSavePending is checked again because SaveRecovery or DiscardRecovery may have run in the
    // meantime. An earlier timer then finds nothing to do.
    if (FSavePending) SaveRecovery();
  });
}

void TConversionQueue::HoldSaves(bool AHeld) {
  // The hold is one flag, not a count. A single HoldSaves(false) releases it however many times it
  // was set.
  FSavesHeld = AHeld;
  if (AHeld || !FSaveWanted) return;
  FSaveWanted = false;
  Changed();
}

bool TConversionQueue::SaveRecovery() {
  // This is cleared before any early return, so every queued timer becomes a no-op even when
  // nothing is written.
  FSavePending = false;
  if (FRecoveryFile.isEmpty()) return false;
  // A list with nothing left to do needs no restoring.
  const bool unfinished = std::any_of(FRows.begin(), FRows.end(), [](const TQueueRow& ARow) { return ARow.Unfinished(); });
  if (!unfinished) {
    QFile::remove(FRecoveryFile);
    return true;
  }
  QJsonArray rows;
  for (const TQueueRow& row : FRows) rows.append(RowJson(row));
  const QJsonObject root{{QStringLiteral("Version"), kRecoveryVersion}, {QStringLiteral("Rows"), rows}};
  const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);
  // The folder may not exist before the first save.
  QDir().mkpath(QFileInfo(FRecoveryFile).absolutePath());
  QSaveFile file(FRecoveryFile);
  // Until commit, QSaveFile writes to a temporary file and the previous list stays in place. A
  // failed open, a short write or a failed commit never replaces it.
  if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit()) return true;
  // The message names the file and QSaveFile's error, and false is returned.
  emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***无法保存文件列表: %1  %2")
                  .arg(FRecoveryFile, file.errorString()));
  return false;
}

int TConversionQueue::RecoveryRows(const QString& AFileName) {
  QFile file(AFileName);
  // Version is not checked here, and text that does not parse gives 0. Rows that Restore would
  // skip are counted too, so this number can be larger than what Restore returns.
  if (AFileName.isEmpty() || !file.open(QIODevice::ReadOnly)) return 0;
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  return static_cast<int>(root.value(QStringLiteral("Rows")).toArray().size());
}

int TConversionQueue::Restore(const QString& AFileName) {
  // -1 means nothing was read, which is distinct from a file that held 0 usable rows.
  if (Running()) return -1;
  QFile file(AFileName);
  QJsonParseError error{};
  QJsonDocument document;
  // If opening fails, error stays NoError. That is why isOpen is tested below, and why the message
  // then takes the file's error text instead.
  if (file.open(QIODevice::ReadOnly)) document = QJsonDocument::fromJson(file.readAll(), &error);
  const QJsonObject root = document.object();
  if (!file.isOpen() || error.error != QJsonParseError::NoError ||
      root.value(QStringLiteral("Version")).toInt() != kRecoveryVersion) {
    emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***无法恢复文件列表: %1  %2")
                    .arg(AFileName, file.isOpen() ? error.errorString() : file.errorString()));
    return -1;
  }
  std::vector<TQueueRow> restored;
  for (const QJsonValue& value : root.value(QStringLiteral("Rows")).toArray()) {
    const QJsonObject json = value.toObject();
    TQueueRow row = RowOf(json);
    // A row without a source name or an output name is left out without notice.
    if (row.Source.FileName.isEmpty() || row.Output.FileName.empty()) continue;
    // A finished row stays finished while its output is there as it was
    // written; otherwise it is converted again.
    int64_t size = -1;
    // size starts at -1, so a missing or non-numeric OutputSize can never match.
    FromJson(json.value(QStringLiteral("OutputSize")), size);
    const QFileInfo output(Text(row.Output.FileName));
    // The output must still be a file of exactly the recorded size. If 1048576 bytes were recorded
    // but the file now holds 0, the row waits to be converted again.
    if (json.value(QStringLiteral("Done")).toBool() && size >= 0 && output.isFile() && output.size() == size) {
      const bool withErrors = json.value(QStringLiteral("WithErrors")).toBool();
      row.State = withErrors ? rsFinishedWithErrors : rsFinished;
      row.OutputSize = size;
      row.Percent = 100;
      row.ProgressText = StateText(row.State);
      row.ProgressTip = row.ProgressText;
    }
    restored.push_back(std::move(row));
  }
  if (!restored.empty()) {
    // Output names are taken by the restored rows as by those added.
    const int first = Count();
    // New rows are appended after the existing ones, and the signals cover first to first+n-1.
    // With 3 rows already and 2 restored, that is 3 to 4.
    emit RowsAboutToBeInserted(first, first + static_cast<int>(restored.size()) - 1);
    for (TQueueRow& row : restored) FRows.push_back(std::move(row));
    emit RowsInserted();
  }
  // The notice is given even when no row was restored.
  emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***已恢复上次未完成的文件列表: %1 个文件")
                  .arg(restored.size()));
  // Nothing is running here, so the merged list is saved at once. That rewrites the file, or
  // removes it if every row was finished.
  Changed();
  return static_cast<int>(restored.size());
}

void TConversionQueue::DiscardRecovery() {
  // A queued save does nothing after this. The file stays removed only until the next Changed
  // writes it again.
  FSavePending = false;
  if (!FRecoveryFile.isEmpty()) QFile::remove(FRecoveryFile);
}

}  // namespace quorvane
