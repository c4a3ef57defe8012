// The console's language ([DEFAULT] language): zh_CN shows the console's own texts as they are
// written in the code; en installs the English translation built into the program. Exports, file
// names, logs and database texts are never translated.
#pragma once

#include <string>

class QCoreApplication;

namespace tankgate::console {

// Installs the translator for `language` ("en") into `app`, or removes the one installed before
// ("zh_CN" and anything else). False when the English translation could not be loaded; the
// console then stays in zh_CN. Texts made before the call keep their language.
bool setConsoleLanguage(QCoreApplication& app, const std::string& language);

}  // namespace tankgate::console
