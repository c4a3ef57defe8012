#include "cloud/cloud_https.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud_peers.h"
#include "storage/db_sql_handle.h"

namespace tankgate {
namespace {

using test::CloudSite;
using test::TestPki;
using test::TlsPeer;

constexpr const char* kPid = "2012345678";
constexpr const char* kInfoPath = "/repeaterapp/getinfobyid";
constexpr const char* kFillPath = "/repeaterapp/getlastfilltime";
constexpr const char* kUrlPath = "/repeaterapp/getupfileurl";

TEST(CloudRequestBodyTest, InnerTextIsQuotedAndEverythingOutsideAsciiEscaped) {
    EXPECT_EQ(cloudRequestBody({{"pid", "2012345678"}}),
              R"({"data": "{\"body\":{},\"header\":{\"pid\":2012345678}}"})");
    EXPECT_EQ(cloudRequestBody({}), R"({"data": "{\"body\":{},\"header\":{}}"})");
    EXPECT_EQ(jsonQuoted("a\"b\\c/d"), R"("a\"b\\c/d")");
    EXPECT_EQ(jsonQuoted("\n\r\t\b\f\x01\x1f\x7f"), R"("\n\r\t\b\f\u0001\u001f\u007f")");
    EXPECT_EQ(jsonQuoted("é中"), R"("\u00e9\u4e2d")");
    EXPECT_EQ(jsonQuoted("\xF0\x9F\x98\x80"), R"("\ud83d\ude00")");
    EXPECT_THROW(jsonQuoted("\xff"), std::invalid_argument);
    // A text member inside the inner text is escaped twice over.
    EXPECT_EQ(cloudRequestBody({{"version", jsonQuoted("v\"1 é")}}),
              R"({"data": "{\"body\":{},\"header\":{\"version\":\"v\\\"1 \\u00e9\"}}"})");
}

class CloudHttpsTest : public ::testing::Test {
protected:
    CloudHttpsTest() : peer(TestPki::get().serverCert, TestPki::get().serverKey) {
        test::useHttpsPeer(site, peer);
        site.exec("INSERT INTO realtime_data (product_id, device_name, up_numbers) VALUES (?, '12345678', 3)",
                  {Value(kPid)});
    }
    Record row() {
        auto rows = site.query("SELECT * FROM realtime_data WHERE product_id = ?", {Value(kPid)});
        return rows.empty() ? Record{} : rows[0];
    }
    bool logHas(const std::string& text) { return site.errorLogText().find(text) != std::string::npos; }
    std::string url(const char* path) { return peer.base() + path; }

    CloudSite site;
    TlsPeer peer;
};

TEST_F(CloudHttpsTest, RequestBodiesAreByteExact) {
    peer.reply(kFillPath, 200, R"({"header": {"code": "1"}})");
    peer.reply(kInfoPath, 200, R"({"header": {"code": "1"}})");
    peer.reply(kUrlPath, 200, R"({"header": {"code": "1"}})");
    getLastFillTimeBytime(kPid, 1700000000, site.log, site.config, site.db);
    getBasicDataFromCloud(kPid, site.log, site.config, site.db);
    getVersionFileUrl(CloudSite::kMachex, "1.0.4-测试", site.log, site.config);

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, kFillPath);
    EXPECT_EQ(requests[0].body,
              R"({"data": "{\"body\":{},\"header\":{\"pid\":2012345678,\"v_time\":1700000000}}"})");
    EXPECT_EQ(requests[1].path, kInfoPath);
    EXPECT_EQ(requests[1].body, R"({"data": "{\"body\":{},\"header\":{\"pid\":2012345678}}"})");
    EXPECT_EQ(requests[2].path, kUrlPath);
    EXPECT_EQ(requests[2].body,
              R"({"data": "{\"body\":{},\"header\":{\"machex\":\"a1b2c3d4e5f6\",)"
              R"(\"version\":\"1.0.4-\\u6d4b\\u8bd5\",\"param\":\"hullwatch_back\"}}"})");
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        // Nothing of our own beyond the content type.
        for (const auto& [name, value] : r.headers) {
            SCOPED_TRACE(name + ": " + value);
            EXPECT_TRUE(name == "Host" || name == "Accept" || name == "Content-Length" || name == "Content-Type");
        }
    }
}

TEST_F(CloudHttpsTest, BasicDataStoresItsColumnsAndIgnoresTheRest) {
    peer.reply(kInfoPath, 200,
               R"({"header": {"code": "000000", "msg": "ok"}, "body": {"product_id": "2012345678", )"
               R"("vessel_no": "VN-0042", "vessel_type": 2, "vessel_diameter": 2400, "nominal_volume": 40000, )"
               R"("media": 1, "user_density": 0.45, "device_name": "新名字", "not_a_column": "x", )"
               R"("nested": {"a": [1, 2]}, "empty": null}})");
    getBasicDataFromCloud(kPid, site.log, site.config, site.db);
    const Record r = row();
    EXPECT_EQ(r.get("vessol_no"), Value("VN-0042"));
    EXPECT_EQ(r.get("vessel_type"), Value(2));
    EXPECT_EQ(r.get("vessel_diameter"), Value(2400));
    EXPECT_EQ(r.get("nominal_volume"), Value(40000));
    EXPECT_EQ(r.get("media"), Value(1));
    EXPECT_EQ(r.get("user_density"), Value(0.45));
    EXPECT_EQ(r.get("device_name"), Value("新名字"));
    EXPECT_EQ(r.get("up_numbers"), Value(3));  // no counter touched
}

