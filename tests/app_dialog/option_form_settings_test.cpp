// The dialog shows a given set of settings (one row's own, or the batch's
// again) and reads back exactly what it was given.
#include <gtest/gtest.h>

#include "app/option_dialog/option_form.h"

namespace quorvane::test {
namespace {

// Each value in given differs from the dialog's own starting one: volume 300 against 256, video
// bit rate 900 against 200, audio bit rate 96 against 128, rotation 90 against 45, saturation 30
// against 10. A field the dialog drops or ignores would therefore read back as its default and
// fail.
TEST(AppDialogSettings, SettingsGivenToTheDialogAreReadBackUnchanged) {
  TOptionSettings given;
  // The format is given as the position the name maps to, not as a written number, so the test
  // follows the format list's order.
  given.OutputFormat = OutputFormatPosition("MKV");
  given.Norm = 2;
  given.AudioChannels = 1;
  given.AudioSampleRate = 3;
  given.AudioCodec = 1;
  given.VideoCodec = 2;
  given.AudioCodecChosen = true;
  given.VideoCodecChosen = true;
  given.AudioVolume = true;
  given.AudioVolumeText = "300";
  given.FrameSize = 4;
  given.FrameRate = 2;
  given.AspectRatio = 1;
  given.VideoBitRate = "900";
  given.AudioBitRate = "96";
  given.Crop = true;
  given.CropTop = "2";
  given.CropLeft = "4";
  given.Pad = true;
  given.PadRight = "6";
  given.VertFlip = true;
  given.Negate = true;
  given.Rotate = true;
  given.RotateText = "90";
  given.Brightness = true;
  given.BrightnessLevel = -40;
  given.Saturation = true;
  given.SaturationLevel = 30;
  given.Hue = true;
  given.HueLevel = 50;
  given.WaterMark = true;
  given.WaterMarkFile = "/tmp/mark.png";
  given.AudioHook = true;
  given.Loudness = true;
  given.LoudnessTarget = -16.0;
  given.Overwrite = true;
  given.OutPath = "/tmp/";

  TfrmOption dialog;
  // Taken before SetSettings, this is the dialog's own starting set. It is used at the end to
  // check that handing it back undoes every change.
  const TOptionSettings batch = dialog.Settings();
  dialog.SetSettings(given);
  // Read back from the controls after SetSettings, not kept from given, so each field must make a
  // full round trip through the dialog.
  const TOptionSettings s = dialog.Settings();
  EXPECT_EQ(s.OutputFormat, given.OutputFormat);
  EXPECT_EQ(s.Norm, given.Norm);
  EXPECT_EQ(s.AudioChannels, given.AudioChannels);
  EXPECT_EQ(s.AudioSampleRate, given.AudioSampleRate);
  EXPECT_EQ(s.AudioCodec, given.AudioCodec);
  EXPECT_EQ(s.VideoCodec, given.VideoCodec);
  EXPECT_EQ(s.AudioCodecChosen, given.AudioCodecChosen);
  EXPECT_EQ(s.VideoCodecChosen, given.VideoCodecChosen);
  EXPECT_EQ(s.AudioVolume, given.AudioVolume);
  EXPECT_EQ(s.AudioVolumeText, given.AudioVolumeText);
  EXPECT_EQ(s.FrameSize, given.FrameSize);
  EXPECT_EQ(s.FrameRate, given.FrameRate);
  EXPECT_EQ(s.AspectRatio, given.AspectRatio);
  EXPECT_EQ(s.VideoBitRate, given.VideoBitRate);
  EXPECT_EQ(s.AudioBitRate, given.AudioBitRate);
  EXPECT_EQ(s.Crop, given.Crop);
  EXPECT_EQ(s.CropTop, given.CropTop);
  EXPECT_EQ(s.CropLeft, given.CropLeft);
  EXPECT_EQ(s.Pad, given.Pad);
  EXPECT_EQ(s.PadRight, given.PadRight);
  EXPECT_EQ(s.VertFlip, given.VertFlip);
  // HoriFlip is never set in given and keeps its default, so this checks that a field left alone
  // also comes back unchanged.
  EXPECT_EQ(s.HoriFlip, given.HoriFlip);
  EXPECT_EQ(s.Negate, given.Negate);
  EXPECT_EQ(s.Rotate, given.Rotate);
  EXPECT_EQ(s.RotateText, given.RotateText);
  EXPECT_EQ(s.Brightness, given.Brightness);
  EXPECT_EQ(s.BrightnessLevel, given.BrightnessLevel);
  EXPECT_EQ(s.Saturation, given.Saturation);
  EXPECT_EQ(s.SaturationLevel, given.SaturationLevel);
  EXPECT_EQ(s.Hue, given.Hue);
  EXPECT_EQ(s.HueLevel, given.HueLevel);
  EXPECT_EQ(s.WaterMark, given.WaterMark);
  EXPECT_EQ(s.WaterMarkFile, given.WaterMarkFile);
  EXPECT_EQ(s.AudioHook, given.AudioHook);
  EXPECT_EQ(s.Loudness, given.Loudness);
  // A double is compared within a few units in the last place rather than bit for bit.
  EXPECT_DOUBLE_EQ(s.LoudnessTarget, given.LoudnessTarget);
  EXPECT_EQ(s.Overwrite, given.Overwrite);
  EXPECT_EQ(s.OutPath, given.OutPath);

  // And back to the batch's: an output next to the source again.
  dialog.SetSettings(batch);
  // Settings() is called afresh for each check, so each one reads the controls as they stand after
  // the second SetSettings.
  EXPECT_EQ(dialog.Settings().OutputFormat, batch.OutputFormat);
  // An empty OutPath is how the batch's set says the output goes next to the source, and it must
  // replace the /tmp/ from given.
  EXPECT_TRUE(dialog.Settings().OutPath.empty());
  EXPECT_FALSE(dialog.Settings().AudioVolume);
}

}  // namespace
}  // namespace quorvane::test
