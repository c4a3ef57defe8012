// qvgio-sim: create, read and edit a QvGeneralIo simulated-hardware state file.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sim_state.h"

namespace {

using namespace qvgio::sim;

constexpr const char *kUsage =
    "usage: qvgio-sim FILE init [KEY=VALUE ...]  create FILE with the initial state, then apply the values\n"
    "       qvgio-sim FILE show                  print every value\n"
    "       qvgio-sim FILE get KEY               print one value\n"
    "       qvgio-sim FILE set KEY=VALUE ...     change values of an existing FILE\n"
    "keys: port.0x304, superio.1.0xF0, open_fails, ... (see qvgeneralio/README.md)\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

struct Assignment {
    std::string key;
    std::string value;
};

// Parses KEY=VALUE; byte keys get their value checked and written as 0xNN.
bool parseAssignment(std::string_view arg, Assignment &out)
{
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos) {
        std::fprintf(stderr, "qvgio-sim: expected KEY=VALUE, got '%.*s'\n", int(arg.size()), arg.data());
        return false;
    }
    const auto key = canonicalKey(arg.substr(0, eq));
    if (!key) {
        std::fprintf(stderr, "qvgio-sim: not a key: '%.*s'\n", int(eq), arg.data());
        return false;
    }
    std::string value(arg.substr(eq + 1));
    if (isByteKey(*key)) {
        const auto number = parseNumber(value);
        if (!number || *number > 0xFF) {
            std::fprintf(stderr, "qvgio-sim: %s needs a byte (0..255 or 0x00..0xFF), got '%s'\n", key->c_str(),
                         value.c_str());
            return false;
        }
        value = byteText(static_cast<std::uint8_t>(*number));
    }
    out = {*key, value};
    return true;
}

bool parseAssignments(int argc, char **argv, int first, std::vector<Assignment> &out)
{
    for (int i = first; i < argc; ++i) {
        Assignment a;
        if (!parseAssignment(argv[i], a))
            return false;
        out.push_back(a);
    }
    return true;
}

int fileError(const std::string &path, Access access)
{
    std::fprintf(stderr, "qvgio-sim: %s: %s\n", path.c_str(),
                 access == Access::Busy ? "locked by another process" : "cannot open");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string path = argv[1];
    const std::string_view command = argv[2];
    const auto wait = std::chrono::seconds(10);

    if (command == "init") {
        std::vector<Assignment> values;
        if (!parseAssignments(argc, argv, 3, values))
            return 2;
        State state = initialState();
        for (const auto &a : values)
            state.set(a.key, a.value);
        if (!create(path, state)) {
            std::fprintf(stderr, "qvgio-sim: %s: cannot write\n", path.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "set") {
        std::vector<Assignment> values;
        if (argc < 4 || !parseAssignments(argc, argv, 3, values))
            return usage();
        const Access access = update(path, wait, [&](State &state) {
            for (const auto &a : values)
                state.set(a.key, a.value);
            return true;
        });
        return access == Access::Done ? 0 : fileError(path, access);
    }
    if (command == "show" && argc == 3) {
        const Access access = update(path, wait, [](State &state) {
            for (const auto &[key, value] : state.entries())
                std::printf("%s = %s\n", key.c_str(), value.c_str());
            return false;
        });
        return access == Access::Done ? 0 : fileError(path, access);
    }
    if (command == "get" && argc == 4) {
        const auto key = canonicalKey(argv[3]);
        if (!key)
            return usage();
        std::optional<std::string> value;
        const Access access = update(path, wait, [&](State &state) {
            value = state.value(*key);
            return false;
        });
        if (access != Access::Done)
            return fileError(path, access);
        if (!value) {
            std::fprintf(stderr, "qvgio-sim: %s: no value for %s\n", path.c_str(), key->c_str());
            return 1;
        }
        std::printf("%s\n", value->c_str());
        return 0;
    }
    return usage();
}
