// The cloud's HTTPS request-reply services: a gauge's basic vessel data, its last fill time, and the
// download address of an offered gateway version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config_store.h"
#include "core/error_log.h"
#include "storage/db_util.h"

namespace tankgate {

// `text` as a JSON string literal, quotes included, with every character outside printable ASCII
// escaped (\n, \t, ... and \uXXXX with lowercase digits, surrogate pairs above U+FFFF). Throws
// std::invalid_argument for a text that is not UTF-8.
std::string jsonQuoted(std::string_view text);

// One header member of a request: its name and its value already written as JSON.
using HeaderMember = std::pair<std::string, std::string>;

// The request body: {"data": "<inner>"} where <inner> is {"body":{},"header":{<members>}} written
// without blanks and quoted as a JSON string.
std::string cloudRequestBody(const std::vector<HeaderMember>& header);

// The service's address: [CLOUD] https_base followed by `path`.
std::string serviceUrl(const ConfigStore& config, std::string_view path);

// /repeaterapp/getinfobyid: stores the gauge's basic data into its realtime_data row.
void getBasicDataFromCloud(const std::string& productId, ErrorLog& log, const ConfigStore& config,
                           const DBUtil& db);
// /repeaterapp/getlastfilltime: stores the last fill time into the gauge's realtime_data row.
void getLastFillTimeBytime(const std::string& productId, long long reportTime, ErrorLog& log,
                           const ConfigStore& config, const DBUtil& db);
// /repeaterapp/getupfileurl: the download address of `version`, or none.
std::optional<std::string> getVersionFileUrl(const std::string& machex, const std::string& version, ErrorLog& log,
                                             const ConfigStore& config);

// The services' steps after the transfer, on a reply as it came (its HTTP status and body): each
// logs what it refuses and never throws. Also what fuzzing and tests drive without a server.
void storeBasicData(const std::string& url, long status, const std::string& body, ErrorLog& log, const DBUtil& db);
void storeLastFillTime(const std::string& url, long status, const std::string& body, ErrorLog& log,
                       const DBUtil& db);
std::optional<std::string> versionFileUrlOf(const std::string& url, long status, const std::string& body,
                                            ErrorLog& log);

}  // namespace tankgate
