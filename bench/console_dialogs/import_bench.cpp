// Time of one stowage-plan import (SettingDialog::upload: read, decode, parse, check, the
// transaction that replaces the plan, the two deletes) for plans of several sizes, as UTF-8 and
// as GBK. Prints a markdown table; the goal is <= 1 s for 10,000 records.
//   import_bench [runs]      (default 5; the median is shown)
#include <QApplication>
#include <QTextCodec>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/main/console_host.h"
#include "console/dialogs/message_box.h"
#include "console/dialogs/setting_dialog.h"
#include "storage/sql_conn.h"

namespace fs = std::filesystem;
using namespace tankgate;

namespace {

class BenchHost : public console::ConsoleHost {
public:
    explicit BenchHost(const std::string& base) : base_(base), log_(base + "/log/error.log") {
        config_.load(base + "/conf/config.ini");
    }
    const std::string& base_dir() const override { return base_; }
    ConfigStore& config() override { return config_; }
    AlarmQueue& que() override { return que_; }
    ErrorLog& error_log() override { return log_; }
    void display(int) override {}
    void open_page(const std::string&, const Record&) override {}
    void refresh_device_list() override {}
    void reload_dashboard() override {}

private:
    std::string base_;
    ConfigStore config_;
    AlarmQueue que_;
    ErrorLog log_;
};

std::string planText(int records) {
    std::string text = "Unit ID,Type,Operator,Model,Location,Remark\r\n";
    char line[128];
    for (int i = 0; i < records; ++i) {
        std::snprintf(line, sizeof line, "VRNU%07d,22K7,瓦诺航运,低温罐T75,%03d%02d%02d,\"LNG, 20ft\"\r\n", i, i / 1000,
                      (i / 10) % 100, i % 10);
        text += line;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    const fs::path base = fs::temp_directory_path() / ("tankgate-import-bench-" + std::to_string(getpid()));
    fs::create_directories(base / "conf");
    fs::create_directories(base / "bin");
    fs::create_directories(base / "log");
    fs::copy_file(TANKGATE_DB, base / "bin/data.db", fs::copy_options::overwrite_existing);
    std::ofstream(base / "conf/config.ini") << "[DEFAULT]\ncsv_codepage = GBK\n";
    BenchHost host(base.string());

    std::printf("| records | encoding | file size | import (median of %d) | goal |\n|---|---|---|---|---|\n", runs);
    bool failed = false;
    for (int records : {1000, 10000, 100000}) {
        const std::string utf8 = planText(records);
        const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(QString::fromStdString(utf8));
        for (const auto& [encoding, bytes] : {std::pair<const char*, std::string>{"UTF-8", utf8},
                                              std::pair<const char*, std::string>{"GBK", gbk.toStdString()}}) {
            const fs::path file = base / "plan.csv";
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
            console::SettingDialog::setFileChooser(
                [&file](QWidget*, const QString&, const QString&, const QString&) { return QString::fromStdString(file.string()); });
            std::vector<double> ms;
            for (int r = 0; r < runs; ++r) {
                console::SettingDialog dialog(host);
                dialog.changePath();
                console::MessageBox::clear();
                console::MessageBox::setNextAnswer(QMessageBox::Ok);
                const auto start = std::chrono::steady_clock::now();
                dialog.upload();
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                if (console::MessageBox::shown().size() != 1 ||
                    console::MessageBox::shown().front().text != QStringLiteral("数据上传成功")) {
                    std::fprintf(stderr, "import of %d records failed\n", records);
                    failed = true;
                }
            }
            std::sort(ms.begin(), ms.end());
            std::printf("| %d | %s | %.1f MB | %.0f ms | %s |\n", records, encoding, bytes.size() / 1e6, ms[ms.size() / 2],
                        records == 10000 ? "<= 1000 ms" : "-");
        }
    }
    fs::remove_all(base);
    return failed ? 1 : 0;
}
