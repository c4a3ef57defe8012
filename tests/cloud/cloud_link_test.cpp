#include "cloud/cloud_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "cloud_peers.h"

namespace tankgate {
namespace {

using namespace std::chrono_literals;
using test::CloudSite;
using test::TestPki;
using test::TlsPeer;
using test::UdpCloud;
using test::UdpPeer;

constexpr const char* kPid = "2012345678";

// The seams hand frames to the link's senders; these tests wait for what the sender leaves behind.
class CloudLinkTest : public ::testing::Test {
protected:
    CloudLinkTest() { test::useCoapPeer(site, peer); }

    bool waitFor(const std::string& sql) {
        for (int i = 0; i < 100; ++i) {
            if (!site.query(sql).empty()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    CloudSite site;
    UdpPeer peer;
    CloudLink link{site.config, site.log, site.db};
    CloudSeams seams = link.seams();
};

TEST_F(CloudLinkTest, SendToCloudRunsAnExchangeOfItsOwn) {
    const Bytes frame = {0x40, 0x02, 0x00, 0x01, 0xB2, 'o', '2', 0xFF, 0x00};
    Bytes reply = {0x60, 0x45, 0x00, 0x01, 0xFF};
    const std::string list = "[{'id': 3, 'product_id': '2012345678', 'uri': 'k0', 'param': 'alarm_interval', 'val': '60'}]";
    reply.insert(reply.end(), list.begin(), list.end());
    peer.serveOnce({{reply}});
    seams.sendToCloud(frame, std::nullopt);
    EXPECT_EQ(peer.received(), frame);
    EXPECT_TRUE(waitFor("SELECT 1 FROM device_config_log WHERE cloud_id = 3"));
}

TEST_F(CloudLinkTest, RestartNoticeGoesOutOnASenderOfItsOwn) {
    site.exec(
        "INSERT INTO device_config_log (cloud_id, product_id, uri, col_name, val, status, creator_id) "
        "VALUES (9, ?, '01', 'restart', '1', '1', 1)",
        {Value(kPid)});
    peer.serveOnce({{{0x60, 0x86, 0x11, 0x11}}});
    EXPECT_EQ(seams.getDownConfig(kPid), (Bytes{'0', '1', 0, 0, 0x01}));
    EXPECT_EQ(peer.received(), (Bytes{0x40, 0x01, 0x11, 0x11, 0xB2, '0', '0', 0xFF, 0x00, 0xBC, 0x61, 0x4E}));
    EXPECT_EQ(seams.getDownConfig(kPid), std::nullopt);
}

TEST_F(CloudLinkTest, FetchesGoToTheHttpsServices) {
    TlsPeer https(TestPki::get().serverCert, TestPki::get().serverKey);
    test::useHttpsPeer(site, https);
    site.exec("INSERT INTO realtime_data (product_id) VALUES (?)", {Value(kPid)});
    https.reply("/repeaterapp/getinfobyid", 200,
                R"({"header": {"code": "000000"}, "body": {"product_id": "2012345678", "vessel_no": "V7"}})");
    https.reply("/repeaterapp/getlastfilltime", 200,
                R"({"header": {"code": "000000"}, "body": {"product_id": "2012345678", "last_fill_time": 5}})");
    seams.getBasicDataFromCloud(kPid);
    seams.getLastFillTimeBytime(kPid, 1700000000);
    const Rows rows = site.query("SELECT vessol_no, last_fill_time FROM realtime_data");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Record{{"vessol_no", "V7"}, {"last_fill_time", 5}}));
}

// ---- the link's life: stop, the re-send after an outage, the period ----------------------------

// Forwarded report number i (message id i).
Bytes report(int i) {
    return {0x40, 0x02, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0xB2, '0', '5', 0xFF,
            static_cast<std::uint8_t>(i), 0x5A};
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class CloudLinkLifeTest : public ::testing::Test {
protected:
    CloudLinkLifeTest() { test::useCoapPeer(site, cloud); }

    CloudLink::Options options(double resendPeriod) {
        CloudLink::Options o;
        o.senders.senders = 4;
        o.senders.liveWaiting = 8;
        o.senders.replyWait = 500ms;
        o.resendPeriod = resendPeriod;
        return o;
    }
    std::set<std::string> kept() {
        std::set<std::string> out;
        for (const Record& r : site.query("SELECT content FROM rowdata_send")) out.insert(r.get("content").asText());
        return out;
    }
    long long backlog() { return static_cast<long long>(site.query("SELECT id FROM rowdata_send").size()); }
    void store(int from, int to) {
        for (int i = from; i <= to; ++i)
            site.exec("INSERT INTO rowdata_send (content, is_send, create_time, send_time, res) VALUES (?, 'N', 0, 0, '')",
                      {Value(toHex(report(i)))});
    }

    CloudSite site;
    UdpCloud cloud;
};

TEST_F(CloudLinkLifeTest, StopStoresEveryUnansweredFrameAndLaterFramesAtOnce) {
    cloud.answer(false);
    CloudLink link(site.config, site.log, site.db, options(300));
    CloudSeams seams = link.seams();
    // Some in flight, some waiting for a sender, some past the waiting line.
    constexpr int n = 20;
    for (int i = 1; i <= n; ++i) seams.sendToCloud(report(i), std::nullopt);
    link.stop();
    std::set<std::string> expected;
    for (int i = 1; i <= n; ++i) expected.insert(toHex(report(i)));
    EXPECT_EQ(kept(), expected);
    EXPECT_EQ(backlog(), n) << "a frame was stored twice";
    EXPECT_EQ(link.senders().busy(), 0);

    // After the stop a frame is not sent but kept.
    const std::size_t sent = cloud.received().size();
    seams.sendToCloud(report(n + 1), std::nullopt);
    EXPECT_EQ(backlog(), n + 1);
    EXPECT_EQ(cloud.received().size(), sent);
}

TEST_F(CloudLinkLifeTest, LiveFrameAnsweredAfterAnOutageStartsTheReSendAtOnce) {
    // The cloud answers the 32 frames before the outage (reports 100 and 101, stored 1 to 30),
    // then falls silent: the outage begins at a frame, not when the test thread gets to it.
    cloud.answerOnly(32);
    // A period far longer than the test: only the answered live frame can start the rounds.
    CloudLink link(site.config, site.log, site.db, options(3600));
    CloudSeams seams = link.seams();
    seams.retryUnsent(1700000000);  // the worker's first pass: the period starts
    store(1, 30);                   // frames an earlier run kept

    // The first live frame answered after the start drains the backlog.
    seams.sendToCloud(report(100), std::nullopt);
    ASSERT_TRUE(eventually([&] { return backlog() == 0; })) << backlog();

    // While the cloud answers, a new stored frame waits for the period: no outage, no round.
    store(31, 31);
    seams.sendToCloud(report(101), std::nullopt);
    ASSERT_TRUE(eventually([&] { return cloud.received().size() >= 32; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(backlog(), 1);

    // An outage: the live frame is kept; the first one answered after it starts a round. The
    // cloud comes back only once frame 102 is kept and its sender has finished with it (its
    // silence told to the drain): a sender held up between the two would otherwise see frame 103
    // answered first.
    seams.sendToCloud(report(102), std::nullopt);
    ASSERT_TRUE(eventually([&] { return backlog() == 2 && link.senders().busy() == 0; }));
    EXPECT_EQ(cloud.received().size(), 33u);
    cloud.answer(true);
    seams.sendToCloud(report(103), std::nullopt);
    ASSERT_TRUE(eventually([&] { return backlog() == 0; })) << backlog();
    EXPECT_EQ(link.drain().rounds(), 2);
}

TEST(CloudLinkSettings, ResendPeriodIsReadAndABadOneRefused) {
    struct Case {
        const char* value;  // none: the key is missing
        long long period;   // 0: refused
    };
    const Case cases[] = {{nullptr, 300}, {"300", 300}, {"5", 5}, {"86400", 86400}, {"0", 0},
                          {"-5", 0},      {"86401", 0}, {"5s", 0}, {"", 0},         {"2.5", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        CloudSite site;
        std::string text = test::readFile(site.base.configPath());
        const std::string line = "resend_period_s = 300\n";
        const auto at = text.find(line);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, line.size(), c.value ? "resend_period_s = " + std::string(c.value) + "\n" : "");
        test::writeFile(site.base.configPath(), text);
        ConfigStore config;
        config.load(site.base.configPath());
        if (c.period > 0) {
            EXPECT_EQ(CloudLink::resendPeriod(config), c.period);
            EXPECT_NO_THROW(CloudLink(config, site.log, site.db));
        } else {
            EXPECT_THROW(CloudLink::resendPeriod(config), ConfigError);
            EXPECT_THROW(CloudLink(config, site.log, site.db), ConfigError);
        }
    }
}

// The outbox's rows are settled a batch at a time: an acknowledged row goes, a released one in
// flight becomes a stored frame, and a row nobody settled stays as it was; the stop writes what
// was gathered.
TEST(OutboxBatchTest, SettlesGatheredRowsAndWritesThemAtTheStop) {
    CloudSite site;
    for (int i = 1; i <= 4; ++i)
        site.exec("INSERT INTO rowdata_send (id, content, is_send, create_time, send_time, res) VALUES (?, ?, ?, 0, 0, '')",
                  {Value(i), Value("0" + std::to_string(i)), Value(i == 4 ? "N" : "L")});
    {
        OutboxBatch batch(site.db, site.log);
        batch.acknowledged(1);
        batch.released(2);
        batch.acknowledged(4);  // a stored frame re-sent and answered
        batch.released(4);      // a stored frame is no frame in flight: left as it is
        batch.stop();
        batch.released(3);      // after the stop: written at once
    }
    EXPECT_EQ(site.query("SELECT id, is_send FROM rowdata_send ORDER BY id"),
              (Rows{{{"id", Value(2)}, {"is_send", Value("N")}}, {{"id", Value(3)}, {"is_send", Value("N")}}}));
}

}  // namespace
}  // namespace tankgate

