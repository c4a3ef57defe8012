// The console's one way to sound the alarm tone, so that tests observe it without a sound device:
// a backend starts and stops a repeating tone; the default one plays a WAV file through Qt
// Multimedia, and setBackendFactory puts a test's own in its place.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "core/error_log.h"

namespace tankgate::console {

class SoundBackend {
public:
    virtual ~SoundBackend() = default;
    // Starts the tone of `file`, repeating until stop; false (with the reason) when there is no
    // way to sound it.
    virtual bool start(const QString& file, QString& reason) = 0;
    virtual void stop() = 0;
};

// The tone wanted on or off. Whether a device sounds it changes nothing here: without one the
// tone is still "on" (the first failure is logged, once for the life of the object).
class AlarmSound : public QObject {
    Q_OBJECT
public:
    AlarmSound(QString file, ErrorLog& log, QObject* parent = nullptr);
    ~AlarmSound() override;

    void setOn(bool on);
    bool isOn() const { return on_; }

    // Test seam: the backend every new AlarmSound gets; an empty function restores Qt
    // Multimedia's.
    static void setBackendFactory(std::function<std::unique_ptr<SoundBackend>()> factory);

private:
    QString file_;
    ErrorLog& log_;
    std::unique_ptr<SoundBackend> backend_;
    bool on_ = false;
    bool failureLogged_ = false;
};

}  // namespace tankgate::console
