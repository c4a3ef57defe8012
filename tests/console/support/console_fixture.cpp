#include "console_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "core/settings.h"

namespace tankgate::test {

ConsoleBase::ConsoleBase() {
    namespace fs = std::filesystem;
    if (const char* src = std::getenv("TANKGATE_STATIC"); src && fs::exists(src)) {
        fs::copy(src, path() / "static", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    config.load(configPath());
    config.setAndWrite({{"DEFAULT", "base_dir_info", str()}});
    errorLog = std::make_unique<ErrorLog>(errorLogPath());
}

TestHost::TestHost(ConsoleBase& base) : base_(base), baseDir_(base.str()) {}

}  // namespace tankgate::test
