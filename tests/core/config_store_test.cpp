#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "core/config_store.h"
#include "file_size_limit.h"
#include "test_support.h"

using namespace tankgate;
using namespace tankgate::test;

namespace {

namespace fs = std::filesystem;

int filesIn(const fs::path& dir) {
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    return files;
}

std::string loadFailure(const std::string& path) {
    ConfigStore store;
    try {
        store.load(path);
    } catch (const ConfigError& e) {
        return e.what();
    }
    return "(loaded)";
}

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
    // The store copes with the signal such a write raises: without that this process would end.
    {
        FileSizeLimit limit(16);
        EXPECT_THROW(store.setAndWrite("DATA", "mode", 1), ConfigError);
    }
    EXPECT_EQ(store.get("DATA", "mode"), "1");
    EXPECT_EQ(readFile(path), kFile);
    EXPECT_EQ(filesIn(dir.path()), 1);  // the temporary file is gone
}

TEST_F(ConfigStoreTest, RewriteKeepsModeAndOwner) {
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
    }
    store.setAndWrite("DATA", "mode", 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    EXPECT_NE(readFile(path).find("mode = 1\n"), std::string::npos);
}

TEST_F(ConfigStoreTest, RewriteThroughASymbolicLinkUpdatesItsTarget) {
    fs::create_directory(dir.path() / "site");
    const std::string target = dir.str() + "/site/real.ini";
    fs::rename(path, target);
    fs::create_symlink("site/real.ini", path);
    ConfigStore linked;
    linked.load(path);
    linked.setAndWrite("DATA", "mode", 1);
    linked.setAndWrite("DATA", "mode", 2);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), "site/real.ini");
    EXPECT_NE(readFile(target).find("mode = 2\n"), std::string::npos);
    EXPECT_EQ(filesIn(dir.path() / "site"), 1);
}

TEST_F(ConfigStoreTest, ReadOnlyFileIsAFailedWrite) {
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    try {
        store.setAndWrite("DATA", "mode", 1);
        ADD_FAILURE() << "a read-only file was overwritten";
    } catch (const ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    EXPECT_EQ(store.get("DATA", "mode"), "1");
    EXPECT_EQ(readFile(path), kFile);
    EXPECT_EQ(filesIn(dir.path()), 1);
}

TEST_F(ConfigStoreTest, LoadRemovesTemporaryFilesOfAnInterruptedWrite) {
    // What a kill between creating and renaming the new file leaves, beside files of the site.
    for (const char* name : {"config.ini.tmp-a1B2c3", "config.ini.tmp-ZZZZZZ"}) writeFile(dir.path() / name, "[DATA");
    const char* kept[] = {"config.ini.tmp-abc", "config.ini.bak", "config.ini.tmp-a1B2c3d", "other.ini.tmp-a1B2c3"};
    for (const char* name : kept) writeFile(dir.path() / name, "site file");
    ConfigStore again;
    again.load(path);
    EXPECT_EQ(again.get("DEFAULT", "version"), "1.2.3");
    EXPECT_EQ(filesIn(dir.path()), 1 + static_cast<int>(std::size(kept)));
    for (const char* name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
}

// A reader beside a running gateway (the voyage report) leaves a write under way alone.
TEST_F(ConfigStoreTest, LoadForReadingChangesNothingBesideTheFile) {
    writeFile(dir.path() / "config.ini.tmp-a1B2c3", "[DATA");
    ConfigStore reader;
    reader.loadForReading(path);
    EXPECT_EQ(reader.get("DEFAULT", "version"), "1.2.3");
    EXPECT_TRUE(fs::exists(dir.path() / "config.ini.tmp-a1B2c3"));
    EXPECT_EQ(readFile(path), kFile);
}

TEST_F(ConfigStoreTest, WriterKilledAtAnyMomentLeavesAWholeFile) {
    std::mt19937 random(11);
    int leftBehind = 0;
    for (int run = 0; run < 20; ++run) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                ConfigStore writer;
                writer.load(path);
                for (long long i = 0;; ++i) writer.setAndWrite("DATA", "mode", i);
            } catch (...) {
            }
            ::_exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        leftBehind += filesIn(dir.path()) - 1;
        ConfigStore again;
        again.load(path);
        EXPECT_GE(again.getInt("DATA", "mode"), 0);
        EXPECT_EQ(again.get("SERVER", "serial_port"), "/dev/ttyS0");
        EXPECT_EQ(filesIn(dir.path()), 1) << "run " << run;
    }
    std::cout << "temporary files left by the kills and removed by the next load: " << leftBehind << "\n";
}

TEST_F(ConfigStoreTest, ValuesThatReadingWouldChangeAreQuoted) {
    const struct {
        const char* value;
        const char* written;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a,b", "\"a,b\""},
        {"D2 v1.0 ", "\"D2 v1.0 \""},  // a 20-byte version padded with a blank
        {"  lead", "\"  lead\""},
        {"\"quoted\"", "\"\"quoted\"\""},
        {"'single'", "\"'single'\""},
        {"'mixed\"", "'mixed\""},
        {"\"", "\""},
        {"in \"the\" middle", "in \"the\" middle"},
        {"a = b # c", "a = b # c"},
    };
    for (const auto& c : cases) {
        store.setAndWrite("SERVER", "serial_port", c.value);
        EXPECT_NE(readFile(path).find(std::string("serial_port = ") + c.written + "\n"), std::string::npos) << c.value;
        ConfigStore again;
        again.load(path);
        EXPECT_EQ(again.get("SERVER", "serial_port"), c.value);
    }
}

