// The configuration store: load any file, set values, write, load again. A file it refuses stays
// as it was; after a write every key reads back as before except the ones set, which read back as
// set (control characters removed); comments, blank lines and section headers stay in their order.
//   the bytes up to the first NUL      the file
//   then NUL-separated triples         section, key, value of one change; a key of one byte
//                                      0x01..0x20 picks the file's own key of that number
#include <algorithm>
#include <map>
#include <optional>

#include "core/config_store.h"
#include "core/utf8.h"
#include "fuzz_support.h"

using namespace tankgate;

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(kBlanks) - first + 1));
}

std::vector<std::string> fileLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = content.find('\n', at);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

bool isSettingLine(const std::string& line) {
    const std::string t = trimmed(line);
    return !t.empty() && t[0] != '#' && t[0] != ';' && t[0] != '[';
}

// The section and key names a file holds, as far as a plain scan sees them; the store decides.
std::vector<std::pair<std::string, std::string>> namesIn(const std::string& content) {
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    for (const auto& line : fileLines(content)) {
        const std::string t = trimmed(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            section = trimmed(std::string_view(t).substr(1, t.size() >= 2 ? t.size() - 2 : 0));
        } else if (const auto eq = t.find('='); eq != std::string::npos) {
            names.emplace_back(section, trimmed(std::string_view(t).substr(0, eq)));
        }
    }
    return names;
}

std::string withoutControls(const std::string& v) {
    std::string out;
    for (char c : v)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

std::optional<std::string> valueOf(const ConfigStore& store, const std::string& section, const std::string& key) {
    if (!store.has(section, key)) return std::nullopt;
    return store.get(section, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::string content = in.part();
    const std::string path = fuzz::base().str() + "/conf/fuzz.ini";
    test::writeFile(path, content);

    ConfigStore store;
    try {
        store.load(path);
    } catch (const ConfigError&) {
        FUZZ_CHECK(test::readFile(path) == content, "a refused file was changed");
        return 0;
    }
    const auto names = namesIn(content);
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> expected;
    for (const auto& [section, key] : names) expected[{section, key}] = valueOf(store, section, key);

    std::vector<ConfigStore::Change> changes;
    while (!in.empty() && changes.size() < 8) {
        ConfigStore::Change c;
        c.section = in.part();
        c.key = in.part();
        c.value = in.part();
        if (c.key.size() == 1 && c.key[0] >= 1 && c.key[0] <= 0x20 && !names.empty()) {
            const auto& picked = names[static_cast<std::size_t>(c.key[0] - 1) % names.size()];
            c.section = picked.first;
            c.key = picked.second;
        }
        changes.push_back(std::move(c));
    }

    std::string written = content;
    for (const auto& c : changes) {
        const std::string before = test::readFile(path);
        const auto old = valueOf(store, c.section, c.key);
        try {
            store.setAndWrite(c.section, c.key, c.value);
        } catch (const ConfigError&) {
            FUZZ_CHECK(test::readFile(path) == before, "a refused change rewrote the file");
            FUZZ_CHECK(valueOf(store, c.section, c.key) == old, "a refused change changed the value in memory");
            continue;
        }
        FUZZ_CHECK(isValidUtf8(c.value), "took a value that is not UTF-8");
        expected[{c.section, c.key}] = withoutControls(c.value);
        FUZZ_CHECK(store.get(c.section, c.key) == withoutControls(c.value),
                   "[" + fuzz::shown(c.section) + "] " + fuzz::shown(c.key) + " reads " +
                       fuzz::shown(store.get(c.section, c.key)) + " after setting " + fuzz::shown(c.value));
        written = test::readFile(path);
    }

    ConfigStore again;
    try {
        again.load(path);
    } catch (const ConfigError& e) {
        FUZZ_CHECK(false, std::string("the written file cannot be loaded: ") + e.what() + "\n" + fuzz::shown(written));
    }
    for (const auto& [name, value] : expected)
        FUZZ_CHECK(valueOf(again, name.first, name.second) == value,
                   "[" + fuzz::shown(name.first) + "] " + fuzz::shown(name.second) + " was " +
                       fuzz::shown(value.value_or("<missing>")) + ", reads back " +
                       fuzz::shown(valueOf(again, name.first, name.second).value_or("<missing>")) + "\n" +
                       fuzz::shown(written));

    // What is not a setting stays, in its order.
    // (Blanks at a line's ends may change: a stray CR before the line end is not kept.)
    auto others = [](const std::string& text) {
        std::vector<std::string> out;
        for (auto& line : fileLines(text))
            if (!isSettingLine(line)) out.push_back(trimmed(line));
        return out;
    };
    auto withoutBom = [](const std::string& text) {
        return text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
    };
    FUZZ_CHECK(others(withoutBom(written)) == others(withoutBom(content)),
               "comments, blank lines or headers changed:\n" + fuzz::shown(written));
    return 0;
}
