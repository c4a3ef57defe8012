#include "sim_state.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qvgio::sim {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Splits a "key = value" line; nullopt for blank lines, comments and lines
// without '='.
std::optional<std::pair<std::string_view, std::string_view>> splitLine(std::string_view line)
{
    const std::string_view body = trim(line);
    if (body.empty() || body.front() == '#')
        return std::nullopt;
    const auto eq = body.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return std::pair{trim(body.substr(0, eq)), trim(body.substr(eq + 1))};
}

std::string hexText(unsigned long value, int width)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*lX", width, value);
    return buf;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool lockWithin(int fd, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool readAll(int fd, std::string &out)
{
    char buf[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

bool writeAll(int fd, const std::string &text)
{
    if (::ftruncate(fd, 0) != 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<unsigned long> parseNumber(std::string_view text)
{
    text = trim(text);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string portKey(unsigned port) { return "port." + hexText(port, 1); }

std::string superIoKey(unsigned device, unsigned reg)
{
    return "superio." + std::to_string(device) + "." + hexText(reg, 2);
}

std::string byteText(std::uint8_t value) { return hexText(value, 2); }

std::optional<std::string> canonicalKey(std::string_view key)
{
    const std::string k = lower(trim(key));
    if (k.starts_with("port.")) {
        const auto port = parseNumber(std::string_view(k).substr(5));
        if (!port || *port > 0xFFFF)
            return std::nullopt;
        return portKey(static_cast<unsigned>(*port));
    }
    if (k.starts_with("superio.")) {
        const std::string_view rest = std::string_view(k).substr(8);
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos)
            return std::nullopt;
        const auto device = parseNumber(rest.substr(0, dot));
        const auto reg = parseNumber(rest.substr(dot + 1));
        if (!device || !reg || *device > 0xFF || *reg > 0xFF)
            return std::nullopt;
        return superIoKey(static_cast<unsigned>(*device), static_cast<unsigned>(*reg));
    }
    if (k.empty())
        return std::nullopt;
    for (const char c : k)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            return std::nullopt;
    return k;
}

bool isByteKey(std::string_view canonical)
{
    return canonical.starts_with("port.") || canonical.starts_with("superio.");
}

State State::parse(std::string_view text)
{
    State s;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        s.lines_.emplace_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return s;
}

std::string State::text() const
{
    std::string out;
    for (const auto &line : lines_) {
        out += line;
        out += '\n';
    }
    return out;
}

std::optional<std::string> State::value(std::string_view canonical) const
{
    // A key given twice: the last line counts, as a reader of the file expects.
    std::optional<std::string> found;
    for (const auto &line : lines_) {
        const auto kv = splitLine(line);
        if (kv && canonicalKey(kv->first) == canonical)
            found = std::string(kv->second);
    }
    return found;
}

std::optional<std::uint8_t> State::byte(std::string_view canonical) const
{
    const auto text = value(canonical);
    if (!text)
        return std::nullopt;
    const auto number = parseNumber(*text);
    if (!number || *number > 0xFF)
        return std::nullopt;
    return static_cast<std::uint8_t>(*number);
}

void State::set(std::string_view canonical, std::string_view value)
{
    std::string line = std::string(canonical) + " = " + std::string(value);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
        const auto kv = splitLine(*it);
        if (kv && canonicalKey(kv->first) == canonical) {
            *it = std::move(line);
            return;
        }
    }
    lines_.push_back(std::move(line));
}

std::vector<std::pair<std::string, std::string>> State::entries() const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &line : lines_) {
        const auto kv = splitLine(line);
        if (!kv)
            continue;
        if (const auto key = canonicalKey(kv->first))
            out.emplace_back(*key, std::string(kv->second));
    }
    return out;
}

Access update(const std::string &path, std::chrono::milliseconds wait,
              const std::function<bool(State &)> &change)
{
    if (path.empty())
        return Access::NoFile;
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0)
        return Access::NoFile;
    if (!lockWithin(fd.get(), wait))
        return Access::Busy;
    std::string text;
    if (!readAll(fd.get(), text))
        return Access::NoFile;
    State state = State::parse(text);
    if (change(state) && !writeAll(fd.get(), state.text()))
        return Access::NoFile;
    return Access::Done;
}

bool create(const std::string &path, const State &state)
{
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0 || !lockWithin(fd.get(), std::chrono::seconds(10)))
        return false;
    return writeAll(fd.get(), state.text());
}

State initialState()
{
    return State::parse("# QvGeneralIo simulated hardware; format in qvgeneralio/README.md\n"
                        "# 1 makes QvGeneralIoOpen return 0 (accesses still reach this file)\n"
                        "open_fails = 0\n"
                        "# serial-port mode register\n"
                        "port.0x304 = 0x00\n"
                        "# register 0xF0 of Super I/O logical devices 1 and 2\n"
                        "superio.1.0xF0 = 0x00\n"
                        "superio.2.0xF0 = 0x00\n");
}

} // namespace qvgio::sim
