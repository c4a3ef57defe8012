#include "formats/xls_workbook.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/file_writes.h"
#include "core/utf8.h"

namespace tankgate::formats {

namespace {

// BIFF8 record types.
constexpr std::uint16_t R_BOF = 0x0809;
constexpr std::uint16_t R_EOF = 0x000A;
constexpr std::uint16_t R_CODEPAGE = 0x0042;
constexpr std::uint16_t R_WINDOW1 = 0x003D;
constexpr std::uint16_t R_FONT = 0x0031;
constexpr std::uint16_t R_XF = 0x00E0;
constexpr std::uint16_t R_STYLE = 0x0293;
constexpr std::uint16_t R_BOUNDSHEET = 0x0085;
constexpr std::uint16_t R_INDEX = 0x020B;
constexpr std::uint16_t R_DEFCOLWIDTH = 0x0055;
constexpr std::uint16_t R_DIMENSIONS = 0x0200;
constexpr std::uint16_t R_ROW = 0x0208;
constexpr std::uint16_t R_LABEL = 0x0204;
constexpr std::uint16_t R_DBCELL = 0x00D7;
constexpr std::uint16_t R_WINDOW2 = 0x023E;

constexpr std::uint16_t CELL_XF = 15;  // the first cell format after the 15 style formats
constexpr std::uint32_t ROWS_PER_BLOCK = 32;
constexpr std::size_t ROW_RECORD_SIZE = 4 + 16;
constexpr std::size_t MAX_RECORD_DATA = 8224;

// Compound file.
constexpr std::uint32_t SECTOR = 512;
constexpr std::uint32_t MIN_STREAM = 4096;  // smaller streams would belong in the mini stream
constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFE;
constexpr std::uint32_t FREESECT = 0xFFFFFFFF;
constexpr std::uint32_t FATSECT = 0xFFFFFFFD;
constexpr std::uint32_t DIFSECT = 0xFFFFFFFC;
constexpr std::uint32_t NOSTREAM = 0xFFFFFFFF;
constexpr std::uint32_t FAT_PER_SECTOR = SECTOR / 4;
constexpr std::uint32_t HEADER_DIFAT = 109;
constexpr std::uint32_t DIFAT_PER_SECTOR = FAT_PER_SECTOR - 1;

using Buf = std::vector<std::uint8_t>;

void u8(Buf& b, std::uint8_t v) { b.push_back(v); }
void u16(Buf& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void u32(Buf& b, std::uint32_t v) {
    u16(b, static_cast<std::uint16_t>(v));
    u16(b, static_cast<std::uint16_t>(v >> 16));
}
void u64(Buf& b, std::uint64_t v) {
    u32(b, static_cast<std::uint32_t>(v));
    u32(b, static_cast<std::uint32_t>(v >> 32));
}
void put32At(Buf& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends a record; `data` is written by `fill` after the 4-byte header.
template <class F>
void record(Buf& b, std::uint16_t type, F fill) {
    const std::size_t at = b.size();
    u16(b, type);
    u16(b, 0);
    fill(b);
    const std::size_t len = b.size() - at - 4;
    if (len > MAX_RECORD_DATA) throw XlsError("record too long");
    b[at + 2] = static_cast<std::uint8_t>(len);
    b[at + 3] = static_cast<std::uint8_t>(len >> 8);
}

// UTF-8 to UTF-16 units, ill-formed bytes dropped, cut at `maxUnits` without splitting a pair.
std::u16string toUtf16(const std::string& text, std::size_t maxUnits) {
    const std::string clean = isValidUtf8(text) ? text : decodeUtf8Dropping(text);
    std::u16string out;
    out.reserve(std::min(clean.size(), maxUnits));
    for (std::size_t i = 0; i < clean.size();) {
        const auto c = static_cast<unsigned char>(clean[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
        i += n;
        if (cp < 0x10000) {
            if (out.size() + 1 > maxUnits) break;
            out.push_back(static_cast<char16_t>(cp));
        } else {
            if (out.size() + 2 > maxUnits) break;
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

// The characters of a unicode string after its length: the flag byte, then one byte per
// character when every unit fits in 8 bits, else two.
void unicodeChars(Buf& b, const std::u16string& s) {
    const bool wide = std::any_of(s.begin(), s.end(), [](char16_t c) { return c > 0xFF; });
    u8(b, wide ? 1 : 0);
    for (char16_t c : s) {
        if (wide) {
            u16(b, c);
        } else {
            u8(b, static_cast<std::uint8_t>(c));
        }
    }
}
void shortString(Buf& b, const std::string& text) {
    const std::u16string s = toUtf16(text, 255);
    u8(b, static_cast<std::uint8_t>(s.size()));
    unicodeChars(b, s);
}

std::string reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

void writeAll(std::FILE* f, const void* data, std::size_t n, const std::string& path) {
    if (n && std::fwrite(data, 1, n, f) != n) throw XlsError(reason("cannot write", path));
}

void removeQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// The globals: everything before the first sheet. `plyPos` receives the position of each
// BOUNDSHEET's sheet-offset field.
Buf globals(std::size_t sheets, std::vector<std::size_t>& plyPos) {
    Buf b;
    record(b, R_BOF, [](Buf& r) {
        u16(r, 0x0600);  // BIFF8
        u16(r, 0x0005);  // workbook globals
        u16(r, 0x0DBB);
        u16(r, 0x07CC);
        u32(r, 0);
        u32(r, 0x00000006);
    });
    record(b, R_CODEPAGE, [](Buf& r) { u16(r, 1200); });  // UTF-16
    record(b, R_WINDOW1, [](Buf& r) {
        u16(r, 0);
        u16(r, 0);
        u16(r, 0x4000);
        u16(r, 0x2000);
        u16(r, 0x0038);
        u16(r, 0);  // active sheet
        u16(r, 0);  // first visible tab
        u16(r, 1);  // selected tabs
        u16(r, 0x0258);
    });
    // Four fonts: indexes 0 to 3 (index 4 is never used by the format).
    for (int i = 0; i < 4; ++i) {
        record(b, R_FONT, [](Buf& r) {
            u16(r, 200);  // 10 pt in twips
            u16(r, 0);
            u16(r, 0x7FFF);  // automatic colour
            u16(r, 400);     // normal weight
            u16(r, 0);
            u8(r, 0);
            u8(r, 0);
            u8(r, 0);
            u8(r, 0);
            shortString(r, "Arial");
        });
    }
    // 15 style formats, then the cell format every cell uses.
    for (int i = 0; i <= CELL_XF; ++i) {
        const bool style = i < CELL_XF;
        record(b, R_XF, [&](Buf& r) {
            u16(r, 0);                        // font
            u16(r, 0);                        // number format: General
            u16(r, style ? 0xFFF5 : 0x0001);  // locked; style formats have no parent
            u8(r, 0x20);                      // bottom aligned
            u8(r, 0);
            u8(r, 0);
            u8(r, style && i > 0 ? 0xF4 : 0x00);
            u32(r, 0);
            u32(r, 0);
            u16(r, 0x20C0);  // pattern colours: automatic
        });
    }
    record(b, R_STYLE, [](Buf& r) {
        u16(r, 0x8000);  // built-in style on format 0
        u8(r, 0);        // "Normal"
        u8(r, 0xFF);
    });
    for (std::size_t i = 0; i < sheets; ++i) {
        record(b, R_BOUNDSHEET, [&](Buf& r) {
            plyPos.push_back(r.size());
            u32(r, 0);
            u8(r, 0);  // visible
            u8(r, 0);  // worksheet
            shortString(r, "Sheet" + std::to_string(i + 1));
        });
    }
    record(b, R_EOF, [](Buf&) {});
    return b;
}

}  // namespace

XlsWorkbook::XlsWorkbook(std::string path, std::vector<std::string> header)
    : path_(std::move(path)), partPath_(path_ + ".part"), scratchPath_(path_ + ".rows"), header_(std::move(header)) {
    if (header_.size() > MAX_COLUMNS) throw XlsError("too many columns");
    ignoreFileSizeSignal();  // a write past the size limit then fails like one to a full disk
    scratch_ = std::fopen(scratchPath_.c_str(), "w+b");
    if (!scratch_) throw XlsError(reason("cannot create", scratchPath_));
    try {
        startSheet();
    } catch (...) {
        discard();
        throw;
    }
}

XlsWorkbook::~XlsWorkbook() {
    if (!done_) discard();
}

void XlsWorkbook::discard() noexcept {
    if (scratch_) {
        std::fclose(scratch_);
        scratch_ = nullptr;
    }
    removeQuietly(scratchPath_);
    removeQuietly(partPath_);
    done_ = true;
}

void XlsWorkbook::putBody(const std::vector<std::uint8_t>& bytes) {
    writeAll(scratch_, bytes.data(), bytes.size(), scratchPath_);
    scratchSize_ += bytes.size();
}

void XlsWorkbook::startSheet() {
    if (!sheets_.empty()) {
        flushBlock();
        sheets_.back().bodyEnd = scratchSize_;
    }
    Sheet s;
    s.bodyStart = scratchSize_;
    sheets_.push_back(std::move(s));
    if (!header_.empty()) writeRow(header_);
}

void XlsWorkbook::addRow(const std::vector<std::string>& cells) {
    if (done_) throw XlsError("workbook already closed");
    if (cells.size() > MAX_COLUMNS) throw XlsError("too many columns");
    try {
        if (sheets_.back().rows >= MAX_SHEET_ROWS) startSheet();
        writeRow(cells);
    } catch (...) {
        discard();
        throw;
    }
    ++rows_;
}

void XlsWorkbook::writeRow(const std::vector<std::string>& cells) {
    Sheet& sheet = sheets_.back();
    const std::uint32_t rowNo = sheet.rows++;
    // One LABEL per non-empty text; an empty text leaves its cell empty.
    cellScratch_.clear();
    int first = -1, last = -1;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (cells[c].empty()) continue;
        const std::u16string text = toUtf16(cells[c], MAX_CELL_UNITS);
        if (text.empty()) continue;
        if (first < 0) first = static_cast<int>(c);
        last = static_cast<int>(c);
        record(cellScratch_, R_LABEL, [&](Buf& r) {
            u16(r, static_cast<std::uint16_t>(rowNo));
            u16(r, static_cast<std::uint16_t>(c));
            u16(r, CELL_XF);
            u16(r, static_cast<std::uint16_t>(text.size()));
            unicodeChars(r, text);
        });
    }
    if (first >= 0) {
        sheet.columns = std::max<std::uint16_t>(sheet.columns, static_cast<std::uint16_t>(last + 1));
        record(blockRows_, R_ROW, [&](Buf& r) {
            u16(r, static_cast<std::uint16_t>(rowNo));
            u16(r, static_cast<std::uint16_t>(first));
            u16(r, static_cast<std::uint16_t>(last + 1));
            u16(r, 0x00FF);  // default height
            u16(r, 0);
            u16(r, 0);
            u16(r, 0x0100);
            u16(r, CELL_XF);
        });
        blockRowCellStart_.push_back(static_cast<std::uint32_t>(blockCells_.size()));
        blockCells_.insert(blockCells_.end(), cellScratch_.begin(), cellScratch_.end());
    }
    if (rowNo % ROWS_PER_BLOCK == ROWS_PER_BLOCK - 1) flushBlock();
}

// Writes the open block: its row records, its cells, and the DBCELL that indexes them.
void XlsWorkbook::flushBlock() {
    if (blockRowCellStart_.empty()) return;
    Sheet& sheet = sheets_.back();
    Buf dbcell;
    record(dbcell, R_DBCELL, [&](Buf& r) {
        u32(r, static_cast<std::uint32_t>(blockRows_.size() + blockCells_.size()));
        // The first row's cells, seen from the end of the first row record; each further row's
        // from the previous row's first cell.
        u16(r, static_cast<std::uint16_t>(blockRows_.size() - ROW_RECORD_SIZE));
        for (std::size_t i = 1; i < blockRowCellStart_.size(); ++i) {
            u16(r, static_cast<std::uint16_t>(blockRowCellStart_[i] - blockRowCellStart_[i - 1]));
        }
    });
    putBody(blockRows_);
    putBody(blockCells_);
    sheet.dbcells.push_back(static_cast<std::uint32_t>(scratchSize_ - sheet.bodyStart));
    putBody(dbcell);
    blockRows_.clear();
    blockCells_.clear();
    blockRowCellStart_.clear();
}

void XlsWorkbook::save() {
    if (done_) throw XlsError("workbook already closed");
    try {
        flushBlock();
        sheets_.back().bodyEnd = scratchSize_;
        if (std::fflush(scratch_) != 0) throw XlsError(reason("cannot write", scratchPath_));
        writeFinal();
        std::fclose(scratch_);
        scratch_ = nullptr;
        removeQuietly(scratchPath_);
        std::error_code ec;
        std::filesystem::rename(partPath_, path_, ec);
        if (ec) throw XlsError("cannot rename " + partPath_ + " to " + path_ + ": " + ec.message());
        done_ = true;
    } catch (...) {
        discard();
        throw;
    }
}

namespace {

// A sheet's records around its cell table: BOF, INDEX, DEFCOLWIDTH, DIMENSIONS before it,
// WINDOW2 and EOF after it.
struct SheetFrame {
    Buf head;
    Buf tail;
    std::uint64_t bodySize;
};

// `pos`: where the sheet's BOF lands in the workbook stream.
SheetFrame sheetFrame(std::uint64_t pos, std::uint32_t rwMac, std::uint16_t columns,
                      const std::vector<std::uint32_t>& dbcells, std::uint64_t bodySize, bool first) {
    const std::uint64_t indexSize = 4 + 16 + 4 * dbcells.size();
    const std::uint64_t bodyAt = pos + 20 + indexSize + 6 + 18;
    SheetFrame h;
    h.bodySize = bodySize;
    record(h.head, R_BOF, [](Buf& r) {
        u16(r, 0x0600);
        u16(r, 0x0010);  // worksheet
        u16(r, 0x0DBB);
        u16(r, 0x07CC);
        u32(r, 0);
        u32(r, 0x00000006);
    });
    record(h.head, R_INDEX, [&](Buf& r) {
        u32(r, 0);
        u32(r, 0);
        u32(r, rwMac);
        u32(r, static_cast<std::uint32_t>(pos + 20 + indexSize));  // the DEFCOLWIDTH below
        for (std::uint32_t d : dbcells) u32(r, static_cast<std::uint32_t>(bodyAt + d));
    });
    record(h.head, R_DEFCOLWIDTH, [](Buf& r) { u16(r, 8); });
    record(h.head, R_DIMENSIONS, [&](Buf& r) {
        u32(r, 0);
        u32(r, rwMac);
        u16(r, 0);
        u16(r, columns);
        u16(r, 0);
    });
    record(h.tail, R_WINDOW2, [&](Buf& r) {
        u16(r, first ? 0x06B6 : 0x00B6);  // grid, headers, zeros; the first sheet selected
        u16(r, 0);
        u16(r, 0);
        u32(r, 64);
        u16(r, 0);
        u16(r, 0);
        u32(r, 0);
    });
    record(h.tail, R_EOF, [](Buf&) {});
    return h;
}

// Compound file: header, the stream's sectors from sector 0, one directory sector, the FAT, then
// the DIFAT sectors that list FAT sectors beyond the header's 109.
struct CompoundLayout {
    std::uint32_t streamSectors;
    std::uint32_t fat;
    std::uint32_t difat;
    std::uint32_t dirSector() const { return streamSectors; }
    std::uint32_t fatStart() const { return streamSectors + 1; }
    std::uint32_t difatStart() const { return fatStart() + fat; }
};

CompoundLayout compoundLayout(std::uint64_t streamSize) {
    CompoundLayout l{static_cast<std::uint32_t>((streamSize + SECTOR - 1) / SECTOR), 1, 0};
    for (;;) {
        const std::uint32_t total = l.streamSectors + 1 + l.fat + l.difat;
        const std::uint32_t f = (total + FAT_PER_SECTOR - 1) / FAT_PER_SECTOR;
        const std::uint32_t d = f > HEADER_DIFAT ? (f - HEADER_DIFAT + DIFAT_PER_SECTOR - 1) / DIFAT_PER_SECTOR : 0;
        if (f == l.fat && d == l.difat) return l;
        l.fat = f;
        l.difat = d;
    }
}

Buf compoundHeader(const CompoundLayout& l) {
    Buf header;
    header.reserve(SECTOR);
    for (std::uint8_t c : {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) u8(header, c);
    header.resize(24, 0);
    u16(header, 0x003E);
    u16(header, 0x0003);
    u16(header, 0xFFFE);
    u16(header, 9);  // 512-byte sectors
    u16(header, 6);  // 64-byte mini sectors
    header.resize(40, 0);
    u32(header, 0);  // directory sectors (always 0 in version 3)
    u32(header, l.fat);
    u32(header, l.dirSector());
    u32(header, 0);
    u32(header, MIN_STREAM);
    u32(header, ENDOFCHAIN);  // no mini FAT
    u32(header, 0);
    u32(header, l.difat ? l.difatStart() : ENDOFCHAIN);
    u32(header, l.difat);
    for (std::uint32_t i = 0; i < HEADER_DIFAT; ++i) u32(header, i < l.fat ? l.fatStart() + i : FREESECT);
    return header;
}

// The directory sector: the root and the one stream "Workbook".
Buf compoundDirectory(std::uint64_t streamSize) {
    Buf dir;
    auto entry = [&](const std::string& name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                     std::uint64_t size) {
        const std::size_t at = dir.size();
        for (char c : name) u16(dir, static_cast<std::uint16_t>(c));
        dir.resize(at + 64, 0);
        u16(dir, name.empty() ? 0 : static_cast<std::uint16_t>((name.size() + 1) * 2));
        u8(dir, type);
        u8(dir, 1);  // black
        u32(dir, NOSTREAM);
        u32(dir, NOSTREAM);
        u32(dir, child);
        dir.resize(at + 116, 0);  // class id, state bits, times
        u32(dir, start);
        u64(dir, size);
    };
    entry("Root Entry", 5, 1, ENDOFCHAIN, 0);
    entry("Workbook", 2, NOSTREAM, 0, streamSize);
    entry("", 0, NOSTREAM, 0, 0);
    entry("", 0, NOSTREAM, 0, 0);
    return dir;
}

// The FAT, then the DIFAT sectors, a sector at a time through `put`.
template <typename Put>
void compoundTables(const CompoundLayout& l, Put put) {
    Buf table;
    table.reserve(SECTOR);
    const std::uint32_t n = l.streamSectors;
    for (std::uint32_t s = 0; s < l.fat * FAT_PER_SECTOR; ++s) {
        std::uint32_t v = FREESECT;
        if (s + 1 < n)
            v = s + 1;
        else if (s + 1 == n || s == l.dirSector())
            v = ENDOFCHAIN;
        else if (s >= l.fatStart() && s < l.difatStart())
            v = FATSECT;
        else if (s >= l.difatStart() && s < l.difatStart() + l.difat)
            v = DIFSECT;
        u32(table, v);
        if (table.size() == SECTOR) {
            put(table);
            table.clear();
        }
    }
    for (std::uint32_t d = 0; d < l.difat; ++d) {
        for (std::uint32_t k = 0; k < DIFAT_PER_SECTOR; ++k) {
            const std::uint32_t f = HEADER_DIFAT + d * DIFAT_PER_SECTOR + k;
            u32(table, f < l.fat ? l.fatStart() + f : FREESECT);
        }
        u32(table, d + 1 < l.difat ? l.difatStart() + d + 1 : ENDOFCHAIN);
        put(table);
        table.clear();
    }
}

}  // namespace

void XlsWorkbook::copyBody(std::FILE* out, std::uint64_t start, std::uint64_t size) {
    std::vector<std::uint8_t> copy(1 << 16);
    if (std::fseek(scratch_, static_cast<long>(start), SEEK_SET) != 0) {
        throw XlsError(reason("cannot read", scratchPath_));
    }
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, copy.size()));
        if (std::fread(copy.data(), 1, want, scratch_) != want) throw XlsError(reason("cannot read", scratchPath_));
        writeAll(out, copy.data(), want, partPath_);
        left -= want;
    }
}

void XlsWorkbook::writeFinal() {
    // Workbook stream: globals, then each sheet's head, its cell table from the scratch file, and
    // its tail.
    std::vector<std::size_t> plyPos;
    Buf globalBytes = globals(sheets_.size(), plyPos);
    std::vector<SheetFrame> frames;
    std::uint64_t pos = globalBytes.size();
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        const Sheet& s = sheets_[i];
        put32At(globalBytes, plyPos[i], static_cast<std::uint32_t>(pos));
        frames.push_back(sheetFrame(pos, s.rows, s.columns, s.dbcells, s.bodyEnd - s.bodyStart, i == 0));
        pos += frames.back().head.size() + frames.back().bodySize + frames.back().tail.size();
    }
    if (pos > 0xFFFFFFF0ull) throw XlsError("workbook too large");
    const std::uint64_t streamSize = std::max<std::uint64_t>(pos, MIN_STREAM);
    const CompoundLayout layout = compoundLayout(streamSize);

    std::FILE* out = std::fopen(partPath_.c_str(), "wb");
    if (!out) throw XlsError(reason("cannot create", partPath_));
    auto put = [&](const Buf& b) { writeAll(out, b.data(), b.size(), partPath_); };
    try {
        put(compoundHeader(layout));
        put(globalBytes);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            put(frames[i].head);
            copyBody(out, sheets_[i].bodyStart, frames[i].bodySize);
            put(frames[i].tail);
        }
        // Zeros up to the declared size and the sector's end.
        put(Buf(std::uint64_t(layout.streamSectors) * SECTOR - pos, 0));
        put(compoundDirectory(streamSize));
        compoundTables(layout, put);
        if (std::fflush(out) != 0) throw XlsError(reason("cannot write", partPath_));
        if (std::fclose(out) != 0) {
            out = nullptr;
            throw XlsError(reason("cannot write", partPath_));
        }
        out = nullptr;
    } catch (...) {
        if (out) std::fclose(out);
        throw;
    }
}

}  // namespace tankgate::formats
