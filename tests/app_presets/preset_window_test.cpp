// Conversion presets in the window: the option dialog starts from a preset
// and gives exactly mevolt-convert's option text for it, marks what the user
// changed, saves the settings as a preset of the user's that a new window
// (and the tool) reads back, and the preset manager exports, imports,
// renames and deletes, refusing damaged files with the library's message.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/option_form.h"
#include "app/preset_library.h"
#include "app/preset_manager.h"
#include "app/preset_panel.h"
#include "app/preset_picker.h"
#include "app/preset_settings.h"
#include "app/translation.h"
#include "app_dialog/dialog_fixtures.h"
#include "app_dialog/modal_answerer.h"
#include "batch/convert_command.h"
#include "batch/task_presets.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/encoder/custom_encoder.h"
#include "support/fixture_generator.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using mevolt::test::TempDir;

template <typename T>
T* Child(const QObject& AParent, const char* AName) {
  T* child = AParent.findChild<T*>(QString::fromLatin1(AName));
  EXPECT_NE(child, nullptr) << "no control " << AName;
  return child;
}

std::string ReadFile(const fs::path& AFile) {
  std::ifstream in(AFile);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The output options and the output name mevolt-convert gives a task with
// --preset (and --preset-file) for the source.
struct TToolTask {
  std::string Options;
  std::string Output;
  std::string Message;
};
TToolTask ToolTask(const std::string& ASource, const std::string& APreset, const std::string& AOutputBase,
                   const std::string& APresetFile = std::string()) {
  std::vector<std::string> args;
  if (!APresetFile.empty()) args = {"--preset-file", APresetFile};
  args.insert(args.end(), {"-i", ASource, "--preset", APreset, "-o", AOutputBase});
  mevolt::tools::TConvertCommand command;
  TToolTask task;
  if (!mevolt::tools::ParseConvertCommand(args, command, task.Message) || command.tasks.size() != 1) return task;
  task.Options = command.tasks[0].output_options;
  task.Output = command.tasks[0].output;
  return task;
}

// A name question as the user saw it: its title, whether the window is wide
// enough to show the title whole (the title bar's font reckoned half as large
// again as the window's), and the name it offered.
struct TSeenQuestion {
  QString Title;
  bool TitleFits = false;
  QString Offered;
};

// Answers the next name question with AName; ASeen, when given, gets the question.
std::unique_ptr<ModalAnswerer> AnswerName(const QString& AName, TSeenQuestion* ASeen = nullptr) {
  return std::make_unique<ModalAnswerer>([AName, ASeen](QWidget* AWindow) {
    auto* ask = qobject_cast<QInputDialog*>(AWindow);
    if (!ask) return false;
    if (ASeen) {
      QFont title = ask->font();
      if (title.pointSizeF() > 0)
        title.setPointSizeF(title.pointSizeF() * 1.5);
      else
        title.setPixelSize(title.pixelSize() * 3 / 2);
      // As the desktop shows it, with the program's name.
      const QString shown = ask->windowTitle() + QStringLiteral(" — ") + QGuiApplication::applicationDisplayName();
      *ASeen = {ask->windowTitle(), ask->width() >= QFontMetrics(title).horizontalAdvance(shown) + 3 * 32,
                ask->textValue()};
    }
    ask->setTextValue(AName);
    ask->accept();
    return true;
  });
}

// Answers the next file dialog with AFile.
std::unique_ptr<ModalAnswerer> AnswerFile(const std::string& AFile) {
  return std::make_unique<ModalAnswerer>([AFile](QWidget* AWindow) {
    auto* dialog = qobject_cast<QFileDialog*>(AWindow);
    if (!dialog) return false;
    dialog->selectFile(QString::fromStdString(AFile));
    static_cast<QDialog*>(dialog)->accept();
    return true;
  });
}

// Each test on a profile of its own: the user's presets and the kept choices
// start empty, as on a new account.
class PresetWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fixtures();
    UseProfile(profile);
  }
  void UseProfile(const TempDir& AProfile) {
    setenv("XDG_CONFIG_HOME", AProfile.path().c_str(), 1);
    QSettings(QStringLiteral("Quorvane"), QStringLiteral("Quorvane")).clear();
  }
  static fs::path UserPresets(const TempDir& AProfile) { return AProfile.path() / "quorvane" / "presets"; }
  // A dialog as the window makes it, holding the video fixture.
  std::unique_ptr<TfrmOption> NewDialog() {
    auto dialog = std::make_unique<TfrmOption>();
    if (decoder.FileHandle() == nullptr) EXPECT_TRUE(decoder.LoadFile(Fixtures().video)) << decoder.LastErrMsg();
    MessagesDuring([&] { dialog->SetDecoder(&decoder); });
    return dialog;
  }

  TempDir profile;
  mevolt::TFFDecoder decoder;
};

