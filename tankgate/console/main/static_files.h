// The console's delivered data files under static/ of the base folder: pictures and style sheets.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <string>
#include <string_view>

#include "core/error_log.h"

namespace tankgate::console {

// `relative` under the base folder, e.g. "static/image/main.png".
QString baseFile(const std::string& baseDir, std::string_view relative);

// A picture under static/image/; a missing file gives an empty icon or pixmap without any error.
QIcon staticIcon(const std::string& baseDir, std::string_view imageName);
QPixmap staticPixmap(const std::string& baseDir, std::string_view imageName);

// The style sheet static/qss/<name>; a missing or unreadable one gives the empty text (the
// default look) and one error-log line.
QString styleSheet(const std::string& baseDir, std::string_view qssName, ErrorLog& log);

}  // namespace tankgate::console
