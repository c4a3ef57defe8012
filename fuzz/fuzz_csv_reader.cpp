// The CSV reader on any text: it either refuses an unclosed quoted field with the line it opened
// on, or gives records whose lines rise from 1; the records written back with csvRecordText read
// back to the same fields.
#include "formats/csv_reader.h"
#include "fuzz_support.h"

using namespace tankgate::formats;

using namespace tankgate;

namespace {

std::string shownRecord(const std::vector<std::string>& fields) {
    std::string out = "[";
    for (const auto& f : fields) out += "\"" + fuzz::shown(f) + "\" ";
    return out + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<CsvRecord> records;
    try {
        records = readCsv(text);
    } catch (const CsvError& e) {
        FUZZ_CHECK(e.line() >= 1, "refused on line 0");
        FUZZ_CHECK(text.find('"') != std::string_view::npos, "refused a text without quotes");
        return 0;
    }
    std::size_t line = 1;
    std::string written;
    for (const auto& r : records) {
        FUZZ_CHECK(r.line >= line, "a record on line " + std::to_string(r.line) + " after line " + std::to_string(line));
        line = r.line;
        written += csvRecordText(r.fields);
    }
    std::vector<CsvRecord> back;
    try {
        back = readCsv(written);
    } catch (const CsvError& e) {
        FUZZ_CHECK(false, std::string("records written back are refused: ") + e.what());
    }
    FUZZ_CHECK(back.size() == records.size(), "records written back read as " + std::to_string(back.size()) +
                                                  " records, not " + std::to_string(records.size()));
    for (std::size_t i = 0; i < back.size(); ++i)
        FUZZ_CHECK(back[i].fields == records[i].fields, "record " + std::to_string(i) + " " +
                                                            shownRecord(records[i].fields) + " reads back as " +
                                                            shownRecord(back[i].fields));
    return 0;
}
