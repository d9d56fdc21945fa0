// The output option dialog: the settings of one batch of conversions.
//
// The main window creates the dialog once, hands it every added file through
// SetDecoder, shows it modally for the first file of a batch and then reads
// OutputOptions and InputOptions for each file. The dialog shows the source's
// main properties, keeps a picture of it with a position slider and clip
// marks, and turns its controls into a TOptionSettings for the builder.
//
// The visible part holds the usual settings; the "高级选项" button unfolds a
// panel on the right with the rest of them (output format, norm, audio
// channels and rate, codecs, crop and pad, flips, rotate, overwrite and the
// clip group with its picture and slider). Folded or not, every control feeds
// the same settings.
//
// Everything here runs on the main (GUI) thread.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/common/option_builder.h"
#include "mevolt/runtime.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;

namespace mevolt {
class TFFDecoder;
}

namespace quorvane {

class TFitChoice;
class TPictureArea;
class TPresetLibrary;
class TPresetPanel;
class TRadioGroup;
class TTrackBar;

// A time in microseconds as "hh:mm:ss.mmm"; 0 gives 00:00:00.000.
QString TimeText(int64_t ATime);
// What a clip mark's field shows while the mark is not set.
QString NotSetText();

// Tick interval and page size of the position slider for a maximum.
struct TTrackBarSteps {
  int TickFrequency;
  int PageSize;
};
TTrackBarSteps TrackBarSteps(int AMaximum);

// The items of the first "Stream #" line of a file information report, with
// every "*" removed, split at its commas outside parentheses and brackets
// ("yuv420p(tv, bt709, progressive)" stays one item); empty when no line
// holds "Stream #".
std::vector<std::string> FirstStreamItems(const std::string& AFileInfoText);

// The window text of message boxes: the application's title.
QString ApplicationTitle();

class TfrmOption : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmOption(QWidget* AParent = nullptr);
  ~TfrmOption() override;

  // The decoder holding the current source, not owned: it must outlive the
  // dialog or be replaced first. Setting one that has a file loaded fills the
  // dialog from it.
  // The video bit rate field takes the file's own video bit rate only with
  // ATakeBitRate: a batch keeps what the user typed or accepted for its first
  // file.
  mevolt::TFFDecoder* Decoder() const { return FDecoder; }
  void SetDecoder(mevolt::TFFDecoder* AValue, bool ATakeBitRate = true);

  // The records for one task, built from the controls and the held source.
  // ATakenNames are output names already given to other tasks.
  TInputOptions InputOptions() const;
  // ASubFolder: the folder below the chosen output folder that the output
  // goes to (a file of a folder added whole); ignored without a chosen folder.
  TOutputOptions OutputOptions(const std::vector<std::string>& ATakenNames = {},
                               const std::string& ASubFolder = std::string()) const;
  TOptionSettings Settings() const;
  // Sets the controls to ASettings (the clip marks stay the held file's):
  // the dialog then shows one row's own settings, or the batch's again.
  void SetSettings(const TOptionSettings& ASettings);

  // Where the dialog tells what the user should know about a file but need
  // not answer (the main window's log); nowhere by default.
  void SetOnNotice(std::function<void(const QString&)> AValue) { FOnNotice = std::move(AValue); }

  // The choices are kept between runs of the program: read when the dialog
  // is created, written when it closes with OK.
  void LoadSettings();
  void SaveSettings() const;
  TSourceFacts SourceFacts() const;

  // Where the optical-disc checks take the mount table from; the system's
  // own by default.
  void SetMountTableSource(std::function<std::string()> AValue);

  // The conversion presets of the window, and the dialog's part that starts
  // from one: the main window's picker chooses through ChoosePreset (an empty
  // name: "All formats").
  TPresetLibrary& Presets() const { return *FPresets; }
  TPresetPanel& PresetPanel() const { return *grpPreset; }
  void ChoosePreset(const QString& AName);

  // Whether the panel with the further settings is unfolded.
  bool AdvancedShown() const;
  void SetAdvancedShown(bool AValue);

  // The state kept for the held source; times in microseconds.
  int64_t Duration() const { return FDuration; }
  int Frames() const { return FFrames; }
  int64_t CurrentPTS() const { return FCurrentPTS; }
  int64_t FirstPTS() const { return FFirstPTS; }
  int64_t StartTime() const { return FStartTime; }
  int64_t EndTime() const { return FEndTime; }
  int VideoStreamIndex() const { return FVideoStreamIndex; }
  int AudioStreamIndex() const { return FAudioStreamIndex; }
  const mevolt::TBitmap& Bitmap() const { return FBitmap; }
  // The "Preview" box of the advanced section: the main window follows it.
  QCheckBox* PreviewBox() const { return chkPreview; }
  // The choice of a size limit or a target quality.
  TFitChoice& FitChoice() const { return *grpFit; }

