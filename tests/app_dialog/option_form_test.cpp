// The option dialog as a window: captions, defaults, enabling rules, the
// advanced panel, the settings it hands to the builder, the watermark and
// folder choices and the refusal of folders on optical discs.
#include "app/option_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/form_controls.h"
#include "app/translation.h"
#include "app_dialog/dialog_fixtures.h"
#include "app_dialog/form_access.h"
#include "app_dialog/modal_answerer.h"
#include "mevolt/decoder/ff_decoder.h"
#include "mevolt/runtime/lav.h"
#include "mevolt/runtime/qsv_device.h"
#include "support/test_env.h"

namespace quorvane::test {
namespace {

// What a control shows as its caption or content.
QString Caption(QWidget* AControl) {
  // Each cast is null unless the control is of that kind, so the first kind that matches supplies
  // the text. A control of none of these kinds yields a marker that matches no expected caption,
  // so it fails visibly.
  if (auto* group = qobject_cast<QGroupBox*>(AControl)) return group->title();
  if (auto* button = qobject_cast<QAbstractButton*>(AControl)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(AControl)) return edit->text();
  if (auto* label = qobject_cast<QLabel*>(AControl)) return label->text();
  return QStringLiteral("<no caption>");
}

// The dialog reports folders in resolved form, with links and relative parts removed, so expected
// paths are built the same way. The path must exist, so callers create the folder first.
std::string Canonical(const std::string& APath) { return std::filesystem::canonical(APath).string(); }

// A mount table with an ordinary root and an optical disc mounted on AFolder.
std::string TableWithDiscAt(const std::string& AFolder) {
  // Both lines follow the kernel's mountinfo layout: ids, device, root, mount point, options, then
  // after the dash the filesystem type and source. The iso9660 type on the second line is what
  // marks the optical disc, and its mount point is resolved so that it compares equal to the
  // dialog's resolved folders.
  return "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
         "2 1 11:0 / " + Canonical(AFolder) + " ro,relatime - iso9660 /dev/sr0 ro\n";
}

// QFileDialog keeps its own accept() protected; the dialog's is the one a user reaches.
void Accept(QDialog* ADialog) { ADialog->accept(); }

// Only an ext4 root is listed, so no folder is on an optical disc and any choice of folder is
// taken.
const std::string kOrdinaryTable = "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";

// English texts until the end of the scope, then the texts as written again.
struct TEnglishTexts {
  // Only controls created while this object exists get English captions. In the test further down,
  // the message is built while the English texts are installed, while the form's captions stay
  // Chinese.
  TEnglishTexts() { InstallTranslation(QLocale(QLocale::English)); }
  // The destructor installs Chinese for China, not whatever was installed before, so each test is
  // assumed to start from the captions as written.
  ~TEnglishTexts() { InstallTranslation(QLocale(QLocale::Chinese, QLocale::China)); }
};

// Each test gets a fresh decoder and form. The form is declared after the decoder, so it is
// destroyed first and never outlives the decoder it was handed.
class AppDialogForm : public ::testing::Test {
 public:
  template <typename T>
  T* Get(const char* AName) {
    // Callers check the result for null where a missing control has to stop the test.
    return Child<T>(form, AName);
  }

  void LoadVideo() {
    // A failed ASSERT inside this void helper returns from the helper only. The calling test goes
    // on without a loaded video.
    ASSERT_TRUE(decoder.LoadFile(Fixtures().video)) << decoder.LastErrMsg();
    // Handing the decoder over must raise no message box. MessagesDuring collects whatever boxes
    // appear during the call.
    std::vector<SeenMessage> seen = MessagesDuring([this] { form.SetDecoder(&decoder); });
    // The streamed text is evaluated only when the assertion fails, so seen[0] is read only when
    // seen holds at least one entry.
    ASSERT_TRUE(seen.empty()) << seen[0].Text.toStdString();
  }

  // Answers the folder browser with AFolder.
  void ChooseOutputFolder(const std::string& AFolder) {
    // The answer acts only on a file dialog; for any other window it returns false. AFolder is
    // captured by reference, which holds because answer lives only within this function.
    ModalAnswerer answer([&AFolder](QWidget* AWindow) {
      auto* dialog = qobject_cast<QFileDialog*>(AWindow);
      if (!dialog) return false;
      dialog->setDirectory(QString::fromStdString(AFolder));
      Accept(dialog);
      return true;
    });
    // The click opens the folder browser modally. The answer must have handled exactly one window
    // by the time the click returns.
    Get<QPushButton>("btnOutPath")->click();
    EXPECT_EQ(answer.Count(), 1);
  }

