#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <thread>

#include "core/config_store.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

const char* const kFile =
    "# site settings\n"
    "[DEFAULT]\n"
    "version = 1.2.3\n"
    "  # keep me\n"
    "interval = '7'\n"
    "\n"
    "[DATA]\n"
    "alarm_alert_number = \"\"\n"
    "mode = 0\n"
    "\n"
    "[SERVER]\n"
    "serial_port =   /dev/ttyS0  \n"
    "baudrate = fast\n";

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.str() + "/config.ini";
        writeFile(path, kFile);
        store.load(path);
    }
    TempDir dir;
    std::string path;
    ConfigStore store;
};

TEST_F(ConfigStoreTest, ReadsValuesWithoutQuotesAndBlanks) {
    EXPECT_EQ(store.get("DEFAULT", "version"), "1.2.3");
    EXPECT_EQ(store.getInt("DEFAULT", "interval"), 7);
    EXPECT_EQ(store.get("DATA", "alarm_alert_number"), "");
    EXPECT_EQ(store.get("SERVER", "serial_port"), "/dev/ttyS0");
}

TEST_F(ConfigStoreTest, MissingKeysSectionsAndNonNumbersFail) {
    EXPECT_THROW(store.get("SERVER", "version"), ConfigError);  // DEFAULT is an ordinary section
    EXPECT_THROW(store.get("NOPE", "x"), ConfigError);
    EXPECT_THROW(store.getInt("SERVER", "baudrate"), ConfigError);
    EXPECT_THROW(store.setAndWrite("NOPE", "x", "1"), ConfigError);
    EXPECT_EQ(readFile(path), kFile);
}

TEST_F(ConfigStoreTest, RewriteKeepsCommentsOrderAndQuotesByRule) {
    store.setAndWrite("DATA", "alarm_alert_number", "2012345678,2087654321");
    EXPECT_EQ(readFile(path),
              "# site settings\n"
              "[DEFAULT]\n"
              "version = 1.2.3\n"
              "  # keep me\n"
              "interval = 7\n"
              "\n"
              "[DATA]\n"
              "alarm_alert_number = \"2012345678,2087654321\"\n"
              "mode = 0\n"
              "\n"
              "[SERVER]\n"
              "serial_port = /dev/ttyS0\n"
              "baudrate = fast\n");
    store.setAndWrite("DATA", "alarm_alert_number", "");
    EXPECT_NE(readFile(path).find("alarm_alert_number = \"\"\n"), std::string::npos);

    ConfigStore again;
    again.load(path);
    EXPECT_EQ(again.get("DATA", "alarm_alert_number"), "");
    EXPECT_EQ(again.get("DEFAULT", "version"), "1.2.3");
}

TEST_F(ConfigStoreTest, NewKeyGoesToTheEndOfItsSection) {
    store.setAndWrite("DEFAULT", "lora_version", "D2 v1.0");
    store.setAndWrite("DATA", "lora_check_result", 4);
    const auto lines = readLines(path);
    const std::vector<std::string> expected = {
        "# site settings", "[DEFAULT]", "version = 1.2.3", "  # keep me", "interval = 7",
        "lora_version = D2 v1.0", "", "[DATA]", "alarm_alert_number = \"\"", "mode = 0",
        "lora_check_result = 4", "", "[SERVER]", "serial_port = /dev/ttyS0", "baudrate = fast"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ConfigStoreTest, PeerTextCannotAddKeysOrSections) {
    store.setAndWrite("DEFAULT", "version", "9.9\n[SERVER]\nserial_port = /dev/evil\r\x7f");
    ConfigStore again;
    again.load(path);
    EXPECT_EQ(again.get("DEFAULT", "version"), "9.9[SERVER]serial_port = /dev/evil");
    EXPECT_EQ(again.get("SERVER", "serial_port"), "/dev/ttyS0");
    EXPECT_EQ(readLines(path).size(), 13u);
}

TEST_F(ConfigStoreTest, FailedWriteKeepsTheOldFileAndTheNewValueInMemory) {
    // A file-size limit below the file's size makes every write fail, also for root (disk full).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    EXPECT_THROW(store.setAndWrite("DATA", "mode", 1), ConfigError);
    ::setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(store.get("DATA", "mode"), "1");
    EXPECT_EQ(readFile(path), kFile);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);  // the temporary file is gone
}

TEST_F(ConfigStoreTest, ConcurrentWritersLeaveOneCompleteFile) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                store.setAndWrite("DATA", "mode", t * 100 + i);
                store.setAndWrite("DEFAULT", "key" + std::to_string(t), "v,a,l" + std::to_string(i));
                (void)store.get("SERVER", "serial_port");
            }
        });
    }
    for (auto& th : threads) th.join();
    ConfigStore again;
    again.load(path);
    EXPECT_EQ(again.get("DATA", "mode"), store.get("DATA", "mode"));
    for (int t = 0; t < 8; ++t) EXPECT_EQ(again.get("DEFAULT", "key" + std::to_string(t)), "v,a,l24");
    EXPECT_EQ(again.get("SERVER", "serial_port"), "/dev/ttyS0");
    // no temporary files left behind
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(ConfigStore, MissingFileIsEmptyAndBrokenFileFails) {
    TempDir dir;
    ConfigStore store;
    store.load(dir.str() + "/absent.ini");
    EXPECT_THROW(store.get("DEFAULT", "version"), ConfigError);

    writeFile(dir.str() + "/broken.ini", "[DEFAULT]\nthis line has no equals sign\n");
    EXPECT_THROW(store.load(dir.str() + "/broken.ini"), ConfigError);
    writeFile(dir.str() + "/orphan.ini", "key = 1\n[DEFAULT]\n");
    EXPECT_THROW(store.load(dir.str() + "/orphan.ini"), ConfigError);
}

TEST(ConfigStore, ShippedFileHasEverySectionAndKey) {
    ConfigStore store;
    store.load(deliveredConfig());
    const std::pair<const char*, const char*> keys[] = {
        {"DEFAULT", "KTR5530_485"}, {"DEFAULT", "base_dir_info"}, {"DEFAULT", "machex"},
        {"DEFAULT", "time_unit"}, {"DEFAULT", "interval"}, {"DEFAULT", "version"},
        {"DEFAULT", "lora_version"}, {"DATA", "alarm_alert_number"}, {"DATA", "lora_check_result"},
        {"DATA", "mode"}, {"SYSINFO", "start_time"}, {"SERVER", "serial_port"}, {"SERVER", "baudrate"},
        {"URL", "about_file"}, {"URL", "vendor_url"}, {"GRADEUP", "to_version"},
        {"GRADEUP", "version_file_url"}, {"CLOUD", "coap_host"}, {"CLOUD", "coap_port"},
        {"CLOUD", "https_base"}, {"CLOUD", "ca_file"}};
    for (const auto& [s, k] : keys) EXPECT_TRUE(store.has(s, k)) << s << "/" << k;
    EXPECT_EQ(store.getInt("DEFAULT", "KTR5530_485"), 0);
    EXPECT_EQ(store.get("DEFAULT", "time_unit"), "D");
    EXPECT_EQ(store.getInt("DEFAULT", "interval"), 7);
    EXPECT_EQ(store.get("DEFAULT", "machex"), "000000000000");
    EXPECT_EQ(store.getInt("CLOUD", "coap_port"), 5683);
    EXPECT_EQ(store.get("DEFAULT", "version"), TANKGATE_VERSION);
}

}  // namespace
