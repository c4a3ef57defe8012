#include "console/alerts/alarm_sound.h"

#include <QAudioDeviceInfo>
#include <QSoundEffect>
#include <QUrl>

namespace tankgate::console {

namespace {

// The tone through Qt Multimedia, looping until stopped.
class EffectBackend : public SoundBackend {
public:
    bool start(const QString& file, QString& reason) override {
        if (QAudioDeviceInfo::defaultOutputDevice().isNull()) {
            reason = QStringLiteral("no sound output device");
            return false;
        }
        if (!effect_) {
            effect_ = std::make_unique<QSoundEffect>();
            effect_->setSource(QUrl::fromLocalFile(file));
            effect_->setLoopCount(QSoundEffect::Infinite);
        }
        if (effect_->status() == QSoundEffect::Error) {
            reason = QStringLiteral("cannot play ") + file;
            return false;
        }
        effect_->play();
        return true;
    }
    void stop() override {
        if (effect_) effect_->stop();
    }

private:
    std::unique_ptr<QSoundEffect> effect_;
};

std::function<std::unique_ptr<SoundBackend>()>& factory() {
    static std::function<std::unique_ptr<SoundBackend>()> f;
    return f;
}

}  // namespace

AlarmSound::AlarmSound(QString file, ErrorLog& log, QObject* parent)
    : QObject(parent),
      file_(std::move(file)),
      log_(log),
      backend_(factory() ? factory()() : std::make_unique<EffectBackend>()) {}

AlarmSound::~AlarmSound() {
    if (on_ && backend_) backend_->stop();
}

void AlarmSound::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    if (!backend_) return;
    if (!on) {
        backend_->stop();
        return;
    }
    QString reason;
    bool started = false;
    try {
        started = backend_->start(file_, reason);
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    if (!started && !failureLogged_) {
        failureLogged_ = true;
        log_.errorLog("alarm sound: " + reason.toStdString() + "; the alarm stays silent");
    }
}

void AlarmSound::setBackendFactory(std::function<std::unique_ptr<SoundBackend>()> f) { factory() = std::move(f); }

}  // namespace tankgate::console
