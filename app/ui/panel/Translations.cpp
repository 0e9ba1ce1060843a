/*
 * Keeps the installed translators in one shared list, so that each installation can first remove
 * the previous one. Qt searches the translator installed last first, so the order of the add calls
 * sets the precedence.
 */
#include "app/ui/panel/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>
#include <vector>

namespace vantorel {

namespace {

// Owns the translators, as QCoreApplication keeps plain pointers to them.
std::vector<std::unique_ptr<QTranslator>>& installed() {
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

}  // namespace

void removeTranslations() {
    // Unregisters each translator before clear() destroys it.
    for (auto& translator : installed()) QCoreApplication::removeTranslator(translator.get());
    installed().clear();
}

bool installTranslations(const QLocale& locale) {
    removeTranslations();
    const auto add = [](std::unique_ptr<QTranslator> translator) {
        QCoreApplication::installTranslator(translator.get());
        installed().push_back(std::move(translator));
    };
    // English plural forms, searched last.
    auto english = std::make_unique<QTranslator>();
    if (english->load(QStringLiteral(":/i18n/vantorel_en.qm"))) add(std::move(english));
    // English counts as found even if its catalogue did not load.
    bool found = locale.language() == QLocale::English;
    if (!found) {
        auto own = std::make_unique<QTranslator>();
        if (own->load(locale, QStringLiteral("vantorel"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
            found = true;
            add(std::move(own));
        }
        // A missing Qt catalogue does not affect the result.
        auto qt = std::make_unique<QTranslator>();
        if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            add(std::move(qt));
    }
    return found;
}

}  // namespace vantorel
