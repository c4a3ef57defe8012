// The CSV reader and writer on tables of texts, and the position file's decoding and checks.
#include <QTest>
#include <QTextCodec>

#include "formats/csv_reader.h"
#include "console/dialogs/position_file.h"

using tankgate::formats::CsvError;
using tankgate::formats::CsvRecord;
using tankgate::formats::csvRecordText;
using tankgate::formats::readCsv;

using Fields = std::vector<std::string>;
using Records = std::vector<Fields>;
Q_DECLARE_METATYPE(Records)
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(std::string)

namespace {

Records fieldsOf(const std::vector<CsvRecord>& records) {
    Records out;
    for (const auto& r : records) out.push_back(r.fields);
    return out;
}

}  // namespace

class CsvReaderTest : public QObject {
    Q_OBJECT
private slots:
    void reads_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<Records>("records");
        QTest::newRow("plain, LF, no end") << std::string("a,b\nc,d") << Records{{"a", "b"}, {"c", "d"}};
        QTest::newRow("CR LF and CR ends") << std::string("a\r\nb\rc\r\n") << Records{{"a"}, {"b"}, {"c"}};
        QTest::newRow("empty fields") << std::string(",,\n") << Records{{"", "", ""}};
        QTest::newRow("blank lines are empty records")
            << std::string("a\n\r\n\nb\n") << Records{{"a"}, {}, {}, {"b"}};
        QTest::newRow("blanks are kept") << std::string(" a , b \n") << Records{{" a ", " b "}};
        QTest::newRow("quoted comma") << std::string("\"a,b\",c\n") << Records{{"a,b", "c"}};
        QTest::newRow("doubled quote") << std::string("\"say \"\"hi\"\"\",x") << Records{{"say \"hi\"", "x"}};
        QTest::newRow("line breaks inside quotes")
            << std::string("\"l1\nl2\r\nl3\",z\nnext") << Records{{"l1\nl2\r\nl3", "z"}, {"next"}};
        QTest::newRow("empty quoted field") << std::string("\"\",\"\"\n") << Records{{"", ""}};
        QTest::newRow("quote inside unquoted field") << std::string("a\"b,c\n") << Records{{"a\"b", "c"}};
        QTest::newRow("text after closing quote") << std::string("\"ab\"cd,e\n") << Records{{"abcd", "e"}};
        QTest::newRow("UTF-8 passes as bytes") << std::string("中文,\"箱,位\"\n") << Records{{"中文", "箱,位"}};
        QTest::newRow("trailing comma at the end") << std::string("a,") << Records{{"a", ""}};
        QTest::newRow("nothing") << std::string() << Records{};
    }
    void reads() {
        QFETCH(std::string, text);
        QFETCH(Records, records);
        QCOMPARE(fieldsOf(readCsv(text)), records);
    }

    void countsTheLineEachRecordStartsOn() {
        const auto records = readCsv("h\n\"two\nlines\"\r\n\nlast\rend");
        std::vector<std::size_t> lines;
        for (const auto& r : records) lines.push_back(r.line);
        QCOMPARE(lines, (std::vector<std::size_t>{1, 2, 4, 5, 6}));
    }

    void refusesAnUnclosedQuoteNamingItsLine() {
        try {
            readCsv("a,b\nc,\"open\nstill open");
            QFAIL("no error");
        } catch (const CsvError& e) {
            QCOMPARE(e.line(), std::size_t(2));
            // The records before the open one, so that their checks can still come first.
            QCOMPARE(fieldsOf(e.records()), (Records{{"a", "b"}}));
        }
    }

    void writes_data() {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<std::string>("text");
        QTest::newRow("plain") << Fields{"a", " b ", "中文"} << std::string("a, b ,中文\r\n");
        QTest::newRow("comma") << Fields{"a,b", "c"} << std::string("\"a,b\",c\r\n");
        QTest::newRow("quote") << Fields{"say \"hi\""} << std::string("\"say \"\"hi\"\"\"\r\n");
        QTest::newRow("line breaks") << Fields{"l1\nl2", "r\r"} << std::string("\"l1\nl2\",\"r\r\"\r\n");
        QTest::newRow("empty fields") << Fields{"", ""} << std::string(",\r\n");
        QTest::newRow("no fields") << Fields{} << std::string("\r\n");
    }
    void writes() {
        QFETCH(Fields, fields);
        QFETCH(std::string, text);
        QCOMPARE(csvRecordText(fields), text);
        // What is written reads back as it was (a record of one empty field reads as a blank line).
        if (!fields.empty()) QCOMPARE(fieldsOf(readCsv(text)), Records{fields});
    }

    void decodes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::string>("text");
        QTest::addColumn<int>("failingLine");  // 0: decodes
        QTextCodec* gbk = QTextCodec::codecForName("GBK");
        QTest::newRow("UTF-8") << QByteArray("箱位,1\n") << std::string("箱位,1\n") << 0;
        QTest::newRow("UTF-8 with BOM, BOM dropped")
            << QByteArray("\xEF\xBB\xBFUnit ID,2") << std::string("Unit ID,2") << 0;
        QTest::newRow("GBK") << gbk->fromUnicode(QStringLiteral("箱位号,温馨提示\n一,二\n")) << std::string("箱位号,温馨提示\n一,二\n")
                             << 0;
        QTest::newRow("neither, line 3") << QByteArray("ok\nok\nbad\xFF\xFF\nok\n") << std::string() << 3;
        QTest::newRow("cut GBK pair at the end") << QByteArray("a\n\xD6") << std::string() << 2;
        QTest::newRow("BOM then bytes that are not UTF-8")
            << (QByteArray("\xEF\xBB\xBF") + gbk->fromUnicode(QStringLiteral("a\n中文"))) << std::string() << 2;
    }
    void decodes() {
        QFETCH(QByteArray, bytes);
        QFETCH(std::string, text);
        QFETCH(int, failingLine);
        try {
            QCOMPARE(tankgate::console::decodePositionText(bytes, "GBK"), text);
            QCOMPARE(failingLine, 0);
        } catch (const tankgate::console::TextDecodeError& e) {
            QCOMPARE(int(e.line()), failingLine);
        }
    }
};

QTEST_GUILESS_MAIN(CsvReaderTest)
#include "csv_reader_test.moc"

using namespace tankgate::formats;
