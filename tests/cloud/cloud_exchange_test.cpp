#include "cloud/cloud_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cloud_peers.h"

namespace tankgate {
namespace {

using test::bytesOf;
using test::CloudSite;
using test::TlsPeer;
using test::TestPki;
using test::UdpPeer;

constexpr const char* kPid = "2012345678";

const Bytes kFrame = {0x40, 0x02, 0x12, 0x34, 0xB2, 'o', '2', 0xFF, 0x01, 0x02, 0x03, 0xA1, 0xB2};

// 2.05 Content with message id 0x1234 and the payload.
Bytes content(const std::string& payload) {
    return bytesOf(std::string("\x60\x45\x12\x34\xFF") + payload);
}
const Bytes kNotAcceptable = {0x60, 0x86, 0x12, 0x34};
const Bytes kChanged = {0x60, 0x44, 0x12, 0x34};
// The wait for an acknowledgement where a test expects none.
constexpr std::chrono::milliseconds kShortWait{300};

class CloudExchangeTest : public ::testing::Test {
protected:
    CloudExchangeTest() { test::useCoapPeer(site, peer); }

    // One exchange with the peer answering `replies`.
    bool exchange(std::vector<UdpPeer::Reply> replies, std::optional<long long> rowId = std::nullopt,
                  const Bytes& frame = kFrame) {
        peer.serveOnce(std::move(replies));
        const bool sent = CloudExchange(frame, site.log, site.config, site.db, rowId).run();
        EXPECT_EQ(peer.received(), frame);
        return sent;
    }
    Rows entries() {
        return site.query(
            "SELECT cloud_id, product_id, uri, col_name, val, status, creator_id, end_time FROM device_config_log "
            "ORDER BY id");
    }
    Rows stored() { return site.query("SELECT id, content, is_send, res FROM rowdata_send ORDER BY id"); }
    void addEntry(std::optional<long long> cloudId, const std::string& status, const std::string& productId = kPid,
                  std::optional<long long> endTime = std::nullopt) {
        site.exec(
            "INSERT INTO device_config_log (cloud_id, product_id, uri, col_name, val, status, create_time, end_time, "
            "creator_id) VALUES (?, ?, 'k0', 'alarm_interval', '5', ?, 1, ?, 1)",
            {cloudId ? Value(*cloudId) : Value(), Value(productId), Value(status),
             endTime ? Value(*endTime) : Value()});
    }
    bool logHas(const std::string& text) { return site.errorLogText().find(text) != std::string::npos; }

    CloudSite site;
    UdpPeer peer;
};

TEST_F(CloudExchangeTest, RecordListIsStoredAsOpenEntries) {
    const std::string list =
        "[{'id': 41, 'product_id': '2012345678', 'uri': ' k0 ', 'param': 'alarm_interval ', 'val': ' 300 ', "
        "'other': 'ignored'}, {'id': 42, 'product_id': 2012345678, 'uri': 'p4', 'param': 'pressure_alarm', "
        "'val': '0.2,1.6'}]";
    EXPECT_TRUE(exchange({{content(list)}}));
    const Rows rows = entries();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Record{{"cloud_id", 41}, {"product_id", kPid}, {"uri", "k0"}, {"col_name", "alarm_interval"},
                               {"val", "300"}, {"status", "1"}, {"creator_id", 1}, {"end_time", nullptr}}));
    EXPECT_EQ(rows[1].get("product_id"), Value(kPid));
    EXPECT_EQ(rows[1].get("val"), Value("0.2,1.6"));
    auto created = site.query("SELECT create_time FROM device_config_log");
    for (const auto& r : created) EXPECT_GT(r.get("create_time").asInt(), 1700000000);
    EXPECT_TRUE(stored().empty());  // answered first send: nothing kept
}