TEST_F(ConfigStoreTest, EveryValueWrittenReadsBackUnchanged) {
    // Random texts of the characters that the file's syntax gives a meaning.
    const std::vector<std::string> pieces = {" ", " ", "\"", "'", ",", "=", "#", ";", "[", "]", "a", "Z",
                                             "0", "\\", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
    std::mt19937 random(20240301);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1), length(0, 10);
    for (int round = 0; round < 40; ++round) {
        std::vector<ConfigStore::Change> changes;
        for (int k = 0; k < 25; ++k) {
            std::string v;
            for (std::size_t n = length(random); n > 0; --n) v += pieces[piece(random)];
            changes.push_back({"DEFAULT", "key" + std::to_string(k), v});
        }
        store.setAndWrite(changes);
        ConfigStore again;
        again.load(path);
        for (const auto& c : changes) ASSERT_EQ(again.get(c.section, c.key), c.value) << "round " << round;
    }
}

TEST_F(ConfigStoreTest, ValueThatIsNotUtf8IsRefusedAndChangesNothing) {
    EXPECT_THROW(store.setAndWrite("DEFAULT", "lora_version", "D2\xFF\xFE"), ConfigError);
    EXPECT_THROW(store.setAndWrite({{"DATA", "mode", "1"}, {"DEFAULT", "version", "\xC0\x80"}}), ConfigError);
    EXPECT_FALSE(store.has("DEFAULT", "lora_version"));
    EXPECT_EQ(store.get("DATA", "mode"), "0");
    EXPECT_EQ(readFile(path), kFile);
}

TEST_F(ConfigStoreTest, OptionalWholeNumberFallsBackOnlyWhenMissing) {
    EXPECT_EQ(store.getIntOr("DEFAULT", "log_keep_days", 90), 90);
    EXPECT_EQ(store.getIntOr("DEFAULT", "interval", 90), 7);
    EXPECT_THROW(store.getIntOr("SERVER", "baudrate", 9600), ConfigError);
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
    EXPECT_EQ(filesIn(dir.path()), 1);  // no temporary files left behind
}

TEST(ConfigStore, FileThatCannotBeUsedIsReportedAsWhatItIs) {
    TempDir dir;
    const std::string d = dir.str();
    fs::create_directory(d + "/folder.ini");
    writeFile(d + "/utf16.ini", std::string("\xFF\xFE[\0D\0]\0\n\0", 10));
    writeFile(d + "/utf16be.ini", std::string("\0[\0D\0]\0\n", 8));
    writeFile(d + "/latin1.ini", "[DEFAULT]\nversion = 1\nvessel = K\xF6ln\n");
    writeFile(d + "/broken.ini", "[DEFAULT]\nthis line has no equals sign\n");
    writeFile(d + "/orphan.ini", "key = 1\n[DEFAULT]\n");
    const struct {
        const char* file;
        std::string failure;
    } cases[] = {
        {"absent.ini", "cannot read " + d + "/absent.ini (No such file or directory)"},
        {"folder.ini", "cannot read " + d + "/folder.ini (Is a directory)"},
        {"utf16.ini", d + "/utf16.ini is not UTF-8 (byte 0xff on line 1)"},
        {"utf16be.ini", d + "/utf16be.ini is not UTF-8 (byte 0x00 on line 1)"},
        {"latin1.ini", d + "/latin1.ini is not UTF-8 (byte 0xf6 on line 3)"},
        {"broken.ini", d + "/broken.ini: line 2: not a setting: this line has no equals sign"},
        {"orphan.ini", d + "/orphan.ini: line 1: not a setting: key = 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(loadFailure(d + "/" + c.file), c.failure);
}

TEST(ConfigStore, ShippedFileHasEverySectionAndKey) {
    ConfigStore store;
    store.load(deliveredConfig());
    const std::pair<const char*, const char*> keys[] = {
        {"DEFAULT", "KTR5530_485"}, {"DEFAULT", "base_dir_info"}, {"DEFAULT", "machex"},
        {"DEFAULT", "time_unit"}, {"DEFAULT", "interval"}, {"DEFAULT", "log_keep_days"}, {"DEFAULT", "version"},
        {"DEFAULT", "lora_version"}, {"DATA", "alarm_alert_number"}, {"DATA", "lora_check_result"},
        {"DATA", "mode"}, {"SYSINFO", "start_time"}, {"SERVER", "serial_port"}, {"SERVER", "baudrate"},
        {"URL", "about_file"}, {"URL", "vendor_url"}, {"GRADEUP", "to_version"},
        {"GRADEUP", "version_file_url"}, {"CLOUD", "coap_host"}, {"CLOUD", "coap_port"},
        {"CLOUD", "https_base"}, {"CLOUD", "ca_file"}};
    for (const auto& [s, k] : keys) EXPECT_TRUE(store.has(s, k)) << s << "/" << k;
    EXPECT_EQ(store.getInt("DEFAULT", "KTR5530_485"), 0);
    EXPECT_EQ(store.get("DEFAULT", "time_unit"), "D");
    EXPECT_EQ(store.getInt("DEFAULT", "interval"), 7);
    EXPECT_EQ(store.getInt("DEFAULT", "log_keep_days"), 90);
    EXPECT_EQ(store.get("DEFAULT", "machex"), "000000000000");
    EXPECT_EQ(store.getInt("CLOUD", "coap_port"), 5683);
    EXPECT_EQ(store.get("DEFAULT", "version"), TANKGATE_VERSION);
}

}  // namespace