  // Where the dialog learns whether a QSV device opens on this machine: empty
  // when one did, else the reason. Asked once, when the codec libraries are
  // loaded; by default a device is opened and closed again.
  void SetQsvProbe(std::function<std::string()> AValue);
  // Offers QSV as the video codec only where a device opened; otherwise the
  // choice is disabled with a tooltip that says why, and a kept QSV choice
  // goes back to X264.
  void UpdateQsvChoice();

 public slots:
  // Closing with OK: refused while the output would land on an optical disc.
  void accept() override;
  // Cancel or the window's close button: the choices go back to what they
  // were when the dialog was shown.
  void reject() override;

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  // What decides whether a newly held file is the one held before.
  struct TFileFacts {
    std::string FileName;
    int64_t Duration = -1;
    int64_t StartTime = 0;
    bool operator==(const TFileFacts&) const = default;
  };

  // Building the window (option_form.cpp).
  void CreateControls();
  QGroupBox* CreateVideoFilterGroup();
  QWidget* CreateAdvancedPanel();
  QWidget* CreateFormatPage();
  QWidget* CreatePicturePage();
  QWidget* CreateClipPage();
  void ConnectEnablingRules();
  // A preset decides the format, codecs, rates, size and channels: their
  // controls give way to the preset's.
  void ApplyPresetMode();
  void ApplyFont();
  // The size the dialog opens at, folded or unfolded, the first time; taller
  // where its rows need more (the preset's rows, a larger font).
  QSize UsualSize(bool AUnfolded) const;
  // The size kept for the present state, else the usual one.
  void ResizeToKept();
  void LoadGeometry();
  void SaveGeometry();
  void PlaceOnScreen();

  // Buttons (option_form.cpp).
  void btnSelectWaterMarkClick();
  void btnOutPathClick();
  void btnAdvancedClick(bool AChecked);
  bool FolderOnOpticalDisc(const QString& AFolder) const;
  QString SourceFolder() const;
  void ShowMessage(QMessageBox::Icon AIcon, const QString& AText);

  // The held source and its picture (option_form_preview.cpp).
  static TFileFacts FileFactsOf(mevolt::TFFDecoder* ADecoder);
  void Reset(bool AFull);
  void ShowInformationLines();
  void TakeBitRate();
  void ReadFrames(int64_t AFileDuration);
  void UpdateTrackBar();
  bool NextPicture();
  void ShowPicture();
  void DrawPicture();
  void SeekAndShow(int64_t ATarget);
  int64_t TimeOfPosition(int APosition) const;
  void TrackBar1Change(int APosition);
  void btnStartTimeClick();
  void btnEndTimeClick();
  void UpdateCutClip();
  void Image1Click();

  // Visible controls, top to bottom.
  QGroupBox* grpAVFileInfo = nullptr;
  QPlainTextEdit* mmoAVFileInfo = nullptr;
  TPresetLibrary* FPresets = nullptr;  // a child of the dialog
  TPresetPanel* grpPreset = nullptr;
  QGroupBox* grpAudioVolume = nullptr;
  QCheckBox* chkAudioVolume = nullptr;
  QLineEdit* edtAudioVolume = nullptr;
  QGroupBox* grpFrameSize = nullptr;
  QComboBox* cboFrameSize = nullptr;
  TRadioGroup* grpFrameRate = nullptr;
  TRadioGroup* grpAspectRatio = nullptr;
  QGroupBox* grpBitRate = nullptr;
  QLineEdit* edtVideoBitRate = nullptr;
  QLineEdit* edtAudioBitRate = nullptr;
  // Beside the rates: a size limit or a target quality in their place.
  TFitChoice* grpFit = nullptr;
  QGroupBox* grpVideoFilter = nullptr;
  QCheckBox* chkBrightness = nullptr;
  QSlider* trbBrightness = nullptr;
  QPushButton* btnBrightness = nullptr;
  QCheckBox* chkSaturation = nullptr;
  QSlider* trbSaturation = nullptr;
  QPushButton* btnSaturation = nullptr;
  QCheckBox* chkHue = nullptr;
  QSlider* trbHue = nullptr;
  QPushButton* btnHue = nullptr;
  QCheckBox* chkWaterMark = nullptr;
  QLineEdit* edtWaterMarkFile = nullptr;
  QPushButton* btnSelectWaterMark = nullptr;
  QLabel* lblOutPath = nullptr;
  QLineEdit* edtOutPath = nullptr;
  QPushButton* btnOutPath = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnAdvanced = nullptr;

