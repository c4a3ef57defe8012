// Helpers for the interface-mode tests: temporary folders, child processes,
// and the simulated hardware's state file (read back through qvgio-sim).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace iface_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int exitCode = -1; // -1 when the child did not exit normally
    std::string out;   // standard output
};

// Runs argv[0] in `cwd` with the variables in `env` set and LD_LIBRARY_PATH
// removed, so that only run paths decide which libraries load.
ProcessResult runProcess(const std::vector<std::string> &argv, const std::filesystem::path &cwd,
                         const std::map<std::string, std::string> &env = {});

// What the tests put into and read out of the simulated hardware.
struct Hardware {
    std::uint8_t modeByte;    // I/O port 0x304
    std::uint8_t interface1;  // register 0xF0 of logical device 1
    std::uint8_t interface2;  // register 0xF0 of logical device 2
    bool operator==(const Hardware &) const = default;
};
void PrintTo(const Hardware &hw, std::ostream *os);

class SimFile {
public:
    explicit SimFile(const std::filesystem::path &dir);
    const std::filesystem::path &path() const { return path_; }

    // Writes the file by hand, as a field engineer would.
    void write(const Hardware &hw, bool openFails) const;
    std::string get(const std::string &key) const; // "" when the tool fails
    Hardware read() const;
    std::string show() const;

private:
    std::filesystem::path path_;
};

std::string repeatLine(const std::string &line, int times);

} // namespace iface_test
