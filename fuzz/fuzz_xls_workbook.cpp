// The workbook writer: rows of any bytes written, saved and read back. The first line of the input
// is the header, every further line a row, cells split at tabs (at most 300 rows). Every sheet
// starts with the header; every non-empty cell reads back as its text with ill-formed bytes
// dropped and cut at 255 UTF-16 units without splitting a pair; an empty cell stays empty; a row
// of more than 256 cells is refused and the workbook goes on; no scratch file is left.
#include <filesystem>

#include "formats/xls_workbook.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "xls_read_back.h"

using namespace tankgate::formats;

using namespace tankgate;

namespace {

std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (;;) {
        const auto tab = line.find('\t', at);
        cells.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return cells;
        at = tab + 1;
    }
}

// The text a cell holds: ill-formed bytes dropped, at most 255 UTF-16 units, whole characters.
std::string cellText(const std::string& text) {
    const std::string clean = isValidUtf8(text) ? text : decodeUtf8Dropping(text);
    std::size_t units = 0, at = 0;
    while (at < clean.size()) {
        const std::size_t n = utf8SequenceLength(clean, at);
        FUZZ_CHECK(n > 0, "decodeUtf8Dropping left an ill-formed sequence");
        const std::size_t u = n == 4 ? 2 : 1;
        if (units + u > XlsWorkbook::MAX_CELL_UNITS) break;
        units += u;
        at += n;
    }
    return clean.substr(0, at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = fuzz::base().str() + "/static";
    const std::string path = folder + "/export.xls";
    std::filesystem::remove(path);

    std::vector<std::vector<std::string>> lines;
    {
        const std::string text(reinterpret_cast<const char*>(data), size);
        std::size_t at = 0;
        while (at <= text.size() && lines.size() < 301) {
            auto nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            lines.push_back(cellsOf(text.substr(at, nl - at)));
            at = nl + 1;
        }
    }
    std::vector<std::string> header = lines.front();
    if (header.size() == 1 && header[0].empty()) header.clear();
    if (header.size() > XlsWorkbook::MAX_COLUMNS) return 0;

    std::vector<std::vector<std::string>> rows;
    {
        XlsWorkbook book(path, header);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            try {
                book.addRow(lines[i]);
                rows.push_back(lines[i]);
            } catch (const XlsError&) {
                FUZZ_CHECK(lines[i].size() > XlsWorkbook::MAX_COLUMNS, "refused a row of " +
                                                                          std::to_string(lines[i].size()) + " cells");
            }
        }
        FUZZ_CHECK(book.rowCount() == rows.size(), "row count");
        book.save();
    }
    for (const auto& e : std::filesystem::directory_iterator(folder))
        FUZZ_CHECK(e.path() == path, "left behind: " + e.path().string());

    std::vector<fuzz::ReadSheet> sheets;
    try {
        sheets = fuzz::readWorkbook(path);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, e.what());
    }
    FUZZ_CHECK(sheets.size() == 1 && sheets[0].name == "Sheet1", "sheets");
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> expected;
    std::uint16_t r = 0;
    auto expect = [&](const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::string text = cellText(cells[c]);
            if (!text.empty()) expected[{r, static_cast<std::uint16_t>(c)}] = text;
        }
        ++r;
    };
    if (!header.empty()) expect(header);
    for (const auto& row : rows) expect(row);
    if (sheets[0].cells != expected) {
        for (const auto& [at, text] : expected) {
            auto it = sheets[0].cells.find(at);
            FUZZ_CHECK(it != sheets[0].cells.end() && it->second == text,
                       "cell " + std::to_string(at.first) + "," + std::to_string(at.second) + " should read " +
                           fuzz::shown(text) + ", reads " +
                           (it == sheets[0].cells.end() ? std::string("nothing") : fuzz::shown(it->second)));
        }
        FUZZ_CHECK(false, "cells that were never written");
    }
    return 0;
}