  mevolt::TFFDecoder decoder;
  TfrmOption form;
};

TEST_F(AppDialogForm, WindowHasItsCaptionUsualSizeAndFonts) {
  // The title, like every caption, is in Chinese because no other language is installed in this
  // test.
  EXPECT_EQ(form.windowTitle(), QStringLiteral("视频输出选项"));
  // It opens at its usual size, taller only where its rows need more, and
  // the user may make it larger.
  EXPECT_EQ(form.width(), 391);
  EXPECT_GE(form.height(), 549);
  // A minimum below the maximum in both directions means the user can resize the window.
  EXPECT_LT(form.minimumSize().width(), form.maximumSize().width());
  EXPECT_LT(form.minimumSize().height(), form.maximumSize().height());
  // The second family supplies the CJK glyphs that the first one lacks.
  EXPECT_EQ(form.font().families(), QStringList({"DejaVu Sans", "WenQuanYi Micro Hei"}));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  // Being the default button, OK is what Enter triggers.
  EXPECT_TRUE(Get<QPushButton>("btnOk")->isDefault());
  EXPECT_FALSE(form.AdvancedShown());
  // isVisibleTo reports whether the panel would be shown with the form, which also works before
  // the form itself is shown.
  EXPECT_FALSE(Get<QWidget>("pnlAdvanced")->isVisibleTo(&form));
}

// Under Chinese the captions as written; under any other language the
// English ones.
TEST_F(AppDialogForm, ControlsShowTheirCaptionsAndDefaults) {
  struct TCaption {
    const char* name;
    const char* chinese;
    const char* english;
  };
  const TCaption expected[] = {
      {"grpAVFileInfo", "源视频文件信息", "Source File"},
      {"grpAudioVolume", "音频音量", "Audio Volume"},
      {"chkAudioVolume", "调整音频音量", "Change volume"},
      {"edtAudioVolume", "256", "256"},
      {"grpFrameSize", "视频每帧大小", "Frame Size"},
      {"grpFrameRate", "视频帧率 (FPS)", "Frame Rate (FPS)"},
      {"grpAspectRatio", "视频长宽比例", "Aspect Ratio"},
      {"grpBitRate", "码率 (Kbps)", "Bit Rate (kbit/s)"},
      {"edtVideoBitRate", "200", "200"},
      {"edtAudioBitRate", "128", "128"},
      {"grpVideoFilter", "视频过滤器", "Video Filters"},
      {"chkBrightness", "亮度", "Brightness"},
      {"btnBrightness", "重置", "Reset"},
      {"chkSaturation", "饱和度", "Saturation"},
      {"btnSaturation", "重置", "Reset"},
      {"chkHue", "色调", "Hue"},
      {"btnHue", "重置", "Reset"},
      {"chkWaterMark", "设置水印:", "Watermark:"},
      {"edtWaterMarkFile", "", ""},
      {"btnSelectWaterMark", "选择...", "Choose..."},
      {"lblOutPath", "输出目录:", "Output folder:"},
      {"edtOutPath", "<输出在源视频目录下>", "<next to each source file>"},
      {"btnOutPath", "选择...", "Choose..."},
      {"btnOk", "确定", "OK"},
      {"btnCancel", "取消", "Cancel"},
      {"btnAdvanced", "高级选项", "Advanced"},
      {"grpFormats", "输出文件格式", "Output Formats"},
      {"grpNorm", "制式 (VCD/SVCD/DVD)", "Norm(VCD/SVCD/DVD)"},
      {"grpAudioChannels", "声道", "Audio Channel"},
      {"grpAudioSampleRate", "音频采样率 (Hz)", "Audio Sample Rate (Hz)"},
      {"grpAudioCodec", "音频编码器", "Audio Codec"},
      {"grpVideoCodec", "视频编码器", "Video Codec"},
      {"grpPadCrop", "裁剪和填充", "Crop and Pad"},
      {"edtCropTop", "0", "0"},
      {"edtPadRight", "0", "0"},
      {"edtRotate", "45", "45"},
      {"chkOverwrite", "覆盖已有文件", "Overwrite Existing File"},
      {"grpCutClip", "剪辑片段 (秒)", "Cut a piece clip (seconds)"},
      {"btnStartTime", "设为开始", "Set Start"},
      {"btnEndTime", "设为结束", "Set End"},
      {"btnNextFrame", "下一帧", "Next Frame"},
      {"edtStartTime", "未设置", "N/A"},
      {"edtEndTime", "未设置", "N/A"},
      {"chkCutClip", "剪辑", "Cut Clip"},
      {"lblPTS", "00:00:00.000", "00:00:00.000"},
  };
  // Chinese runs first. In the English pass the optional holds the English texts until the end of
  // that iteration, and the dialog is built after them, because captions are taken when a dialog
  // is created.
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Chinese");
    std::optional<TEnglishTexts> language;
    if (english) language.emplace();
    TfrmOption dialog;
    for (const TCaption& c : expected) {
      SCOPED_TRACE(c.name);
      QWidget* control = Child<QWidget>(dialog, c.name);
      ASSERT_NE(control, nullptr);
      // The expected text is UTF-8 source text, so it is decoded as UTF-8 before being compared
      // with the control's QString.
      EXPECT_EQ(Caption(control), QString::fromUtf8(english ? c.english : c.chinese));
    }
    EXPECT_EQ(Child<QLineEdit>(dialog, "edtAudioVolume")->toolTip(),
              english ? QStringLiteral("256=normal") : QStringLiteral("256=正常音量"));
    EXPECT_EQ(Child<QWidget>(dialog, "Image1")->toolTip(),
              english ? QStringLiteral("Click to view current picture in actual size")
                      : QStringLiteral("点击查看当前画面的实际大小"));
  }
  // These checks use the fixture's form, built under Chinese. Saturation starts at 10 and the
  // others at 0, all on a -100 to 100 scale.
  const std::pair<const char*, int> levels[] = {{"trbBrightness", 0}, {"trbSaturation", 10}, {"trbHue", 0}};
  for (const auto& [name, level] : levels) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Get<QSlider>(name)->value(), level);
    EXPECT_EQ(Get<QSlider>(name)->minimum(), -100);
    EXPECT_EQ(Get<QSlider>(name)->maximum(), 100);
  }
  // The two path fields can only be filled through their choosers, never by typing.
  EXPECT_TRUE(Get<QLineEdit>("edtWaterMarkFile")->isReadOnly());
  EXPECT_TRUE(Get<QLineEdit>("edtOutPath")->isReadOnly());
  EXPECT_TRUE(Get<QPlainTextEdit>("mmoAVFileInfo")->isReadOnly());
  // Nothing is written over unless the user asks for it.
  EXPECT_FALSE(Get<QCheckBox>("chkOverwrite")->isChecked());
  // On a fresh form with no video loaded, the clip option cannot be ticked.
  EXPECT_FALSE(Get<QCheckBox>("chkCutClip")->isEnabled());
}

