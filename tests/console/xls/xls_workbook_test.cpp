// The workbook writer, read back by a real reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../core/file_size_limit.h"
#include "formats/xls_workbook.h"
#include "test_support.h"
#include "xls_reader.h"

using namespace tankgate::formats;

using namespace tankgate;
using tankgate::test::readXls;
using tankgate::test::textRow;
using tankgate::test::XlsRow;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> HEADER = {"罐箱号", "箱位号", "液位 %", "压力 MPa", "温度 ℃", "型号 ft", "时间"};

// Only the target is left in the folder: no scratch or temporary file.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(XlsWorkbook, TextsReadBackExactly) {
    test::TempDir dir;
    const std::string path = dir.str() + "/out.xls";
    const std::string longText(300, 'x');
    std::string pairs;  // 128 characters outside the basic plane: 256 units, cut before the last
    for (int i = 0; i < 128; ++i) pairs += "\xF0\x9F\x98\x80";
    struct Case {
        std::vector<std::string> cells;
        XlsRow shown;
    };
    const std::vector<Case> cases = {
        {{"VRNU0000001", "0010203", "52.3", "0.45", "-", "40", "2026-12-24 13:00:00"},
         textRow({"VRNU0000001", "0010203", "52.3", "0.45", "-", "40", "2026-12-24 13:00:00"})},
        // Chinese, a character that fits in 8 bits, empty cells.
        {{"液化天然气", "", "é", "", "", "", ""},
         {"液化天然气", std::nullopt, "é", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        // A row with no text at all.
        {{"", ""}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        // Ill-formed bytes are dropped; long texts are cut at 255 units, never inside a pair.
        {{"a\xFF"
          "b",
          longText, pairs},
         {"ab", std::string(255, 'x'), pairs.substr(0, 127 * 4), std::nullopt, std::nullopt, std::nullopt,
          std::nullopt}},
    };
    {
        XlsWorkbook book(path, HEADER);
        for (const Case& c : cases) book.addRow(c.cells);
        book.save();
    }
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"out.xls"});
    const auto sheets = readXls(path);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Sheet1");
    ASSERT_EQ(sheets[0].rows.size(), cases.size() + 1);
    EXPECT_EQ(sheets[0].rows[0], textRow(HEADER));
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(sheets[0].rows[i + 1], cases[i].shown) << "row " << i + 1;
}

TEST(XlsWorkbook, HeaderOnlyAndEmptyWorkbooks) {
    test::TempDir dir;
    for (bool withHeader : {true, false}) {
        const std::string path = dir.str() + (withHeader ? "/header.xls" : "/empty.xls");
        XlsWorkbook book(path, withHeader ? HEADER : std::vector<std::string>{});
        book.save();
        const auto sheets = readXls(path);
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ(sheets[0].rows, withHeader ? std::vector<XlsRow>{textRow(HEADER)} : std::vector<XlsRow>{});
    }
}

// 70,000 rows: a sheet holds 65,536 rows with its header, so the rest goes on Sheet2 under its
// own header. The file is large enough for FAT sectors beyond the header's list.
TEST(XlsWorkbook, RowsBeyondOneSheetContinueOnTheNext) {
    test::TempDir dir;
    const std::string path = dir.str() + "/big.xls";
    const int total = 70000;
    {
        XlsWorkbook book(path, HEADER);
        for (int i = 0; i < total; ++i) {
            book.addRow(
                {"罐" + std::to_string(i), std::to_string(i), "52.3", "0.45", "-150.5", "40", "2026-12-24 13:00:00"});
        }
        EXPECT_EQ(book.sheetCount(), 2u);
        EXPECT_EQ(book.rowCount(), std::uint64_t(total));
        book.save();
    }
    EXPECT_GT(fs::file_size(path), 109u * 128 * 512);
    const auto sheets = readXls(path);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, "Sheet1");
    EXPECT_EQ(sheets[1].name, "Sheet2");
    ASSERT_EQ(sheets[0].rows.size(), 65536u);
    ASSERT_EQ(sheets[1].rows.size(), std::size_t(total - 65535 + 1));
    int next = 0;
    for (const auto& sheet : sheets) {
        EXPECT_EQ(sheet.rows[0], textRow(HEADER));
        for (std::size_t r = 1; r < sheet.rows.size(); ++r, ++next) {
            ASSERT_EQ(sheet.rows[r][0], "罐" + std::to_string(next));
            ASSERT_EQ(sheet.rows[r][1], std::to_string(next));
        }
    }
    EXPECT_EQ(next, total);
}

TEST(XlsWorkbook, SaveReplacesAnExistingFile) {
    test::TempDir dir;
    const std::string path = dir.str() + "/same.xls";
    for (const char* text : {"first", "second"}) {
        XlsWorkbook book(path, {});
        book.addRow({text});
        book.save();
    }
    EXPECT_EQ(readXls(path)[0].rows, std::vector<XlsRow>{textRow({"second"})});
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"same.xls"});
}

TEST(XlsWorkbook, FailuresAndAbandonedWorkbooksLeaveNoFile) {
    test::TempDir dir;
    // A target whose folder is a regular file: nothing can be created there (permission bits
    // would not stop the root user the tests run as).
    const fs::path notAFolder = dir.path() / "plain";
    std::ofstream(notAFolder) << "x";
    EXPECT_THROW(XlsWorkbook((notAFolder / "a.xls").string(), HEADER), XlsError);
    EXPECT_THROW(XlsWorkbook((dir.path() / "missing" / "a.xls").string(), HEADER), XlsError);
    {
        XlsWorkbook book(dir.str() + "/dropped.xls", HEADER);
        book.addRow({"x"});
    }
    {
        XlsWorkbook book(dir.str() + "/discarded.xls", HEADER);
        book.addRow({"x"});
        book.discard();
        EXPECT_THROW(book.addRow({"y"}), XlsError);
    }
    // The target name taken by a folder: the rename fails and the temporary file goes.
    fs::create_directory(dir.path() / "taken.xls");
    fs::create_directory(dir.path() / "taken.xls" / "inside");
    {
        XlsWorkbook book(dir.str() + "/taken.xls", HEADER);
        book.addRow({"x"});
        EXPECT_THROW(book.save(), XlsError);
    }
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"plain", "taken.xls"}));
    EXPECT_THROW(XlsWorkbook(dir.str() + "/wide.xls", std::vector<std::string>(257, "h")), XlsError);
}

// A write that runs out of room (here: the file-size limit, which fails writes as a full disk
// does) throws and leaves no file.
TEST(XlsWorkbook, WriteFailureLeavesNoFile) {
    test::TempDir dir;
    bool failed = false;
    {
        test::FileSizeLimit limit(64 * 1024);
        try {
            XlsWorkbook book(dir.str() + "/full.xls", HEADER);
            for (int i = 0; i < 20000; ++i) book.addRow({"罐箱" + std::to_string(i), "0010101", "52.3"});
            book.save();
        } catch (const XlsError& e) {
            failed = true;
            EXPECT_NE(std::string(e.what()).find("cannot write"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{});
}