TEST_F(CloudExchangeTest, RepeatedCloudIdIsStoredOnceAndTheFrameCountsAsSent) {
    addEntry(7, "1");
    const std::string list =
        "[{'id': 7, 'product_id': '2012345678', 'uri': 'k0', 'param': 'alarm_interval', 'val': '999'},"
        " {'id': 8, 'product_id': '2012345678', 'uri': 'a0', 'param': 'motion_switch', 'val': '1'}]";
    EXPECT_TRUE(exchange({{content(list)}}));
    EXPECT_TRUE(exchange({{content(list)}}));
    const Rows rows = entries();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get("val"), Value("5"));
    EXPECT_EQ(rows[1].get("cloud_id"), Value(8));
    EXPECT_TRUE(stored().empty());
}

TEST_F(CloudExchangeTest, TwelveBytePayloadClosesOnlyThatIdentifiersCloudEntries) {
    addEntry(5, "1");                                // closed
    addEntry(6, "2");                                // closed
    addEntry(0, "1");                                // cloud id 0: stays
    addEntry(std::nullopt, "1");                     // no cloud id: stays
    addEntry(-4, "1");                               // stays
    addEntry(9, "3");                                // already done: stays
    addEntry(10, "1", kPid, 1700000000);             // has an end time: stays
    addEntry(11, "1", "2099999999");                 // another gauge: stays
    // Message id 0xFFFF and an option byte 0xFF: the payload starts after the first 0xFF at offset 4.
    Bytes reply = {0x60, 0x45, 0xFF, 0xFF, 0xFF};
    reply.insert(reply.end(), kPid, kPid + 10);
    reply.push_back(' ');
    reply.push_back(' ');
    Bytes frameFFFF = kFrame;
    frameFFFF[2] = frameFFFF[3] = 0xFF;
    // A 12-byte text that is not the product id matches nothing; exactly the id matches.
    EXPECT_TRUE(exchange({{reply}}, std::nullopt, frameFFFF));
    EXPECT_EQ(site.query("SELECT count(*) AS n FROM device_config_log WHERE status = 'server'")[0].get("n"), Value(0));

    EXPECT_TRUE(exchange({{content("201234567800")}}));  // not our gauge
    EXPECT_TRUE(exchange({{content("a1b2c3d4e5f6")}}));  // the gateway: no entries
    site.exec("UPDATE device_config_log SET product_id = '201234567800' WHERE product_id = ?", {Value(kPid)});
    EXPECT_TRUE(exchange({{content("201234567800")}}));

    const Rows rows = site.query("SELECT cloud_id, status, end_time FROM device_config_log ORDER BY id");
    ASSERT_EQ(rows.size(), 8u);
    const std::vector<std::string> expected = {"server", "server", "1", "1", "1", "3", "1", "1"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].repr());
        EXPECT_EQ(rows[i].get("status").toText(), expected[i]);
        if (expected[i] == "server") {
            EXPECT_TRUE(rows[i].get("end_time").isInt());
        }
    }
    EXPECT_TRUE(stored().empty());
}

