// The converter's demonstration hooks: what an application can do with the
// pictures and the sound of a running task. The video input hook writes on
// every decoded picture, the video output hook changes the pictures about to
// be encoded in timed phases, and the audio output hook silences every other
// channel, changing sides every five seconds.
//
// The handlers run on the conversion threads; they keep no state between
// calls apart from the set of tasks told about their audio, and show their
// messages on the main thread without holding the conversion up.
#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <mutex>
#include <set>

#include "mevolt/encoder.h"

namespace quorvane {

class TConverterHooks {
 public:
  // Shows a text with an information icon and the application's title; runs
  // on the main thread. Tests replace it.
  using TShowMessage = std::function<void(const QString& AText)>;

  // AIcon is drawn on the pictures (the application's icon).
  TConverterHooks(mevolt::TZADidaror& AEncoder, QIcon AIcon);

  // Binds the three handlers to the encoder's hook events, or removes them.
  void Bind();
  void Unbind();
  void SetShowMessage(TShowMessage AValue) { FShowMessage = std::move(AValue); }

  void ZADidarorVideoInputHook(mevolt::TObject* Sender, mevolt::THookInfo* AHookInfo);
  void ZADidarorVideoOutputHook(mevolt::TObject* Sender, mevolt::THookInfo* AHookInfo);
  void ZADidarorAudioOutputHook(mevolt::TObject* Sender, int32_t ATaskIndex, int64_t APTS, AVFrame* AFrame,
                                int32_t ASize, int32_t ASampleRate, int32_t AChannels, int32_t ASampleFormat);

 private:
  // Ends the output audio hook of one task and tells the user why.
  void DetachAudioHook(int32_t ATaskIndex, const QString& AText);

  mevolt::TZADidaror& FEncoder;
  QIcon FIcon;
  TShowMessage FShowMessage;
};

}  // namespace quorvane