TEST_F(PresetWindowTest, EveryBuiltInPresetGivesTheToolsOptionTextAndExtension) {
  std::unique_ptr<TfrmOption> dialog = NewDialog();
  const std::vector<TConversionPreset> presets = dialog->Presets().Presets();
  ASSERT_GE(presets.size(), 19u) << "the built-in presets beside the test program";
  const std::string base = (fs::path(Fixtures().folder) / "video_(new)").string();
  for (const TConversionPreset& preset : presets) {
    SCOPED_TRACE(preset.Name);
    dialog->ChoosePreset(QString::fromStdString(preset.Name));
    ASSERT_EQ(dialog->PresetPanel().PresetName().toStdString(), preset.Name);

    const TToolTask tool = ToolTask(Fixtures().video, preset.Name, base);
    ASSERT_TRUE(tool.Message.empty()) << tool.Message;
    EXPECT_EQ(dialog->OutputOptions().Options, tool.Options);
    EXPECT_EQ(dialog->OutputOptions().FileName, tool.Output);
    // The tool gives the source no input options either.
    EXPECT_EQ(dialog->InputOptions().Options, "");
  }
}

// The presets' own titles follow the window's language.
TEST_F(PresetWindowTest, ThePresetTitlesSpeakTheWindowsLanguage) {
  ASSERT_TRUE(InstallTranslation(QLocale(QLocale::English, QLocale::UnitedStates)));
  {
    TPresetLibrary library;
    TPresetPicker picker(library);
    EXPECT_EQ(picker.currentText(), QStringLiteral("  MP4 H.264, source size"));
  }
  InstallTranslation(QLocale(QLocale::Chinese, QLocale::China));
  TPresetLibrary library;
  TPresetPicker picker(library);
  EXPECT_EQ(picker.currentText(), QStringLiteral("  MP4 H.264，原始尺寸"));
}

TEST_F(PresetWindowTest, TheDialogStartsFromThePresetAndMarksWhatTheUserChanged) {
  std::unique_ptr<TfrmOption> dialog = NewDialog();
  TfrmOption& form = *dialog;
  // The default is H.264 with AAC sound, not MP3.
  EXPECT_EQ(form.PresetPanel().PresetName(), QString::fromLatin1(kDefaultPresetName));
  EXPECT_NE(form.OutputOptions().Options.find("-c:a aac"), std::string::npos);
  // The format list's own size, rate and bit rate controls give way to the preset's.
  EXPECT_FALSE(Child<QWidget>(form, "grpBitRate")->isVisibleTo(&form));
  EXPECT_FALSE(Child<QWidget>(form, "grpFormats")->isEnabled());
  EXPECT_EQ(Child<QLabel>(form, "lblPresetChanges")->text(), QStringLiteral("与预设“MP4 H.264，原始尺寸”相同"));

  form.ChoosePreset(QStringLiteral("mp4-h264-720p"));
  form.show();
  auto* quality = Child<QSpinBox>(form, "spnQuality");
  EXPECT_EQ(quality->value(), 23);
  quality->setValue(28);
  auto* size = Child<QComboBox>(form, "lstSizeLimit");
  size->setCurrentIndex(size->findText(QStringLiteral("1920x1080")));

  EXPECT_EQ(Child<QLabel>(form, "lblQuality")->text(), QStringLiteral("画质 *"));
  EXPECT_TRUE(Child<QLabel>(form, "lblQuality")->font().bold());
  EXPECT_EQ(Child<QLabel>(form, "lblSizeLimit")->text(), QStringLiteral("最大尺寸 *"));
  EXPECT_EQ(Child<QLabel>(form, "lblAudioBitRate")->text(), QStringLiteral("音频码率"));
  EXPECT_EQ(Child<QLabel>(form, "lblPresetChanges")->text(),
            QStringLiteral("已从预设“MP4 H.264 720p”更改: 画质、最大尺寸"));
  const std::string changed = form.OutputOptions().Options;
  EXPECT_NE(changed.find("-crf 28"), std::string::npos) << changed;
  EXPECT_NE(changed.find("1920*"), std::string::npos) << changed;
  EXPECT_EQ(changed.find("1280*"), std::string::npos) << changed;

  // Cancel goes back to what the dialog showed; the changes made before it
  // was shown are kept.
  form.hide();
  form.show();
  Child<QSpinBox>(form, "spnAudioBitRate")->setValue(96);
  form.reject();
  EXPECT_EQ(form.OutputOptions().Options, changed);

  Child<QPushButton>(form, "btnRevertPreset")->click();
  EXPECT_EQ(form.OutputOptions().Options, ToolTask(Fixtures().video, "mp4-h264-720p", "x").Options);
  EXPECT_EQ(Child<QLabel>(form, "lblQuality")->text(), QStringLiteral("画质"));

  // "All formats" brings the format list back.
  form.ChoosePreset(QString());
  EXPECT_TRUE(Child<QWidget>(form, "grpBitRate")->isVisibleTo(&form));
  EXPECT_TRUE(Child<QWidget>(form, "grpFormats")->isEnabled());
  EXPECT_EQ(form.OutputOptions().Options.rfind(" -b:a 128k", 0), 0u) << form.OutputOptions().Options;
}

