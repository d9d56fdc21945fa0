// The rows of the list and what becomes of them: adding, describing and
// building each task, the batch's events, order and removal.
//
// The texts shown to the user are translated in the main window's context,
// where the list and its messages have always been.
#include "app/queue/conversion_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "app/common/qt_text.h"
#include "app/presets/preset_library.h"
#include "app/queue/failure_text.h"
#include "mevolt/decoder.h"
#include "mevolt/encoder.h"
#include "mevolt/logger.h"

namespace quorvane {
namespace {

// The row states once a task has left the running state.
const char* const kStateFinished = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "完成");
const char* const kStateFinishedWithErrors = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "完成(有错)");
const char* const kStateFailed = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "失败");
const char* const kStateStopped = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "已停止");
const char* const kStateNotStarted = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "未开始");
// A figure the file or the task does not tell.
const char* const kUnknown = QT_TRANSLATE_NOOP("quorvane::TfrmConverter", "未知");

QString Tr(const char* ASource) { return QCoreApplication::translate("quorvane::TfrmConverter", ASource); }

// A task shows its time left once it has run this long.
constexpr std::chrono::seconds kEstimateAfter{1};

// Why a folder cannot take a new file, as the system says it; empty when it
// can. A folder still to be made is judged by the nearest one that exists.
QString FolderProblem(const QString& AFolder) {
  QString folder = QDir::cleanPath(QFileInfo(AFolder).absoluteFilePath());
  while (!QFileInfo::exists(folder)) {
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent == folder) break;
    folder = parent;
  }
  if (QFileInfo::exists(folder) && !QFileInfo(folder).isDir()) return QString::fromLocal8Bit(std::strerror(ENOTDIR));
  const QByteArray path = QFile::encodeName(folder);
  if (::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) == 0) return {};
  return QString::fromLocal8Bit(std::strerror(errno));
}

// Whether a video's frame rate is one a disc norm can be guessed from
// (25 for PAL, 29.97 or 23.976 for NTSC), as the target option guesses it.
bool DiscNormRate(AVRational ARate) {
  if (ARate.num <= 0 || ARate.den <= 0) return false;
  const int64_t rate = (int64_t{ARate.num} * 1000 + ARate.den / 2) / ARate.den;
  return rate == 25000 || rate == 29970 || rate == 23976;
}

// A span of time as "1:23" or "1:02:03".
QString SpanText(std::chrono::steady_clock::duration ASpan) {
  const int64_t s = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(ASpan).count());
  if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600)
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The time still needed when AElapsed did the share ADone of the work.
std::chrono::steady_clock::duration TimeLeft(std::chrono::steady_clock::duration AElapsed, double ADone) {
  const std::chrono::duration<double> elapsed = AElapsed;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(mevolt::EstimatedTimeLeft(elapsed.count(), ADone)));
}

}  // namespace

QString StateText(TRowState AState) {
  switch (AState) {
    case rsFinished:
      return Tr(kStateFinished);
    case rsFinishedWithErrors:
      return Tr(kStateFinishedWithErrors);
    case rsFailed:
      return Tr(kStateFailed);
    case rsStopped:
      return Tr(kStateStopped);
    case rsNotStarted:
      return Tr(kStateNotStarted);
    default:
      return {};
  }
}

bool InPieces(const TQueueRow& ARow) { return ARow.Settings.Chunks && ARow.Source.Facts.HasVideo; }

// Runs of digits compare by their value, the longer run of equal value
// (more leading zeros) after; everything else by letter, case aside, and
// the texts themselves last, so that no two names compare equal.
bool NaturalLess(const QString& A, const QString& B) {
  qsizetype i = 0, j = 0;
  int zeros = 0;  // the first difference in leading zeros: -1 when A has fewer
  while (i < A.size() && j < B.size()) {
    if (A[i].isDigit() && B[j].isDigit()) {
      qsizetype ei = i, ej = j;
      while (ei < A.size() && A[ei].isDigit()) ++ei;
      while (ej < B.size() && B[ej].isDigit()) ++ej;
      qsizetype si = i, sj = j;
      while (si + 1 < ei && A[si] == QLatin1Char('0')) ++si;
      while (sj + 1 < ej && B[sj] == QLatin1Char('0')) ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int digits = QStringView(A).mid(si, ei - si).compare(QStringView(B).mid(sj, ej - sj));
      if (digits != 0) return digits < 0;
      if (zeros == 0 && ei - i != ej - j) zeros = ei - i < ej - j ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const QChar a = A[i].toCaseFolded(), b = B[j].toCaseFolded();
    if (a != b) return a < b;
    ++i;
    ++j;
  }
  if (A.size() - i != B.size() - j) return A.size() - i < B.size() - j;
  if (zeros != 0) return zeros < 0;
  return A < B;
}

QString DurationCellText(int64_t ADuration) {
  if (ADuration <= 0) return Tr(kUnknown);
  const int64_t tenths = (ADuration + 50000) / 100000;
  const int64_t seconds = tenths / 10;
  return QStringLiteral("%1:%2:%3.%4")
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'))
      .arg(tenths % 10);
}

QString SpanCellText(std::chrono::steady_clock::duration ASpan) { return SpanText(ASpan); }

QString SizeCellText(int64_t ABytes) {
  const double bytes = static_cast<double>(std::max<int64_t>(0, ABytes));
  if (bytes >= 1024.0 * 1024 * 1024) return QStringLiteral("%1 GB").arg(bytes / (1024.0 * 1024 * 1024), 0, 'f', 2);
  if (bytes >= 1024.0 * 1024) return QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024), 0, 'f', 1);
  return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
}

TConversionQueue::TConversionQueue(mevolt::TZADidaror& AEncoder, QObject* AParent)
    : QObject(AParent), FEncoder(AEncoder), FDecoder(std::make_unique<mevolt::TFFDecoder>()) {
  // The parts of a row converted in pieces report and end as the row's one task.
  FEncoder.SetOnProgress([this](mevolt::TObject*, const mevolt::TProgressInfo* AInfo) {
    const int chunked = ChunkedRowOf(AInfo->TaskIndex);
    TaskProgress(chunked >= 0 ? FRows[chunked].Chunked->Report(*AInfo) : *AInfo);
  });
  FEncoder.SetOnTerminate([this](mevolt::TObject*, const mevolt::TTerminateInfo& AInfo) {
    const int chunked = ChunkedRowOf(AInfo.TaskIndex);
    if (chunked < 0) return TaskTerminated(AInfo);
    // The last part's ending joins the parts: the row's ending.
    if (const std::optional<mevolt::TTerminateInfo> ending = FRows[chunked].Chunked->TaskEnded(AInfo))
      TaskTerminated(*ending);
  });
}