TEST_F(CloudExchangeTest, ClientErrorIsHandledAndServerErrorKeepsTheFrame) {
    struct Case {
        std::string name;
        Bytes reply;
        bool sent;  // handled: not kept, a retried row removed
        std::string logged;
    };
    const std::vector<Case> cases = {
        // The cloud says the frame is wrong: sending it again cannot help.
        {"4.06 acknowledgement", kNotAcceptable, true, "the cloud refused the frame with code 4.06: " + toHex(kFrame)},
        {"4.00 acknowledgement", {0x60, 0x80, 0x12, 0x34}, true, "code 4.00"},
        {"4.04 acknowledgement", {0x60, 0x84, 0x12, 0x34}, true, "code 4.04"},
        // The cloud could not take it now: kept for the retries like an unanswered frame.
        {"5.00 acknowledgement", {0x60, 0xA0, 0x12, 0x34}, false, "the cloud could not take the frame: code 5.00"},
        {"5.03 acknowledgement", {0x60, 0xA3, 0x12, 0x34}, false, "code 5.03"},
        {"no answer", {}, false, "no reply from the cloud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site.exec("DELETE FROM rowdata_send");
        auto replies = c.reply.empty() ? std::vector<UdpPeer::Reply>{} : std::vector<UdpPeer::Reply>{{c.reply}};
        // First send.
        EXPECT_EQ(exchange(replies), c.sent);
        EXPECT_EQ(stored().size(), c.sent ? 0u : 1u);
        EXPECT_TRUE(logHas(c.logged)) << site.errorLogText();
        // A retry of a stored row gets the same answer.
        site.exec("DELETE FROM rowdata_send");
        site.exec("INSERT INTO rowdata_send (id, content, is_send, create_time, send_time, res) "
                  "VALUES (3, ?, 'N', 0, 0, '')",
                  {Value(toHex(kFrame))});
        EXPECT_EQ(exchange(replies, 3), c.sent);
        EXPECT_EQ(stored().size(), c.sent ? 0u : 1u);
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(CloudExchangeTest, SilenceKeepsTheFrameOnceAndAnsweredRetryDeletesIt) {
    // First send, no answer: stored for the worker's retries.
    EXPECT_FALSE(exchange({}));
    Rows rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("content"), Value(toHex(kFrame)));
    EXPECT_EQ(rows[0].get("is_send"), Value("N"));
    EXPECT_EQ(rows[0].get("res"), Value(""));
    EXPECT_TRUE(logHas("no reply from the cloud"));
    const long long id = rows[0].get("id").asInt();

    // Retry, again no answer: the row stays as it was, no second row.
    EXPECT_FALSE(exchange({}, id));
    EXPECT_EQ(stored(), rows);

    // Retry answered: the row goes.
    EXPECT_TRUE(exchange({{kChanged}}, id));
    EXPECT_TRUE(stored().empty());
}

TEST_F(CloudExchangeTest, DatagramFromAnotherPortIsIgnored) {
    const std::string list = "[{'id': 1, 'product_id': '2012345678', 'uri': 'k0', 'param': 'alarm_interval', 'val': '1'}]";
    EXPECT_TRUE(exchange({{content(list), true}, {kChanged}}));
    EXPECT_TRUE(entries().empty());

    // Only a stranger answers: that is silence.
    EXPECT_FALSE(exchange({{content(list), true}}));
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(CloudExchangeTest, OnlyTheFramesAcknowledgementCountsAsDelivered) {
    const std::string list = "[{'id': 4, 'product_id': '2012345678', 'uri': 'k0', 'param': 'alarm_interval', 'val': '9'}]";
    const Bytes listOtherId = bytesOf(std::string("\x60\x45\x12\x35\xFF") + list);
    struct Case {
        std::string name;
        std::vector<UdpPeer::Reply> replies;  // in the order the peer sends them
        bool delivered;
        std::size_t entries;  // configuration entries stored
        Bytes frame = {};     // the frame sent; empty: kFrame
    };
    // A frame with a two-byte token, 0xAA 0xBB.
    const Bytes tokened = {0x42, 0x02, 0x12, 0x34, 0xAA, 0xBB, 0xB2, 'o', '2', 0xFF, 0x01};
    const std::vector<Case> cases = {
        {"2.04 of the frame", {{kChanged}}, true, 0},
        {"another message id", {{{0x60, 0x44, 0x12, 0x35}}}, false, 0},
        {"a list under another message id", {{listOtherId}}, false, 0},
        {"message id bytes swapped", {{{0x60, 0x44, 0x34, 0x12}}}, false, 0},
        {"garbage", {{{0x13, 0x37, 0xC0, 0xDE, 0x00}}}, false, 0},
        {"empty datagram", {{{}}}, false, 0},
        {"three bytes", {{{0x60, 0x44, 0x12}}}, false, 0},
        {"reset of the frame", {{{0x70, 0x00, 0x12, 0x34}}}, false, 0},
        {"empty acknowledgement", {{{0x60, 0x00, 0x12, 0x34}}}, false, 0},
        {"confirmable 2.04", {{{0x40, 0x44, 0x12, 0x34}}}, false, 0},
        {"non-confirmable 2.05 with a list", {{bytesOf(std::string("\x50\x45\x12\x34\xFF") + list)}}, false, 0},
        {"non-confirmable 4.04", {{{0x50, 0x84, 0x12, 0x34}}}, false, 0},
        {"request code in an acknowledgement", {{{0x60, 0x02, 0x12, 0x34}}}, false, 0},
        {"token the frame does not have", {{{0x61, 0x44, 0x12, 0x34, 0xAA}}}, false, 0},
        {"version 2", {{{0xA0, 0x44, 0x12, 0x34}}}, false, 0},
        {"2.04 of the frame from another port", {{kChanged, true}}, false, 0},
        // The wait goes on past what does not count, to the frame's acknowledgement.
        {"garbage, a reset, another id, then 2.04", {{{0x00}}, {{0x70, 0x00, 0x12, 0x34}}, {listOtherId}, {kChanged}}, true, 0},
        {"empty datagram, then the 2.05 with a list", {{{}}, {content(list)}}, true, 1},
        {"30,000 bytes of garbage, then 2.04", {{Bytes(30000, 0x5A)}, {kChanged}}, true, 0},
        {"2.04 with the frame's token", {{{0x62, 0x44, 0x12, 0x34, 0xAA, 0xBB}}}, true, 0, tokened},
        {"2.04 with the message id but another token", {{{0x62, 0x44, 0x12, 0x34, 0xAA, 0xBC}}}, false, 0, tokened},
        {"2.04 with the message id but the token's bytes swapped", {{{0x62, 0x44, 0x12, 0x34, 0xBB, 0xAA}}}, false, 0,
         tokened},
        {"2.04 with the message id and no token", {{kChanged}}, false, 0, tokened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudSite fresh;
        UdpPeer freshPeer;
        test::useCoapPeer(fresh, freshPeer);
        // First send: not delivered means kept once for the re-send.
        const Bytes& sent = c.frame.empty() ? kFrame : c.frame;
        freshPeer.serveOnce(c.replies);
        EXPECT_EQ(CloudExchange(sent, fresh.log, fresh.config, fresh.db).replyWait(kShortWait).run(), c.delivered);
        EXPECT_EQ(freshPeer.received(), sent);
        EXPECT_EQ(fresh.query("SELECT * FROM device_config_log").size(), c.entries);
        const Rows kept = fresh.query("SELECT id, content FROM rowdata_send");
        ASSERT_EQ(kept.size(), c.delivered ? 0u : 1u);
        if (c.delivered) continue;
        EXPECT_EQ(kept[0].get("content"), Value(toHex(sent)));
        EXPECT_NE(fresh.errorLogText().find("no reply from the cloud"), std::string::npos);
        // A re-send that gets the same datagram leaves the row.
        freshPeer.serveOnce(c.replies);
        EXPECT_FALSE(CloudExchange(sent, fresh.log, fresh.config, fresh.db, kept[0].get("id").asInt())
                         .replyWait(kShortWait)
                         .run());
        EXPECT_EQ(freshPeer.received(), sent);
        EXPECT_EQ(fresh.query("SELECT id, content FROM rowdata_send"), kept);
    }
}

// Message ids come from the gauges and repeat: with a token in the frame, an acknowledgement with
// the frame's message id but another token (of the same length) is another frame's, not this one's.
TEST_F(CloudExchangeTest, AcknowledgementWithTheMessageIdButAnotherTokenDoesNotCount) {
    const Bytes withToken = {0x42, 0x02, 0x12, 0x34, 0x5A, 0x01, 0xB2, 'o', '2', 0xFF, 0x01, 0x02};
    struct Case {
        const char* name;
        Bytes reply;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"the frame's token", {0x62, 0x44, 0x12, 0x34, 0x5A, 0x01}, true},
        {"another token", {0x62, 0x44, 0x12, 0x34, 0x5A, 0x02}, false},
        {"the token bytes swapped", {0x62, 0x44, 0x12, 0x34, 0x01, 0x5A}, false},
        {"no token", {0x60, 0x44, 0x12, 0x34}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CloudExchange::acknowledges(c.reply, withToken), c.delivered);
        CloudSite fresh;
        UdpPeer freshPeer;
        test::useCoapPeer(fresh, freshPeer);
        freshPeer.serveOnce({{c.reply}});
        EXPECT_EQ(CloudExchange(withToken, fresh.log, fresh.config, fresh.db).replyWait(kShortWait).run(), c.delivered);
        EXPECT_EQ(fresh.query("SELECT id FROM rowdata_send").size(), c.delivered ? 0u : 1u);
    }
}

TEST_F(CloudExchangeTest, HostileRepliesAreLoggedAndStoreNothingTheyShouldNot) {
    const std::string valid = "{'id': 1, 'product_id': '2012345678', 'uri': 'k0', 'param': 'alarm_interval', 'val': '1'}";
    struct Case {
        std::string name;
        Bytes reply;
        bool sent;             // counts as handled
        std::size_t entries;   // configuration entries stored
    };
    const std::vector<Case> cases = {
        // Not an acknowledgement of the frame: the frame waits in rowdata_send.
        {"one byte", {0x60}, false, 0},
        {"empty datagram", {}, false, 0},
        {"2.05 without 0xFF", {0x60, 0x45, 0x12, 0x34, 0xB2, 'o', '2'}, true, 0},
        {"0xFF only before offset 4", {0x60, 0x45, 0x12, 0x34}, true, 0},
        {"other code with a list", {0x60, 0x44, 0x12, 0x34, 0xFF, '[', ']'}, true, 0},
        {"empty list", content("[]"), true, 0},
        {"empty payload", content(""), false, 0},
        {"not UTF-8", content("[{'id': 1, 'val': '\xff\xfe'}]"), false, 0},
        {"almost valid: no closing bracket", content("[" + valid), false, 0},
        {"almost valid: trailing garbage", content("[" + valid + "]x"), false, 0},
        {"almost valid: a call", content("[{'id': __import__('os').getpid()}]"), false, 0},
        {"record without val", content("[{'id': 1, 'product_id': '2012345678', 'uri': 'k0', 'param': 'x'}]"), false, 0},
        {"record without id", content("[{'product_id': '2012345678', 'uri': 'k0', 'param': 'x', 'val': '1'}]"), false, 0},
        {"uri as a number", content("[{'id': 1, 'product_id': '2012345678', 'uri': 5, 'param': 'x', 'val': '1'}]"), false, 0},
        {"fractional id", content("[{'id': 1.5, 'product_id': '2012345678', 'uri': 'k0', 'param': 'x', 'val': '1'}]"), false, 0},
        // Records stored before the failure stay stored.
        {"second record broken", content("[" + valid + ", {'id': 2, 'val': 3}]"), false, 1},
        {"huge datagram", content("[" + valid + "]" + std::string(30000, ' ')), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudSite fresh;
        UdpPeer freshPeer;
        test::useCoapPeer(fresh, freshPeer);
        freshPeer.serveOnce({{c.reply}});
        const bool sent = CloudExchange(kFrame, fresh.log, fresh.config, fresh.db).replyWait(kShortWait).run();
        EXPECT_EQ(freshPeer.received(), kFrame);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(fresh.query("SELECT * FROM device_config_log").size(), c.entries);
        // Not handled: one failure entry, and the frame waits in rowdata_send.
        EXPECT_EQ(fresh.query("SELECT * FROM rowdata_send").size(), c.sent ? 0u : 1u);
        if (!c.sent) {
            EXPECT_NE(fresh.errorLogText().find("cloud_exchange.cpp [line:"), std::string::npos);
        }
    }
}

TEST_F(CloudExchangeTest, UnusableSettingsKeepTheFrame) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"coap_host", "cloud.example"}, {"coap_port", "70000"}, {"coap_port", "x"}}) {
        SCOPED_TRACE(key + "=" + value);
        CloudSite fresh;
        fresh.config.setAndWrite("CLOUD", key, value);
        EXPECT_FALSE(CloudExchange(kFrame, fresh.log, fresh.config, fresh.db).run());
        EXPECT_EQ(fresh.query("SELECT * FROM rowdata_send").size(), 1u);
    }
}