// The dialog's filters, volume and clip go with a preset as -O goes after
// --preset; the picture filters join the preset's own chain.
TEST_F(PresetWindowTest, TheDialogsOwnSettingsJoinThePresetsOptions) {
  TPresetLibrary library;
  struct TCase {
    const char* preset;
    std::function<void(TOptionSettings&)> set;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<TCase> cases = {
      {"mp4-h264-720p", [](TOptionSettings& S) { S.VertFlip = true; },
       {"-vf \"vflip,scale="},
       {"-b:v", "-threads"}},
      {"mp4-h264-720p",
       [](TOptionSettings& S) {
         S.WaterMark = true;
         S.WaterMarkFile = Fixtures().watermark;
       },
       {"[in] scale=", "[main]; [main] [watermark] overlay=main_w-overlay_w-10:10 [out]"},
       {}},
      {"copy", [](TOptionSettings& S) { S.HoriFlip = true; }, {"-c:v copy"}, {"-vf", "hflip"}},
      {"mp3",
       [](TOptionSettings& S) {
         S.AudioVolume = true;
         S.AudioVolumeText = "300";
         S.AspectRatio = 2;
       },
       {"-vn", "-vol 300"},
       {"-aspect"}},
      {"dvd-pal", [](TOptionSettings& S) { S.AspectRatio = 1; }, {"-target pal-dvd", "setdar=16/9"}, {"-aspect"}},
      {"phone", [](TOptionSettings& S) { S.AspectRatio = 2; }, {"-aspect 16:9"}, {}},
  };
  TSourceFacts source{.FileName = Fixtures().video, .HasVideo = true, .Width = 160, .Height = 120};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.preset);
    TOptionSettings settings;
    settings.Preset = *library.Find(QString::fromLatin1(c.preset));
    c.set(settings);
    const std::string options = OutputOptions(settings, source).Options;
    for (const std::string& piece : c.present) EXPECT_NE(options.find(piece), std::string::npos) << piece << " in " << options;
    for (const std::string& piece : c.absent) EXPECT_EQ(options.find(piece), std::string::npos) << piece << " in " << options;
    // One chain: a second -vf would replace the preset's sizing.
    EXPECT_EQ(options.find("-vf"), options.rfind("-vf")) << options;
  }
}

