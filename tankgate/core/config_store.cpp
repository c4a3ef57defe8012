#include "core/config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/number_text.h"

namespace tankgate {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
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

std::string errnoText() { return std::strerror(errno); }

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

}  // namespace

std::string configFileValue(std::string_view value) {
    std::string v = withoutControls(value);
    if (v.empty()) return "\"\"";
    if (v.find(',') != std::string::npos) return "\"" + v + "\"";
    return v;
}

void ConfigStore::load(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    path_ = path;
    lines_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return;  // a missing file reads as an empty store

    std::string current;
    bool inSection = false;
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (number == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
        std::string_view t = trim(raw);
        Line line;
        line.text = raw;
        if (t.empty() || t.front() == '#' || t.front() == ';') {
            line.kind = Line::Kind::Other;
        } else if (t.front() == '[') {
            if (t.back() != ']') throw ConfigError(path + ": line " + std::to_string(number) + ": bad section header");
            current = std::string(trim(t.substr(1, t.size() - 2)));
            if (hasSectionLocked(current))
                throw ConfigError(path + ": line " + std::to_string(number) + ": section " + current + " twice");
            inSection = true;
            line.kind = Line::Kind::Section;
            line.section = current;
        } else {
            auto eq = t.find('=');
            if (eq == std::string_view::npos || !inSection)
                throw ConfigError(path + ": line " + std::to_string(number) + ": not a setting: " + raw);
            line.kind = Line::Kind::Key;
            line.section = current;
            line.key = std::string(trim(t.substr(0, eq)));
            line.value = readValue(t.substr(eq + 1));
            if (line.key.empty()) throw ConfigError(path + ": line " + std::to_string(number) + ": empty key");
            if (findLocked(current, line.key))
                throw ConfigError(path + ": line " + std::to_string(number) + ": key " + line.key + " twice");
        }
        lines_.push_back(std::move(line));
    }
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

std::string ConfigStore::get(std::string_view section, std::string_view key) const {
    std::lock_guard<std::mutex> lock(m_);
    if (!hasSectionLocked(section)) throw ConfigError("No section: '" + std::string(section) + "'");
    const Line* l = findLocked(section, key);
    if (!l) throw ConfigError("No option '" + std::string(key) + "' in section: '" + std::string(section) + "'");
    return l->value;
}

long long ConfigStore::getInt(std::string_view section, std::string_view key) const {
    const std::string v = get(section, key);
    auto n = parseInt(v);
    if (!n) throw ConfigError("invalid literal for int() with base 10: '" + v + "' (" + std::string(section) + "/" +
                              std::string(key) + ")");
    return *n;
}

bool ConfigStore::has(std::string_view section, std::string_view key) const {
    std::lock_guard<std::mutex> lock(m_);
    return findLocked(section, key) != nullptr;
}

std::string ConfigStore::path() const {
    std::lock_guard<std::mutex> lock(m_);
    return path_;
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
    bool found = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        if (l.section != section) continue;
        if (l.kind == Line::Kind::Section || l.kind == Line::Kind::Key) {
            at = i + 1;
            found = true;
        }
    }
    if (!found) throw ConfigError("No section: '" + std::string(section) + "'");
    Line line;
    line.kind = Line::Kind::Key;
    line.section = std::string(section);
    line.key = std::string(key);
    line.value = clean;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void ConfigStore::writeLocked() const {
    std::string content;
    for (const auto& l : lines_) {
        if (l.kind == Line::Kind::Key) content += l.key + " = " + configFileValue(l.value);
        else content += l.text;
        content += '\n';
    }
    if (path_.empty()) throw ConfigError("configuration was never loaded");

    // Replace the file atomically: a crash or power loss leaves the old or the new file, whole.
    std::string tmp = path_ + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw ConfigError("cannot write " + path_ + ": " + errnoText());
    auto fail = [&](const std::string& what) {
        const std::string why = errnoText();
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw ConfigError("cannot write " + path_ + ": " + what + ": " + why);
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
    ::fchmod(fd, 0644);
    if (::fsync(fd) != 0) fail("fsync");
    if (::close(fd) != 0) {
        fd = -1;
        fail("close");
    }
    fd = -1;
    if (::rename(tmp.c_str(), path_.c_str()) != 0) fail("rename");
    int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void ConfigStore::setAndWrite(std::string_view section, std::string_view key, std::string_view value) {
    std::lock_guard<std::mutex> lock(m_);
    setLocked(section, key, value);
    writeLocked();
}

void ConfigStore::setAndWrite(std::string_view section, std::string_view key, long long value) {
    setAndWrite(section, key, std::string_view(intText(value)));
}

void ConfigStore::setAndWrite(const std::vector<Change>& changes) {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& c : changes) setLocked(c.section, c.key, c.value);
    writeLocked();
}

}  // namespace tankgate