// The measures still running end early; their calls to this thread are
// served while they do.
TConversionQueue::~TConversionQueue() {
  *FAlive = false;
  for (auto& measure : FOutcomeMeasures) measure->Meter.Stop();
  mevolt::WaitInMainThread([this] {
    return std::all_of(FOutcomeMeasures.begin(), FOutcomeMeasures.end(),
                       [](const auto& AMeasure) { return AMeasure->Done.load(); });
  });
  for (auto& measure : FOutcomeMeasures) measure->Worker.join();
}

// ---- Adding ----

bool TConversionQueue::LoadSource(const QString& AFileName) {
  QString message;
  try {
    if (FDecoder->LoadFile(Std(AFileName), std::string())) return true;
    message = Text(FDecoder->LastErrMsg());
  } catch (const std::exception& AError) {
    message = QString::fromUtf8(AError.what());
  }
  // The libraries' words go to the details; the log says what they mean.
  mevolt::GlobalLogger().Log(nullptr, mevolt::llError, "%s: %s", Std(AFileName), Std(message));
  const QString name = QFileInfo(AFileName).fileName();
  const QString sentence = CauseSentence(CauseOfOpening(AFileName, message), name, QString(),
                                         QCoreApplication::translate("quorvane::TfrmConverter", "%1 无法读取。").arg(name));
  emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***文件加载错误: ") + AFileName + QStringLiteral("  ") +
              sentence);
  return false;
}

TSourceInfo TConversionQueue::HeldSource(const QString& ASubFolder) const {
  TSourceInfo info;
  info.FileName = Text(FDecoder->FileName());
  info.SubFolder = ASubFolder;
  info.Duration = FDecoder->FileStreamInfo().Duration > 0 ? FDecoder->FileStreamInfo().Duration : -1;
  info.Size = FDecoder->FileSize();
  const int audio = FDecoder->FirstAudioStreamIndex();
  info.HasAudio = audio >= 0;
  if (audio >= 0 && FDecoder->AudioStreamInfos(audio).DurationScaled > 0)
    info.AudioDuration = FDecoder->AudioStreamInfos(audio).DurationScaled;
  info.Facts.FileName = FDecoder->FileName();
  info.Facts.ForceFormat = FDecoder->ForceFormat();
  const int video = FDecoder->FirstVideoStreamIndex();
  if (video >= 0) {
    const mevolt::TVideoStreamInfo stream = FDecoder->VideoStreamInfos(video);
    info.Facts.HasVideo = true;
    info.Facts.Width = stream.Width;
    info.Facts.Height = stream.Height;
    info.VideoFrameRate = stream.FrameRate;
  }
  return info;
}

std::vector<std::string> TConversionQueue::TakenOutputNames(int AExceptRow) const {
  std::vector<std::string> names;
  for (int row = 0; row < Count(); ++row)
    if (row != AExceptRow) names.push_back(FRows[row].Output.FileName);
  return names;
}

int TConversionQueue::AddSource(const TSourceInfo& ASource, const TOptionSettings& ASettings) {
  ReleaseTasks();
  TQueueRow row;
  row.Source = ASource;
  row.Settings = ASettings;
  const int index = Count();
  const std::vector<std::string> taken = TakenOutputNames();
  emit RowsAboutToBeInserted(index, index);
  FRows.push_back(std::move(row));
  emit RowsInserted();
  DescribeTask(index, taken);
  if (BuildTask(index)) {
    emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***%1: 已添加到转换列表。")
                    .arg(QFileInfo(ASource.FileName).fileName()));
    const std::string change = FrameSizeChange(FRows[index].Settings, FRows[index].Source.Facts);
    if (!change.empty())
      emit Notice(QCoreApplication::translate("quorvane::TfrmConverter",
                                              "***%1: 画面大小 %2, 视频编码器需要偶数的宽和高。")
                      .arg(QFileInfo(ASource.FileName).fileName(), Text(change)));
    if (!FRows[index].Note.isEmpty()) emit Notice(QStringLiteral("***") + FRows[index].Note);
  }
  Changed();
  return index;
}

void TConversionQueue::AddFiles(const QStringList& AFileNames, const TOptionSettings& ASettings) {
  for (const QString& name : AFileNames) {
    if (!LoadSource(name)) continue;
    AddSource(HeldSource(), ASettings);
    FDecoder->CloseFile();
  }
}

namespace {

// Paths compared folder by folder, each name as people order them.
bool NaturalPathLess(const std::string& A, const std::string& B) {
  const QStringList a = Text(A).split(QLatin1Char('/')), b = Text(B).split(QLatin1Char('/'));
  for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return NaturalLess(a[i], b[i]);
  return a.size() < b.size();
}

// Whether a file is named as this program names an output of a file beside
// it: "NAME_(new).EXT", "NAME_(new_2).EXT", their kept partials
// ("NAME_(new).partial.EXT") and the suffixes some formats add
// ("NAME_(new)_psp.mp4"), with a file whose name begins "NAME." in the same
// folder. AStems holds "FOLDER/NAME" of every file of the tree.
bool NamedAsAnOutput(const QString& AFile, const QSet<QString>& AStems) {
  const QFileInfo file(AFile);
  const QString name = file.fileName();
  static const QRegularExpression kMark(QStringLiteral("_\\(new(_\\d+)?\\)"));
  for (QRegularExpressionMatchIterator it = kMark.globalMatch(name); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    if (match.capturedStart() > 0 && AStems.contains(file.path() + QLatin1Char('/') + name.left(match.capturedStart())))
      return true;
  }
  return false;
}

}  // namespace