// The joined chain runs: a preset with its frame rate cap and size limit,
// the user's flip before them and the watermark over the result.
TEST_F(PresetWindowTest, APresetWithTheUsersFiltersAndWatermarkConverts) {
  TPresetLibrary library;
  TOptionSettings settings;
  settings.Preset = *library.Find(QStringLiteral("phone"));
  settings.VertFlip = true;
  settings.WaterMark = true;
  settings.WaterMarkFile = Fixtures().watermark;
  TempDir out;
  settings.OutPath = out.path().string();
  const TSourceFacts source{.FileName = Fixtures().other, .HasVideo = true, .Width = 160, .Height = 90};
  const TOutputOptions output = OutputOptions(settings, source);

  mevolt::TZADidaror encoder;
  std::string ending = "no ending";
  encoder.SetOnTerminate([&](mevolt::TObject*, const mevolt::TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex >= 0) ending = AInfo.Finished ? "" : "failed: " + AInfo.ExceptionMsg;
  });
  const int32_t index = encoder.AddTask(Fixtures().other);
  ASSERT_GE(index, 0) << encoder.LastErrMsg();
  ASSERT_GE(encoder.SetOutput(index, output.FileName, output.Options), 0) << encoder.LastErrMsg() << "\n" << output.Options;
  encoder.Start(0);
  ASSERT_EQ(ending, "") << output.Options;

  EXPECT_EQ(fs::path(output.FileName).filename(), "other_(new).mp4");
  const mevolt::test::FileSummary summary = mevolt::test::ProbeFile(output.FileName);
  ASSERT_EQ(summary.streams.size(), 2u);
  EXPECT_EQ(summary.streams[0].codec, "h264");
  // Never larger than the source.
  EXPECT_EQ(summary.streams[0].width, 160);
  EXPECT_EQ(summary.streams[0].height, 90);
  EXPECT_EQ(summary.streams[1].codec, "aac");
  EXPECT_NEAR(summary.streams[0].duration, 2.0, 0.1);
}

TEST_F(PresetWindowTest, ASavedPresetIsBackAfterARestartAndTheToolReadsItTheSame) {
  std::string saved_options;
  {
    std::unique_ptr<TfrmOption> dialog = NewDialog();
    dialog->ChoosePreset(QStringLiteral("mkv-h265"));
    Child<QSpinBox>(*dialog, "spnQuality")->setValue(30);
    Child<QComboBox>(*dialog, "lstChannels")->setCurrentIndex(2);
    // The question's title shows whole in English, where it is longest.
    InstallTranslation(QLocale(QLocale::English, QLocale::UnitedStates));
    TSeenQuestion question;
    {
      std::unique_ptr<ModalAnswerer> answer = AnswerName(QStringLiteral("small h265"), &question);
      Child<QPushButton>(*dialog, "btnSaveAsPreset")->click();
      EXPECT_EQ(answer->Count(), 1);
    }
    InstallTranslation(QLocale(QLocale::Chinese, QLocale::China));
    EXPECT_EQ(question.Title, QStringLiteral("Save as Preset"));
    EXPECT_TRUE(question.TitleFits);
    // The dialog now follows the new preset, unchanged.
    EXPECT_EQ(dialog->PresetPanel().PresetName(), QStringLiteral("small h265"));
    EXPECT_TRUE(dialog->PresetPanel().Changes().empty());
    saved_options = dialog->OutputOptions().Options;
    EXPECT_NE(saved_options.find("-crf 30"), std::string::npos) << saved_options;
    dialog->accept();
  }
  ASSERT_TRUE(fs::exists(UserPresets(profile) / "small h265.json"));

  // A new window on the same profile: the preset is listed and still chosen.
  std::unique_ptr<TfrmOption> again = NewDialog();
  const TConversionPreset* preset = again->Presets().Find(QStringLiteral("small h265"));
  ASSERT_NE(preset, nullptr);
  EXPECT_EQ(preset->Origin, mevolt::poUser);
  EXPECT_EQ(again->PresetPanel().PresetName(), QStringLiteral("small h265"));
  EXPECT_EQ(again->OutputOptions().Options, saved_options);
  auto* picker = Child<TPresetPicker>(*again, "cboPreset");
  EXPECT_GE(picker->findText(QStringLiteral("我的预设")), 0);

  // The tool finds it among the user's presets when it first reads them on
  // this profile, else through --preset-file.
  const bool known = mevolt::tools::ToolPresets().Find("small h265") != nullptr;
  const std::string file = (UserPresets(profile) / "small h265.json").string();
  const TToolTask tool = ToolTask(Fixtures().video, "small h265", "x", known ? std::string() : file);
  ASSERT_TRUE(tool.Message.empty()) << tool.Message;
  EXPECT_EQ(tool.Options, saved_options);
}

