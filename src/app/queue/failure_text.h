// The common reasons a file cannot be converted, in a plain sentence of the
// window's language: a damaged or cut-off file, a file that is no media, a
// missing codec, no space left, no permission, an output that exists. The
// libraries' own words (English, and technical) stay in the details log and
// in the row's tooltip; the row and the log say the sentence.
#pragma once

#include <QString>

namespace quorvane {

enum TFailureCause {
  fcOther,
  fcDamaged,       // recognised as media, but broken or cut off
  fcNotMedia,      // not a file the libraries recognise at all
  fcNoCodec,       // a decoder or encoder the conversion needs is missing
  fcNoSpace,       // the disk (or the user's quota) is full
  fcNoPermission,  // the system does not let us read the source or write the output
  fcOutputExists,  // the output's name is taken and was not to be replaced
  fcSourceGone,    // the source is no longer there
};

// The cause a message of the libraries, the engine or the system names;
// fcOther when it names none of the common ones.
TFailureCause CauseOfMessage(const QString& AMessage);

// The cause of a file that could not be opened with AMessage: a file that is
// gone is gone; otherwise as the message says, where a file whose first bytes
// no format of the libraries recognises is no media, and one they recognise
// but cannot read is damaged.
TFailureCause CauseOfOpening(const QString& AFileName, const QString& AMessage);

// The sentence for ACause about the file named AName (and, for an output
// that exists, the output AOutput); AOther for fcOther.
QString CauseSentence(TFailureCause ACause, const QString& AName, const QString& AOutput, const QString& AOther);

// What a row's tooltip holds for a failure: the sentence, then the
// libraries' own words when they say more.
QString FailureTip(const QString& ASentence, const QString& ADetails);

}  // namespace quorvane