std::vector<TConversionQueue::TSourceFile> TConversionQueue::FolderSources(const QString& AFolder) {
  const QString folder = QDir::cleanPath(QFileInfo(AFolder).absoluteFilePath());
  // The program's own outputs are no new sources: those of the list's rows,
  // and files named as it names outputs beside the file they came from (a
  // folder added again, or after an earlier run).
  QSet<QString> outputs, stems;
  for (const TQueueRow& row : FRows) outputs.insert(QDir::cleanPath(Text(row.Output.FileName)));
  std::vector<std::string> below = mevolt::FilesBelow(Std(folder));
  for (const std::string& name : below) {
    const QFileInfo file(Text(name));
    // As the builder names outputs: "a.b.avi" gives "a.b_(new).mp4".
    stems.insert(file.path() + QLatin1Char('/') + file.completeBaseName());
  }
  QStringList own;
  std::erase_if(below, [&](const std::string& AName) {
    const QString name = Text(AName);
    if (!outputs.contains(name) && !NamedAsAnOutput(name, stems)) return false;
    own << name;
    return true;
  });
  if (!own.isEmpty())
    emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***%1: 跳过了 %2 个本程序转换出的文件:")
                    .arg(folder)
                    .arg(own.size()) +
                QStringLiteral("\n") + own.join(QLatin1Char('\n')));
  mevolt::TFolderScan scan = mevolt::SortReadable(below);
  std::sort(scan.Media.begin(), scan.Media.end(), NaturalPathLess);
  if (!scan.Skipped.empty() || !scan.Refused.empty()) {
    QStringList names;
    for (const std::string& name : scan.Skipped) names << Text(name);
    // A file the system does not let us read is listed with the system's reason.
    for (const std::string& name : scan.Refused) names << Text(name);
    emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***%1: 跳过了 %2 个解码库无法读取的文件:")
                    .arg(folder)
                    .arg(names.size()) +
                QStringLiteral("\n") + names.join(QLatin1Char('\n')));
  }
  if (scan.Media.empty()) {
    emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***%1: 文件夹中没有可以转换的文件。").arg(folder));
    return {};
  }
  // The folder's own name heads the mirrored tree.
  const std::string parent = Std(QFileInfo(folder).absolutePath());
  std::vector<TSourceFile> files;
  for (const std::string& name : scan.Media)
    files.push_back({Text(name), Text(mevolt::MirroredFolder(name, parent, std::string()))});
  return files;
}

void TConversionQueue::AddFolder(const QString& AFolder, const TOptionSettings& ASettings) {
  for (const TSourceFile& file : FolderSources(AFolder)) {
    if (!LoadSource(file.FileName)) continue;
    AddSource(HeldSource(file.SubFolder), ASettings);
    FDecoder->CloseFile();
  }
}

// The records come from the option builder alone; the loudness pass then
// turns the output's options into those of the normalising conversion.
void TConversionQueue::DescribeTask(int ARow, const std::vector<std::string>& ATakenNames) {
  TQueueRow& row = FRows[ARow];
  const TOptionSettings& settings = row.Settings;
  TOptionSettings built = settings;
  built.TakenNames = ATakenNames;
  built.OutSubFolder = Std(row.Source.SubFolder);
  row.Input = InputOptions(built, row.Source.Facts);
  row.Output = OutputOptions(built, row.Source.Facts);
  row.Loudness.reset();
  row.Unconvertible = Rejection(row);
  if (row.Unconvertible.isEmpty() && settings.Loudness && !NormaliseLoudness(row))
    row.Unconvertible = QCoreApplication::translate("quorvane::TfrmConverter",
                                                    "%1: 无法测量响度, 请关闭\"响度标准化\"后再转换。")
                            .arg(QFileInfo(row.Source.FileName).fileName());
  row.Chunked.reset();
  if (row.Unconvertible.isEmpty() && InPieces(row)) row.Unconvertible = PlanChunks(row);
  // Pieces are cut at the pictures' key frames: a file without pictures
  // converts in one go.
  row.Note = settings.Chunks && !InPieces(row)
                 ? QCoreApplication::translate("quorvane::TfrmConverter", "%1 没有视频: 整个文件一次转换 (分块转换只用于视频)。")
                       .arg(QFileInfo(row.Source.FileName).fileName())
                 : QString();
}

// What the settings ask of the source that it does not have. Checked before
// the task is built, so that the user reads what to do instead of the
// libraries' own words.
QString TConversionQueue::Rejection(const TQueueRow& ARow) const {
  const QString name = QFileInfo(ARow.Source.FileName).fileName();
  if (ARow.Settings.Preset) return PresetRefusal(*ARow.Settings.Preset, name, ARow.Source.HasAudio);
  const TOutputFormat& format = ChosenFormat(ARow.Settings);
  const QString formatName = Text(format.Name);
  if (format.AudioOnly && !ARow.Source.HasAudio)
    return QCoreApplication::translate("quorvane::TfrmConverter", "%1 没有声音: %2 只保存声音, 请选择视频格式。")
        .arg(name, formatName);
  if (!format.Disc.empty() && ARow.Settings.Norm == 0 &&
      (!ARow.Source.Facts.HasVideo || !DiscNormRate(ARow.Source.VideoFrameRate)))
    return QCoreApplication::translate("quorvane::TfrmConverter", "%1: %2 需要每秒 25 或 29.97 帧, 请选择 PAL 或 NTSC。")
        .arg(name, formatName);
  return {};
}

bool TConversionQueue::BuildTask(int ARow) {
  TQueueRow& row = FRows[ARow];
  const QString name = QFileInfo(row.Source.FileName).fileName();
  if (!row.Unconvertible.isEmpty()) {
    RejectRow(ARow, row.Unconvertible);
    return false;
  }
  const QString folder = QFileInfo(Text(row.Output.FileName)).absolutePath();
  const QString problem = FolderProblem(folder);
  if (!problem.isEmpty()) {
    RejectRow(ARow, QCoreApplication::translate("quorvane::TfrmConverter",
                                                "%1: 无法写入输出目录 %2 (%3), 请选择另一个输出目录。")
                        .arg(name, folder, problem));
    return false;
  }
  if (InPieces(row)) return BuildChunkedTasks(ARow);
  // Started, the row is described again (the list's order may have changed);
  // added, it is tried first.
  return FBuildingBatch ? DescribeRowTask(ARow) : TryRowTask(ARow);
}