TEST_F(PresetWindowTest, TheManagerExportsRenamesDeletesAndAFreshProfileImports) {
  TempDir files;
  const std::string exported = files.file("for a friend.json");
  {
    TPresetLibrary library;
    TConversionPreset mine = *library.Find(QStringLiteral("opus"));
    SetPresetField(mine, pfAudioBitRate, 64);
    ASSERT_TRUE(library.Save(UserPresetFrom(mine, "voice")));
    TfrmPresetManager manager(library);
    manager.Select(QStringLiteral("opus"));
    EXPECT_FALSE(Child<QPushButton>(manager, "btnDelete")->isEnabled()) << "a built-in preset stays";
    EXPECT_FALSE(Child<QPushButton>(manager, "btnRename")->isEnabled());
    manager.Select(QStringLiteral("voice"));
    {
      std::unique_ptr<ModalAnswerer> answer = AnswerFile(exported);
      Child<QPushButton>(manager, "btnExport")->click();
      EXPECT_EQ(answer->Count(), 1);
    }
    EXPECT_EQ(ReadFile(exported), ReadFile(UserPresets(profile) / "voice.json"));

    // Renamed, the preset is shown by its new name, in either language.
    TSeenQuestion question;
    {
      std::unique_ptr<ModalAnswerer> answer = AnswerName(QStringLiteral("voice 64k"), &question);
      Child<QPushButton>(manager, "btnRename")->click();
    }
    EXPECT_EQ(question.Offered, QStringLiteral("voice"));
    EXPECT_TRUE(question.TitleFits) << question.Title.toStdString();
    EXPECT_EQ(manager.Selected(), QStringLiteral("voice 64k"));
    EXPECT_FALSE(fs::exists(UserPresets(profile) / "voice.json"));
    ASSERT_TRUE(fs::exists(UserPresets(profile) / "voice 64k.json"));
    const TConversionPreset* renamed = library.Find(QStringLiteral("voice 64k"));
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->TitleFor("zh"), "voice 64k");
    EXPECT_EQ(renamed->TitleFor("en"), "voice 64k");
    EXPECT_TRUE(Child<QListWidget>(manager, "lstPresets")->currentItem()->text().startsWith(QStringLiteral("voice 64k  (")));
    // A window started later shows the new title too.
    EXPECT_EQ(PresetTitle(*TPresetLibrary().Find(QStringLiteral("voice 64k"))), QStringLiteral("voice 64k"));
    ModalAnswerer yes([](QWidget* AWindow) {
      auto* box = qobject_cast<QMessageBox*>(AWindow);
      if (!box) return false;
      box->button(QMessageBox::Yes)->click();
      return true;
    });
    Child<QPushButton>(manager, "btnDelete")->click();
    EXPECT_EQ(library.Find(QStringLiteral("voice 64k")), nullptr);
    EXPECT_FALSE(fs::exists(UserPresets(profile) / "voice 64k.json"));
  }

  TempDir fresh;
  UseProfile(fresh);
  std::unique_ptr<TfrmOption> dialog = NewDialog();
  TfrmPresetManager manager(dialog->Presets());
  {
    std::unique_ptr<ModalAnswerer> answer = AnswerFile(exported);
    Child<QPushButton>(manager, "btnImport")->click();
    EXPECT_EQ(answer->Count(), 1);
  }
  EXPECT_EQ(manager.Selected(), QStringLiteral("voice"));
  const TConversionPreset* imported = dialog->Presets().Find(QStringLiteral("voice"));
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->Origin, mevolt::poUser);
  EXPECT_TRUE(fs::exists(UserPresets(fresh) / "voice.json"));
  // Imported again: the user is asked before his preset of that name is replaced.
  {
    std::unique_ptr<ModalAnswerer> answer = AnswerFile(exported);
    ModalAnswerer yes([](QWidget* AWindow) {
      auto* box = qobject_cast<QMessageBox*>(AWindow);
      if (!box || box->icon() != QMessageBox::Question) return false;
      box->button(QMessageBox::Yes)->click();
      return true;
    });
    Child<QPushButton>(manager, "btnImport")->click();
    EXPECT_EQ(yes.Count(), 1);
  }
  EXPECT_EQ(std::count_if(dialog->Presets().Presets().begin(), dialog->Presets().Presets().end(),
                          [](const TConversionPreset& P) { return P.Name == "voice"; }),
            1);
  // The dialog's picker lists it at once, and it converts as it was exported.
  dialog->ChoosePreset(QStringLiteral("voice"));
  EXPECT_EQ(dialog->PresetPanel().PresetName(), QStringLiteral("voice"));
  EXPECT_NE(dialog->OutputOptions().Options.find("-c:a libopus -b:a 64k"), std::string::npos)
      << dialog->OutputOptions().Options;
}

