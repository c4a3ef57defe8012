#include "cloud/record_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tankgate {
namespace {

TEST(RecordListTest, ReadsTheCloudsRecordLists) {
    const Rows rows = readRecordList(
        "[{'id': 12, 'product_id': '2012345678', 'uri': 'k0', 'param': 'alarm_interval', 'val': ' 300 '},\n"
        " {\"id\": -3, \"product_id\": \"a1b2c3d4e5f6\", \"uri\": \"01\", \"param\": \"restart\", \"val\": \"1\","
        " 'extra': 0.25}]");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Record{{"id", 12}, {"product_id", "2012345678"}, {"uri", "k0"}, {"param", "alarm_interval"},
                               {"val", " 300 "}}));
    EXPECT_EQ(rows[1].get("id"), Value(-3));
    EXPECT_EQ(rows[1].get("extra"), Value(0.25));
    EXPECT_EQ(rows[1].get("param"), Value("restart"));
}

TEST(RecordListTest, ValidEdgeForms) {
    struct Case {
        const char* text;
        Rows expected;
    };
    const std::vector<Case> cases = {
        {"[]", {}},
        {" \t\r\n[ ] \n", {}},
        {"[{}]", {Record{}}},
        {"[{'a':1},{'b':2}]", {Record{{"a", 1}}, Record{{"b", 2}}}},
        // Escapes the cloud's writers use; text in both quote styles.
        {R"([{'t': 'it\'s', "u": "say \"hi\"", 'v': 'a\\b\n\t\r'}])",
         {Record{{"t", "it's"}, {"u", "say \"hi\""}, {"v", "a\\b\n\t\r"}}}},
        {R"([{'t': '\xe9\u4e2d\U0001F600\ud83d\ude00'}])",
         {Record{{"t", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}}}},
        {"[{'t': '中文 text'}]", {Record{{"t", "中文 text"}}}},
        {"[{'n': -0.5, 'm': 007, 'big': 9223372036854775807, 'small': -9223372036854775808}]",
         {Record{{"n", -0.5}, {"m", 7}, {"big", 9223372036854775807LL}, {"small", Value(INT64_MIN)}}}},
        // A key given twice keeps its last value, as a literal mapping does.
        {"[{'a': 1, 'a': 'two'}]", {Record{{"a", "two"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readRecordList(c.text), c.expected);
    }
}

TEST(RecordListTest, RejectsEverythingElse) {
    const std::vector<std::string> hostile = {
        "",
        "   ",
        "12",                                          // a bare number
        "'text'",                                      // a bare text
        "{'id': 1}",                                   // a record without its list
        "[{'id': 1}",                                  // unterminated list
        "[{'id': 1]",                                  // unterminated record
        "[{'id': 'abc}]",                              // unterminated string
        "[{'id': \"abc'}]",                            // mismatched quotes
        "[{'id': 1},]",                                // trailing comma
        "[{'id': 1,}]",                                // trailing comma in a record
        "[,{'id': 1}]",
        "[{'id': 1} {'id': 2}]",                       // missing comma
        "[{'id': 1}] trailing",                        // trailing garbage
        "[{'id': 1}];",
        "[{'id': 1}][]",
        "[{id: 1}]",                                   // unquoted key (a name)
        "[{1: 2}]",                                    // number as key
        "[{'id': None}]",                              // names
        "[{'id': True}]",
        "[{'id': x}]",
        "[{'id': __import__('os').system('id')}]",     // a call
        "[{'id': len('a')}]",
        "[{'id': [1, 2]}]",                            // nested list
        "[[{'id': 1}]]",
        "[{'id': {'a': 1}}]",                          // nested record
        "[{'id': (1)}]",
        "[{'id': 1 + 2}]",                             // an expression
        "[{'id': -}]",
        "[{'id': --1}]",
        "[{'id': +1}]",
        "[{'id': 1.}]",
        "[{'id': .5}]",
        "[{'id': 1e5}]",                               // exponent form is not part of the literal
        "[{'id': 0x10}]",
        "[{'id': 1_000}]",
        "[{'id': 99999999999999999999}]",              // an enormous number
        "[{'id': -99999999999999999999}]",
        "[{'id': " + std::string(400, '9') + ".5}]",   // an enormous number with a fraction
        "[{'id': 0." + std::string(400, '0') + "1}]",  // underflows
        "[{'t': 'a\\qb'}]",                            // unknown escape
        "[{'t': '\\x4'}]",
        "[{'t': '\\ud83d'}]",                          // lone surrogate
        "[{'t': '\\ude00'}]",
        "[{'t': 'line\nbreak'}]",                      // raw line break in a text
        "[{'t': '\x01'}]",
        "[{'t': '\xff'}]",                             // not UTF-8
        "[{'t': '\xc0\xaf'}]",                         // overlong
        "[{'t': '\xed\xa0\x80'}]",                     // encoded surrogate
        "[{'id': 1}" + std::string(1, '\0') + "]",
        "[{'id' 1}]",
        "[{'id':: 1}]",
        "[{'id': 1}}]",
        "\xef\xbb\xbf[]",                              // byte-order mark
    };
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        EXPECT_THROW(readRecordList(text), RecordListError);
    }
}

TEST(RecordListTest, DeepOrLongInputIsRejectedWithoutTrouble) {
    EXPECT_THROW(readRecordList(std::string(100000, '[')), RecordListError);
    EXPECT_THROW(readRecordList("[" + std::string(100000, '{')), RecordListError);
    std::string many = "[";
    for (int i = 0; i < 2000; ++i) many += (i ? ",{'id': " : "{'id': ") + std::to_string(i) + "}";
    EXPECT_EQ(readRecordList(many + "]").size(), 2000u);
}

}  // namespace
}  // namespace tankgate