// A row's task is tried when the row is added or its settings change: its
// source and its output are opened, so that the row says at once when its
// settings do not fit the file (or clash with another row's files). The
// opened task then goes, and the row keeps its task as a description, so
// that a long list holds no opened files.
bool TConversionQueue::TryRowTask(int ARow) {
  TQueueRow& row = FRows[ARow];
  const QString name = QFileInfo(row.Source.FileName).fileName();
  int32_t index = -1;
  QString message;
  mevolt::TInputOptions input = row.Input;
  try {
    index = FEncoder.AddTask(Std(row.Source.FileName), &input);
    message = Text(FEncoder.LastErrMsg());
  } catch (const std::exception& AError) {
    // Raised only while a batch works; the buttons keep a user from that.
    message = QString::fromUtf8(AError.what());
  }
  if (index < 0) {
    const QString other = QCoreApplication::translate("quorvane::TfrmConverter", "%1 无法打开。").arg(name);
    RejectOpening(ARow, CauseSentence(CauseOfOpening(row.Source.FileName, message), name, QString(), other), message);
    return false;
  }
  // A folder added whole has its tree mirrored below the output folder.
  QDir().mkpath(QFileInfo(Text(row.Output.FileName)).absolutePath());
  mevolt::TOutputOptions output = row.Output;
  const bool opened = FEncoder.SetOutput(index, output.FileName, &output) >= 0;
  // Taken before RemoveTask, which may reset the message.
  const QString cause = Text(FEncoder.LastErrMsg()).trimmed();
  FEncoder.RemoveTask(index);
  row.TaskIndex = -1;
  if (opened) return DescribeRowTask(ARow);
  const QString other =
      QCoreApplication::translate("quorvane::TfrmConverter", "%1 无法按所选设置转换, 请更改输出选项。").arg(name);
  RejectOpening(ARow, CauseSentence(CauseOfMessage(cause), name, Text(row.Output.FileName), other), cause);
  return false;
}

// The row's task as its description: its files are opened, and its engine
// built, when the row is about to run, so that Start on a long list returns
// at once and holds only the running rows' files. A row whose names clash
// with an earlier row's is refused here.
bool TConversionQueue::DescribeRowTask(int ARow) {
  TQueueRow& row = FRows[ARow];
  const QString name = QFileInfo(row.Source.FileName).fileName();
  QDir().mkpath(QFileInfo(Text(row.Output.FileName)).absolutePath());
  mevolt::TTaskDescription description;
  description.Inputs.push_back(row.Input);
  // The source is opened by its own name, as it was read when added.
  description.Inputs[0].FileName = Std(row.Source.FileName);
  description.Output = row.Output;
  int32_t index = -1;
  QString message;
  try {
    index = FEncoder.AddTaskDescription(description);
    message = Text(FEncoder.LastErrMsg()).trimmed();
  } catch (const std::exception& AError) {
    message = QString::fromUtf8(AError.what());
  }
  if (index < 0) {
    const QString other =
        QCoreApplication::translate("quorvane::TfrmConverter", "%1 无法按所选设置转换, 请更改输出选项。").arg(name);
    RejectOpening(ARow, CauseSentence(CauseOfMessage(message), name, Text(row.Output.FileName), other), message);
    return false;
  }
  row.TaskIndex = index;
  return true;
}

// Reading the key frames may take a while: the plan is kept for the batch.
QString TConversionQueue::PlanChunks(TQueueRow& ARow) {
  auto run = std::make_shared<mevolt::TChunkedRun>();
  std::string message;
  if (run->Plan(mevolt::TChunkedRun::ConversionOf(ARow.Input, ARow.Output, ARow.Settings.ChunkSeconds), message)) {
    ARow.Chunked = std::move(run);
    return {};
  }
  return QCoreApplication::translate("quorvane::TfrmConverter", "%1 无法分块转换: %2")
      .arg(QFileInfo(ARow.Source.FileName).fileName(), Text(message));
}

// The parts go to a hidden folder beside the output, which the row's ending
// removes; the output takes its name once the parts are joined. Until the
// batch starts the row only has to be convertible.
bool TConversionQueue::BuildChunkedTasks(int ARow) {
  TQueueRow& row = FRows[ARow];
  if (!FBuildingBatch) return true;
  const QString name = QFileInfo(row.Source.FileName).fileName();
  if (!row.Chunked) {
    const QString refusal = PlanChunks(row);
    if (!refusal.isEmpty()) {
      RejectRow(ARow, refusal);
      return false;
    }
  }
  mevolt::TChunkedRun& run = *row.Chunked;
  std::string message;
  QDir().mkpath(QFileInfo(Text(row.Output.FileName)).absolutePath());
  bool added = false;
  try {
    added = run.Prepare(message) && run.AddTasks(FEncoder, row.Input, row.Output, message);
  } catch (const std::exception& AError) {
    message = AError.what();
  }
  if (!added) {
    run.ForgetTasks();
    run.Abandon();
    const QString other =
        QCoreApplication::translate("quorvane::TfrmConverter", "%1 无法按所选设置转换, 请更改输出选项。").arg(name);
    RejectOpening(ARow, CauseSentence(CauseOfMessage(Text(message)), name, Text(row.Output.FileName), other),
                  Text(message));
    return false;
  }
  row.TaskIndex = run.MainTask();
  return true;
}

int TConversionQueue::ChunkedRowOf(int32_t ATaskIndex) const {
  if (ATaskIndex < 0) return -1;
  for (int row = 0; row < Count(); ++row)
    if (FRows[row].Chunked && FRows[row].Chunked->HasTask(ATaskIndex)) return row;
  return -1;
}

void TConversionQueue::RejectOpening(int ARow, const QString& ASentence, const QString& ADetails) {
  mevolt::GlobalLogger().Log(nullptr, mevolt::llError, "%s: %s", Std(FRows[ARow].Source.FileName),
                             Std(ADetails.trimmed()));
  RejectRow(ARow, ASentence);
  TQueueRow& row = FRows[ARow];
  row.FileTip = FailureTip(ASentence, ADetails);
  row.ProgressTip = row.FileTip;
  emit RowChanged(ARow);
}

