// Reads a workbook back with a real reader (xlrd under /usr/bin/python3), so tests compare what a
// spreadsheet program would see.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tankgate::test {

// One cell: its text, or none for an empty cell. A non-text cell reads as "<type N>".
using XlsRow = std::vector<std::optional<std::string>>;
struct XlsSheet {
    std::string name;
    std::vector<XlsRow> rows;
};

// The sheets of the workbook at `path`; throws std::runtime_error when the reader refuses it.
std::vector<XlsSheet> readXls(const std::string& path);

// A row of texts as the reader returns it: every text present (for building expectations).
XlsRow textRow(const std::vector<std::string>& texts);

}  // namespace tankgate::test
