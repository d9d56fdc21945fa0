// The language of the application's texts. The captions and messages are
// written in Chinese in the code; other languages come from the translations
// built into the program (translations/quorvane_*.ts).
//
// Runs on the main (GUI) thread, before the windows are created: widgets take
// their texts when they are built.
#pragma once

#include <QLocale>

namespace quorvane {

// Makes the application's texts follow ALocale: a Chinese locale keeps the
// texts as written, any other gets the English translation. Qt's own texts
// (standard buttons, file dialogs) follow the same locale where Qt's
// translations are installed. A second call replaces what the first
// installed. True when an application translation is installed.
bool InstallTranslation(const QLocale& ALocale);

}  // namespace quorvane
