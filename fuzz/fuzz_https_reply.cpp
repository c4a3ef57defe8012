// The HTTPS services' steps after the transfer, on any reply, against a real data.db in a
// temporary base folder:
//   byte 0     the service: basic data, last fill time, version file address
//   bytes 1-2  the HTTP status
//   the rest   the reply body
// No step throws; realtime_data keeps its rows (replies only update them); an address is a UTF-8
// text taken from a successful reply that gave it; data.db stays sound.
#include <nlohmann/json.hpp>

#include "cloud/cloud_https.h"
#include "core/error_log.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "storage/db_util.h"

using namespace tankgate;

namespace {

struct Fixture {
    Fixture() {
        for (const char* pid : {"2012345678", "20123456"})
            db.insertOrUpdateOne("INSERT INTO realtime_data (product_id, device_name) VALUES (?, 'gauge')",
                                 {Value(pid)});
    }
    ErrorLog log{fuzz::base().errorLogPath()};
    DBUtil db{fuzz::base().dbPath(), log};
};

long long rows(const DBUtil& db) {
    const auto r = db.executeQuery("SELECT COUNT(*) FROM realtime_data");
    FUZZ_CHECK(r && r->size() == 1, "cannot count realtime_data");
    return r->front().entries().front().second.asInt();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    fuzz::keepLogsSmall();
    fuzz::Input in(data, size);
    const int service = in.u8() % 3;
    const long status = in.u16();
    const auto rest = in.rest();
    const std::string body(rest.begin(), rest.end());
    const std::string url = "https://127.0.0.1:8443/repeaterapp/service";

    const long long before = rows(f.db);
    switch (service) {
        case 0: storeBasicData(url, status, body, f.log, f.db); break;
        case 1: storeLastFillTime(url, status, body, f.log, f.db); break;
        default: {
            const auto address = versionFileUrlOf(url, status, body, f.log);
            if (address) {
                FUZZ_CHECK(isValidUtf8(*address), "an address that is not UTF-8");
                const auto json = nlohmann::json::parse(body);
                FUZZ_CHECK(json.at("header").at("code") == "000000", "an address from a reply that failed");
                FUZZ_CHECK(json.at("body").at("forever_url") == *address, "an address the reply did not give");
            }
        }
    }
    FUZZ_CHECK(rows(f.db) == before, "a reply added or removed realtime_data rows");
    static unsigned runs = 0;
    if (++runs % 2048 == 0) {
        const auto ok = f.db.executeQuery("PRAGMA integrity_check");
        FUZZ_CHECK(ok && ok->size() == 1 && ok->front().entries().front().second.asText() == "ok",
                   "data.db is damaged");
    }
    return 0;
}