void TConversionQueue::RejectRow(int ARow, const QString& ASentence) {
  TQueueRow& row = FRows[ARow];
  row.TaskIndex = -1;
  SetState(ARow, rsFailed, Tr(kStateFailed) + QStringLiteral(": ") + ASentence);
  // The progress column is narrow: the file's own cell tells it in full too.
  row.FileTip = ASentence;
  emit RowChanged(ARow);
  emit Notice(QStringLiteral("***") + ASentence);
}

// The progress cell of an ended row: the state, its tooltip the same text;
// the finished and failed states fill the bar.
void TConversionQueue::SetState(int ARow, TRowState AState, const QString& AText) {
  TQueueRow& row = FRows[ARow];
  row.State = AState;
  row.Running = false;
  row.ProgressText = AText;
  row.ProgressTip = AText;
  if (AState == rsFinished || AState == rsFinishedWithErrors || AState == rsFailed) row.Percent = 100;
  emit RowChanged(ARow);
}

void TConversionQueue::ClearProgress(TQueueRow& ARow) {
  ARow.Running = false;
  ARow.ConvertedDuration = 0;
  ARow.TotalDuration = -1;
  ARow.FPS = 0;
  ARow.CurrentSize = -1;
  ARow.FirstReport.reset();
  ARow.Began = {};
  ARow.TimeUsed = {};
  ARow.ProgressText.clear();
  ARow.ProgressTip.clear();
  ARow.FileTip.clear();
  ARow.Percent = -1;
  ARow.OutputSize = -1;
  ARow.Finished = QDateTime();
}

int TConversionQueue::RowOfTask(int32_t ATaskIndex) const {
  if (ATaskIndex < 0) return -1;
  for (int row = 0; row < Count(); ++row)
    if (FRows[row].TaskIndex == ATaskIndex) return row;
  return -1;
}

// The row's task leaves the encoder's list; the later tasks move up.
void TConversionQueue::DropTask(int ARow) {
  const int32_t task = FRows[ARow].TaskIndex;
  if (task < 0) return;
  FEncoder.RemoveTask(task);
  FRows[ARow].TaskIndex = -1;
  for (TQueueRow& row : FRows)
    if (row.TaskIndex > task) --row.TaskIndex;
}

// After a batch the encoder's list is spent; before another is built, and
// whenever the order changes, every task goes and is built again.
void TConversionQueue::ReleaseTasks() {
  if (!FTasksSpent || (FEncoder.Working() && !FEncoder.Terminated())) return;
  FEncoder.ClearTasks();
  for (TQueueRow& row : FRows) {
    row.TaskIndex = -1;
    if (row.Chunked) row.Chunked->ForgetTasks();
  }
  FTasksSpent = false;
}

// ---- Per-file settings ----

void TConversionQueue::SetRowSettings(const std::vector<int>& ARows, const TOptionSettings& ASettings) {
  if (Running()) return;
  ReleaseTasks();
  for (int index : ARows) {
    if (index < 0 || index >= Count()) continue;
    DropTask(index);
    TQueueRow& row = FRows[index];
    row.Settings = ASettings;
    row.OwnSettings = true;
    // The row runs again with what it now asks for.
    row.State = rsWaiting;
    ClearProgress(row);
    DescribeTask(index, TakenOutputNames(index));
    BuildTask(index);
    emit RowChanged(index);
  }
  Changed();
}

// ---- Order and removal ----

bool TConversionQueue::MoveRows(int AFrom, int ACount, int ATo) {
  if (Running() || ACount <= 0 || AFrom < 0 || AFrom + ACount > Count() || ATo < 0 || ATo > Count()) return false;
  // A drop inside the moved block changes nothing.
  if (ATo >= AFrom && ATo <= AFrom + ACount) return false;
  emit RowsAboutToBeMoved(AFrom, AFrom + ACount - 1, ATo);
  const auto first = FRows.begin() + AFrom;
  const auto last = first + ACount;
  if (ATo < AFrom)
    std::rotate(FRows.begin() + ATo, first, last);
  else
    std::rotate(first, last, FRows.begin() + ATo);
  emit RowsMoved();
  Changed();
  return true;
}

bool TConversionQueue::RemoveRows(std::vector<int> ARows) {
  if (Running() || Measuring()) return false;
  ReleaseTasks();
  std::sort(ARows.begin(), ARows.end());
  ARows.erase(std::unique(ARows.begin(), ARows.end()), ARows.end());
  // From the end, so that the indexes still to remove stay put.
  for (auto it = ARows.rbegin(); it != ARows.rend(); ++it) {
    const int index = *it;
    if (index < 0 || index >= Count()) continue;
    DropTask(index);
    emit RowsAboutToBeRemoved(index, index);
    FRows.erase(FRows.begin() + index);
    emit RowsRemoved();
  }
  Changed();
  return true;
}

void TConversionQueue::Clear() {
  if (Running()) return;
  FEncoder.ClearTasks();
  FTasksSpent = false;
  if (!FRows.empty()) {
    emit RowsAboutToBeRemoved(0, Count() - 1);
    FRows.clear();
    emit RowsRemoved();
  }
  FBatchStart.reset();
  FBatchEnded = false;
  emit BatchLineChanged();
  Changed();
}

// A row runs again into its own name only where nothing is there, or where
// the user asked to overwrite: the component then replaces the file once the
// new output is whole. Otherwise the name the builder gives it now is free.
void TConversionQueue::ResetRows(const std::vector<int>& ARows) {
  if (Running()) return;
  for (int index : ARows) {
    if (index < 0 || index >= Count()) continue;
    TQueueRow& row = FRows[index];
    const QString name = QFileInfo(row.Source.FileName).fileName();
    const QFileInfo output(Text(row.Output.FileName));
    if (output.exists() && row.Unconvertible.isEmpty()) {
      const bool own = row.Done() && output.isFile() && output.size() == row.OutputSize;
      if (row.Settings.Overwrite) {
        row.Output.Overwrite = mevolt::owReplace;
        emit Notice(own ? QCoreApplication::translate("quorvane::TfrmConverter",
                                                      "***%1: 新的输出完整后替换之前的输出 %2。")
                              .arg(name, output.filePath())
                        : QCoreApplication::translate("quorvane::TfrmConverter",
                                                      "***%1: 新的输出完整后覆盖已有的文件 %2 (已选择覆盖已有文件)。")
                              .arg(name, output.filePath()));
      } else {
        TOptionSettings built = row.Settings;
        built.TakenNames = TakenOutputNames(index);
        built.OutSubFolder = Std(row.Source.SubFolder);
        row.Output.FileName = OutputOptions(built, row.Source.Facts).FileName;
        row.Output.Overwrite = mevolt::owNever;
        // A plan in pieces names the output it joins into.
        row.Chunked.reset();
        emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***%1: %2 已存在, 这次写入新文件 %3。")
                        .arg(name, output.filePath(), Text(row.Output.FileName)));
      }
    }
    row.State = rsWaiting;
    ClearProgress(row);
    emit RowChanged(index);
  }
  Changed();
}

