#include "formats/csv_reader.h"

namespace tankgate::formats {

std::vector<CsvRecord> readCsv(std::string_view text) {
    std::vector<CsvRecord> records;
    std::size_t line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();

    // Consumes the line end at i (LF, CR LF or CR) and counts it.
    auto endOfLine = [&] {
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        ++i;
        ++line;
    };

    while (i < n) {
        CsvRecord record;
        record.line = line;
        if (text[i] == '\n' || text[i] == '\r') {
            endOfLine();
            records.push_back(std::move(record));
            continue;
        }
        for (;;) {
            std::string field;
            if (i < n && text[i] == '"') {
                const std::size_t openedOn = line;
                ++i;
                for (;;) {
                    if (i >= n) throw CsvError("a quoted field is not closed", openedOn, std::move(records));
                    const char c = text[i];
                    if (c == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++line;
                    field += c;
                    ++i;
                }
            }
            // The unquoted field, or whatever follows a closing quote up to the separator.
            const std::size_t start = i;
            while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') ++i;
            field.append(text.substr(start, i - start));
            record.fields.push_back(std::move(field));
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < n) endOfLine();
            break;
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::string csvRecordText(const std::vector<std::string>& fields) {
    // One empty field written bare would be a blank line, which reads back as no field at all.
    if (fields.size() == 1 && fields[0].empty()) return "\"\"\r\n";
    std::string out;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k) out += ',';
        const std::string& f = fields[k];
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            out += f;
            continue;
        }
        out += '"';
        for (char c : f) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
    return out;
}

}  // namespace tankgate::formats
