#include "core/reading_journal.h"

#include "core/link_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tankgate {

namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kMaxPayload = 1 << 24;  // far above any record; larger is damage

const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = crcTable()[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putU(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads little-endian numbers and byte runs; any read past the end throws.
struct Reader {
    std::string_view in;
    std::size_t at = 0;
    std::uint64_t u(int bytes) {
        if (in.size() - at < static_cast<std::size_t>(bytes)) throw std::out_of_range("short entry");
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
        at += static_cast<std::size_t>(bytes);
        return v;
    }
    std::string_view run(std::size_t n) {
        if (in.size() - at < n) throw std::out_of_range("short entry");
        auto r = in.substr(at, n);
        at += n;
        return r;
    }
};

enum : std::uint8_t { kNull = 0, kInt = 1, kDouble = 2, kText = 3, kBytes = 4 };

std::string encodeRecord(const Record& record) {
    std::string out;
    putU(out, record.size(), 4);
    for (const auto& [key, value] : record) {
        putU(out, key.size(), 2);
        out += key;
        if (value.isNull()) {
            out.push_back(static_cast<char>(kNull));
        } else if (value.isInt()) {
            out.push_back(static_cast<char>(kInt));
            putU(out, static_cast<std::uint64_t>(value.asInt()), 8);
        } else if (value.isDouble()) {
            out.push_back(static_cast<char>(kDouble));
            std::uint64_t bits;
            const double d = value.asDouble();
            std::memcpy(&bits, &d, sizeof bits);
            putU(out, bits, 8);
        } else if (value.isText()) {
            out.push_back(static_cast<char>(kText));
            putU(out, value.asText().size(), 4);
            out += value.asText();
        } else {
            out.push_back(static_cast<char>(kBytes));
            putU(out, value.asBytes().size(), 4);
            out.append(reinterpret_cast<const char*>(value.asBytes().data()), value.asBytes().size());
        }
    }
    return out;
}

Record decodeRecord(Reader& r) {
    Record record;
    const std::uint64_t count = r.u(4);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string key(r.run(static_cast<std::size_t>(r.u(2))));
        const auto type = static_cast<std::uint8_t>(r.u(1));
        switch (type) {
            case kNull: record.set(key, nullptr); break;
            case kInt: record.set(key, static_cast<long long>(r.u(8))); break;
            case kDouble: {
                const std::uint64_t bits = r.u(8);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                record.set(key, d);
                break;
            }
            case kText: record.set(key, std::string(r.run(static_cast<std::size_t>(r.u(4))))); break;
            case kBytes: {
                auto run = r.run(static_cast<std::size_t>(r.u(4)));
                record.set(key, Bytes(run.begin(), run.end()));
                break;
            }
            default: throw std::out_of_range("unknown value type");
        }
    }
    return record;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string ReadingJournal::encodeEntry(std::uint64_t seq, const Record& record) {
    std::string payload;
    putU(payload, seq, 8);
    payload += encodeRecord(record);
    std::string out;
    putU(out, payload.size(), 4);
    putU(out, crc32(payload), 4);
    return out + payload;
}

std::vector<ReadingJournal::Entry> ReadingJournal::decodeEntries(std::string_view bytes, std::size_t& goodBytes,
                                                                 std::size_t max) {
    std::vector<Entry> entries;
    goodBytes = 0;
    while (entries.size() < max && bytes.size() - goodBytes >= kHeaderBytes) {
        Reader head{bytes.substr(goodBytes, kHeaderBytes)};
        const auto length = static_cast<std::size_t>(head.u(4));
        const auto crc = static_cast<std::uint32_t>(head.u(4));
        if (length < 12 || length > kMaxPayload || bytes.size() - goodBytes - kHeaderBytes < length) break;
        const std::string_view payload = bytes.substr(goodBytes + kHeaderBytes, length);
        if (crc32(payload) != crc) break;
        try {
            Reader r{payload};
            Entry e;
            e.seq = r.u(8);
            e.record = decodeRecord(r);
            if (r.at != payload.size()) break;
            e.record.set(seqKey, static_cast<long long>(e.seq));
            entries.push_back(std::move(e));
        } catch (const std::out_of_range&) {
            break;
        }
        goodBytes += kHeaderBytes + length;
    }
    return entries;
}

std::optional<std::uint64_t> ReadingJournal::seqOf(const Record& record) {
    const Value* v = record.find(seqKey);
    if (!v || !v->isInt() || v->asInt() <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(v->asInt());
}

ReadingJournal::ReadingJournal(std::string path, ErrorLog& log) : path_(std::move(path)), log_(log) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0660);  // kSiteFileMode (core/file_writes.h)
    if (fd_ < 0) throw std::runtime_error("cannot open the reading journal " + path_ + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw std::runtime_error("the reading journal " + path_ + " is not a plain file");
    }
    size_ = static_cast<std::size_t>(st.st_size);
}

ReadingJournal::~ReadingJournal() {
    if (fd_ >= 0) ::close(fd_);
}

std::string ReadingJournal::readRange(std::size_t from, std::size_t to) const {
    std::string bytes(to > from ? to - from : 0, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

std::vector<ReadingJournal::Entry> ReadingJournal::recover(std::optional<std::uint64_t> mark) {
    std::lock_guard<std::mutex> lock(m_);
    const std::string bytes = readRange(0, size_);
    std::size_t good = 0;
    std::vector<Entry> entries = decodeEntries(bytes, good);
    if (good < bytes.size()) {
        // A write that a kill or a power cut cut short: nothing after it was ever answered.
        log_.infoLog("reading journal " + path_ + ": " + std::to_string(bytes.size() - good) +
                     " bytes of an unfinished entry at its end are cut off");
        if (::ftruncate(fd_, static_cast<off_t>(good)) != 0 || ::fdatasync(fd_) != 0)
            log_.errorLog("reading journal " + path_ + ": cannot cut the unfinished entry: " + std::strerror(errno));
    }
    size_ = good;
    lastSeq_ = entries.empty() ? 0 : entries.back().seq;
    keepAll_ = !mark.has_value();
    nextSeq_ = std::max(lastSeq_, mark.value_or(0)) + 1;
    if (!mark) return {};
    std::vector<Entry> above;
    for (auto& e : entries)
        if (e.seq > *mark) above.push_back(std::move(e));
    return above;
}

bool ReadingJournal::admit(std::vector<Record>& records, DataQueue& queue) {
    if (records.empty()) return true;
    std::lock_guard<std::mutex> lock(m_);
    std::string bytes;
    std::vector<std::size_t> offsets;
    for (Record& r : records) {
        const std::uint64_t seq = nextSeq_++;
        r.set(seqKey, static_cast<long long>(seq));
        offsets.push_back(size_ + bytes.size());
        bytes += encodeEntry(seq, r);
    }
    const std::size_t before = size_;
    // A cut that failed earlier is tried again first: nothing may follow a damaged entry.
    bool durable = (!cutPending_ || (::ftruncate(fd_, static_cast<off_t>(before)) == 0 && !(cutPending_ = false))) &&
                   writeAll(fd_, bytes) && ::fdatasync(fd_) == 0;
    if (!durable) {
        const std::string reason = std::strerror(errno);
        // Nothing of this pass stays in the file: the records live in memory only.
        if (::ftruncate(fd_, static_cast<off_t>(before)) != 0) cutPending_ = true;
        noteFailure(reason);
        memoryOnly_ += records.size();
        memoryOnlyInEpisode_ += records.size();
        for (Record& r : records) queue.put(std::move(r));
        return false;
    }
    size_ += bytes.size();
    lastSeq_ = nextSeq_ - 1;
    noteWorking();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (waiting_) continue;  // behind records that wait in the journal: wait there too
        if (queue.offer(records[i])) continue;
        waiting_ = true;
        waitFrom_ = offsets[i];
        waitSeq_ = static_cast<std::uint64_t>(records[i].get(seqKey).asInt());
    }
    return true;
}

void ReadingJournal::noteFailure(const std::string& reason) {
    if (failing_.exchange(true)) return;
    memoryOnlyInEpisode_ = 0;
    LinkStatus::global().setProblem(LinkStatus::Problem::Journal, true, "cannot be written (" + reason + ")");
    log_.errorLog("reading journal " + path_ + " cannot be written (" + reason +
                  "): answered reports are kept in memory only until it can, and a stop or a crash "
                  "before they are stored loses them");
}

void ReadingJournal::noteWorking() {
    if (!failing_.exchange(false)) return;
    LinkStatus::global().setProblem(LinkStatus::Problem::Journal, false);
    log_.infoLog("reading journal " + path_ + " is written again; " + std::to_string(memoryOnlyInEpisode_) +
                 " answered reports were kept in memory only meanwhile");
}

bool ReadingJournal::hasWaiting() const {
    std::lock_guard<std::mutex> lock(m_);
    return waiting_;
}

std::optional<std::uint64_t> ReadingJournal::firstWaitingSeq() const {
    std::lock_guard<std::mutex> lock(m_);
    if (!waiting_) return std::nullopt;
    return waitSeq_;
}

std::vector<Record> ReadingJournal::takeWaiting(std::size_t max) {
    std::size_t from, to;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!waiting_) return {};
        from = waitFrom_;
        to = size_;
    }
    // Whole entries only; the reader appends only past `to`.
    const std::string bytes = readRange(from, to);
    std::size_t good = 0;
    std::vector<Entry> entries = decodeEntries(bytes, good, max);
    std::vector<Record> records;
    records.reserve(entries.size());
    for (auto& e : entries) records.push_back(std::move(e.record));
    std::lock_guard<std::mutex> lock(m_);
    waitFrom_ = from + good;
    if (!entries.empty()) waitSeq_ = entries.back().seq + 1;
    if (waitFrom_ >= size_ || (entries.empty() && good == 0 && from < to)) {
        // All read (or what is left cannot be read: it stays in the file for the next start).
        waiting_ = false;
    }
    return records;
}

void ReadingJournal::stored(std::uint64_t mark, bool always) {
    std::lock_guard<std::mutex> lock(m_);
    if (keepAll_ || waiting_ || mark < lastSeq_ || size_ == 0) return;
    if (!always && size_ < compactBytes) return;
    if (::ftruncate(fd_, 0) != 0 || ::fdatasync(fd_) != 0) {
        log_.errorLog("reading journal " + path_ + ": cannot empty it: " + std::strerror(errno));
        return;
    }
    size_ = 0;
}

std::size_t ReadingJournal::countAbove(std::uint64_t mark) const {
    std::lock_guard<std::mutex> lock(m_);
    const std::string bytes = readRange(0, size_);
    std::size_t good = 0;
    std::size_t n = 0;
    for (const auto& e : decodeEntries(bytes, good))
        if (e.seq > mark) ++n;
    return n;
}

std::uint64_t ReadingJournal::lastSeq() const {
    std::lock_guard<std::mutex> lock(m_);
    return lastSeq_;
}

}  // namespace tankgate
