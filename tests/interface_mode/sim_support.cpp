#include "sim_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace iface_test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "iface-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ProcessResult runProcess(const std::vector<std::string> &argv, const fs::path &cwd,
                         const std::map<std::string, std::string> &env)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::unsetenv("LD_LIBRARY_PATH");
        for (const auto &[name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ProcessResult result;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        result.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

SimFile::SimFile(const fs::path &dir) : path_(dir / "hardware.state") {}

void SimFile::write(const Hardware &hw, bool openFails) const
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "# test hardware\n"
                  "open_fails = %d\n"
                  "port.0x304 = 0x%02X\n"
                  "superio.1.0xF0 = 0x%02X\n"
                  "superio.2.0xF0 = 0x%02X\n",
                  openFails ? 1 : 0, hw.modeByte, hw.interface1, hw.interface2);
    std::ofstream(path_) << text;
}

std::string SimFile::get(const std::string &key) const
{
    const auto r = runProcess({QVGIO_SIM_TOOL, path_.string(), "get", key}, path_.parent_path());
    EXPECT_EQ(r.exitCode, 0) << "qvgio-sim get " << key;
    std::string value = r.out;
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

Hardware SimFile::read() const
{
    const auto byte = [this](const std::string &key) {
        return static_cast<std::uint8_t>(std::stoul(get(key), nullptr, 16));
    };
    return {byte("port.0x304"), byte("superio.1.0xF0"), byte("superio.2.0xF0")};
}

std::string SimFile::show() const
{
    return runProcess({QVGIO_SIM_TOOL, path_.string(), "show"}, path_.parent_path()).out;
}

void PrintTo(const Hardware &hw, std::ostream *os)
{
    char text[96];
    std::snprintf(text, sizeof text, "{0x304=0x%02X, dev1.0xF0=0x%02X, dev2.0xF0=0x%02X}", hw.modeByte, hw.interface1,
                  hw.interface2);
    *os << text;
}

std::string repeatLine(const std::string &line, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += line + "\n";
    return out;
}

} // namespace iface_test
