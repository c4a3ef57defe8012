// Comma-separated records in the common spreadsheet dialect (RFC 4180): a field may be enclosed
// in double quotes, a double quote inside a quoted field is written twice, and a quoted field may
// hold commas and line breaks. A record ends at the end of its line (LF, CR LF or CR). Qt-free:
// it works on text already decoded to UTF-8.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tankgate::formats {

struct CsvRecord {
    std::vector<std::string> fields;  // a blank line is a record with no fields
    std::size_t line = 0;             // the line (counted from 1) on which the record starts
    bool operator==(const CsvRecord&) const = default;
};

// A quoted field that is still open at the end of the text: the line its record starts on and
// the records read before that one (their checks come before this refusal).
class CsvError : public std::runtime_error {
public:
    CsvError(const std::string& what, std::size_t line, std::vector<CsvRecord> records = {})
        : std::runtime_error(what), line_(line), records_(std::move(records)) {}
    std::size_t line() const { return line_; }
    const std::vector<CsvRecord>& records() const { return records_; }

private:
    std::size_t line_;
    std::vector<CsvRecord> records_;
};

// Every record of `text`, in order. Lenient where spreadsheet programs are: a quote inside an
// unquoted field, or text after a closing quote, is kept as it stands. The line end after the
// last record is optional. Throws CsvError for a quoted field that is never closed.
std::vector<CsvRecord> readCsv(std::string_view text);

// One record as written: fields joined by commas, a field enclosed in double quotes (its quotes
// doubled) only when it holds a comma, a double quote or a line break; CR LF at the end. A record
// of one empty field is written as "" (a blank line would read back as no field).
std::string csvRecordText(const std::vector<std::string>& fields);

}  // namespace tankgate::formats