TEST_F(CloudHttpsTest, LastFillTimeIsStored) {
    peer.reply(kFillPath, 200,
               R"({"header": {"code": "000000"}, "body": {"product_id": "2012345678", "last_fill_time": 1699990000}})");
    getLastFillTimeBytime(kPid, 1700000000, site.log, site.config, site.db);
    EXPECT_EQ(row().get("last_fill_time"), Value(1699990000));
}

TEST_F(CloudHttpsTest, RefusedRepliesStoreNothingAndWriteBothLines) {
    const std::vector<std::string> replies = {
        R"({"header": {"code": "100001"}, "body": {"product_id": "2012345678", "vessel_no": "X"}})",
        R"({"header": {"code": 0}, "body": {"product_id": "2012345678", "vessel_no": "X"}})",
        R"({"header": "000000", "body": {"product_id": "2012345678", "vessel_no": "X"}})",
        R"({"body": {"product_id": "2012345678", "vessel_no": "X"}})",  // no header
        R"([{"header": {"code": "000000"}}])",                          // not an object
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply);
        peer.reply(kInfoPath, 200, reply);
        getBasicDataFromCloud(kPid, site.log, site.config, site.db);
        EXPECT_TRUE(row().get("vessol_no").isNull());
        const auto lines = site.errorLogLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "url is  " + url(kInfoPath));
        EXPECT_EQ(lines.back(), "dict_obj " + reply);
    }
}

TEST_F(CloudHttpsTest, BrokenRepliesAreLoggedFailuresAndStoreNothing) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"HTTP error", 500, R"({"header": {"code": "000000"}, "body": {"product_id": "2012345678", "vessel_no": "X"}})",
         "HTTP status 500"},
        {"not JSON", 200, "<html>oops</html>", "is not JSON"},
        {"truncated JSON", 200, R"({"header": {"code": "000000"}, "body": {"product_id": "20)", "is not JSON"},
        {"not UTF-8", 200, "{\"header\": {\"code\": \"000000\"}, \"body\": {\"vessel_no\": \"\xff\"}}", "not UTF-8"},
        {"body not an object", 200, R"({"header": {"code": "000000"}, "body": [1]})", "not an object"},
        {"body without product_id", 200, R"({"header": {"code": "000000"}, "body": {"vessel_no": "X"}})",
         "without product_id"},
        {"deeply nested", 200, std::string(50000, '[') + std::string(50000, ']'), "nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.reply(kInfoPath, c.status, c.body);
        getBasicDataFromCloud(kPid, site.log, site.config, site.db);
        EXPECT_TRUE(row().get("vessol_no").isNull());
        EXPECT_TRUE(logHas(c.logged)) << site.errorLogText();
    }
}

