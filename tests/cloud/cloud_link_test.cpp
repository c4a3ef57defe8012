#include "cloud/cloud_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cloud_peers.h"

namespace tankgate {
namespace {

using namespace std::chrono_literals;
using test::CloudSite;
using test::TestPki;
using test::TlsPeer;
using test::UdpPeer;

constexpr const char* kPid = "2012345678";

// The seams hand frames to detached senders; these tests wait for what the sender leaves behind,
// then give it a moment to finish before the site goes away.
class CloudLinkTest : public ::testing::Test {
protected:
    CloudLinkTest() : seams(makeCloudSeams(site.config, site.log, site.db)) { test::useCoapPeer(site, peer); }
    ~CloudLinkTest() override { std::this_thread::sleep_for(300ms); }

    bool waitFor(const std::string& sql) {
        for (int i = 0; i < 100; ++i) {
            if (!site.query(sql).empty()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    CloudSite site;
    UdpPeer peer;
    CloudSeams seams;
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

}  // namespace
}  // namespace tankgate
