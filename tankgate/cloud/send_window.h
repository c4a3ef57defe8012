// How many frames the cloud link keeps in flight: a congestion window in the manner of TCP's
// additive increase and multiplicative decrease, fed by the outcome of every exchange.
//
// The window starts at one frame (after the start and after an outage), so that a cloud that has
// just come back is not met with a burst. While answers come within half the reply wait it grows:
// by one frame per answer up to the threshold (it doubles with every round trip), then by one
// frame per round trip, never past its bound. Answers that take longer than half the reply wait
// hold it (the link or the cloud is near what it can carry), longer than three quarters of it take
// a frame off. A lost datagram alone does not shrink it (a satellite link loses some at any
// load); a loss rate above 30 % halves it, once per window of frames, and a run of unanswered
// frames as long as half the window (at least 4) is an outage: the window falls back to one
// frame (the threshold stays where the losses before it left it). It grows only while it is in use (full when
// the answered frame or a later one went out): live traffic alone does not inflate it.
//
// It also sets how long each exchange waits for its acknowledgement, from the round trips it has
// measured (as CoAP's CoCoA proposal does): twice the smoothed round trip or the round trip plus
// four times its variation, whichever is longer, at least 500 ms and at most the reply wait. Until
// it has measured one, and after an outage, the wait is the whole reply wait. A lost datagram on a
// fast link then holds a place in the window for a fraction of a second, not two.
//
// Not locked: its owner (the sender pool) calls it under its own lock.
#pragma once

#include <chrono>

namespace tankgate {

class SendWindow {
public:
    // A frame that went out: numbered in the order of sending.
    struct Ticket {
        long long seq = 0;
    };

    SendWindow(int most, std::chrono::milliseconds replyWait);

    // Frames that may be in flight now (1 to the bound).
    int allowed() const;
    bool hasRoom() const { return inFlight_ < allowed(); }
    int inFlight() const { return inFlight_; }
    int mostInFlight() const { return mostInFlight_; }
    int most() const { return most_; }
    // True after a run of unanswered frames, until the next answer.
    bool outage() const;
    // The wait for the acknowledgement of a frame sent now.
    std::chrono::milliseconds replyWait() const;

    // A frame goes out now (the caller has seen hasRoom()).
    Ticket open();
    // Its acknowledgement came `rttSeconds` after the send.
    void answered(Ticket ticket, double rttSeconds);
    // Its wait ended without one (or the exchange failed).
    void unanswered(Ticket ticket);
    // The frame never went out after all (its exchange could not start).
    void cancel(Ticket ticket);

private:
    void shrinkTo(double window, bool outage);

    const int most_;
    const std::chrono::milliseconds longestWait_;
    const double slowAnswer_, lateAnswer_;  // seconds
    double srtt_ = 0, rttvar_ = 0;  // seconds; srtt_ 0: none measured
    double window_;
    double threshold_;
    int inFlight_ = 0, mostInFlight_ = 0;
    long long nextSeq_ = 0;
    long long lastFullSeq_ = -1;   // the frame that last filled the window
    long long recoverUntil_ = -1;  // frames sent up to this one do not shrink the window again
    double lossRate_ = 0;
    int missesInRow_ = 0;
    int answeredAbove_ = 0;  // answers since the last step above the threshold
};

}  // namespace tankgate