// ---- version offers --------------------------------------------------------------------------

std::string offer(const std::string& productId, const std::string& version, long long id = 77) {
    return "[{'id': " + std::to_string(id) + ", 'product_id': '" + productId +
           "', 'uri': 'hb', 'param': 'hullwatch_back', 'val': '" + version + "'}]";
}

class VersionOfferTest : public CloudExchangeTest {
protected:
    std::string get(const char* section, const char* key) { return site.config.get(section, key); }
    void expectConfigUntouched() {
        EXPECT_EQ(get("URL", "about_file"), "static/image/about.png");
        EXPECT_EQ(get("GRADEUP", "to_version"), "");
        EXPECT_EQ(get("GRADEUP", "version_file_url"), "");
    }
    void expectOfferStored(const std::string& productId, const std::string& version) {
        const Rows rows = entries();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].get("product_id"), Value(productId));
        EXPECT_EQ(rows[0].get("col_name"), Value("hullwatch_back"));
        EXPECT_EQ(rows[0].get("val"), Value(version));
        EXPECT_EQ(rows[0].get("status"), Value("1"));
    }
};

TEST_F(VersionOfferTest, OfferForAnotherMachineOnlyWritesItsLine) {
    EXPECT_TRUE(exchange({{content(offer("0a0b0c0d0e0f", "9.9.9"))}}));
    EXPECT_TRUE(logHas(" - the different server config machex\xEF\xBC\x9A" "0a0b0c0d0e0f ,the pc machex:a1b2c3d4e5f6"
                       "\n\t\t\t\t\t\t\t\t\t\n"))
        << site.errorLogText();
    expectConfigUntouched();
    expectOfferStored("0a0b0c0d0e0f", "9.9.9");
}

