#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tankgate::test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tankgate-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

BaseFolder::BaseFolder() {
    fs::create_directories(path() / "conf");
    fs::create_directories(path() / "bin");
    fs::create_directories(path() / "log");
    fs::create_directories(path() / "static");
    fs::copy_file(deliveredConfig(), configPath());
    fs::copy_file(deliveredDb(), dbPath());
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> readLines(const fs::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string deliveredDb() { return TANKGATE_DELIVERED_DB; }
std::string deliveredConfig() { return TANKGATE_DELIVERED_CONFIG; }

}  // namespace tankgate::test
