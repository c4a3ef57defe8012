#include "cloud/cloud_https.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cloud/record_list.h"
#include "core/number_text.h"
#include "core/utf8.h"
#include "core/settings.h"
#include "storage/db_sql_handle.h"

namespace tankgate {

namespace {

using Json = nlohmann::json;

// Every call of every service gets at most this long, connection and reply included.
constexpr long kTimeoutMs = 2000;
// A reply larger than this is not one of the services' answers.
constexpr std::size_t kMaxReplyBytes = 1 << 20;
// The services answer with objects a few levels deep; anything deeper is refused before it is
// parsed, so that no later walk over the value (a dump, a copy) can run out of stack.
constexpr std::size_t kMaxReplyDepth = 64;

// True when `text` opens more than `limit` arrays or objects inside one another. Brackets inside
// strings do not count; the text need not be valid JSON (the parser judges that afterwards).
bool nestedDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

const char* const kHex = "0123456789abcdef";

void appendEscape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

struct HttpReply {
    long status = 0;
    std::string body;
};

struct CurlEasyCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlListCleanup {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t collect(char* data, size_t size, size_t count, void* userp) {
    auto* out = static_cast<std::string*>(userp);
    const size_t n = size * count;
    if (out->size() + n > kMaxReplyBytes) return 0;  // ends the transfer with an error
    out->append(data, n);
    return n;
}

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One POST with the service body; none after a failure, which is logged as one entry.
std::optional<HttpReply> post(const std::string& url, const std::string& body, const ConfigStore& config,
                              ErrorLog& log) {
    initCurlOnce();
    const std::string caFile = config.get("CLOUD", "ca_file");
    std::unique_ptr<CURL, CurlEasyCleanup> curl(curl_easy_init());
    if (!curl) {
        log.errorLog("cannot create an HTTPS request for " + url);
        return std::nullopt;
    }
    std::unique_ptr<curl_slist, CurlListCleanup> headers(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    // No "Expect: 100-continue" round trip, whatever the body's size.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    HttpReply reply;
    char errorText[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        log.errorLog("HTTPS request to " + url + " failed: " + (errorText[0] ? errorText : curl_easy_strerror(rc)));
        return std::nullopt;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    if (reply.status >= 400) {
        log.errorLog("HTTPS request to " + url + " failed: HTTP status " + std::to_string(reply.status));
        return std::nullopt;
    }
    return reply;
}

// The reply's JSON text; none when it is not UTF-8 or not JSON (logged as one entry).
std::optional<Json> parseReply(const std::string& url, const std::string& text, ErrorLog& log) {
    if (!isValidUtf8(text)) {
        log.errorLog("reply of " + url + " is not UTF-8");
        return std::nullopt;
    }
    if (nestedDeeperThan(text, kMaxReplyDepth)) {
        log.errorLog("reply of " + url + " is nested deeper than " + std::to_string(kMaxReplyDepth) + " levels");
        return std::nullopt;
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        log.errorLog("reply of " + url + " is not JSON: " + e.what());
        return std::nullopt;
    }
}

bool hasHeader(const Json& reply) { return reply.is_object() && reply.contains("header"); }

bool succeeded(const Json& reply) {
    const Json& header = reply.at("header");
    if (!header.is_object()) return false;
    auto code = header.find("code");
    return code != header.end() && code->is_string() && code->get<std::string>() == "000000";
}

void writeUrlAndReply(ErrorLog& log, const std::string& url, const std::string& text) {
    log.infoLog("url is  " + url);
    log.infoLog("dict_obj " + text);
}

Value toValue(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return Value();
        case Json::value_t::boolean: return Value(j.get<bool>() ? 1 : 0);
        case Json::value_t::number_integer: return Value(static_cast<long long>(j.get<std::int64_t>()));
        case Json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<long long>(u));
            return Value(static_cast<double>(u));
        }
        case Json::value_t::number_float: return Value(j.get<double>());
        case Json::value_t::string: return Value(j.get<std::string>());
        default: return Value(j.dump());
    }
}

// The reply's body object as a mapping; throws for a body that is not an object.
Record bodyRecord(const Json& reply) {
    auto body = reply.find("body");
    if (body == reply.end() || !body->is_object()) throw std::invalid_argument("reply body is not an object");
    Record r;
    for (auto it = body->begin(); it != body->end(); ++it) r.set(it.key(), toValue(it.value()));
    return r;
}

std::string productIdNumber(const std::string& productId) {
    if (productId.empty() || productId.size() > 19 ||
        productId.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("product id is not a number: " + productId);
    return productId;
}

struct ServiceReply {
    Json json;
    std::string text;
    long status = 0;
};

// The steps every service shares after the transfer, up to the success test: none when the reply
// is no JSON or has no header (both already logged).
std::optional<ServiceReply> serviceReply(const std::string& url, long status, const std::string& body,
                                         ErrorLog& log) {
    auto json = parseReply(url, body, log);
    if (!json) return std::nullopt;
    if (!hasHeader(*json)) {
        writeUrlAndReply(log, url, body);
        return std::nullopt;
    }
    return ServiceReply{std::move(*json), body, status};
}

}  // namespace

std::string jsonQuoted(std::string_view text) {
    if (!isValidUtf8(text)) throw std::invalid_argument("text is not UTF-8");
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* e = p + text.size();
    while (p < e) {
        const unsigned char c = *p;
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20 || c == 0x7F) appendEscape(out, c);
                    else out += static_cast<char>(c);
            }
            ++p;
            continue;
        }
        // Valid UTF-8 (checked above): decode one sequence.
        std::uint32_t cp;
        int n;
        if (c < 0xE0) {
            cp = c & 0x1F;
            n = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        for (int i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3F);
        p += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendEscape(out, 0xD800 + (cp >> 10));
            appendEscape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            appendEscape(out, cp);
        }
    }
    out += '"';
    return out;
}