TEST_F(AppDialogForm, FrameSizeListHoldsTheTwentyNineSizesWithTheFirstChosen) {
  auto* sizes = Get<QComboBox>("cboFrameSize");
  const std::vector<std::string> items = DefaultFrameSizeItems();
  // The untranslated text stored as each entry's data is what Settings() passes on. The texts
  // shown agree with it from entry 1 onward, while entry 0 is shown translated, so the text loop
  // starts at 1.
  ASSERT_EQ(sizes->count(), 29);
  // The entries keep their untranslated texts for the option builder.
  for (int i = 0; i < sizes->count(); ++i) EXPECT_EQ(sizes->itemData(i).toString().toStdString(), items[i]);
  for (int i = 1; i < sizes->count(); ++i) EXPECT_EQ(sizes->itemText(i).toStdString(), items[i]);
  EXPECT_EQ(sizes->itemText(0), QStringLiteral("自动 - 原始大小"));
  EXPECT_EQ(form.Settings().FrameSizeItems[0], "Auto - Original");
  EXPECT_EQ(sizes->itemText(28), QStringLiteral("1920x1080 - hd1080"));
  EXPECT_EQ(sizes->currentIndex(), 0);
}

TEST_F(AppDialogForm, RadioGroupsHoldTheirItemsInColumnsWithTheDefaultChosen) {
  struct Case {
    const char* name;
    QStringList items;
    int columns;
    int position;
  };
  const Case cases[] = {
      {"grpFrameRate", {"自动", "10", "15", "25", "30"}, 5, 0},
      {"grpAspectRatio", {"自动", "4:3", "16:9", "37:20", "47:20"}, 5, 0},
      {"grpNorm", {"自动", "PAL", "NTSC"}, 3, 0},
      {"grpAudioChannels", {"自动", "单声道", "立体声"}, 3, 0},
      {"grpAudioSampleRate", {"自动", "8000", "11025", "22050", "44100"}, 5, 0},
      {"grpAudioCodec", {"自动", "AAC", "AC3", "FLAC", "MP3"}, 5, 4},
      {"grpVideoCodec", {"自动", "DivX", "XviD", "X264", "QSV"}, 5, 3},
      {"grpFormats", {"VCD", "DVD", "3GP", "AVI", "FLV", "iPod", "MKV", "MOV", "MP4", "OGG", "PSP", "RM10",
                      "RM20", "SWF", "WMV", "WebM", "M1V", "M2V", "AAC", "AC3", "MP2", "MP3", "WAV", "WMA"}, 6, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* group = Get<TRadioGroup>(c.name);
    ASSERT_NE(group, nullptr);
    // Count must match the expected list before the indexed loops below, so an index never runs
    // past the buttons.
    ASSERT_EQ(group->Count(), c.items.size());
    // The default positions are 4 (MP3) for audio, 3 (X264) for video and 8 (MP4) for the format,
    // which matches the libmp3lame, libx264 and .mp4 of the default output.
    EXPECT_EQ(group->ItemIndex(), c.position);
    auto* grid = qobject_cast<QGridLayout*>(group->layout());
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < group->Count(); ++i) {
      EXPECT_EQ(group->Button(i)->text(), c.items[i]);
      int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
      grid->getItemPosition(grid->indexOf(group->Button(i)), &row, &column, &rowSpan, &columnSpan);
      // Buttons fill the grid row by row. With 6 columns, MP4 at position 8 sits at row 8/6=1,
      // column 8%6=2.
      EXPECT_EQ(row, i / c.columns);
      EXPECT_EQ(column, i % c.columns);
    }
  }
}