// A Chinese window says it in Chinese, naming the file and the field; an
// English one shows the library's own words.
TEST_F(PresetWindowTest, ADamagedOrNewerPresetFileIsRefusedWholeWithItsMessage) {
  TempDir files;
  struct TCase {
    const char* file;
    const char* text;
    const char* chinese;  // after the file's name
    const char* english;
  };
  const TCase cases[] = {
      {"cut.json", R"({"format_version": 1, "name": "cut", "container": {"format": "mp4", "ext)",
       ": 不是预设文件 (JSON 内容在第 1 行第 ", ": not a preset file (damaged JSON at line 1"},
      {"newer.json", R"({"format_version": 2, "name": "newer", "container": {"format": "mp4", "extension": "mp4"}})",
       ": 这个预设文件由较新版本的 Quorvane 写成 (格式版本 2)",
       ": field \"format_version\" is 2: the file was written by a newer version of Quorvane"},
      {"unknown.json",
       R"({"format_version": 1, "name": "unknown", "container": {"format": "mp4", "extension": "mp4"},
           "audio": {"codec": "aac", "normalise": true}})",
       ": 字段“audio.normalise”不是这个版本认识的字段", ": field \"audio.normalise\" is not a field this version knows"},
      {"nameless.json", R"({"format_version": 1, "container": {"format": "mp4", "extension": "mp4"}})",
       ": 缺少字段“name”", ": field \"name\" is missing"},
  };
  for (const QLocale& locale : {QLocale(QLocale::Chinese, QLocale::China), QLocale(QLocale::English, QLocale::UnitedStates)}) {
    SCOPED_TRACE(locale.name().toStdString());
    const bool chinese = locale.language() == QLocale::Chinese;
    InstallTranslation(locale);
    auto message = [chinese](const TCase& ACase) { return QString::fromUtf8(chinese ? ACase.chinese : ACase.english); };
    UseProfile(profile);
    fs::remove_all(UserPresets(profile));
    std::unique_ptr<TfrmOption> dialog = NewDialog();
    TfrmPresetManager manager(dialog->Presets());
    const size_t presets = dialog->Presets().Presets().size();
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.file);
      const std::string file = files.file(c.file);
      std::ofstream(file) << c.text;
      std::vector<SeenMessage> seen;
      {
        std::unique_ptr<ModalAnswerer> answer = AnswerFile(file);
        seen = MessagesDuring([&] { Child<QPushButton>(manager, "btnImport")->click(); });
      }
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].Icon, QMessageBox::Warning);
      EXPECT_TRUE(seen[0].Text.startsWith(QString::fromStdString(file) + message(c))) << seen[0].Text.toStdString();
      EXPECT_EQ(dialog->Presets().Presets().size(), presets);
      EXPECT_FALSE(fs::exists(UserPresets(profile))) << "nothing of a refused file is kept";
    }

    // The same files among the user's presets are left out when a window
    // starts, and the manager says which and why.
    fs::create_directories(UserPresets(profile));
    for (const TCase& c : cases) fs::copy_file(files.file(c.file), UserPresets(profile) / c.file);
    TPresetLibrary library;
    EXPECT_EQ(library.Presets().size(), presets);
    TfrmPresetManager restarted(library);
    const QString problems = Child<QLabel>(restarted, "lblProblems")->text();
    EXPECT_TRUE(Child<QLabel>(restarted, "lblProblems")->isVisibleTo(&restarted));
    for (const TCase& c : cases)
      EXPECT_TRUE(problems.contains(QString::fromStdString((UserPresets(profile) / c.file).string()) + message(c)))
          << problems.toStdString();
  }
  InstallTranslation(QLocale(QLocale::Chinese, QLocale::China));
}

}  // namespace
}  // namespace quorvane::test
