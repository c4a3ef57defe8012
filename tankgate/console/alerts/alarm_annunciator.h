// The audible alarm: the tone sounds while an alarm that is not shelved waits for its
// confirmation ("待确认") at a positioned gauge, until the operator mutes it; a mute holds until
// the next new waiting alarm. Also the console's end of shelves whose time has run out.
//
// It looks at the database four times a second (check), so the tone stops within a second of the
// last confirmation wherever it was made; the alarm list asks for a check at once after its own.
#pragma once

#include <QObject>
#include <QTimer>
#include <set>
#include <string>
#include <utility>

#include "console/alerts/alarm_sound.h"
#include "core/clock.h"
#include "core/error_log.h"
#include "storage/alarm_trail.h"

namespace tankgate::console {

class AlarmAnnunciator : public QObject {
    Q_OBJECT
public:
    static constexpr int CHECK_MS = 250;

    AlarmAnnunciator(const std::string& dbPath, const QString& soundFile, ErrorLog& log, const Clock& clock,
                     QObject* parent = nullptr);

    bool sounding() const { return sound_.isOn(); }
    bool muted() const { return muted_; }
    // The pairs (product id, quantity) seen waiting at the last check.
    const std::set<std::pair<std::string, std::string>>& waiting() const { return waiting_; }

public slots:
    // Ends run-out shelves, reads the waiting alarms and sets the tone. A failed read leaves the
    // tone as it was.
    void check();
    // Silences the tone until a new alarm waits (true), or lets it sound again (false).
    void setMuted(bool muted);

signals:
    void mutedChanged(bool muted);
    // Shelves ran out at this check (the alarm list shows them no more).
    void shelvesEnded();

private:
    void apply();

    AlarmTrail trail_;
    AlarmSound sound_;
    ErrorLog& log_;
    const Clock& clock_;
    QTimer timer_;
    std::set<std::pair<std::string, std::string>> waiting_;
    bool muted_ = false;
};

}  // namespace tankgate::console
