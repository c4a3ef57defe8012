// The resource handlers: one parser per accepted method and resource, each turning a request's
// payload into one record on data_queue.
//
// RECORDS ON data_queue (what the processing worker can rely on)
//
// Parameter record (every "put_*" handler and "post_i0"), keys in this order:
//   uri         text   the resource name, "k0", "p4", "i0", ...
//   col_name    text   the resource's column in the URI table (uriTocolnameDict), "alarm_interval"
//   col_type    text   that row's type: "int", "varchar" or "float"
//                      (col_name and col_type together are the URI-table pair of the resource)
//   product_id  text   "20" followed by the gauge id's decimal digits, "20123456"
//   val         one of, by resource:
//                 int    a single whole-number field: a0 a1 i0 k0 l2 l5 l7 l8 m0 p5 p8 s0 s1 s5
//                        s6 s8 s9 t1 v0 v1 v2 w4 w7 w8 g1 g4
//                 double the widened single-precision value, not rounded: d2
//                 text   several whole numbers joined by commas: l6 p2 p10 t2 t4 ("-100,50");
//                        number texts of rounded values, joined by commas where several:
//                        c1 d3 m1 m2 p3 p4 p6 p11 p12 p13 ("0.1,1.6", "1.6");
//                        the text before the first comma: i1 s4
//                 bytes  the 27 raw bytes: k1
//
// Real-time record ("post_o2"), keys in this order:
//   uri               text    "o2"
//   product_id        text    as above
//   l_sensor_type     int     level sensor type
//   l_sensor_val      double  scaled sensor reading, or -32768.0 for a missing reading; the key is
//                             absent when the type is not 0 to 3 and the reading is not missing
//   percent           double  filling level in percent, or -32768.0 for a missing reading
//   pressure          double  MPa, or -32768.0
//   temperature       double  degrees Celsius, or -32768.0
//   acceleration_xyz  text    "x,y,z", for example "-3,0,12"
//   cnt               int     the gauge's counter
//   lng               text    longitude, number text
//   lat               text    latitude, number text
//   speed             double  the widened single-precision value, not rounded
//   signal            int     signal value
//   time              int     time of the reading, Unix seconds
// The missing-reading mark is always carried as the double -32768.0 in the four readings, so the
// kind of each key never changes; compare against -32768.0 (or asDouble() == -32768).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/blocking_queue.h"
#include "core/error_log.h"
#include "core/record.h"

namespace tankgate {

// What a handler tells the reader: false refused, true accepted, bytes accepted with a
// configuration change to send back (post_o2 only).
using HandlerResult = std::variant<bool, Bytes>;

// The value fields of a parameter payload, after the 4-byte product id.
enum class Field : std::uint8_t { None, U8, U16, U32, I16, F32, Text, Raw27 };

// How the fields become `val`.
enum class ValForm : std::uint8_t {
    Number,           // the one whole number
    Numbers,          // the whole numbers joined by commas, as text
    Widened,          // the one f32 as a double, not rounded
    Rounded,          // each f32 rounded to `places`, as number texts joined by commas
    TextBeforeComma,  // the bytes decoded as UTF-8 (undecodable dropped), up to the first comma
    RawBytes,         // the bytes themselves
};

// One row of the parameter handler table.
struct ParameterHandler {
    std::string_view uri;
    std::string_view method;  // "put" or "post"
    std::array<Field, 5> fields;
    std::size_t bytes;  // payload bytes read, the product id included; fewer refuse the report
    ValForm form;
    int places = 0;  // for Rounded
};

// The whole table, one row per resource.
std::span<const ParameterHandler> parameterHandlers();

// The parameter handler named `name` ("put_k0", "post_i0"), or null.
const ParameterHandler* findParameterHandler(std::string_view name);

// The product id text of a gauge id: "20" and its decimal digits.
std::string productIdText(std::uint32_t id);

class ResourceHandlers {
public:
    using GetDownConfig = std::function<std::optional<Bytes>(const std::string& productId)>;

    ResourceHandlers(DataQueue& dataQueue, ErrorLog& errorLog, GetDownConfig getDownConfig);

    // Whether a handler of that name exists.
    bool has(std::string_view name) const;
    // Runs the handler `name` on `payload`; none when no handler has that name.
    std::optional<HandlerResult> call(std::string_view name, const Bytes& payload);

    HandlerResult parameter(const ParameterHandler& handler, const Bytes& payload);
    HandlerResult post_o2(const Bytes& payload);

private:
    Record realtimeRecord(const Bytes& payload) const;

    DataQueue& dataQueue_;
    ErrorLog& errorLog_;
    GetDownConfig getDownConfig_;
};

}  // namespace tankgate
