// Excel 97-2003 workbooks (.xls): BIFF8 records in an OLE2 compound file, text cells only.
//
// Rows are streamed: each row's cell records go to a scratch file beside the target as the row
// comes, so memory stays flat whatever the row count. The writer keeps only its row index (the
// file position of one DBCELL record per 32 rows, 4 bytes each) and a 32-row block of row records.
// Text cells are LABEL records with their own unicode text, so there is no shared string table.
//
// A sheet holds at most 65,536 rows. When a sheet is full the next row opens "Sheet2" (then
// "Sheet3", ...), which starts again with the header row.
//
// The workbook is written under a temporary name in the target folder and renamed onto the target
// by save(); a failure at any step throws XlsError and removes every file the writer made, so a
// failed or abandoned workbook never leaves a file behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tankgate::formats {

class XlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XlsWorkbook {
public:
    static constexpr std::uint32_t MAX_SHEET_ROWS = 65536;
    static constexpr std::uint16_t MAX_COLUMNS = 256;
    // LABEL cells hold at most 255 UTF-16 units; longer texts are cut there.
    static constexpr std::size_t MAX_CELL_UNITS = 255;

    // `path`: the file to make. `header`: the row that opens every sheet (may be empty: then
    // sheets hold data rows only). Throws XlsError when the target folder cannot take files.
    XlsWorkbook(std::string path, std::vector<std::string> header);
    ~XlsWorkbook();
    XlsWorkbook(const XlsWorkbook&) = delete;
    XlsWorkbook& operator=(const XlsWorkbook&) = delete;

    // One row of UTF-8 texts (ill-formed bytes are dropped; at most 256 cells). Throws XlsError
    // on a write failure (disk full).
    void addRow(const std::vector<std::string>& cells);
    // Completes the workbook and renames it onto the target, replacing a file of that name.
    // Throws XlsError on failure, after removing what it wrote.
    void save();
    // Gives up: removes the scratch files. Also done by the destructor when save() did not run.
    void discard() noexcept;

    // Data rows added so far (header rows not counted) and sheets so far.
    std::uint64_t rowCount() const { return rows_; }
    std::size_t sheetCount() const { return sheets_.size(); }
    const std::string& path() const { return path_; }

private:
    struct Sheet {
        std::uint64_t bodyStart = 0;  // position of its cell table in the scratch file
        std::uint64_t bodyEnd = 0;
        std::uint32_t rows = 0;     // rows including the header
        std::uint16_t columns = 0;  // one past the last used column
        // Row index: each DBCELL's position, relative to bodyStart.
        std::vector<std::uint32_t> dbcells;
    };

    void startSheet();
    void writeRow(const std::vector<std::string>& cells);
    void flushBlock();
    void putBody(const std::vector<std::uint8_t>& bytes);
    void writeFinal();
    // Copies `size` bytes of the scratch file from `start` into `out`.
    void copyBody(std::FILE* out, std::uint64_t start, std::uint64_t size);

    std::string path_;
    std::string partPath_;     // the workbook under its temporary name
    std::string scratchPath_;  // the cell tables of every sheet
    std::vector<std::string> header_;
    std::FILE* scratch_ = nullptr;
    std::uint64_t scratchSize_ = 0;
    std::vector<Sheet> sheets_;
    std::uint64_t rows_ = 0;

    // The open row block: its row records and its cell records, written at the 32nd row.
    std::vector<std::uint8_t> blockRows_;
    std::vector<std::uint8_t> blockCells_;
    std::vector<std::uint32_t> blockRowCellStart_;  // start of each row's cells in blockCells_
    std::vector<std::uint8_t> cellScratch_;
    bool done_ = false;
};

}  // namespace tankgate::formats
