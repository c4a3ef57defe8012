#include "console/main/console_app.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <unistd.h>
#include <iostream>
#include <memory>

#include "console/main/language.h"
#include "console/main/main_window.h"
#include "console/main/static_files.h"
#include "core/settings.h"
#include "platform/stop_signals.h"

namespace tankgate::console {

int runConsole(int argc, char** argv, const ConsoleStart& start) {
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(baseFile(start.baseFolder, "static/image/icon.ico")));
    QPointer<Main> window;
    // SIGINT and SIGTERM end the console as closing its window does: every event loop returns,
    // open pop-ups included, and the caller stops the gateway's threads.
    std::unique_ptr<QSocketNotifier> stopRequest;
    // A request may come while the window is still being built (a start-up notice runs its own
    // modal loop); the main loop then does not start at all.
    bool stopRequested = false;
    try {
        const int fd = platform::stopSignalDescriptor();
        stopRequest = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(stopRequest.get(), &QSocketNotifier::activated, &app, [fd, &stopRequested] {
            char bytes[16];
            while (::read(fd, bytes, sizeof bytes) > 0) {
            }
            stopRequested = true;
            QCoreApplication::exit(0);
        });
    } catch (const std::exception& e) {
        start.errorLog.errorLog(e);
    }
    try {
        start.startGateway();
        // The start has checked the setting: zh_CN or en. Every console text is made after this.
        if (!setConsoleLanguage(app, settings::choiceValueOr(start.config, settings::language)))
            start.errorLog.errorLog("the English console texts could not be loaded: the console stays in Chinese");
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
    const int code = stopRequested ? 0 : app.exec();
    // The window deletes itself when closed; one still standing goes before the application.
    delete window.data();
    return code;
}

}  // namespace tankgate::console