TEST_F(AppDialogForm, CompanionsAreEnabledExactlyWhileTheirBoxIsTicked) {
  const std::pair<const char*, std::vector<const char*>> rules[] = {
      {"chkAudioVolume", {"edtAudioVolume"}},
      {"chkBrightness", {"trbBrightness", "btnBrightness"}},
      {"chkSaturation", {"trbSaturation", "btnSaturation"}},
      {"chkHue", {"trbHue", "btnHue"}},
      {"chkWaterMark", {"edtWaterMarkFile", "btnSelectWaterMark"}},
      {"chkCrop", {"edtCropTop", "edtCropBottom", "edtCropLeft", "edtCropRight"}},
      {"chkPad", {"edtPadTop", "edtPadBottom", "edtPadLeft", "edtPadRight"}},
      {"chkRotate", {"edtRotate"}},
  };
  for (const auto& [box, companions] : rules) {
    SCOPED_TRACE(box);
    auto* check = Get<QCheckBox>(box);
    ASSERT_NE(check, nullptr);
    // The box is clicked only when its state differs from the step's, so each step ends in the
    // wanted state whatever the start. Clicking rather than setChecked goes through the same
    // signal a user triggers.
    for (bool ticked : {false, true, false}) {
      if (check->isChecked() != ticked) check->click();
      for (const char* companion : companions) EXPECT_EQ(Get<QWidget>(companion)->isEnabled(), ticked) << companion;
    }
  }
}

TEST_F(AppDialogForm, ResetButtonsPutTheLevelsBack) {
  const std::tuple<const char*, const char*, const char*, int> resets[] = {
      {"chkBrightness", "trbBrightness", "btnBrightness", 0},
      {"chkSaturation", "trbSaturation", "btnSaturation", 10},
      {"chkHue", "trbHue", "btnHue", 0},
  };
  for (const auto& [box, bar, button, level] : resets) {
    SCOPED_TRACE(bar);
    // The box is ticked first because the slider and the reset button are disabled while it is
    // unticked, and a click on a disabled button does nothing.
    Get<QCheckBox>(box)->click();
    // -55 differs from every reset level, so a reset that did nothing would fail.
    Get<QSlider>(bar)->setValue(-55);
    Get<QPushButton>(button)->click();
    EXPECT_EQ(Get<QSlider>(bar)->value(), level);
  }
}

TEST_F(AppDialogForm, AdvancedButtonUnfoldsThePanelToTheRightAndFoldsItAgain) {
  auto* advanced = Get<QPushButton>("btnAdvanced");
  advanced->click();
  EXPECT_TRUE(form.AdvancedShown());
  EXPECT_TRUE(Get<QWidget>("pnlAdvanced")->isVisibleTo(&form));
  // The height is recorded while unfolded so that folding can be shown to give back exactly this
  // size.
  const int height = form.height();
  EXPECT_GE(height, 549);
  // Unfolding adds 450 pixels of width, from 391 to 841, with the panel to the right.
  EXPECT_EQ(form.width(), 391 + 450);
  advanced->click();
  EXPECT_FALSE(form.AdvancedShown());
  EXPECT_FALSE(Get<QWidget>("pnlAdvanced")->isVisibleTo(&form));
  EXPECT_EQ(form.size(), QSize(391, height));
}

TEST_F(AppDialogForm, DefaultsGiveTheUsualOptionsNextToTheSource) {
  LoadVideo();
  // The video bit rate is read from the field after loading rather than assumed to be 200, so the
  // test does not depend on what the field shows once the video is loaded.
  const std::string rate = Get<QLineEdit>("edtVideoBitRate")->text().toStdString();
  const TOutputOptions output = form.OutputOptions();
  const std::string folder = std::filesystem::path(Fixtures().video).parent_path().string();
  // The default name is the source's stem with _(new) added, the .mp4 of the default format, in
  // the source's own folder.
  EXPECT_EQ(output.FileName, folder + "/video_(new).mp4");
  // A reverse search from position 0 can only match at the start, so this checks that the options
  // begin with this exact text.
  EXPECT_EQ(output.Options.rfind(" -b:a 128k -b:v " + rate + "k -c:a libmp3lame -c:v libx264", 0), 0u)
      << output.Options;
  EXPECT_NE(output.Options.find(" -sn"), std::string::npos);
  const TInputOptions input = form.InputOptions();
  EXPECT_EQ(input.FileName, Fixtures().video);
  EXPECT_EQ(input.Options, "");
}