int TConversionQueue::RetryFailed() {
  if (Running()) return 0;
  std::vector<int> rows;
  for (int row = 0; row < Count(); ++row)
    if (FRows[row].State == rsFailed || FRows[row].State == rsStopped || FRows[row].State == rsNotStarted)
      rows.push_back(row);
  ResetRows(rows);
  return static_cast<int>(rows.size());
}

// ---- The batch ----

// Every row not finished yet runs: not started, stopped or failed, in the
// list's order. The tasks are described again from the rows' own records, so
// that a new order is the order they start in; the encoder opens each row's
// files when its turn comes.
int TConversionQueue::Start(int ATasksCount, mevolt::TThreadPriority APriority) {
  if (Running() || Measuring()) return 0;
  FEncoder.ClearTasks();
  int tasks = 0;
  FBuildingBatch = true;
  for (int index = 0; index < Count(); ++index) {
    TQueueRow& row = FRows[index];
    row.TaskIndex = -1;
    if (row.Chunked) row.Chunked->ForgetTasks();
    if (!row.Unfinished()) continue;
    if (row.State != rsWaiting || row.FirstReport) {
      row.State = rsWaiting;
      ClearProgress(row);
      emit RowChanged(index);
    }
    if (BuildTask(index)) ++tasks;
  }
  FBuildingBatch = false;
  if (tasks == 0) {
    emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***没有可以转换的文件。"));
    Changed();
    return 0;
  }
  FTasksSpent = true;
  FEncoder.SetThreadPriority(APriority);
  FBatchStart = std::chrono::steady_clock::now();
  FBatchEnded = false;
  emit BatchLineChanged();
  Changed();
  FEncoder.Start(std::max(1, ATasksCount));
  return tasks;
}

void TConversionQueue::Stop() { FEncoder.Stop(false); }

// The progress cell holds the percentage, followed by the time left once the
// task has run for a while ("42% 1:23").
void TConversionQueue::TaskProgress(const mevolt::TProgressInfo& AInfo) {
  const int index = RowOfTask(AInfo.TaskIndex);
  if (index < 0) return;
  TQueueRow& row = FRows[index];
  const auto now = std::chrono::steady_clock::now();
  if (!row.FirstReport) {
    row.FirstReport = now;
    // A task whose only report is its last took less than an interval.
    row.Began = AInfo.FileIndex >= 0 ? now - std::chrono::milliseconds(FEncoder.ProgressInterval()) : now;
  }
  row.TimeUsed = now - row.Began;
  row.Running = true;
  if (AInfo.TotalDuration > 0) {
    const int64_t percent = AInfo.CurrentDuration * 100 / AInfo.TotalDuration;
    QString text = QString::number(percent) + QLatin1Char('%');
    QString hint;
    const auto elapsed = now - *row.FirstReport;
    if (elapsed >= kEstimateAfter && AInfo.CurrentDuration > 0 && AInfo.CurrentDuration < AInfo.TotalDuration) {
      const QString left =
          SpanText(TimeLeft(elapsed, static_cast<double>(AInfo.CurrentDuration) / AInfo.TotalDuration));
      text += QLatin1Char(' ') + left;
      hint = QCoreApplication::translate("quorvane::TfrmConverter", "已转换 %1%, 预计还需 %2").arg(percent).arg(left);
    }
    row.ProgressText = text;
    row.ProgressTip = hint;
    row.Percent = static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
  } else {
    row.ProgressText = Tr(kUnknown);
  }
  row.ConvertedDuration = AInfo.CurrentDuration;
  row.TotalDuration = AInfo.TotalDuration;
  if (AInfo.FPS > 0) row.FPS = AInfo.FPS;
  row.CurrentSize = AInfo.CurrentSize;
  emit RowChanged(index);
  emit BatchLineChanged();
}

// A failure never stops the batch to ask anything: it goes to its row and
// the log, and the batch's end sums everything up once.
void TConversionQueue::TaskTerminated(const mevolt::TTerminateInfo& AInfo) {
  if (AInfo.TaskIndex < 0) {
    FBatchEnded = true;
    emit BatchLineChanged();
    Changed();
    emit BatchFinished();
  } else {
    ShowTaskEnding(AInfo);
    emit BatchLineChanged();
    Changed();
  }
}