TEST_F(VersionOfferTest, OfferOfTheRunningVersionOnlyWritesItsLine) {
    const std::string running = get("DEFAULT", "version");
    EXPECT_TRUE(exchange({{content(offer(CloudSite::kMachex, running))}}));
    EXPECT_TRUE(logHas(" - \n\t\t\t\t\t\t\t\t\t\tthe server config the same version:" + running + " \n"))
        << site.errorLogText();
    expectConfigUntouched();
    expectOfferStored(CloudSite::kMachex, running);
}

TEST_F(VersionOfferTest, OfferOfAnotherVersionFetchesItsAddress) {
    TlsPeer https(TestPki::get().serverCert, TestPki::get().serverKey);
    test::useHttpsPeer(site, https);
    https.reply("/repeaterapp/getupfileurl", 200,
                R"({"header": {"code": "000000"}, "body": {"forever_url": "https://files.example/tankgate-9.9.9.zip"}})");

    EXPECT_TRUE(exchange({{content(offer(CloudSite::kMachex, "9.9.9"))}}));
    EXPECT_EQ(get("URL", "about_file"), "static/image/about_update.png");
    EXPECT_EQ(get("GRADEUP", "to_version"), "9.9.9");
    EXPECT_EQ(get("GRADEUP", "version_file_url"), "https://files.example/tankgate-9.9.9.zip");
    // Written to the file too.
    ConfigStore reread;
    reread.load(site.base.configPath());
    EXPECT_EQ(reread.get("GRADEUP", "version_file_url"), "https://files.example/tankgate-9.9.9.zip");
    EXPECT_EQ(reread.get("URL", "about_file"), "static/image/about_update.png");
    expectOfferStored(CloudSite::kMachex, "9.9.9");

    const auto requests = https.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              R"({"data": "{\"body\":{},\"header\":{\"machex\":\"a1b2c3d4e5f6\",\"version\":\"9.9.9\",)"
              R"(\"param\":\"hullwatch_back\"}}"})");
}

TEST_F(VersionOfferTest, OfferWithoutAnAddressKeepsTheOldAddress) {
    site.config.setAndWrite("GRADEUP", "version_file_url", "https://files.example/old.zip");
    // Nothing answers at the HTTPS base: the offer is still taken in.
    EXPECT_TRUE(exchange({{content(offer(CloudSite::kMachex, "9.9.9"))}}));
    EXPECT_EQ(get("URL", "about_file"), "static/image/about_update.png");
    EXPECT_EQ(get("GRADEUP", "to_version"), "9.9.9");
    EXPECT_EQ(get("GRADEUP", "version_file_url"), "https://files.example/old.zip");
    expectOfferStored(CloudSite::kMachex, "9.9.9");
}

}  // namespace
}  // namespace tankgate
