// A reader of the workbooks XlsWorkbook writes, for reading them back in the fuzz harness: the
// compound file's FAT and directory, the "Workbook" stream, its BOUNDSHEET and LABEL records. It
// reads what any BIFF8 reader needs and checks the structure on the way (chains inside the file,
// records inside the stream); a workbook it cannot read is a fault of the writer.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>


namespace tankgate::fuzz {

struct ReadSheet {
    std::string name;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> cells;  // (row, column) -> UTF-8 text
};

// Throws std::runtime_error naming what is wrong with the file.
std::vector<ReadSheet> readWorkbook(const std::string& path);

}  // namespace tankgate::fuzz