// What became of the row's task, in its progress cell, and in the log when
// the user has to know more than the word says. Whether a finished task's
// output is whole is the encoder component's verdict, the same that
// mevolt-convert reports.
void TConversionQueue::ShowTaskEnding(const mevolt::TTerminateInfo& AInfo) {
  const int index = RowOfTask(AInfo.TaskIndex);
  if (index < 0) return;
  TQueueRow& row = FRows[index];
  const QString source = row.Source.FileName;
  if (AInfo.Exception) {
    // The libraries' words are in the details log already (the task logs its
    // fatal message); the row's tooltip has them with the sentence.
    const QString details = Text(AInfo.ExceptionMsg);
    const QString name = QFileInfo(source).fileName();
    // A task built as it was about to run opens its source then: one that
    // failed before running may have found it gone, or no media at all.
    TFailureCause cause = CauseOfMessage(details);
    if (!AInfo.Started && (cause == fcDamaged || !QFileInfo::exists(source))) cause = CauseOfOpening(source, details);
    const QString sentence =
        CauseSentence(cause, name, Text(row.Output.FileName),
                      QCoreApplication::translate("quorvane::TfrmConverter", "%1 转换失败, 原因见详细信息。").arg(name));
    SetState(index, rsFailed, Tr(kStateFailed) + QStringLiteral(": ") + sentence);
    row.ProgressTip = FailureTip(sentence, details);
    row.FileTip = row.ProgressTip;
    emit RowChanged(index);
    emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***%1 失败: %2").arg(source, sentence));
  } else if (AInfo.Finished) {
    // Why the output is not whole, in the log and on the row.
    QString why;
    if (AInfo.FinishedWithErrors && mevolt::OutputCutShort(AInfo.OutputDuration, AInfo.ExpectedDuration))
      why = QCoreApplication::translate("quorvane::TfrmConverter",
                                        "***%1 完成但有错: 输出只有 %2 秒, 文件声明的长度为 %3 秒 (文件损坏或不完整), 输出包含能读取的部分。")
                .arg(source)
                .arg(AInfo.OutputDuration / 1e6, 0, 'f', 1)
                .arg(AInfo.ExpectedDuration / 1e6, 0, 'f', 1);
    else if (AInfo.FinishedWithErrors)
      why = QCoreApplication::translate("quorvane::TfrmConverter",
                                        "***%1 完成但有错: %2 个数据包或画面无法解码 (文件损坏或不完整), 输出中缺少这些部分。")
                .arg(source)
                .arg(AInfo.DecodeErrors);
    row.OutputSize = QFileInfo(Text(row.Output.FileName)).size();
    row.Finished = QDateTime::currentDateTimeUtc();
    if (why.isEmpty()) {
      SetState(index, rsFinished, StateText(rsFinished));
      // Every file's outcome has its line in the log.
      emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***%1 完成: %2")
                      .arg(source, Text(row.Output.FileName)));
    } else {
      emit Notice(why);
      SetState(index, rsFinishedWithErrors, StateText(rsFinishedWithErrors));
      row.ProgressTip = why.mid(3);
      emit RowChanged(index);
    }
  } else {
    // The bar keeps how far the task came.
    row.State = AInfo.Started ? rsStopped : rsNotStarted;
    row.Running = false;
    row.ProgressText = StateText(row.State);
    row.ProgressTip = row.ProgressText;
    // A stopped task keeps what it converted under a name that says so.
    if (!AInfo.PartialFileName.empty()) {
      const QString partial = Text(AInfo.PartialFileName);
      row.ProgressTip = QCoreApplication::translate("quorvane::TfrmConverter", "已转换的部分保存为 %1").arg(partial);
      emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***%1 已停止: 已转换的部分保存为 %2")
                      .arg(source, partial));
    }
    emit RowChanged(index);
  }
  // A normalised output is measured again once written.
  if (row.Done() && row.Loudness) MeasureLoudnessOutcome(Text(row.Output.FileName), *row.Loudness);
}

// Each file weighs its media duration; one of unknown duration weighs as much
// as the known ones on average (all alike when none is known). A file counts
// whole once it finished or failed, and by what it converted otherwise.
double TConversionQueue::BatchFraction() const {
  mevolt::TBatchEstimate estimate(mevolt::TBatchEstimate::uwAverage);
  for (const TQueueRow& row : FRows) {
    const int64_t duration = row.Source.Duration > 0 ? row.Source.Duration : row.TotalDuration;
    const bool ended = row.State == rsFinished || row.State == rsFinishedWithErrors || row.State == rsFailed;
    if (ended)
      estimate.Add(duration, 1.0);
    else
      estimate.Add(duration, row.TotalDuration > 0 ? double(row.ConvertedDuration) / row.TotalDuration : 0.0);
  }
  return estimate.Fraction();
}

// Each state counted as it happens: a failed file is never counted as done.
QString TConversionQueue::BatchLineText() const {
  if (!FBatchStart) return {};
  if (FBatchEnded) return BatchEndText();
  int finished = 0, withErrors = 0, failed = 0;
  for (const TQueueRow& row : FRows) {
    finished += row.State == rsFinished;
    withErrors += row.State == rsFinishedWithErrors;
    failed += row.State == rsFailed;
  }
  const double fraction = BatchFraction();
  const int percent = static_cast<int>(fraction * 100);
  const auto elapsed = std::chrono::steady_clock::now() - *FBatchStart;
  const QString line =
      QCoreApplication::translate("quorvane::TfrmConverter", "整批: %1 个完成, %2 个有错, %3 个失败, 共 %4 个文件, %5%")
          .arg(finished)
          .arg(withErrors)
          .arg(failed)
          .arg(Count())
          .arg(percent);
  if (elapsed >= kEstimateAfter && fraction > 0 && fraction < 1)
    return line + QCoreApplication::translate("quorvane::TfrmConverter", ", 预计还需 %1")
                      .arg(SpanText(TimeLeft(elapsed, fraction)));
  return line;
}

// "100%" with the counts when every file was converted or failed; what was
// converted when the batch was stopped. Files done with errors are counted
// apart from those done whole, and the failed ones are named.
QString TConversionQueue::BatchEndText(int AMostNames) const {
  int finished = 0, withErrors = 0, failed = 0, notFinished = 0;
  for (const TQueueRow& row : FRows) {
    finished += row.State == rsFinished;
    withErrors += row.State == rsFinishedWithErrors;
    failed += row.State == rsFailed;
    notFinished += row.State == rsStopped || row.State == rsNotStarted || row.State == rsWaiting;
  }
  const QString took = FBatchStart ? SpanText(std::chrono::steady_clock::now() - *FBatchStart) : QString();
  QString text;
  if (notFinished == 0)
    text = QCoreApplication::translate("quorvane::TfrmConverter",
                                       "整批结束: 100%, %1 个完成, %2 个有错, %3 个失败, 用时 %4")
               .arg(finished)
               .arg(withErrors)
               .arg(failed)
               .arg(took);
  else
    text = QCoreApplication::translate("quorvane::TfrmConverter",
                                       "整批已停止: %1%, %2 个完成, %3 个有错, %4 个失败, %5 个未完成")
               .arg(static_cast<int>(BatchFraction() * 100))
               .arg(finished)
               .arg(withErrors)
               .arg(failed)
               .arg(notFinished);
  const QStringList names = FailedFiles();
  if (names.isEmpty()) return text;
  QString shown = names.mid(0, std::max(1, AMostNames)).join(QStringLiteral(", "));
  if (names.size() > AMostNames)
    shown = QCoreApplication::translate("quorvane::TfrmConverter", "%1 等 %2 个").arg(shown).arg(names.size());
  return text + QCoreApplication::translate("quorvane::TfrmConverter", "; 失败: %1").arg(shown);
}