  // The folded panel.
  QWidget* pnlAdvanced = nullptr;
  TRadioGroup* grpFormats = nullptr;
  TRadioGroup* grpNorm = nullptr;
  TRadioGroup* grpAudioChannels = nullptr;
  TRadioGroup* grpAudioSampleRate = nullptr;
  TRadioGroup* grpAudioCodec = nullptr;
  TRadioGroup* grpVideoCodec = nullptr;
  QGroupBox* grpPadCrop = nullptr;
  QCheckBox* chkCrop = nullptr;
  QLineEdit* edtCropTop = nullptr;
  QLineEdit* edtCropBottom = nullptr;
  QLineEdit* edtCropLeft = nullptr;
  QLineEdit* edtCropRight = nullptr;
  QCheckBox* chkPad = nullptr;
  QLineEdit* edtPadTop = nullptr;
  QLineEdit* edtPadBottom = nullptr;
  QLineEdit* edtPadLeft = nullptr;
  QLineEdit* edtPadRight = nullptr;
  QCheckBox* chkVertFlip = nullptr;
  QCheckBox* chkHoriFlip = nullptr;
  QCheckBox* chkNegate = nullptr;
  QCheckBox* chkDeinterlace = nullptr;
  QCheckBox* chkRotate = nullptr;
  QLineEdit* edtRotate = nullptr;
  QCheckBox* chkOverwrite = nullptr;
  QGroupBox* grpCutClip = nullptr;
  TPictureArea* Image1 = nullptr;
  TTrackBar* TrackBar1 = nullptr;
  QLabel* lblPTS = nullptr;
  QPushButton* btnStartTime = nullptr;
  QPushButton* btnEndTime = nullptr;
  QPushButton* btnNextFrame = nullptr;
  QLineEdit* edtStartTime = nullptr;
  QLineEdit* edtEndTime = nullptr;
  QCheckBox* chkCutClip = nullptr;

  // The converter's frame hooks (off by default) and the preview window of
  // the running tasks, on their page of the advanced section.
  QGroupBox* grpHook = nullptr;
  QCheckBox* chkVideoInputHook = nullptr;
  QCheckBox* chkVideoOutputHook = nullptr;
  QCheckBox* chkAudioHook = nullptr;
  QCheckBox* chkPreview = nullptr;

  // Loudness normalisation, on the output format's page.
  QCheckBox* chkLoudness = nullptr;
  QDoubleSpinBox* spnLoudness = nullptr;
  // Conversion in pieces, on the output format's page.
  QCheckBox* chkChunks = nullptr;
  QDoubleSpinBox* spnChunks = nullptr;

  mevolt::TFFDecoder* FDecoder = nullptr;  // borrowed from the main window
  TFileFacts FHeldFile;                    // the file FDecoder held when it was handed over
  mevolt::TBitmap FBitmap;                 // the last picture copied from the decoder
  int64_t FDuration = 0;
  int FFrames = 0;
  bool FChanging = false;  // set while the dialog itself moves the slider
  int64_t FCurrentPTS = 0;
  int FLastPosition = 0;
  int64_t FFirstPTS = std::numeric_limits<int64_t>::max();
  int64_t FStartTime = std::numeric_limits<int64_t>::max();
  int64_t FEndTime = std::numeric_limits<int64_t>::min();
  int FVideoStreamIndex = -1;
  int FAudioStreamIndex = -1;
  std::function<std::string()> FMountTableSource;
  std::function<void(const QString&)> FOnNotice;
  // Set once the user clicks a codec himself (or a kept choice says he did).
  bool FAudioCodecChosen = false;
  bool FVideoCodecChosen = false;
  // The sizes the user left the dialog at, folded [0] and unfolded [1]
  // (invalid: the usual one), and the place of its last showing.
  QSize FKeptSizes[2];
  QPoint FKeptPlace;
  bool FPlaceKept = false;
  // The kept controls' values when the dialog was shown, by name.
  QVariantMap FShownChoices;
  std::function<std::string()> FQsvProbe;
  bool FQsvProbed = false;
  std::string FQsvProblem;  // why no QSV device opened; empty when one did
};

}  // namespace quorvane
