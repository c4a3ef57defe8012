// Timed shelving of alarms and the acknowledgement trail: who confirmed, shelved or unshelved which
// quantity's alarm of which gauge, when, and with what comment.
//
// A shelved alarm still waits for its confirmation (the confirmation states are the worker's and
// the alarm list's); shelving only holds back its pop-up, its sound and its light-on order until
// the shelf's time runs out. Every operation opens its own connection; a failure is logged and
// gives a neutral result (none, false, an empty list), and a failed write leaves the database as
// it was.
//
// A shelf ends when its period has passed on the monotonic clock: a step of the wall clock back
// never lengthens it (a step ahead may end it early, at its stored wall-clock end). The store
// keeps the wall-clock times; the monotonic ends are the process's own, shared by every
// AlarmTrail of the process (the console and the worker judge a shelf alike). A shelf made before
// this run gets its monotonic end when first judged, from the time left to its stored end, so it
// never holds later than that end.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error_log.h"
#include "core/record.h"

namespace tankgate {

// The three quantities with an alarm of their own, by their column prefix.
inline constexpr std::string_view kAlarmQuantities[] = {"percent", "pressure", "temperature"};
bool isAlarmQuantity(std::string_view quantity);

// The shelving periods an operator may choose, in hours.
inline constexpr int kShelveHours[] = {1, 8, 24};

struct Shelf {
    std::string productId;
    std::string quantity;
    long long since = 0;  // Unix seconds
    long long until = 0;  // Unix seconds; the shelf holds at most while until > now
};

// Who acts and why: the operating-system user of the console and the operator's comment (may be
// empty).
struct TrailActor {
    std::string user;
    std::string comment;
};

// The first confirmation at a position of one of a reading's quantities at or after the
// reading's time, from the confirmations read once (the alarm history and its export).
class ConfirmationIndex {
public:
    void add(const std::string& position, const std::string& quantity, long long time);
    // Unix seconds of the earliest confirmation at `position` of one of `quantities` at or
    // after `time`; none when there is none.
    std::optional<long long> firstAtOrAfter(const std::string& position, const std::vector<std::string>& quantities,
                                            long long time) const;
    bool empty() const { return times_.empty(); }

private:
    // position -> quantity -> confirmation times, ascending
    std::map<std::string, std::map<std::string, std::vector<long long>>> times_;
};

class AlarmTrail {
public:
    // `clock` gives the monotonic time that bounds the shelves; the `now` of every operation is
    // the wall time (Unix seconds) that is stored.
    AlarmTrail(std::string dbPath, ErrorLog& log, const Clock& clock = Clock::system());
    void useClock(const Clock& clock) { clock_ = &clock; }

    // Confirms `quantity` of the gauge (state 2) with its trail row, in one transaction: the row
    // carries the alarm's code and value as stored and is written only when the quantity waits
    // (state 1), so a button pressed twice leaves one row. True when committed and the gauge has a
    // row; false for an unknown quantity or a failed write (logged; nothing changed).
    bool confirm(const std::string& productId, const std::string& quantity, const TrailActor& actor,
                 long long now) const;
    // Confirms every quantity that waits (state 1) at a positioned gauge, one trail row each, in
    // one transaction. The number confirmed; none when it failed (nothing changed).
    std::optional<long long> confirmAll(const TrailActor& actor, long long now) const;

    // Shelves the quantity's alarm of the gauge for `hours` (one of kShelveHours) from `now`;
    // shelving again replaces the period. One trail row. False on a refused period or quantity,
    // or a failed write.
    bool shelve(const std::string& productId, const std::string& quantity, int hours, const TrailActor& actor,
                long long now) const;
    // Ends a shelf before its time; one trail row. False when no shelf holds (one whose time has
    // run out is left to endExpiredShelves) or it failed.
    bool unshelve(const std::string& productId, const std::string& quantity, const TrailActor& actor,
                  long long now) const;
    // Removes the shelves whose time has run out at `now`, each with a trail row at its end time
    // (the stored end, or `now` when the monotonic period ran out before it). The number ended;
    // none when it failed.
    std::optional<long long> endExpiredShelves(long long now) const;

    // The shelves that hold at `now`, by product id then quantity.
    std::vector<Shelf> shelves(long long now) const;
    // The quantities of one gauge shelved at `now` (the worker's question). Empty also on a
    // failure: an alarm is then treated as not shelved.
    std::set<std::string> shelvedQuantities(const std::string& productId, long long now) const;
    // The (product id, quantity) pairs that wait for their confirmation at a positioned gauge and
    // are not shelved at `now`; none when the query failed.
    std::optional<std::set<std::pair<std::string, std::string>>> waitingUnshelved(long long now) const;

    // Every confirmation of the trail, by position and quantity.
    std::optional<ConfirmationIndex> confirmations() const;
    // The confirmations at these positions from `since` on (a page of the alarm history: through
    // the trail's index, whatever its length).
    std::optional<ConfirmationIndex> confirmationsAt(const std::set<std::string>& positions, long long since) const;
    // The trail, oldest first (tests and checks).
    std::optional<Rows> rows() const;

private:
    // Whether the stored shelf holds now (see above).
    bool holds(const std::string& productId, const std::string& quantity, long long until, long long now) const;

    std::string path_;
    ErrorLog& log_;
    const Clock* clock_;
};

}  // namespace tankgate