// Every control, visible or in the advanced panel, reaches the options. The
// cases build on each other, as a user's settings do.
TEST_F(AppDialogForm, EachControlFeedsTheBuilder) {
  LoadVideo();
  struct Case {
    const char* what;
    std::function<void(AppDialogForm&)> set;
    std::string piece;
  };
  // These helpers build setters for the cases. The name and text pointers are captured by value;
  // they point at string literals, which live for the whole program.
  auto tick = [](const char* AName) { return [AName](AppDialogForm& t) { t.Get<QCheckBox>(AName)->click(); }; };
  auto edit = [](const char* AName, const char* AText) {
    return [AName, AText](AppDialogForm& t) { t.Get<QLineEdit>(AName)->setText(QString::fromUtf8(AText)); };
  };
  auto choose = [](const char* AName, int AIndex) {
    return [AName, AIndex](AppDialogForm& t) { t.Get<TRadioGroup>(AName)->Button(AIndex)->click(); };
  };
  // The cases accumulate on one form. Levels are divided by 10, so brightness -100 gives b=-10 and
  // the default saturation 10 gives s=1. Hue 100 maps to pi, and the default rotation of 45
  // degrees becomes 0.785398 radians. A top crop of 10 leaves 160 by 110 at y=10. The pad then
  // adds 4 on the left of that cropped frame, giving 164 by 110. DVD with PAL gives pal-dvd.
  const Case cases[] = {
      {"volume", [&](AppDialogForm& t) { tick("chkAudioVolume")(t); edit("edtAudioVolume", "300")(t); }, " -vol 300"},
      {"frame size", [](AppDialogForm& t) { t.Get<QComboBox>("cboFrameSize")->setCurrentIndex(3); }, "scale=352:288"},
      {"frame rate", choose("grpFrameRate", 3), " -r 25"},
      {"aspect", choose("grpAspectRatio", 2), " -aspect 16:9"},
      {"video bit rate", edit("edtVideoBitRate", "500"), " -b:v 500k"},
      {"audio bit rate", edit("edtAudioBitRate", "96"), " -b:a 96k"},
      {"brightness", [&](AppDialogForm& t) { tick("chkBrightness")(t); t.Get<QSlider>("trbBrightness")->setValue(-100); },
       "hue=b=-10"},
      {"saturation", tick("chkSaturation"), ":s=1"},
      {"hue", [&](AppDialogForm& t) { tick("chkHue")(t); t.Get<QSlider>("trbHue")->setValue(100); },
       ":H=3.14159265358979"},
      {"channels", choose("grpAudioChannels", 2), " -ac 2"},
      {"sample rate", choose("grpAudioSampleRate", 3), " -ar 22050"},
      {"audio codec", choose("grpAudioCodec", 1), " -c:a aac -astrict experimental"},
      {"video codec", choose("grpVideoCodec", 2), " -c:v libxvid"},
      {"crop", [&](AppDialogForm& t) { tick("chkCrop")(t); edit("edtCropTop", "10")(t); }, "crop=160:110:0:10"},
      {"pad", [&](AppDialogForm& t) { tick("chkPad")(t); edit("edtPadLeft", "4")(t); }, "pad=164:110:4:0:blue"},  // padded after the crop
      {"vertical flip", tick("chkVertFlip"), "vflip"},
      {"horizontal flip", tick("chkHoriFlip"), "hflip"},
      {"negate", tick("chkNegate"), "negate"},
      {"deinterlace", tick("chkDeinterlace"), "yadif"},
      {"rotate", tick("chkRotate"), "rotate=0.785398163397448"},
      {"norm", [&](AppDialogForm& t) { choose("grpFormats", 1)(t); choose("grpNorm", 1)(t); }, " -target pal-dvd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = form.OutputOptions().Options;
    // The piece must be absent beforehand, so it is the step under test that adds it and not an
    // earlier one.
    EXPECT_EQ(before.find(c.piece), std::string::npos) << before;
    c.set(*this);
    const std::string after = form.OutputOptions().Options;
    EXPECT_NE(after.find(c.piece), std::string::npos) << after;
  }
}

TEST_F(AppDialogForm, OutputFormatChangesTheOutputNameAndOptions) {
  LoadVideo();
  form.SetAdvancedShown(true);
  struct Case {
    int position;
    std::string suffix;
    std::string outputPiece;
    std::string inputOptions;
  };
  // The positions index the format list: 6 MKV, 14 WMV, 10 PSP, 21 MP3, 1 DVD, 8 MP4. PSP and DVD
  // add to the name, and the DVD name takes the norm, still automatic. MP3 puts -vn on the input
  // side. The last case returns to MP4, so it also checks that -vn is cleared again.
  const Case cases[] = {
      {6, "video_(new).mkv", " -c:v libx264", ""},
      {14, "video_(new).wmv", " -c:a wmav2 -c:v wmv2", ""},
      {10, "video_(new)_psp.mp4", " -f psp", ""},
      {21, "video_(new).mp3", " -c:a libmp3lame", " -vn"},
      {1, "video_(new)_auto_dvd.mpg", " -target dvd", ""},
      {8, "video_(new).mp4", " -c:v libx264", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    Get<TRadioGroup>("grpFormats")->Button(c.position)->click();
    const TOutputOptions output = form.OutputOptions();
    EXPECT_EQ(std::filesystem::path(output.FileName).filename().string(), c.suffix);
    EXPECT_NE(output.Options.find(c.outputPiece), std::string::npos) << output.Options;
    EXPECT_EQ(form.InputOptions().Options, c.inputOptions);
  }
}

TEST_F(AppDialogForm, WatermarkChoiceOffersPngPicturesAndFeedsTheOverlay) {
  LoadVideo();
  // The box is ticked first, since the choose button is disabled while it is unticked.
  Get<QCheckBox>("chkWaterMark")->click();
  QStringList filters;
  ModalAnswerer answer([&filters](QWidget* AWindow) {
    auto* dialog = qobject_cast<QFileDialog*>(AWindow);
    if (!dialog) return false;
    filters = dialog->nameFilters();
    dialog->selectFile(QString::fromStdString(Fixtures().watermark));
    Accept(dialog);
    return true;
  });
  Get<QPushButton>("btnSelectWaterMark")->click();
  EXPECT_EQ(answer.Count(), 1);
  // The browser offers PNG pictures only.
  EXPECT_EQ(filters, QStringList{QStringLiteral("PNG图片(*.PNG)")});
  EXPECT_EQ(Get<QLineEdit>("edtWaterMarkFile")->text().toStdString(), Fixtures().watermark);
  const std::string options = form.OutputOptions().Options;
  EXPECT_NE(options.find("movie="), std::string::npos) << options;
  // The overlay puts the mark 10 pixels in from the right edge and 10 down from the top.
  EXPECT_NE(options.find("overlay=main_w-overlay_w-10:10"), std::string::npos) << options;
}

TEST_F(AppDialogForm, ChosenOutputFolderGetsADelimiterAndTakesTheOutput) {
  LoadVideo();
  // With no optical disc in the table, the chosen folder cannot be refused.
  form.SetMountTableSource([] { return kOrdinaryTable; });
  const std::string folder = Fixtures().folder + "/out";
  std::filesystem::create_directories(folder);
  QString offered;
  QString title;
  ModalAnswerer answer([&](QWidget* AWindow) {
    auto* dialog = qobject_cast<QFileDialog*>(AWindow);
    if (!dialog) return false;
    title = dialog->windowTitle();
    offered = dialog->directory().absolutePath();
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->setDirectory(QString::fromStdString(folder));
    Accept(dialog);
    return true;
  });
  Get<QPushButton>("btnOutPath")->click();
  ASSERT_EQ(answer.Count(), 1);
  EXPECT_EQ(title, QStringLiteral("选择输出目录"));
  // Before any choice, the browser opens on the source's folder, compared in resolved form.
  EXPECT_EQ(offered.toStdString(), Canonical(Fixtures().folder)) << "the source's folder is offered first";
  // The dialog stores the chosen folder resolved and with a trailing slash, so a file name can be
  // appended directly.
  EXPECT_EQ(Get<QLineEdit>("edtOutPath")->text().toStdString(), Canonical(folder) + "/");
  EXPECT_EQ(form.OutputOptions().FileName, Canonical(folder) + "/video_(new).mp4");
}

TEST_F(AppDialogForm, FolderOnAnOpticalDiscIsNotTaken) {
  LoadVideo();
  // The English texts are installed after the form was built, so the refusal message comes out in
  // English while the form's own captions stay Chinese.
  TEnglishTexts english;
  const std::string disc = Fixtures().folder + "/disc";
  std::filesystem::create_directories(disc);
  // The table source captures the folder by value, so it stays valid for as long as the form keeps
  // the source.
  form.SetMountTableSource([disc] { return TableWithDiscAt(disc); });
  std::vector<SeenMessage> seen = MessagesDuring([&] { ChooseOutputFolder(disc + "/"); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, QStringLiteral("Output folder cannot be located in CD-ROM."));
  EXPECT_EQ(seen[0].Icon, QMessageBox::Information);
  EXPECT_EQ(seen[0].Title, QStringLiteral("Quorvane"));
  // The refused folder is not taken: the field still shows the placeholder for output next to the
  // source.
  EXPECT_EQ(Get<QLineEdit>("edtOutPath")->text(), QStringLiteral("<输出在源视频目录下>"));
}

// Cancel and the window's close button both answer "no", and the choices go
// back to the kept ones: what was changed meanwhile is not taken.
TEST_F(AppDialogForm, CancelAndTheCloseButtonTakeNothing) {
  const std::function<void(TfrmOption&)> ways[] = {
      [](TfrmOption& ADialog) { Child<QPushButton>(ADialog, "btnCancel")->click(); },
      [](TfrmOption& ADialog) { ADialog.close(); },
  };
  for (const auto& close : ways) {
    // Each way of closing gets a new dialog, so the first way's change cannot carry over into the
    // second.
    TfrmOption dialog;
    dialog.SetMountTableSource([] { return kOrdinaryTable; });
    ASSERT_TRUE(decoder.LoadFile(Fixtures().video));
    dialog.SetDecoder(&decoder);
    // This is the value the dialog holds before the user's edit, which closing without OK must
    // bring back.
    const QString kept = Child<QLineEdit>(dialog, "edtAudioBitRate")->text();
    // The dialog is shown first so that both the cancel button and close() have a visible window
    // to hide.
    dialog.show();
    Child<QLineEdit>(dialog, "edtAudioBitRate")->setText(QStringLiteral("33"));
    close(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(Child<QLineEdit>(dialog, "edtAudioBitRate")->text(), kept);
  }
}

// QSV is offered only where a device opened; otherwise the choice is
// disabled and says why, and a kept QSV choice falls back to X264.
TEST_F(AppDialogForm, QsvIsOfferedOnlyWhereADeviceOpened) {
  // These are the X264 and QSV positions in the video codec list.
  constexpr int kQsv = 4, kX264 = 3;
  struct Case {
    const char* what;
    std::string problem;  // what the probe says; empty: a device opened
  };
  const Case cases[] = {{"a device opened", ""}, {"no device", "Function not implemented"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmOption dialog;
    auto* codecs = Child<TRadioGroup>(dialog, "grpVideoCodec");
    // QSV is chosen before the probe runs, so the probe has to deal with a choice that is already
    // made.
    codecs->SetItemIndex(kQsv);  // as a kept choice would
    dialog.SetQsvProbe([&c] { return c.problem; });
    QRadioButton* qsv = codecs->Button(kQsv);
    // With no device, QSV cannot be picked, and the choice already made moves to X264, both on the
    // radio group and in Settings().
    EXPECT_EQ(qsv->isEnabled(), c.problem.empty());
    EXPECT_EQ(codecs->ItemIndex(), c.problem.empty() ? kQsv : kX264);
    if (c.problem.empty()) {
      EXPECT_TRUE(qsv->toolTip().isEmpty());
    } else {
      EXPECT_TRUE(qsv->toolTip().contains(QString::fromStdString(c.problem))) << qsv->toolTip().toStdString();
      // The tooltip starts with the dialog's own sentence and then includes the probe's reason.
      EXPECT_TRUE(qsv->toolTip().startsWith(QStringLiteral("没有可用的 QSV 设备"))) << qsv->toolTip().toStdString();
      EXPECT_EQ(dialog.Settings().VideoCodec, kX264);
    }
  }
  // This machine's own answer, once the libraries are loaded.
  mevolt::test::RequireLibraries();
  TfrmOption dialog;
  ASSERT_TRUE(decoder.LoadFile(Fixtures().video));
  dialog.SetDecoder(&decoder);
  AVBufferRef* device = nullptr;
  // A return value of zero or more means a device opened. The dialog's QSV button must agree with
  // that result.
  const bool opens = mevolt::OpenQsvDevice(std::string(), &device) >= 0;
  // Whatever device the test itself opened is released once it has been checked.
  lav::av_buffer_unref(&device);
  EXPECT_EQ(Child<TRadioGroup>(dialog, "grpVideoCodec")->Button(kQsv)->isEnabled(), opens);
}

TEST_F(AppDialogForm, OkIsRefusedWhileTheOutputWouldLandOnAnOpticalDisc) {
  LoadVideo();
  // A temporary folder apart from the source's folder, so a choice of folder can differ from where
  // the source lies.
  const mevolt::test::TempDir elsewhere;  // apart from the source's folder
  const std::string source = Fixtures().folder;
  struct Case {
    const char* what;
    std::string chosen;  // empty: output next to the source
    std::string discAt;  // empty: no disc
    bool accepted;
  };
  const Case cases[] = {
      {"source on a disc, output next to it", "", source, false},
      {"chosen folder on a disc", elsewhere.path().string(), elsewhere.path().string(), false},
      {"chosen folder elsewhere while the source is on a disc", elsewhere.path().string(), source, true},
      {"nothing on a disc", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TfrmOption dialog;
    ASSERT_TRUE(decoder.LoadFile(Fixtures().video));
    dialog.SetDecoder(&decoder);
    std::string table = kOrdinaryTable;
    // The lambda holds table by reference, so a table replaced later is what OK sees when it
    // checks the folders.
    dialog.SetMountTableSource([&table] { return table; });
    if (!c.chosen.empty()) {
      ModalAnswerer answer([&c](QWidget* AWindow) {
        auto* chooser = qobject_cast<QFileDialog*>(AWindow);
        if (!chooser) return false;
        chooser->setDirectory(QString::fromStdString(c.chosen));
        Accept(chooser);
        return true;
      });
      Child<QPushButton>(dialog, "btnOutPath")->click();
      ASSERT_EQ(answer.Count(), 1);
    }
    // The disc goes in after the choice, which would have refused it.
    if (!c.discAt.empty()) table = TableWithDiscAt(c.discAt);
    dialog.show();
    std::vector<SeenMessage> seen = MessagesDuring([&] { Child<QPushButton>(dialog, "btnOk")->click(); });
    // A folder on a disc counts only where the output would land. With the source on a disc but a
    // folder chosen elsewhere, OK is taken.
    if (c.accepted) {
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_FALSE(dialog.isVisible());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text, QStringLiteral("输入文件夹位于光盘, 请选择选择一个输出目录."));
    EXPECT_EQ(seen[0].Icon, QMessageBox::Information);
    EXPECT_EQ(seen[0].Title, QStringLiteral("Quorvane"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // After the refusal, the focus goes to the folder chooser, so the user can pick another folder
    // at once.
    EXPECT_EQ(dialog.focusWidget(), Child<QPushButton>(dialog, "btnOutPath"));
  }
}

TEST_F(AppDialogForm, ShowingPutsTheFocusOnTheChosenOutputFormatWhenItIsReachable) {
  // Position 8 is MP4, the default format.
  auto* mp4 = Get<TRadioGroup>("grpFormats")->Button(8);
  form.show();
  // While the panel is folded, its buttons cannot take the focus, so showing the form puts the
  // focus elsewhere.
  EXPECT_NE(form.focusWidget(), mp4) << "the folded panel cannot take the focus";
  form.hide();
  form.SetAdvancedShown(true);
  form.show();
  EXPECT_EQ(form.focusWidget(), mp4);
  form.hide();
}

// What a user chose once is what the dialog shows after the program starts
// again: folder, format and codecs, sizes, rates and filters.
TEST_F(AppDialogForm, ChoicesClosedWithOkSurviveARestart) {
  const mevolt::test::TempDir out;
  const QString folder = QString::fromStdString(out.path().string()) + QLatin1Char('/');
  {
    // The dialog lives only within this block, as in a first run of the program. Its settings are
    // kept once OK is accepted, and the new dialog below reads them back.
    TfrmOption dialog;
    dialog.SetMountTableSource([] { return kOrdinaryTable; });
    ASSERT_TRUE(decoder.LoadFile(Fixtures().video));
    dialog.SetDecoder(&decoder);
    // The choices are WAV (22) as the format, FLAC (3) as the audio codec, 25 fps (3) as the frame
    // rate and frame size entry 15.
    Child<TRadioGroup>(dialog, "grpFormats")->Button(22)->click();
    Child<TRadioGroup>(dialog, "grpAudioCodec")->Button(3)->click();
    Child<TRadioGroup>(dialog, "grpFrameRate")->Button(3)->click();
    Child<QComboBox>(dialog, "cboFrameSize")->setCurrentIndex(15);
    Child<QLineEdit>(dialog, "edtAudioBitRate")->setText(QStringLiteral("96"));
    Child<QCheckBox>(dialog, "chkBrightness")->setChecked(true);
    Child<QSlider>(dialog, "trbBrightness")->setValue(30);
    Child<QCheckBox>(dialog, "chkOverwrite")->setChecked(true);
    Child<QLineEdit>(dialog, "edtOutPath")->setText(folder);
    dialog.show();
    EXPECT_TRUE(MessagesDuring([&] { Child<QPushButton>(dialog, "btnOk")->click(); }).empty());
  }
  TfrmOption restarted;
  EXPECT_EQ(Child<TRadioGroup>(restarted, "grpFormats")->ItemIndex(), 22);
  EXPECT_EQ(Child<TRadioGroup>(restarted, "grpAudioCodec")->ItemIndex(), 3);
  EXPECT_EQ(Child<TRadioGroup>(restarted, "grpFrameRate")->ItemIndex(), 3);
  EXPECT_EQ(Child<QComboBox>(restarted, "cboFrameSize")->currentIndex(), 15);
  EXPECT_EQ(Child<QLineEdit>(restarted, "edtAudioBitRate")->text(), QStringLiteral("96"));
  EXPECT_TRUE(Child<QCheckBox>(restarted, "chkBrightness")->isChecked());
  // The slider comes back enabled because its box comes back ticked, which follows the companion
  // rule tested above.
  EXPECT_TRUE(Child<QSlider>(restarted, "trbBrightness")->isEnabled());
  EXPECT_EQ(Child<QSlider>(restarted, "trbBrightness")->value(), 30);
  EXPECT_TRUE(Child<QCheckBox>(restarted, "chkOverwrite")->isChecked());
  EXPECT_EQ(Child<QLineEdit>(restarted, "edtOutPath")->text(), folder);
  // The codec the user picked is still his own choice: WAV does not replace it.
  const TOptionSettings settings = restarted.Settings();
  EXPECT_TRUE(settings.AudioCodecChosen);
  // Only the audio codec was clicked, so only it counts as the user's own choice. The video codec
  // was never touched.
  EXPECT_FALSE(settings.VideoCodecChosen);
}

// Every caption is whole at the dialog's usual size, the advanced panel open.
TEST_F(AppDialogForm, CaptionsFitTheirControls) {
  form.SetAdvancedShown(true);
  form.show();
  // Events are processed so that layouts settle and widths are final before they are measured.
  QApplication::processEvents();
  for (auto* page : form.findChildren<QTabWidget*>())
    for (int i = 0; i < page->count(); ++i) {
      // Only the current tab's page is shown, so each page is brought forward in turn for its
      // buttons to count as visible.
      page->setCurrentIndex(i);
      QApplication::processEvents();
      for (QAbstractButton* button : page->widget(i)->findChildren<QAbstractButton*>()) {
        // Hidden buttons and buttons without text are skipped, since they show no caption to fit.
        if (!button->isVisible() || button->text().isEmpty()) continue;
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
      }
    }
  // This second pass covers visible buttons outside the tab pages as well.
  for (QAbstractButton* button : form.findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
  }
  auto* sizes = Get<QComboBox>("cboFrameSize");
  for (int i = 0; i < sizes->count(); ++i) {
    const int text = sizes->fontMetrics().horizontalAdvance(sizes->itemText(i));
    // Each entry's text must fit within the box's width less 24 pixels.
    EXPECT_GE(sizes->width() - 24, text) << sizes->itemText(i).toStdString();
  }
  // The form is hidden again before the test ends.
  form.hide();
}

}  // namespace
}  // namespace quorvane::test
