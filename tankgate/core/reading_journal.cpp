#include "core/reading_journal.h"

#include "core/file_writes.h"
#include "core/link_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace tankgate {

namespace {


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

constexpr char kMagic[8] = {'T', 'G', 'J', 'O', 'U', 'R', 'N', 'L'};
constexpr char kMarker[4] = {'\xA7', 'T', 'G', 'E'};
constexpr std::size_t kEntryHead = 12;        // marker, length, CRC
constexpr std::size_t kMaxPayload = 1 << 24;  // far above any record; larger is damage
constexpr std::size_t kChunk = 1 << 20;       // bytes read at once
constexpr std::size_t kIdentityBytes = 32;

std::uint32_t getU32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

std::uint64_t getU64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

bool preadAll(int fd, char* out, std::size_t n, std::size_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool pwriteAll(int fd, const char* data, std::size_t n, std::size_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(fd, data + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool syncData(int fd) {
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// The bytes of a file between two offsets, read a chunk at a time.
class Window {
public:
    Window(int fd, std::size_t to) : fd_(fd), to_(to) {}
    // [at, at + n) of the file, or none past the end or on a read failure.
    std::optional<std::string_view> get(std::size_t at, std::size_t n) {
        if (at > to_ || to_ - at < n) return std::nullopt;
        if (at < base_ || at + n > base_ + buf_.size()) {
            const std::size_t want = std::min(std::max(n, kChunk), to_ - at);
            buf_.resize(want);
            if (!preadAll(fd_, buf_.data(), want, at)) {
                buf_.clear();
                return std::nullopt;
            }
            base_ = at;
        }
        return std::string_view(buf_).substr(at - base_, n);
    }
    std::size_t to() const { return to_; }

private:
    int fd_;
    std::size_t to_;
    std::size_t base_ = 0;
    std::string buf_;
};

// The whole entry at `at`: its sequence number, payload and end; none when there is none.
struct Parsed {
    std::uint64_t seq = 0;
    std::string_view payload;
    std::size_t end = 0;
};

std::optional<Parsed> parseAt(Window& w, std::size_t at) {
    auto head = w.get(at, kEntryHead);
    if (!head || head->substr(0, 4) != std::string_view(kMarker, 4)) return std::nullopt;
    const std::size_t length = getU32(head->data() + 4);
    const std::uint32_t crc = getU32(head->data() + 8);
    if (length < 12 || length > kMaxPayload) return std::nullopt;
    const std::string lengthBytes(head->substr(4, 4));
    auto payload = w.get(at + kEntryHead, length);
    if (!payload || crc32(lengthBytes + std::string(*payload)) != crc) return std::nullopt;
    return Parsed{getU64(payload->data()), *payload, at + kEntryHead + length};
}

bool allZero(Window& w, std::size_t from) {
    for (std::size_t at = from; at < w.to();) {
        const std::size_t n = std::min(kChunk, w.to() - at);
        auto bytes = w.get(at, n);
        if (!bytes) return false;
        if (bytes->find_first_not_of('\0') != std::string_view::npos) return false;
        at += n;
    }
    return true;
}

// The next offset after `from` where a whole entry starts; none when there is none.
std::optional<std::size_t> findNextEntry(Window& w, std::size_t from, std::size_t* markers) {
    std::size_t at = from;
    while (at + kEntryHead <= w.to()) {
        const std::size_t n = std::min(kChunk, w.to() - at);
        auto bytes = w.get(at, n);
        if (!bytes) return std::nullopt;
        const std::string copy(*bytes);
        std::size_t pos = 0;
        while ((pos = copy.find(std::string_view(kMarker, 4), pos)) != std::string::npos) {
            if (parseAt(w, at + pos)) return at + pos;
            if (markers) ++*markers;
            ++pos;
        }
        if (n < kChunk) break;
        at += n - 3;  // a marker across the chunk's end
    }
    return std::nullopt;
}

}  // namespace

// An open file, kept alive while a reader uses it.
struct ReadingJournal::File {
    int fd = -1;
    explicit File(int f) : fd(f) {}
    ~File() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// What a walk over the entries found.
struct Scan {
    std::size_t end = 0;                 // end of the last whole entry (or the start)
    std::optional<std::size_t> tornAt;   // a torn tail begins here
    std::size_t skippedBytes = 0, skippedEntries = 0, damaged = 0;
    // The damage right before the entry `each` is given now (none: 0 bytes).
    std::size_t justSkippedBytes = 0, justSkippedEntries = 0;
};

// Walks the whole entries of [from, to): `each(parsed, offset)` returns false to stop. Damage in
// the middle is skipped (counted in `scan`); damage with no whole entry after it is a torn tail.
template <typename Each>
void walk(int fd, std::size_t from, std::size_t to, Scan& scan, Each each) {
    Window w(fd, to);
    std::size_t at = from;
    scan.end = from;
    while (at < to) {
        if (auto p = parseAt(w, at)) {
            const bool go = each(*p, at);
            scan.justSkippedBytes = scan.justSkippedEntries = 0;
            if (!go) return;
            at = p->end;
            scan.end = at;
            continue;
        }
        if (allZero(w, at)) return;  // the space allocated ahead
        std::size_t markers = 1;
        auto next = findNextEntry(w, at + 1, &markers);
        if (!next) {
            scan.tornAt = at;
            return;
        }
        scan.skippedBytes += *next - at;
        scan.skippedEntries += markers;
        scan.justSkippedBytes = *next - at;
        scan.justSkippedEntries = markers;
        ++scan.damaged;
        at = *next;
    }
}

ReadingJournal::Entry decodePayload(const Parsed& p) {
    Reader r{p.payload};
    ReadingJournal::Entry e;
    e.seq = r.u(8);
    e.record = decodeRecord(r);
    e.record.set(ReadingJournal::seqKey, static_cast<long long>(e.seq));
    return e;
}

// True for an entry of an answered report (not a frame to be forwarded).
bool isReport(const Parsed& p) {
    try {
        return decodePayload(p).record.find(ReadingJournal::cloudFrameKey) == nullptr;
    } catch (const std::out_of_range&) {
        return false;
    }
}

std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace

std::string ReadingJournal::encodeEntry(std::uint64_t seq, const Record& record) {
    std::string payload;
    putU(payload, seq, 8);
    payload += encodeRecord(record);
    std::string covered;
    putU(covered, payload.size(), 4);
    covered += payload;
    std::string out(kMarker, 4);
    putU(out, payload.size(), 4);
    putU(out, crc32(covered), 4);
    return out + payload;
}

std::string ReadingJournal::encodeHeader(const std::string& identity, std::uint64_t firstSeq) {
    std::string out(kMagic, 8);
    putU(out, formatVersion, 4);
    std::string id = identity.substr(0, kIdentityBytes);
    id.resize(kIdentityBytes, '\0');
    out += id;
    putU(out, firstSeq, 8);
    out.resize(headerBytes - 4, '\0');
    putU(out, crc32(out), 4);
    return out;
}

std::optional<std::uint64_t> ReadingJournal::seqOf(const Record& record) {
    const Value* v = record.find(seqKey);
    if (!v || !v->isInt() || v->asInt() <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(v->asInt());
}

ReadingJournal::ReadingJournal(std::string path, ErrorLog& log, std::string identity)
    : path_(std::move(path)), log_(log), identity_(std::move(identity)) {
    const auto slash = path_.find_last_of('/');
    folder_ = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path_.substr(0, slash);
}

ReadingJournal::~ReadingJournal() = default;

bool ReadingJournal::makeFresh(std::uint64_t firstSeq) {
    ignoreFileSizeSignal();
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kSiteFileMode);
    if (fd < 0) {
        noteFailure(std::string("it cannot be made: ") + std::strerror(errno));
        return false;
    }
    auto file = std::make_shared<File>(fd);
    const std::string header = encodeHeader(identity_, firstSeq);
    if (!pwriteAll(fd, header.data(), header.size(), 0) || !syncData(fd) || !syncFolder(folder_)) {
        const std::string why = std::strerror(errno);
        ::unlink(path_.c_str());
        noteFailure("it cannot be made: " + why);
        return false;
    }
    file_ = std::move(file);
    writable_ = true;
    size_ = allocated_ = cursor_ = headerBytes;
    cutAt_.reset();
    return true;
}

bool ReadingJournal::moveAside(const std::string& why, const std::string& suffix) {
    const std::string aside = path_ + "." + suffix + "-" + stamp();
    file_.reset();
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
        log_.errorLog("reading journal " + path_ + " " + why + ", but it cannot be moved aside to " + aside + " (" +
                      std::strerror(errno) + "): nothing in it is replayed and no journal is written in this run");
        noteFailure("it cannot be moved aside");
        return false;
    }
    syncFolder(folder_);
    log_.errorLog("reading journal " + path_ + " " + why + ": moved aside to " + aside +
                  ", nothing in it is replayed; a new journal is begun");
    return true;
}

std::size_t ReadingJournal::recover(std::optional<std::uint64_t> mark) {
    std::lock_guard<std::mutex> lock(m_);
    mark_ = mark.value_or(0);
    nextSeq_ = mark_ + 1;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) {
        if (errno == ENOENT && mark_ > 0)
            log_.errorLog("reading journal " + path_ + " is missing although reports were stored through it: a new one is begun");
        makeFresh(nextSeq_);
        return 0;
    }
    if (S_ISDIR(st.st_mode)) {
        noteFailure("it is a folder, not a file");
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        noteFailure("it is not a plain file");
        return 0;
    }
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    writable_ = fd >= 0;
    std::string readOnlyWhy;
    if (fd < 0) {
        readOnlyWhy = std::strerror(errno);
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            noteFailure(std::string("it cannot be read: ") + std::strerror(errno));
            return 0;
        }
    }
    file_ = std::make_shared<File>(fd);
    allocated_ = static_cast<std::size_t>(st.st_size);
    if (allocated_ == 0) {
        log_.errorLog("reading journal " + path_ + " is empty (0 bytes, without its header): it holds nothing to replay; it is begun afresh");
        file_.reset();
        ::unlink(path_.c_str());
        makeFresh(nextSeq_);
        return 0;
    }
    std::string header(headerBytes, '\0');
    const bool headerRead = allocated_ >= headerBytes && preadAll(fd, header.data(), headerBytes, 0);
    if (!headerRead || header.compare(0, 8, std::string_view(kMagic, 8)) != 0 ||
        crc32(std::string_view(header).substr(0, headerBytes - 4)) != getU32(header.data() + headerBytes - 4)) {
        // Not a journal of this form (another file, an earlier version's, a damaged header): kept
        // for whoever looks into it.
        moveAside(!headerRead || header.compare(0, 8, std::string_view(kMagic, 8)) != 0
                      ? "does not begin with a journal header"
                      : "has a damaged header",
                  "unreadable");
        makeFresh(nextSeq_);
        return 0;
    }
    std::string theirs = header.substr(12, kIdentityBytes);
    theirs.resize(std::strlen(theirs.c_str()));
    if (!identity_.empty() && !theirs.empty() && theirs != identity_) {
        moveAside("belongs to another database (identity " + theirs + ", while " + folder_ +
                      "/data.db has " + identity_ + ")",
                  "foreign");
        makeFresh(nextSeq_);
        return 0;
    }
    bool holdsEntries = false;
    if (!mark) {
        Scan probe;
        walk(fd, headerBytes, allocated_, probe, [&](const Parsed&, std::size_t) { return holdsEntries = true, false; });
    }
    if (!mark && holdsEntries) {
        moveAside("cannot be replayed: the stored mark of the database cannot be read, so what in it is stored is not known",
                  "unreplayed");
        makeFresh(nextSeq_);
        return 0;
    }

    Scan scan;
    std::size_t above = 0;
    std::optional<std::size_t> first;
    // Damage followed by a stored entry held stored entries only: not worth a line.
    std::size_t damaged = 0, skippedBytes = 0, skippedEntries = 0;
    walk(fd, headerBytes, allocated_, scan, [&](const Parsed& p, std::size_t at) {
        if (scan.justSkippedBytes > 0 && p.seq > mark_) {
            ++damaged;
            skippedBytes += scan.justSkippedBytes;
            skippedEntries += scan.justSkippedEntries;
        }
        lastSeq_ = std::max(lastSeq_, p.seq);
        if (p.seq > mark_) {
            if (isReport(p)) ++above;
            if (!first) first = at;
        }
        return true;
    });
    size_ = scan.end;
    cursor_ = first.value_or(size_);
    nextSeq_ = std::max(lastSeq_, mark_) + 1;
    if (damaged > 0)
        log_.errorLog("reading journal " + path_ + ": " + std::to_string(damaged) + " damaged place(s) skipped, " +
                      std::to_string(skippedBytes) + " bytes with about " + std::to_string(skippedEntries) +
                      " entries that cannot be read; the entries after them are replayed");
    if (scan.tornAt) {
        log_.infoLog("reading journal " + path_ + ": an unfinished entry at its end (" +
                     std::to_string(allocated_ - *scan.tornAt) + " bytes from offset " + std::to_string(*scan.tornAt) +
                     ", up to the space allocated ahead; a write cut short, never answered, or a damaged last entry) is cut off");
        cutAt_ = *scan.tornAt;
        if (writable_) retryCut();
    }
    if (!writable_) noteFailure("it cannot be opened for writing: " + readOnlyWhy);
    return above;
}

bool ReadingJournal::retryCut() {
    if (!cutAt_) return true;
    if (::ftruncate(file_->fd, static_cast<off_t>(*cutAt_)) != 0 || !syncData(file_->fd)) {
        log_.errorLog("reading journal " + path_ + ": cannot cut the unfinished entry off: " + std::strerror(errno) +
                      "; tried again before the next write");
        return false;
    }
    allocated_ = *cutAt_;
    cutAt_.reset();
    return true;
}

bool ReadingJournal::allocate(std::size_t needed) {
    if (needed <= allocated_) return true;
    const std::size_t target = (needed / allocateBytes + 1) * allocateBytes;
    const int fd = file_->fd;
    int rc = ::posix_fallocate(fd, static_cast<off_t>(allocated_), static_cast<off_t>(target - allocated_));
    if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) {
        errno = rc;
        const int why = errno;
        if (::ftruncate(fd, static_cast<off_t>(allocated_)) != 0) { /* the next allocation tries again */ }
        errno = why;
        return false;
    }
    // Written with zeros, so that a pass's write changes no block's state and its sync carries no
    // change of the file's layout.
    static const std::string zeros(64 * 1024, '\0');
    for (std::size_t at = allocated_; at < target;) {
        const std::size_t n = std::min(zeros.size(), target - at);
        if (!pwriteAll(fd, zeros.data(), n, at)) {
            const int why = errno;
            if (::ftruncate(fd, static_cast<off_t>(allocated_)) != 0) { /* as above */ }
            errno = why;
            return false;
        }
        at += n;
    }
    if (!syncData(fd)) return false;
    allocated_ = target;
    return true;
}

bool ReadingJournal::ensureLinked() {
    std::lock_guard<std::mutex> lock(m_);
    if (!file_) return false;
    struct stat st {};
    if (::fstat(file_->fd, &st) != 0 || st.st_nlink > 0) return true;
    // Deleted while running: made again, byte for byte, with what it held.
    ignoreFileSizeSignal();
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kSiteFileMode);
    bool ok = fd >= 0;
    auto file = std::make_shared<File>(fd);
    std::string bytes;
    for (std::size_t at = 0; ok && at < size_; at += bytes.size()) {
        bytes.resize(std::min(kChunk, size_ - at));
        ok = preadAll(file_->fd, bytes.data(), bytes.size(), at) && pwriteAll(fd, bytes.data(), bytes.size(), at);
    }
    const std::size_t held = [&] {
        Scan scan;
        std::size_t n = 0;
        walk(file_->fd, cursor_, size_, scan, [&](const Parsed&, std::size_t) { return ++n, true; });
        return n;
    }();
    if (ok) ok = syncData(fd) && syncFolder(folder_);
    if (!ok) {
        const std::string why = std::strerror(errno);
        if (fd >= 0) ::unlink(path_.c_str());
        log_.errorLog("reading journal " + path_ + " was deleted while the gateway runs and cannot be made again (" +
                      why + "): the " + std::to_string(held) + " answered reports it held that are not stored yet are lost at a stop");
        noteFailure("it was deleted");
        file_.reset();
        writable_ = false;
        return false;
    }
    log_.errorLog("reading journal " + path_ + " was deleted while the gateway runs: it is made again with the " +
                  std::to_string(held) + " answered reports it held that are not stored yet");
    file_ = std::move(file);
    allocated_ = size_;
    return true;
}