std::string cloudRequestBody(const std::vector<HeaderMember>& header) {
    std::string inner = "{\"body\":{},\"header\":{";
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (i) inner += ',';
        inner += jsonQuoted(header[i].first);
        inner += ':';
        inner += header[i].second;
    }
    inner += "}}";
    return "{\"data\": " + jsonQuoted(inner) + "}";
}

std::string serviceUrl(const ConfigStore& config, std::string_view path) {
    return config.get("CLOUD", "https_base") + std::string(path);
}

namespace {

// Posts the body `makeBody` gives to the service at `path` and hands a reply to `store`.
template <typename MakeBody, typename Store>
void fetchAndStore(std::string_view path, MakeBody makeBody, ErrorLog& log, const ConfigStore& config,
                   Store store) {
    try {
        const std::string url = serviceUrl(config, path);
        auto reply = post(url, makeBody(), config, log);
        if (reply) store(url, reply->status, reply->body);
    } catch (const std::exception& e) {
        log.errorLog(e);
    }
}

// A successful reply's data, adjusted by `adjust`, into the gauge's real-time row.
template <typename Adjust>
void storeServiceData(const std::string& url, long status, const std::string& body, ErrorLog& log,
                      const DBUtil& db, Adjust adjust) {
    try {
        auto reply = serviceReply(url, status, body, log);
        if (!reply) return;
        if (!succeeded(reply->json)) {
            writeUrlAndReply(log, url, reply->text);
            return;
        }
        Record data = bodyRecord(reply->json);
        adjust(data);
        DBSqlHandle(db).updateRealtimeBaseConf(data);
    } catch (const std::exception& e) {
        log.errorLog(e);
    }
}

}  // namespace

void getBasicDataFromCloud(const std::string& productId, ErrorLog& log, const ConfigStore& config,
                           const DBUtil& db) {
    fetchAndStore(
        settings::getDeviceInfo_path, [&] { return cloudRequestBody({{"pid", productIdNumber(productId)}}); }, log,
        config, [&](const std::string& url, long status, const std::string& body) {
                      storeBasicData(url, status, body, log, db);
                  });
}

void storeBasicData(const std::string& url, long status, const std::string& body, ErrorLog& log,
                    const DBUtil& db) {
    storeServiceData(url, status, body, log, db, [](Record& data) {
        if (const Value* vessel = data.find("vessel_no")) data.set("vessol_no", *vessel);
    });
}

void getLastFillTimeBytime(const std::string& productId, long long reportTime, ErrorLog& log,
                           const ConfigStore& config, const DBUtil& db) {
    fetchAndStore(
        settings::getLastFillTime_path,
        [&] { return cloudRequestBody({{"pid", productIdNumber(productId)}, {"v_time", intText(reportTime)}}); }, log,
        config, [&](const std::string& url, long status, const std::string& body) {
                      storeLastFillTime(url, status, body, log, db);
                  });
}

void storeLastFillTime(const std::string& url, long status, const std::string& body, ErrorLog& log,
                       const DBUtil& db) {
    storeServiceData(url, status, body, log, db, [](Record&) {});
}

std::optional<std::string> getVersionFileUrl(const std::string& machex, const std::string& version, ErrorLog& log,
                                             const ConfigStore& config) {
    try {
        const std::string url = serviceUrl(config, settings::geitVersionFile_path);
        auto reply = post(url,
                          cloudRequestBody({{"machex", jsonQuoted(machex)},
                                            {"version", jsonQuoted(version)},
                                            {"param", jsonQuoted("hullwatch_back")}}),
                          config, log);
        if (!reply) return std::nullopt;
        return versionFileUrlOf(url, reply->status, reply->body, log);
    } catch (const std::exception& e) {
        log.errorLog(e);
        return std::nullopt;
    }
}

std::optional<std::string> versionFileUrlOf(const std::string& url, long status, const std::string& body,
                                            ErrorLog& log) {
    try {
        auto reply = serviceReply(url, status, body, log);
        if (!reply) return std::nullopt;
        const Json* json = &reply->json;
        if (!succeeded(*json)) {
            log.infoLog("error getVersionFile response is HTTP status " + std::to_string(reply->status));
            return std::nullopt;
        }
        auto replyBody = json->find("body");
        log.infoLog(" get url  is " + (replyBody == json->end() ? std::string("null") : replyBody->dump()));
        if (replyBody == json->end() || !replyBody->is_object()) return std::nullopt;
        auto foreverUrl = replyBody->find("forever_url");
        if (foreverUrl == replyBody->end() || !foreverUrl->is_string()) return std::nullopt;
        return foreverUrl->get<std::string>();
    } catch (const std::exception& e) {
        log.errorLog(e);
        return std::nullopt;
    }
}

}  // namespace tankgate
