// Translations: the app's texts in the desktop's language. English is the source; the app's
// own catalogue (built from app/ui/panel/translations/*.ts into the program) and Qt's for its
// dialogs' buttons are loaded for the locale, over the English catalogue that gives English
// its plural forms. A right-to-left language turns the layout (Qt reads the direction from
// the catalogue).
#pragma once

#include <QLocale>

namespace vantorel {

/// Installs the catalogues for `locale` (the desktop's: QLocale::system(), from LANGUAGE,
/// LC_ALL, LC_MESSAGES and LANG). Replaces what an earlier call installed. Answers whether
/// the app has a catalogue for that language (English always has one).
bool installTranslations(const QLocale& locale);
/// Removes what installTranslations installed (English source texts again).
void removeTranslations();

}  // namespace vantorel