void ReadingJournal::keepInMemory(std::vector<Record>& records) {
    for (Record& r : records) {
        memory_.push_back(Entry{*seqOf(r), r});
        if (memory_.size() > memoryMax) {
            memory_.pop_front();
            if (++dropped_ % 1000 == 1)
                log_.errorLog("more than " + std::to_string(memoryMax) +
                              " answered reports wait in memory for the journal and the database: the oldest is dropped (" +
                              std::to_string(dropped_.load()) + " so far)");
        }
    }
    memoryOnly_ += records.size();
    memoryOnlyInEpisode_ += records.size();
}

bool ReadingJournal::admit(std::vector<Record>& records) {
    if (records.empty()) return true;
    ensureLinked();
    std::lock_guard<std::mutex> lock(m_);
    std::string bytes;
    for (Record& r : records) {
        const std::uint64_t seq = nextSeq_++;
        r.set(seqKey, static_cast<long long>(seq));
        bytes += encodeEntry(seq, r);
    }
    lastSeq_ = nextSeq_ - 1;
    const auto now = std::chrono::steady_clock::now();
    if (!file_ || !writable_) {
        // Tried again at most once a second: the journal comes back without a restart.
        if (now >= nextTry_) {
            nextTry_ = now + std::chrono::seconds(1);
            struct stat st {};
            if (!file_ && ::lstat(path_.c_str(), &st) != 0 && errno == ENOENT) {
                makeFresh(nextSeq_ - records.size());
            } else if (file_ && !writable_) {
                const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
                struct stat mine {};
                if (fd >= 0 && ::fstat(fd, &st) == 0 && ::fstat(file_->fd, &mine) == 0 && st.st_ino == mine.st_ino &&
                    st.st_dev == mine.st_dev) {
                    file_ = std::make_shared<File>(fd);
                    writable_ = true;
                } else if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    }
    // Records still kept in memory from an earlier failure have lower sequence numbers: the worker
    // takes them first.
    bool durable = file_ && writable_;
    std::string reason = file_ ? "it cannot be opened for writing" : "it cannot be used";
    if (durable) {
        ignoreFileSizeSignal();
        durable = retryCut() && allocate(size_ + bytes.size()) && pwriteAll(file_->fd, bytes.data(), bytes.size(), size_) &&
                  syncData(file_->fd);
        if (!durable) {
            reason = std::strerror(errno);
            // What went in of this pass is not a whole entry to anyone: zeros again.
            const std::string zeros(std::min(bytes.size(), allocated_ > size_ ? allocated_ - size_ : 0), '\0');
            if (!zeros.empty()) pwriteAll(file_->fd, zeros.data(), zeros.size(), size_);
        }
    }
    if (!durable) {
        if (!reason.empty()) noteFailure(reason);
        keepInMemory(records);
        cv_.notify_all();
        return false;
    }
    size_ += bytes.size();
    noteWorking();
    cv_.notify_all();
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

std::vector<Record> ReadingJournal::next(std::size_t max, std::chrono::milliseconds wait) {
    std::shared_ptr<File> file;
    std::size_t from = 0, to = 0;
    std::vector<Entry> memory;
    std::uint64_t mark = 0;
    {
        std::unique_lock<std::mutex> lock(m_);
        mark = mark_;
        if (wait.count() > 0)
            cv_.wait_for(lock, wait, [this] { return cursor_ < size_ || !memory_.empty(); });
        file = file_;
        from = cursor_;
        to = file ? size_ : from;
        for (std::size_t i = 0; i < memory_.size() && i < max; ++i) memory.push_back(memory_[i]);
    }
    std::vector<std::pair<Entry, std::size_t>> fromFile;
    if (file && from < to) {
        Scan scan;
        walk(file->fd, from, to, scan, [&](const Parsed& p, std::size_t) {
            if (p.seq <= mark) return true;
            try {
                fromFile.emplace_back(decodePayload(p), p.end);
            } catch (const std::out_of_range&) {
                // A whole entry (its CRC holds) with a record this program cannot read: skipped.
            }
            return fromFile.size() < max;
        });
    }
    std::vector<Record> out;
    std::vector<std::pair<std::uint64_t, std::size_t>> read;
    std::size_t f = 0, mi = 0;
    while (out.size() < max && (f < fromFile.size() || mi < memory.size())) {
        if (mi >= memory.size() || (f < fromFile.size() && fromFile[f].first.seq < memory[mi].seq)) {
            read.emplace_back(fromFile[f].first.seq, fromFile[f].second);
            out.push_back(std::move(fromFile[f].first.record));
            ++f;
        } else {
            out.push_back(std::move(memory[mi].record));
            ++mi;
        }
    }
    std::lock_guard<std::mutex> lock(m_);
    lastRead_ = std::move(read);
    return out;
}

void ReadingJournal::stored(std::uint64_t mark, bool always) {
    std::lock_guard<std::mutex> lock(m_);
    mark_ = std::max(mark_, mark);
    for (const auto& [seq, end] : lastRead_)
        if (seq <= mark_) cursor_ = std::max(cursor_, end);
    lastRead_.clear();
    while (!memory_.empty() && memory_.front().seq <= mark_) memory_.pop_front();
    if (!file_ || !writable_ || cursor_ < size_ || !memory_.empty() || size_ <= headerBytes) return;
    if (!always && !failing_ && size_ - headerBytes < compactBytes) return;
    // Everything in the file is stored: back to its header, with the sequence number it goes on at.
    const std::string header = encodeHeader(identity_, nextSeq_);
    if (!pwriteAll(file_->fd, header.data(), header.size(), 0) ||
        ::ftruncate(file_->fd, static_cast<off_t>(headerBytes)) != 0 || !syncData(file_->fd)) {
        log_.errorLog("reading journal " + path_ + ": cannot empty it: " + std::strerror(errno));
        return;
    }
    size_ = allocated_ = cursor_ = headerBytes;
}

void ReadingJournal::giveBackSpace() {
    std::lock_guard<std::mutex> lock(m_);
    if (!file_ || !writable_ || allocated_ <= size_ || cutAt_) return;
    if (::ftruncate(file_->fd, static_cast<off_t>(size_)) == 0) allocated_ = size_;
}

std::size_t ReadingJournal::waitingInFile() const {
    std::shared_ptr<File> file;
    std::size_t from, to;
    std::uint64_t mark;
    {
        std::lock_guard<std::mutex> lock(m_);
        file = file_;
        from = cursor_;
        to = size_;
        mark = mark_;
    }
    if (!file) return 0;
    Scan scan;
    std::size_t n = 0;
    walk(file->fd, from, to, scan, [&](const Parsed& p, std::size_t) {
        if (p.seq > mark && isReport(p)) ++n;
        return true;
    });
    return n;
}

std::size_t ReadingJournal::waitingInMemory() const {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<std::size_t>(std::count_if(memory_.begin(), memory_.end(), [](const Entry& e) {
        return e.record.find(cloudFrameKey) == nullptr;
    }));
}

std::uint64_t ReadingJournal::lastSeq() const {
    std::lock_guard<std::mutex> lock(m_);
    return lastSeq_;
}

}  // namespace tankgate
