// One pressure reading of a gauge as its history holds it: what the holding prediction reads and
// the storage gives.
#pragma once

namespace tankgate {

struct PressureReading {
    double t = 0;       // seconds since the epoch
    double value = 0;   // MPa
    int status = 0;     // the reading's pressure status code
};

}  // namespace tankgate