int TConversionQueue::FailedCount() const {
  return static_cast<int>(std::count_if(FRows.begin(), FRows.end(), [](const TQueueRow& ARow) {
    return ARow.State == rsFailed || ARow.State == rsStopped || ARow.State == rsNotStarted;
  }));
}

QString TConversionQueue::BatchSummaryText() const {
  QString text = QStringLiteral("***") + BatchEndText(std::numeric_limits<int>::max());
  for (const TQueueRow& row : FRows)
    if (row.State == rsFailed) text += QStringLiteral("\n    ") + row.ProgressText;
  return text;
}

QStringList TConversionQueue::FailedFiles() const {
  QStringList names;
  for (const TQueueRow& row : FRows)
    if (row.State == rsFailed) names << QFileInfo(row.Source.FileName).fileName();
  return names;
}

// ---- The loudness pass ----

void TConversionQueue::StopMeasuring() {
  if (FLoudnessMeter) FLoudnessMeter->Stop();
}

// The first pass of the loudness normalisation: measures the file's audio
// (on a worker thread, the main thread served meanwhile) and turns the row's
// output options into those of the normalising conversion. False, with the
// reason in a notice, when the file cannot be normalised.
bool TConversionQueue::NormaliseLoudness(TQueueRow& ARow) {
  const QString fileName = ARow.Source.FileName;
  const QString name = QFileInfo(fileName).fileName();
  mevolt::TLoudnessTarget target;
  target.Integrated = ARow.Settings.LoudnessTarget;
  std::string error = mevolt::CheckLoudnessOptions(ARow.Output.Options);
  mevolt::TLoudnessPlan plan;
  if (error.empty()) {
    emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***正在测量响度: %1").arg(name));
    mevolt::TLoudnessMeter meter;
    FLoudnessMeter = &meter;
    emit MeasuringChanged(true);
    std::atomic<bool> done{false};
    bool measured = false;
    const std::string input = ARow.Input.Options;
    const std::string output = ARow.Output.Options;
    std::thread worker([&] {
      measured = meter.Plan(Std(fileName), input, output, target, plan);
      done = true;
    });
    mevolt::WaitInMainThread([&done] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      return done.load();
    });
    worker.join();
    FLoudnessMeter = nullptr;
    emit MeasuringChanged(false);
    if (!measured) error = meter.LastErrMsg();
  }
  if (error.empty()) {
    mevolt::GlobalLogger().Log(nullptr, mevolt::llInfo, mevolt::LoudnessReport(Std(fileName), target, plan));
    // A target out of reach is said where the user looks, not only in the log.
    for (const std::string& line : mevolt::LoudnessWarnings(Std(fileName), target, plan)) {
      mevolt::GlobalLogger().Log(nullptr, mevolt::llWarning, line);
      emit Notice(QStringLiteral("***") + Text(line));
    }
    std::string options;
    if (mevolt::LoudnessOutputOptions(ARow.Output.Options, plan, options, error)) ARow.Output.Options = options;
    if (error.empty() && plan.Source.HasAudio) ARow.Loudness = target;
  }
  if (error.empty()) return true;
  emit Notice(QCoreApplication::translate("quorvane::TfrmConverter", "***响度标准化失败: %1  %2").arg(name, Text(error)));
  return false;
}

// Measures a normalised output once its task has finished, on a worker of
// its own, and logs how far it is from the target (in a notice too when it
// missed).
void TConversionQueue::MeasureLoudnessOutcome(const QString& AFileName, const mevolt::TLoudnessTarget& ATarget) {
  auto measure = std::make_unique<TOutcomeMeasure>();
  TOutcomeMeasure* job = measure.get();
  const std::string name = Std(AFileName);
  QPointer<TConversionQueue> queue(this);
  std::shared_ptr<std::atomic<bool>> alive = FAlive;
  job->Worker = std::thread([job, name, ATarget, queue, alive] {
    mevolt::TLoudnessMeasure after;
    // Only the audio is decoded: one decoding thread is enough.
    const bool measured = job->Meter.Measure(name, "-threads 1", "", after);
    const std::string failure = measured ? std::string() : job->Meter.LastErrMsg();
    // The line is written on the main thread, if the queue is still there.
    mevolt::PostToMainThread([queue, alive, name, ATarget, after, measured, failure] {
      if (!*alive || !queue) return;
      mevolt::TLogLevel level = mevolt::llWarning;
      const std::string line = measured ? mevolt::LoudnessOutcome(name, ATarget, after, level)
                                        : "loudness measure of " + name + " failed: " + failure;
      mevolt::GlobalLogger().Log(nullptr, level, line);
      if (level <= mevolt::llWarning) emit queue->Notice(QStringLiteral("***") + Text(line));
    });
    job->Done = true;
  });
  FOutcomeMeasures.push_back(std::move(measure));
}

// ---- Estimates ----

void TConversionQueue::SetEstimate(const QString& AFor, int64_t ASize, const QString& AError) {
  for (int index = 0; index < Count(); ++index) {
    TQueueRow& row = FRows[index];
    if (row.EstimateKey() != AFor) continue;
    row.EstimatedFor = AFor;
    row.EstimatedSize = ASize;
    row.EstimateError = AError;
    emit RowChanged(index);
  }
  emit BatchLineChanged();
}

// ---- Thumbnails ----

void TConversionQueue::SetThumbnail(int ARow, const QImage& AImage) {
  if (ARow < 0 || ARow >= Count()) return;
  FRows[ARow].Thumbnail = AImage;
  emit ThumbnailChanged(ARow);
}

void TConversionQueue::SetThumbnail(const QString& ASourceFileName, const QImage& AImage) {
  for (int row = 0; row < Count(); ++row)
    if (FRows[row].Source.FileName == ASourceFileName) SetThumbnail(row, AImage);
}

}  // namespace quorvane
