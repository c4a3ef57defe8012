#include "core/config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/file_writes.h"
#include "core/number_text.h"
#include "core/utf8.h"

namespace tankgate {

namespace {

// The blanks the reader removes; fixed, whatever locale the process runs in.
constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Surrounding blanks and one pair of surrounding quotes removed.
std::string readValue(std::string_view raw) {
    std::string_view v = trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
}

// Values from peers must not change the file's structure.
std::string withoutControls(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        out += c;
    }
    return out;
}

std::string reason(int err) { return std::strerror(err); }

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

std::string nameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A rewrite writes the new content to "<file>.tmp-XXXXXX" beside the file and renames it over
// the file; a kill in between leaves such a file behind.
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempRandom = 6;  // the XXXXXX that mkstemp fills in

bool isTempOf(std::string_view candidate, std::string_view fileName) {
    if (candidate.size() != fileName.size() + kTempInfix.size() + kTempRandom) return false;
    if (candidate.substr(0, fileName.size()) != fileName) return false;
    if (candidate.substr(fileName.size(), kTempInfix.size()) != kTempInfix) return false;
    for (char c : candidate.substr(fileName.size() + kTempInfix.size())) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

void removeLeftTemps(const std::string& file) {
    namespace fs = std::filesystem;
    const std::string name = nameOf(file);
    std::error_code ec;
    for (fs::directory_iterator it(folderOf(file), ec), end; !ec && it != end; it.increment(ec)) {
        if (!isTempOf(it->path().filename().string(), name)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
    }
}

// The file the path names: a symbolic link's target, so that a rewrite replaces the target and
// the link keeps pointing at it. A path that names nothing stays as it is.
std::string resolved(const std::string& path, SourceLocation where) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw ConfigError("cannot write " + path + ": its link points at nothing (" + reason(err) + ")", where);
    return path;
}

std::string readWhole(const std::string& path, SourceLocation where) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ConfigError("cannot read " + path + " (" + reason(errno) + ")", where);
    std::string content;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw ConfigError("cannot read " + path + " (" + reason(err) + ")", where);
        }
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

// Where the text stops being UTF-8 (a NUL byte counts too: no text file holds one), or npos.
std::size_t firstNonText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = text[i] == '\0' ? 0 : utf8SequenceLength(text, i);
        if (len == 0) return i;
        i += len;
    }
    return std::string_view::npos;
}

// A key name that a written "key = value" line gives back as it is: UTF-8, not empty, no blanks
// at either end, no '=' or control character, not the start of a comment or a section header.
bool readsBackAsKey(std::string_view key) {
    if (key.empty() || !isValidUtf8(key) || trim(key) != key || key.find('=') != std::string_view::npos)
        return false;
    if (key.front() == '#' || key.front() == ';' || key.front() == '[') return false;
    for (char c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string configFileValue(std::string_view value) {
    std::string v = withoutControls(value);
    if (v.empty() || v.find(',') != std::string::npos || readValue(v) != v) return "\"" + v + "\"";
    return v;
}

void ConfigStore::load(const std::string& path, SourceLocation where) { read(path, true, where); }

void ConfigStore::loadForReading(const std::string& path, SourceLocation where) { read(path, false, where); }

void ConfigStore::read(const std::string& path, bool tidy, SourceLocation where) {
    std::lock_guard<std::mutex> lock(m_);
    path_ = path;
    lines_.clear();

    std::string content = readWhole(path, where);
    if (tidy) {
        char buf[PATH_MAX];
        if (::realpath(path.c_str(), buf)) removeLeftTemps(buf);
    }
    if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);
    if (const std::size_t bad = firstNonText(content); bad != std::string::npos) {
        const auto line = 1 + std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(bad), '\n');
        static const char digits[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(content[bad]);
        throw ConfigError(path + " is not UTF-8 (byte 0x" + std::string{digits[byte >> 4], digits[byte & 0xF]} +
                              " on line " + std::to_string(line) + ")",
                          where);
    }

    std::vector<Line> lines;
    auto known = [&](std::string_view section, std::string_view key) {
        for (const auto& l : lines)
            if (l.section == section && (key.empty() ? l.kind == Line::Kind::Section
                                                     : l.kind == Line::Kind::Key && l.key == key))
                return true;
        return false;
    };
    std::string current;
    bool inSection = false;
    int number = 0;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = content.find('\n', at);
        if (end == std::string::npos) end = content.size();
        std::string raw = content.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string_view t = trim(raw);
        const std::string here = path + ": line " + std::to_string(number) + ": ";
        Line line;
        line.text = raw;
        if (t.empty() || t.front() == '#' || t.front() == ';') {
            line.kind = Line::Kind::Other;
        } else if (t.front() == '[') {
            if (t.back() != ']') throw ConfigError(here + "bad section header", where);
            current = std::string(trim(t.substr(1, t.size() - 2)));
            if (known(current, {})) throw ConfigError(here + "section " + current + " twice", where);
            inSection = true;
            line.kind = Line::Kind::Section;
            line.section = current;
        } else {
            auto eq = t.find('=');
            if (eq == std::string_view::npos || !inSection) throw ConfigError(here + "not a setting: " + raw, where);
            line.kind = Line::Kind::Key;
            line.section = current;
            line.key = std::string(trim(t.substr(0, eq)));
            line.value = readValue(t.substr(eq + 1));
            if (line.key.empty()) throw ConfigError(here + "empty key", where);
            if (known(current, line.key)) throw ConfigError(here + "key " + line.key + " twice", where);
        }
        lines.push_back(std::move(line));
    }
    lines_ = std::move(lines);
}

const ConfigStore::Line* ConfigStore::findLocked(std::string_view section, std::string_view key) const {
    for (const auto& l : lines_)
        if (l.kind == Line::Kind::Key && l.section == section && l.key == key) return &l;
    return nullptr;
}

