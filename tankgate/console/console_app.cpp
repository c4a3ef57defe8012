#include "console/console_app.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <iostream>
#include <memory>

#include "console/main_window.h"
#include "console/static_files.h"

namespace tankgate::console {

int runConsole(int argc, char** argv, const ConsoleStart& start) {
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(baseFile(start.baseFolder, "static/image/icon.ico")));
    QPointer<Main> window;
    try {
        start.startGateway();
        window = new Main(start.errorLog, start.config, start.alarmQueue);
        // The screen's size first: maximised also where no window manager does it (a kiosk
        // session, a virtual display).
        if (QScreen* screen = QGuiApplication::primaryScreen()) window->setGeometry(screen->availableGeometry());
        window->showMaximized();
    } catch (const std::exception& e) {
        start.errorLog.errorLog(e);
        std::cerr << "tankgate: start failed: " << e.what() << "\n";
        delete window.data();
        return 1;
    }
    const int code = app.exec();
    // The window deletes itself when closed; one still standing goes before the application.
    delete window.data();
    return code;
}

}  // namespace tankgate::console
