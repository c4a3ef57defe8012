#include "xls_read_back.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include "core/utf8.h"

namespace tankgate::fuzz {

namespace {

using Buf = std::vector<std::uint8_t>;

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("workbook: " + what); }

std::uint16_t u16(const Buf& b, std::size_t at) {
    if (at + 2 > b.size()) bad("read past the end at " + std::to_string(at));
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32(const Buf& b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}


// `count` characters at `at` after their flag byte; moves `at` past them.
std::string unicodeText(const Buf& b, std::size_t& at, std::size_t end, std::size_t count) {
    if (at >= end) bad("string without its flag byte");
    const std::uint8_t flags = b[at++];
    if (flags & ~1u) bad("string flags " + std::to_string(flags) + " (rich text or phonetic parts)");
    std::u16string units;
    for (std::size_t i = 0; i < count; ++i) {
        if (flags & 1) {
            if (at + 2 > end) bad("string past its record");
            units.push_back(static_cast<char16_t>(u16(b, at)));
            at += 2;
        } else {
            if (at + 1 > end) bad("string past its record");
            units.push_back(b[at++]);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) bad("lone high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            bad("lone low surrogate");
        }
        appendUtf8(out, cp);
    }
    return out;
}

class CompoundFile {
public:
    explicit CompoundFile(Buf file) : f_(std::move(file)) {
        static const std::uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (f_.size() < 512 || !std::equal(magic, magic + 8, f_.begin())) bad("no compound file header");
        if (u16(f_, 0x1E) != 9) bad("sector size is not 512");
        if ((f_.size() - 512) % 512 != 0) bad("file size is not whole sectors");
        sectors_ = static_cast<std::uint32_t>((f_.size() - 512) / 512);
        const std::uint32_t fatSectors = u32(f_, 0x2C);
        std::vector<std::uint32_t> fatIds;
        for (std::uint32_t i = 0; i < 109 && fatIds.size() < fatSectors; ++i) fatIds.push_back(u32(f_, 0x4C + 4 * i));
        std::uint32_t difat = u32(f_, 0x44);
        for (std::uint32_t n = 0; fatIds.size() < fatSectors; ++n) {
            if (n > sectors_ || difat >= sectors_) bad("DIFAT chain leaves the file");
            const std::size_t at = offset(difat);
            for (std::uint32_t k = 0; k < 127 && fatIds.size() < fatSectors; ++k) fatIds.push_back(u32(f_, at + 4 * k));
            difat = u32(f_, at + 4 * 127);
        }
        for (std::uint32_t id : fatIds) {
            if (id >= sectors_) bad("FAT sector outside the file");
            for (std::uint32_t k = 0; k < 128; ++k) fat_.push_back(u32(f_, offset(id) + 4 * k));
        }
        if (fat_.size() < sectors_) bad("the FAT does not cover the file");
        dirStart_ = u32(f_, 0x30);
    }

    Buf stream(const std::u16string& wanted) const {
        const Buf dir = chain(dirStart_, std::numeric_limits<std::size_t>::max());
        for (std::size_t at = 0; at + 128 <= dir.size(); at += 128) {
            const std::uint16_t nameBytes = u16(dir, at + 64);
            if (nameBytes < 2 || nameBytes > 64) continue;
            std::u16string name;
            for (std::size_t i = 0; i + 2 < nameBytes; i += 2) name.push_back(static_cast<char16_t>(u16(dir, at + i)));
            if (name != wanted || dir[at + 66] != 2) continue;
            const std::uint32_t size = u32(dir, at + 120);
            if (size < 4096) bad("the stream belongs in the mini stream");
            return chain(u32(dir, at + 116), size);
        }
        bad("no Workbook stream");
    }

private:
    std::size_t offset(std::uint32_t sector) const { return 512 + static_cast<std::size_t>(sector) * 512; }

    Buf chain(std::uint32_t start, std::size_t size) const {
        Buf out;
        std::uint32_t s = start;
        for (std::uint32_t n = 0; s != 0xFFFFFFFE; ++n) {
            if (n > sectors_ || s >= sectors_) bad("a chain leaves the file or loops");
            out.insert(out.end(), f_.begin() + static_cast<std::ptrdiff_t>(offset(s)),
                       f_.begin() + static_cast<std::ptrdiff_t>(offset(s) + 512));
            s = fat_[s];
        }
        if (size != std::numeric_limits<std::size_t>::max()) {
            if (out.size() < size) bad("the stream is shorter than its directory entry says");
            if (out.size() - size >= 512) bad("the stream's chain is longer than its size");
            out.resize(size);
        }
        return out;
    }

    Buf f_;
    std::uint32_t sectors_ = 0;
    std::vector<std::uint32_t> fat_;
    std::uint32_t dirStart_ = 0;
};

}  // namespace

std::vector<ReadSheet> readWorkbook(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) bad("cannot open " + path);
    Buf file(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size())))
        bad("cannot read " + path);
    const Buf wb = CompoundFile(std::move(file)).stream(u"Workbook");

    // The globals: BOF first, a BOUNDSHEET per sheet, up to EOF.
    std::vector<ReadSheet> sheets;
    std::vector<std::uint32_t> starts;
    std::size_t at = 0;
    if (u16(wb, 0) != 0x0809) bad("the stream does not start with BOF");
    for (;;) {
        const std::uint16_t type = u16(wb, at), len = u16(wb, at + 2);
        const std::size_t data = at + 4, end = data + len;
        if (end > wb.size()) bad("a global record past the stream's end");
        if (type == 0x0085) {
            starts.push_back(u32(wb, data));
            std::size_t p = data + 7;
            if (data + 7 > end) bad("short BOUNDSHEET");
            sheets.push_back({unicodeText(wb, p, end, wb[data + 6]), {}});
        }
        at = end;
        if (type == 0x000A) break;
    }
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        at = starts[i];
        if (u16(wb, at) != 0x0809) bad("sheet " + std::to_string(i + 1) + " does not start with BOF");
        for (;;) {
            const std::uint16_t type = u16(wb, at), len = u16(wb, at + 2);
            const std::size_t data = at + 4, end = data + len;
            if (end > wb.size()) bad("a sheet record past the stream's end");
            if (type == 0x0204) {
                const std::uint16_t row = u16(wb, data), col = u16(wb, data + 2), count = u16(wb, data + 6);
                std::size_t p = data + 8;
                std::string text = unicodeText(wb, p, end, count);
                if (p != end) bad("LABEL longer than its text");
                if (!sheets[i].cells.emplace(std::make_pair(row, col), std::move(text)).second)
                    bad("two cells at one place");
            }
            at = end;
            if (type == 0x000A) break;
        }
    }
    return sheets;
}

}  // namespace tankgate::fuzz
