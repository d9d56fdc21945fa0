// The values of a conversion preset that the option dialog lets the user
// change, the choices it offers for them, and what the user changed.
//
// A preset the user changed stays a TConversionPreset with its name: the
// builder writes its option text as for any preset, so that an unchanged
// preset gives exactly the option text of mevolt-convert --preset.
#pragma once

#include <string>
#include <vector>

#include "mevolt/presets.h"

namespace quorvane {

using mevolt::TConversionPreset;

// What the dialog edits of a preset.
enum TPresetField {
  pfQuality,       // the video's constant quality (CRF)
  pfVideoBitRate,  // the video's bit rate, for a preset that sets one
  pfSizeLimit,     // the long and short sides the picture fits in
  pfFrameRate,     // the highest frame rate
  pfAudioBitRate,
  pfChannels,      // at most mono or stereo, or the source's
};

// Whether the preset has the field to edit: a sound preset has no picture
// fields, a copy has none, a disc preset's frame is fixed, a lossless sound
// codec takes no bit rate.
bool PresetHasField(const TConversionPreset& APreset, TPresetField AField);

// A field's value as a number: the CRF, the kbit/s, the long side, the frame
// rate or the channels; 0 for "the source's".
double PresetFieldValue(const TConversionPreset& APreset, TPresetField AField);
// Sets a field; a size limit takes the short side that goes with the long
// one (16:9), or none with 0. A field the preset does not have is left alone.
void SetPresetField(TConversionPreset& APreset, TPresetField AField, double AValue);

// The fields in which AEdited differs from ABase, in the order of TPresetField.
std::vector<TPresetField> PresetChanges(const TConversionPreset& ABase, const TConversionPreset& AEdited);

// A size limit the dialog offers: the long and the short side, 0 for the source's size.
struct TSizeChoice {
  int LongSide;
  int ShortSide;
};
// The offered limits, smallest last, with the preset's own among them.
std::vector<TSizeChoice> SizeChoices(const TConversionPreset& APreset);
// The offered highest frame rates, 0 first (the source's), with the preset's own.
std::vector<double> FrameRateChoices(const TConversionPreset& APreset);

// The preset a user saves from the dialog: AEdited under a new name, filed
// with the user's presets, its title the name in both languages and its
// description saying which preset it came from.
TConversionPreset UserPresetFrom(const TConversionPreset& AEdited, const std::string& AName);

// The preset the window offers first: H.264 and AAC in MP4 at the source's size.
inline constexpr const char* kDefaultPresetName = "mp4-h264";

}  // namespace quorvane
