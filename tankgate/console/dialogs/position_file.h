// The stowage-plan file the operator imports: its text encoding, its records and the checks that
// turn them into the rows of device_position.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/csv_reader.h"
#include "core/record.h"

namespace tankgate::console {

// A larger file is no stowage plan (a full ship's plan is well under 1 MB); it is refused before
// it is read.
inline constexpr qint64 kMaxPositionFileBytes = 16 * 1024 * 1024;

// The code page of files that are not UTF-8 when the configuration names none: what spreadsheet
// programs on Chinese systems write.
inline constexpr const char* kDefaultCodepage = "GBK";

// Bytes that decode neither as UTF-8 nor in the code page; `line` counts from 1.
class TextDecodeError : public std::runtime_error {
public:
    TextDecodeError(const std::string& what, std::size_t line) : std::runtime_error(what), line_(line) {}
    std::size_t line() const { return line_; }

private:
    std::size_t line_;
};

// The file's text as UTF-8: a file that starts with the UTF-8 byte-order mark (which is dropped)
// or that is valid UTF-8 is UTF-8; any other file is read in `codepage`. Throws TextDecodeError
// naming the first line that decodes in neither, std::runtime_error for an unknown code page.
std::string decodePositionText(const QByteArray& bytes, const QString& codepage);

// The outcome of the record checks: the rows (device_name, boat_positio_no, boat_model, row,
// col, layer) in file order, or the operator's refusal message (then no rows).
struct PositionCheck {
    Rows rows;
    QString refusal;
    bool refused() const { return !refusal.isEmpty(); }
};

// The checks of an import, in order, stopping at the first refusal: six fields per record, a
// header record ("Unit ID" as first field, untrimmed) skipped wherever it stands, a location of
// exactly seven characters after trimming, with no control characters.
PositionCheck checkPositions(const std::vector<formats::CsvRecord>& records);

}  // namespace tankgate::console
