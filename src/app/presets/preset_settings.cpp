/*
 * Decides which of a preset's settings the option dialog may edit, reads and writes those settings
 * as plain numbers, and works out which of them an edited copy changed from its base.
 * PresetHasField is the gate: every getter, setter and change check goes through it. The dialog's
 * size and frame rate lists are fixed ones, with the preset's own value added in order when it is
 * missing. UserPresetFrom turns an edited copy into a preset of the user's own.
 */
#include "app/presets/preset_settings.h"

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

// A stream counts as encoded when it is present and its codec is not "copy"; a copied stream
// offers no field.
bool Encodes(const std::optional<mevolt::TPresetVideo>& AVideo) { return AVideo && AVideo->Codec != "copy"; }
bool Encodes(const std::optional<mevolt::TPresetAudio>& AAudio) { return AAudio && AAudio->Codec != "copy"; }

// A short side for a long one, as a 16:9 picture has it, even.
int ShortSideFor(int ALongSide) { return static_cast<int>(std::lround(ALongSide * 9.0 / 16.0 / 2.0)) * 2; }

}  // namespace

bool PresetHasField(const TConversionPreset& APreset, TPresetField AField) {
  switch (AField) {
    case pfQuality:
      // A CRF of 0 or more means constant quality, and a negative one means bit rate mode, so an
      // encoded video has exactly one of these two fields.
      return Encodes(APreset.Video) && APreset.Video->Crf >= 0;
    case pfVideoBitRate:
      return Encodes(APreset.Video) && APreset.Video->Crf < 0;
    case pfSizeLimit:
      // Only a preset that fixes no frame width gets a size limit.
      return Encodes(APreset.Video) && APreset.Video->FrameWidth == 0;
    case pfFrameRate:
      return Encodes(APreset.Video) && APreset.Target.empty();
    case pfAudioBitRate:
      // PCM and FLAC take no bit rate: their presets set none.
      return Encodes(APreset.Audio) && APreset.Audio->BitRateKbps > 0;
    case pfChannels:
      return Encodes(APreset.Audio) && APreset.Target.empty();
  }
  return false;
}

double PresetFieldValue(const TConversionPreset& APreset, TPresetField AField) {
  // A field the preset lacks reads as 0, the same value as "the source's".
  if (!PresetHasField(APreset, AField)) return 0;
  switch (AField) {
    case pfQuality:
      return APreset.Video->Crf;
    case pfVideoBitRate:
      return APreset.Video->BitRateKbps;
    case pfSizeLimit:
      return APreset.Video->LongSide;
    case pfFrameRate:
      return APreset.Video->MaxFrameRate;
    case pfAudioBitRate:
      return APreset.Audio->BitRateKbps;
    case pfChannels:
      return APreset.Audio->MaxChannels;
  }
  return 0;
}

void SetPresetField(TConversionPreset& APreset, TPresetField AField, double AValue) {
  if (!PresetHasField(APreset, AField)) return;
  // Rounded for the integer fields, so 127.6 kbit/s becomes 128; the frame rate keeps AValue
  // unrounded, so 29.97 stays 29.97.
  const int whole = static_cast<int>(std::lround(AValue));
  switch (AField) {
    case pfQuality:
      APreset.Video->Crf = whole;
      break;
    case pfVideoBitRate:
      APreset.Video->BitRateKbps = whole;
      break;
    case pfSizeLimit:
      // An unchanged long side keeps a short side that need not be 16:9.
      if (whole == APreset.Video->LongSide) break;  // keeps a preset's own short side
      APreset.Video->LongSide = whole;
      // For 1280 the short side is 1280*9/16/2 = 360, doubled to 720; for 1366 it is 384.19,
      // rounded to 384, then 768.
      APreset.Video->ShortSide = whole > 0 ? ShortSideFor(whole) : 0;
      break;
    case pfFrameRate:
      APreset.Video->MaxFrameRate = AValue;
      break;
    case pfAudioBitRate:
      APreset.Audio->BitRateKbps = whole;
      break;
    case pfChannels:
      APreset.Audio->MaxChannels = whole;
      break;
  }
}

std::vector<TPresetField> PresetChanges(const TConversionPreset& ABase, const TConversionPreset& AEdited) {
  std::vector<TPresetField> changed;
  for (TPresetField field : {pfQuality, pfVideoBitRate, pfSizeLimit, pfFrameRate, pfAudioBitRate, pfChannels}) {
    if (!PresetHasField(ABase, field)) continue;
    bool differs = PresetFieldValue(ABase, field) != PresetFieldValue(AEdited, field);
    // Equal long sides can still differ in their short sides.
    if (field == pfSizeLimit && !differs) differs = ABase.Video->ShortSide != AEdited.Video->ShortSide;
    if (differs) changed.push_back(field);
  }
  return changed;
}

std::vector<TSizeChoice> SizeChoices(const TConversionPreset& APreset) {
  // {0, 0} stands for the source's size; the rest run from the largest long side down.
  std::vector<TSizeChoice> choices = {{0, 0}, {3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}, {854, 480},
                                      {640, 360}};
  if (PresetHasField(APreset, pfSizeLimit)) {
    const TSizeChoice own{APreset.Video->LongSide, APreset.Video->ShortSide};
    const bool listed = std::any_of(choices.begin(), choices.end(), [&](const TSizeChoice& AChoice) {
      return AChoice.LongSide == own.LongSide && AChoice.ShortSide == own.ShortSide;
    });
    if (!listed) {
      // The search starts after {0, 0}, so that entry stays first; a 1920x800 preset goes before
      // 1280x720, just after 1920x1080.
      auto at = std::find_if(choices.begin() + 1, choices.end(),
                             [&](const TSizeChoice& AChoice) { return AChoice.LongSide < own.LongSide; });
      choices.insert(at, own);
    }
  }
  return choices;
}

std::vector<double> FrameRateChoices(const TConversionPreset& APreset) {
  std::vector<double> choices = {0, 24, 25, 30, 50, 60};
  // A preset without this field gives 0, which is always in the list.
  const double own = PresetFieldValue(APreset, pfFrameRate);
  if (std::find(choices.begin(), choices.end(), own) == choices.end()) {
    choices.push_back(own);
    // Sorting from the second entry keeps 0 first; 29.97 lands between 25 and 30.
    std::sort(choices.begin() + 1, choices.end());
  }
  return choices;
}

TConversionPreset UserPresetFrom(const TConversionPreset& AEdited, const std::string& AName) {
  TConversionPreset preset = AEdited;
  preset.Name = AName;
  preset.Group = mevolt::pgUser;
  preset.Origin = mevolt::poUser;
  // The copy keeps none of the base preset's file name.
  preset.FileName.clear();
  preset.Title = {AName, AName};
  // Both descriptions name the base preset by its title in the matching language.
  preset.Description = {"Made from the preset \"" + AEdited.TitleFor("en") + "\"",
                        "由预设“" + AEdited.TitleFor("zh") + "”改成"};
  return preset;
}

}  // namespace quorvane