TEST_F(CloudHttpsTest, RepliesNestedDeeperThan64AreRefusedWhateverTheirSize) {
    // The reply object and its body are two levels; `extra` adds the rest.
    auto reply = [](const std::string& extra) {
        return R"({"header": {"code": "000000"}, "body": {"product_id": "2012345678", "vessel_no": "X", "extra": )" +
               extra + "}}";
    };
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto objects = [](std::size_t levels) {
        std::string s;
        for (std::size_t i = 0; i < levels; ++i) s += R"({"a":)";
        return s + "1" + std::string(levels, '}');
    };
    struct Case {
        std::string name;
        std::string body;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"64 levels", reply(nested(62)), true},
        {"65 levels", reply(nested(63)), false},
        {"objects count too", reply(objects(63)), false},
        // About 200 KB: parsing and storing it would exhaust the stack of the fetching thread.
        {"100,000 levels", reply(nested(100000)), false},
        {"brackets inside a text", reply("\"" + std::string(1000, '[') + "\""), true},
        {"escaped quote inside a text", reply("\"\\\"" + std::string(1000, '{') + "\""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site.exec("UPDATE realtime_data SET vessol_no = NULL");
        peer.reply(kInfoPath, 200, c.body);
        getBasicDataFromCloud(kPid, site.log, site.config, site.db);
        EXPECT_EQ(row().get("vessol_no"), c.stored ? Value("X") : Value());
        if (!c.stored) {
            EXPECT_NE(site.errorLogLines().back().find("nested deeper than 64 levels"), std::string::npos)
                << site.errorLogLines().back();
        }
    }
    // The version service writes its reply's body into the log: refused the same way.
    peer.reply(kUrlPath, 200,
               R"({"header": {"code": "000000"}, "body": {"forever_url": "https://f.example/v.zip", "x": )" +
                   nested(100000) + "}}");
    EXPECT_EQ(getVersionFileUrl(CloudSite::kMachex, "9.9.9", site.log, site.config), std::nullopt);
}

TEST_F(CloudHttpsTest, ServerWhoseCertificateDoesNotVerifyIsLikeAnUnreachableOne) {
    peer.reply(kInfoPath, 200,
               R"({"header": {"code": "000000"}, "body": {"product_id": "2012345678", "vessel_no": "X"}})");
    // Signed by a CA we do not trust.
    test::useHttpsPeer(site, peer, TestPki::get().otherCaCert);
    getBasicDataFromCloud(kPid, site.log, site.config, site.db);
    EXPECT_TRUE(row().get("vessol_no").isNull());
    EXPECT_TRUE(peer.requests().empty());

    // Trusted CA, but the certificate names another host.
    TlsPeer wrongName(TestPki::get().wrongNameCert, TestPki::get().wrongNameKey);
    wrongName.reply(kInfoPath, 200,
                    R"({"header": {"code": "000000"}, "body": {"product_id": "2012345678", "vessel_no": "X"}})");
    test::useHttpsPeer(site, wrongName);
    getBasicDataFromCloud(kPid, site.log, site.config, site.db);
    EXPECT_TRUE(row().get("vessol_no").isNull());
    EXPECT_TRUE(wrongName.requests().empty());
    EXPECT_EQ(getVersionFileUrl(CloudSite::kMachex, "9.9.9", site.log, site.config), std::nullopt);

    // Plain HTTP is never used.
    site.config.setAndWrite("CLOUD", "https_base", "http://127.0.0.1:" + std::to_string(peer.port()));
    getBasicDataFromCloud(kPid, site.log, site.config, site.db);
    EXPECT_TRUE(row().get("vessol_no").isNull());

    // The same server with the right CA: stored.
    test::useHttpsPeer(site, peer);
    getBasicDataFromCloud(kPid, site.log, site.config, site.db);
    EXPECT_EQ(row().get("vessol_no"), Value("X"));
}

TEST_F(CloudHttpsTest, ServerThatNeverAnswersTimesOut) {
    peer.hang(kInfoPath);
    peer.hang(kUrlPath);
    getBasicDataFromCloud(kPid, site.log, site.config, site.db);
    EXPECT_TRUE(row().get("vessol_no").isNull());
    EXPECT_TRUE(logHas("timed out")) << site.errorLogText();
    EXPECT_EQ(getVersionFileUrl(CloudSite::kMachex, "9.9.9", site.log, site.config), std::nullopt);
}

TEST_F(CloudHttpsTest, VersionFileUrl) {
    peer.reply(kUrlPath, 200, R"({"header": {"code": "000000"}, "body": {"forever_url": "https://f.example/v.zip"}})");
    EXPECT_EQ(getVersionFileUrl(CloudSite::kMachex, "9.9.9", site.log, site.config), "https://f.example/v.zip");
    EXPECT_EQ(site.errorLogLines().back(), R"( get url  is {"forever_url":"https://f.example/v.zip"})");

    peer.reply(kUrlPath, 200, R"({"header": {"code": "000000"}, "body": {"other": 1}})");
    EXPECT_EQ(getVersionFileUrl(CloudSite::kMachex, "9.9.9", site.log, site.config), std::nullopt);
    EXPECT_EQ(site.errorLogLines().back(), R"( get url  is {"other":1})");

    peer.reply(kUrlPath, 200, R"({"header": {"code": "000000"}, "body": {"forever_url": 5}})");
    EXPECT_EQ(getVersionFileUrl(CloudSite::kMachex, "9.9.9", site.log, site.config), std::nullopt);

    peer.reply(kUrlPath, 200, R"({"header": {"code": "999"}, "body": {"forever_url": "https://f.example/v.zip"}})");
    EXPECT_EQ(getVersionFileUrl(CloudSite::kMachex, "9.9.9", site.log, site.config), std::nullopt);
    EXPECT_EQ(site.errorLogLines().back(), "error getVersionFile response is HTTP status 200");

    peer.reply(kUrlPath, 200, R"({"body": {"forever_url": "https://f.example/v.zip"}})");
    EXPECT_EQ(getVersionFileUrl(CloudSite::kMachex, "9.9.9", site.log, site.config), std::nullopt);
    EXPECT_EQ(site.errorLogLines().back(), R"(dict_obj {"body": {"forever_url": "https://f.example/v.zip"}})");
}

TEST_F(CloudHttpsTest, ProductIdThatIsNotANumberSendsNothing) {
    getBasicDataFromCloud("20123\"}", site.log, site.config, site.db);
    getLastFillTimeBytime("", 1, site.log, site.config, site.db);
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_TRUE(logHas("product id is not a number"));
}

}  // namespace
}  // namespace tankgate
