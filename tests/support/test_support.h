// Shared test fixtures: a fresh base folder made from the delivered files, file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tankgate::test {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// A base folder laid out as installed: conf/config.ini, bin/data.db (fresh from the schema),
// log/, static/. The files are copies made from the build's delivered ones.
class BaseFolder : public TempDir {
public:
    BaseFolder();
    std::string configPath() const { return str() + "/conf/config.ini"; }
    std::string dbPath() const { return str() + "/bin/data.db"; }
    std::string errorLogPath() const { return str() + "/log/error.log"; }
    std::string dataLogPath() const { return str() + "/log/data.log"; }
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& content);
std::vector<std::string> readLines(const std::filesystem::path& p);

// The delivered files the build made.
std::string deliveredDb();
std::string deliveredConfig();

}  // namespace tankgate::test