bool ConfigStore::hasSectionLocked(std::string_view section) const {
    for (const auto& l : lines_)
        if (l.kind == Line::Kind::Section && l.section == section) return true;
    return false;
}

std::string ConfigStore::get(std::string_view section, std::string_view key, SourceLocation where) const {
    std::lock_guard<std::mutex> lock(m_);
    if (!hasSectionLocked(section)) throw ConfigError("No section: '" + std::string(section) + "'", where);
    const Line* l = findLocked(section, key);
    if (!l)
        throw ConfigError("No option '" + std::string(key) + "' in section: '" + std::string(section) + "'", where);
    return l->value;
}

long long ConfigStore::getInt(std::string_view section, std::string_view key, SourceLocation where) const {
    const std::string v = get(section, key, where);
    auto n = parseInt(v);
    if (!n)
        throw ConfigError("invalid literal for int() with base 10: '" + v + "' (" + std::string(section) + "/" +
                              std::string(key) + ")",
                          where);
    return *n;
}

long long ConfigStore::getIntOr(std::string_view section, std::string_view key, long long fallback,
                                SourceLocation where) const {
    if (!has(section, key)) return fallback;
    return getInt(section, key, where);
}

bool ConfigStore::has(std::string_view section, std::string_view key) const {
    std::lock_guard<std::mutex> lock(m_);
    return findLocked(section, key) != nullptr;
}

std::string ConfigStore::path() const {
    std::lock_guard<std::mutex> lock(m_);
    return path_;
}

void ConfigStore::checkLocked(std::string_view section, std::string_view key, std::string_view value,
                              SourceLocation where) const {
    if (!hasSectionLocked(section)) throw ConfigError("No section: '" + std::string(section) + "'", where);
    if (!readsBackAsKey(key))
        throw ConfigError("cannot set " + std::string(section) + "/" + std::string(key) +
                              ": the file cannot hold a key of that name",
                          where);
    // The file must stay readable: a value that is not UTF-8 would make the next start fail.
    if (!isValidUtf8(value))
        throw ConfigError("value of " + std::string(section) + "/" + std::string(key) + " is not UTF-8", where);
}

void ConfigStore::setLocked(std::string_view section, std::string_view key, std::string_view value) {
    const std::string clean = withoutControls(value);
    for (auto& l : lines_) {
        if (l.kind == Line::Kind::Key && l.section == section && l.key == key) {
            l.value = clean;
            return;
        }
    }
    // A new key goes after the last setting of its section (or right after its header).
    std::size_t at = lines_.size();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        if (l.section == section && (l.kind == Line::Kind::Section || l.kind == Line::Kind::Key)) at = i + 1;
    }
    Line line;
    line.kind = Line::Kind::Key;
    line.section = std::string(section);
    line.key = std::string(key);
    line.value = clean;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void ConfigStore::writeLocked(SourceLocation where) const {
    if (path_.empty()) throw ConfigError("configuration was never loaded", where);
    std::string content;
    for (const auto& l : lines_) {
        // A value the site wrote with a tab or another control character inside keeps its line
        // as it stands: written anew it would lose them. (Values set here hold none.)
        if (l.kind == Line::Kind::Key && withoutControls(l.value) == l.value)
            content += l.key + " = " + configFileValue(l.value);
        else
            content += l.text;
        content += '\n';
    }

    // A write past a file-size limit must fail like one to a full disk, not end the process.
    ignoreFileSizeSignal();

    const std::string target = resolved(path_, where);
    auto failed = [&](const std::string& what, int err) {
        return ConfigError("cannot write " + target + ": " + what + " (" + reason(err) + ")", where);
    };
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        if (!S_ISREG(old.st_mode)) throw ConfigError("cannot write " + target + ": not a regular file", where);
        // The site made it read-only: the program does not overrule that (root could).
        if ((old.st_mode & 0222) == 0) throw ConfigError("cannot write " + target + ": the file is read-only", where);
        if (::access(target.c_str(), W_OK) != 0) throw failed("no write permission", errno);
    }

    // Replace the file atomically: a crash or power loss leaves the old or the new file, whole.
    std::string tmp = target + std::string(kTempInfix) + std::string(kTempRandom, 'X');
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) throw failed("cannot create a temporary file", errno);
    auto fail = [&](const std::string& what) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw failed(what, err);
    };
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The new file takes the old one's permissions and owner (as far as this process may give
    // them: an owner other than itself only as root, a group only of its own).
    if (::fchmod(fd, exists ? (old.st_mode & 07777) : 0644) != 0) fail("cannot set the file mode");
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // Neither: the new file keeps this process's owner and group.
        }
    }
    if (::fsync(fd) != 0) fail("fsync");
    if (::close(fd) != 0) {
        fd = -1;
        fail("close");
    }
    fd = -1;
    if (::rename(tmp.c_str(), target.c_str()) != 0) fail("rename");
    int dir = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void ConfigStore::setAndWrite(std::string_view section, std::string_view key, std::string_view value,
                              SourceLocation where) {
    std::lock_guard<std::mutex> lock(m_);
    checkLocked(section, key, value, where);
    setLocked(section, key, value);
    writeLocked(where);
}

void ConfigStore::setAndWrite(std::string_view section, std::string_view key, long long value,
                              SourceLocation where) {
    setAndWrite(section, key, std::string_view(intText(value)), where);
}

void ConfigStore::setAndWrite(const std::vector<Change>& changes, SourceLocation where) {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& c : changes) checkLocked(c.section, c.key, c.value, where);
    for (const auto& c : changes) setLocked(c.section, c.key, c.value);
    writeLocked(where);
}

}  // namespace tankgate
