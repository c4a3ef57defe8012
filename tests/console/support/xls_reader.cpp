#include "xls_reader.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tankgate::test {

std::vector<XlsSheet> readXls(const std::string& path) {
    const std::string cmd = "/usr/bin/python3 '" TANKGATE_READ_XLS "' '" + path + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) throw std::runtime_error("cannot run the reader");
    std::string out;
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
    const int rc = pclose(p.release());
    if (rc != 0) throw std::runtime_error("reader refused " + path + ":\n" + out);
    std::vector<XlsSheet> sheets;
    for (const auto& s : nlohmann::json::parse(out)) {
        XlsSheet sheet{s.at("name").get<std::string>(), {}};
        for (const auto& r : s.at("rows")) {
            XlsRow row;
            for (const auto& c : r) {
                if (c.is_null()) row.emplace_back(std::nullopt);
                else row.emplace_back(c.get<std::string>());
            }
            sheet.rows.push_back(std::move(row));
        }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

XlsRow textRow(const std::vector<std::string>& texts) {
    XlsRow row;
    for (const auto& t : texts) row.emplace_back(t);
    return row;
}

}  // namespace tankgate::test
