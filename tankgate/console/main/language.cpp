#include "console/main/language.h"

#include <QCoreApplication>
#include <QTranslator>
#include <memory>

// The resource lives in a static library: without this its initialiser may be left out. At
// global scope, where Q_INIT_RESOURCE declares the initialiser.
static void initResource() { Q_INIT_RESOURCE(tankgate_i18n); }

namespace tankgate::console {

bool setConsoleLanguage(QCoreApplication& app, const std::string& language) {
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    if (language != "en") return true;
    initResource();
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/i18n/tankgate_en.qm"))) return false;
    app.installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}

}  // namespace tankgate::console
