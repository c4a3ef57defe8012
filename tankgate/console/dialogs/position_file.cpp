#include "console/dialogs/position_file.h"

#include <QCoreApplication>
#include <QTextCodec>

#include "core/utf8.h"

using namespace tankgate::formats;

namespace tankgate::console {

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

// Whether `bytes` decode in `codec` without loss: the codec drops or replaces what it cannot
// read, so the text must encode back to the same bytes. It also maps bytes that are no character
// of the code page (0xFF in GBK) to private-use characters; a stowage plan has none, so a text
// with one did not decode either.
bool decodesIn(QTextCodec* codec, const QByteArray& bytes, QString* text = nullptr) {
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString decoded = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0) return false;
    for (QChar c : decoded)
        if (c == QChar::ReplacementCharacter || (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF)) return false;
    if (codec->fromUnicode(decoded) != bytes) return false;
    if (text) *text = std::move(decoded);
    return true;
}

// The first line (counted from 1) for which `ok` fails; lines split at LF, which no code page of
// interest uses inside a multi-byte character.
template <typename Ok>
std::size_t firstFailingLine(const QByteArray& bytes, Ok ok) {
    std::size_t line = 1;
    int start = 0;
    while (start <= bytes.size()) {
        int end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        if (!ok(bytes.mid(start, end - start))) return line;
        start = end + 1;
        ++line;
    }
    return line - 1;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The location as the refusal message shows it: control characters as \xNN.
QString shownLocation(const QString& location) {
    QString out;
    for (char32_t c : location.toUcs4()) {
        if (isControl(c))
            out += QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

std::string trimmedText(const std::string& field) { return QString::fromStdString(field).trimmed().toStdString(); }

}  // namespace

std::string decodePositionText(const QByteArray& bytes, const QString& codepage) {
    auto utf8Ok = [](const QByteArray& b) { return isValidUtf8(std::string_view(b.constData(), b.size())); };
    if (bytes.startsWith(kUtf8Bom)) {
        const QByteArray rest = bytes.mid(kUtf8Bom.size());
        if (!utf8Ok(rest))
            throw TextDecodeError("bytes that are not UTF-8 after a UTF-8 byte-order mark",
                                  firstFailingLine(bytes, utf8Ok));
        return rest.toStdString();
    }
    if (utf8Ok(bytes)) return bytes.toStdString();

    QTextCodec* codec = QTextCodec::codecForName(codepage.toLatin1());
    if (!codec) throw std::runtime_error("unknown code page " + codepage.toStdString());
    QString text;
    if (!decodesIn(codec, bytes, &text)) {
        throw TextDecodeError("bytes that decode neither as UTF-8 nor as " + codepage.toStdString(),
                              firstFailingLine(bytes, [codec, &utf8Ok](const QByteArray& b) {
                                  return utf8Ok(b) || decodesIn(codec, b);
                              }));
    }
    return text.toStdString();
}

PositionCheck checkPositions(const std::vector<CsvRecord>& records) {
    PositionCheck check;
    for (const CsvRecord& record : records) {
        if (record.fields.size() != 6) {
            check.rows.clear();
            check.refusal = QCoreApplication::translate("tankgate::console::SettingDialog", "数据格式不正确,有一行不是6列请确认");
            return check;
        }
        if (record.fields[0] == "Unit ID") continue;
        const QString location = QString::fromStdString(record.fields[4]).trimmed();
        const QVector<uint> chars = location.toUcs4();
        const bool hasControl = std::any_of(chars.begin(), chars.end(), [](uint c) { return isControl(c); });
        if (chars.size() != 7 || hasControl) {
            check.rows.clear();
            check.refusal = QCoreApplication::translate("tankgate::console::SettingDialog", "此location %1 有错误,请确认！")
                                .arg(shownLocation(location));
            return check;
        }
        const auto part = [&chars](int from, int count) { return QString::fromUcs4(chars.constData() + from, count).toStdString(); };
        check.rows.push_back(Record{{"device_name", trimmedText(record.fields[0])},
                                    {"boat_positio_no", location.toStdString()},
                                    {"boat_model", trimmedText(record.fields[3])},
                                    {"row", part(0, 3)},
                                    {"col", part(3, 2)},
                                    {"layer", part(5, 2)}});
    }
    return check;
}

}  // namespace tankgate::console
