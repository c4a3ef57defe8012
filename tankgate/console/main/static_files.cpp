#include "console/main/static_files.h"

#include <QFile>

namespace tankgate::console {

QString baseFile(const std::string& baseDir, std::string_view relative) {
    return QString::fromStdString(baseDir) + QLatin1Char('/') +
           QString::fromUtf8(relative.data(), static_cast<int>(relative.size()));
}

QIcon staticIcon(const std::string& baseDir, std::string_view imageName) {
    return QIcon(staticPixmap(baseDir, imageName));
}

QPixmap staticPixmap(const std::string& baseDir, std::string_view imageName) {
    const QString path = baseFile(baseDir, "static/image/") +
                         QString::fromUtf8(imageName.data(), static_cast<int>(imageName.size()));
    if (!QFile::exists(path)) return QPixmap();
    return QPixmap(path);
}

QString styleSheet(const std::string& baseDir, std::string_view qssName, ErrorLog& log) {
    const QString path = baseFile(baseDir, "static/qss/") +
                         QString::fromUtf8(qssName.data(), static_cast<int>(qssName.size()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log.infoLog("style sheet " + path.toStdString() + " cannot be read: " + file.errorString().toStdString());
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace tankgate::console
