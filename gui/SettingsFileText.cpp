#include "SettingsFileText.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace {

constexpr int kSpace = 1;
constexpr int kSpecial = 2;

int traits(char c)
{
    switch (c) {
    case '\t':
    case ' ':
        return kSpace;
    case '\n':
    case '\r':
        return kSpace | kSpecial;
    case '"':
    case ';':
    case '=':
    case '\\':
        return kSpecial;
    default:
        return 0;
    }
}

// The next logical line from `position`, as Qt's reader cuts it: leading
// white space and comment lines skipped, a quoted part or an escaped line
// end keeping the line going, and an unquoted ";" ending it. `equals` is the
// first unquoted "=" of the line, -1 when there is none.
bool nextLine(const QByteArray& data, int& position, int& start, int& length, int& equals)
{
    const int size = data.size();
    bool inQuotes = false;
    equals = -1;
    start = position;
    while (start < size && (traits(data.at(start)) & kSpace))
        ++start;
    int i = start;
    bool ended = false;
    while (i < size && !ended) {
        char c = data.at(i);
        while (!(traits(c) & kSpecial)) {
            if (++i == size)
                break;
            c = data.at(i);
        }
        if (i == size)
            break;
        ++i;
        if (c == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char after = data.at(i);
                    if ((escaped == '\n' && after == '\r') || (escaped == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            if (i == start + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && (traits(data.at(i)) & kSpace))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
        }
    }
    position = i;
    length = i - start;
    return length > 0;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// The value's texts as Qt's reader decodes them (a list's elements, or the
// one text): quotes removed, escapes (named, "\x" hexadecimal and octal, of
// 16 bits as Qt keeps them) replaced, unquoted white space before an element
// skipped. Bytes outside escapes stay single characters, so none of them
// becomes an ASCII character.
QStringList valueTexts(const QByteArray& data, int from, int to)
{
    QStringList texts;
    QString current;
    bool inQuotes = false;
    int i = from;
    const auto skipSpaces = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    skipSpaces();
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            ++i;
            if (i >= to)
                break;
            const char escaped = data.at(i++);
            static const char kNamed[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                             {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                             {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool named = false;
            for (const auto& entry : kNamed) {
                if (escaped == entry[0]) {
                    current += QLatin1Char(entry[1]);
                    named = true;
                    break;
                }
            }
            if (named)
                continue;
            if (escaped == 'x') {
                if (i < to && isHexDigit(data.at(i))) {
                    ushort value = 0;
                    while (i < to && isHexDigit(data.at(i)))
                        value = static_cast<ushort>((value << 4) + hexValue(data.at(i++)));
                    current += QChar(value);
                }
            } else if (escaped >= '0' && escaped <= '7') {
                ushort value = static_cast<ushort>(escaped - '0');
                while (i < to && data.at(i) >= '0' && data.at(i) <= '7')
                    value = static_cast<ushort>((value << 3) + (data.at(i++) - '0'));
                current += QChar(value);
            } else if (escaped == '\n' || escaped == '\r') {
                if (i < to && (data.at(i) == '\n' || data.at(i) == '\r') && data.at(i) != escaped)
                    ++i;
            }
            continue;
        }
        if (c == '"') {
            ++i;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipSpaces();
            continue;
        }
        if (c == ',' && !inQuotes) {
            texts.append(current);
            current.clear();
            ++i;
            skipSpaces();
            continue;
        }
        int end = i + 1;
        while (end < to && data.at(end) != '\\' && data.at(end) != '"' && data.at(end) != ',')
            ++end;
        for (int k = i; k < end; ++k)
            current += QChar(static_cast<ushort>(static_cast<uchar>(data.at(k))));
        i = end;
    }
    texts.append(current);
    return texts;
}

// A key as Qt writes it: "/" as a backslash, letters, digits, "_", "-" and "."
// as they are, other characters as "%XX" or "%UXXXX".
void appendKey(const QString& key, QByteArray& out)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    for (const QChar character : key) {
        uint c = character.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                   || c == '.') {
            out += static_cast<char>(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += kHexDigits[c / 16];
            out += kHexDigits[c % 16];
        } else {
            QByteArray digits;
            for (int i = 0; i < 4; ++i) {
                digits.prepend(kHexDigits[c % 16]);
                c >>= 4;
            }
            out += "%U" + digits;
        }
    }
}

// A text as Qt writes it without a text codec: control characters and
// every one beyond ASCII escaped (each 16-bit unit as "\x" and its
// hexadecimal digits, a hexadecimal digit right after such an escape
// escaped too, so that it is not read as part of it), the whole quoted when
// it holds ";", "," or "=", or begins or ends with a blank.
void appendText(const QString& text, QByteArray& out)
{
    const int start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (const QChar character : text) {
        const uint c = character.unicode();
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(c);
            break;
        default:
            if (c <= 0x1F || c >= 0x7F) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeNextIfDigit = true;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A text value as Qt's writer first turns it: one that holds a NUL
// character inside "@String(...)", one that begins with "@" with a second
// "@" before it, so that neither reads back as Qt's notation of a type.
QString valueText(const QString& text)
{
    if (text.contains(QChar::Null))
        return QStringLiteral("@String(") + text + QLatin1Char(')');
    if (text.startsWith(QLatin1Char('@')))
        return QLatin1Char('@') + text;
    return text;
}

bool isStreamed(const QString& text)
{
    return text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime("));
}

} // namespace

SettingsFileText::Screened SettingsFileText::screen(const QByteArray& text)
{
    Screened result;
    int copied = 0;
    int position = 0;
    int start = 0;
    int length = 0;
    int equals = -1;
    while (nextLine(text, position, start, length, equals)) {
        if (text.at(start) == '[')
            continue;
        if (equals < 0) {
            ++result.malformed;
            continue;
        }
        bool streamed = false;
        for (const QString& value : valueTexts(text, equals + 1, start + length))
            streamed = streamed || isStreamed(value);
        if (!streamed)
            continue;
        ++result.dropped;
        result.text.append(text.constData() + copied, start - copied);
        copied = start + length;
    }
    if (result.dropped == 0) {
        result.text = text;
        return result;
    }
    result.text.append(text.constData() + copied, text.size() - copied);
    return result;
}

void SettingsFileText::Draft::beginGroup(const QString& prefix)
{
    groups_.append(prefix);
}

void SettingsFileText::Draft::endGroup()
{
    if (!groups_.isEmpty())
        groups_.removeLast();
}

void SettingsFileText::Draft::setValue(const QString& key, const QVariant& value)
{
    QStringList path = groups_;
    path.append(key);
    entries_.insert(path.join(QLatin1Char('/')), value);
}

bool SettingsFileText::Draft::compose(QByteArray& text, QString& unwritten) const
{
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto entry = entries_.cbegin(); entry != entries_.cend(); ++entry) {
        const int slash = entry.key().indexOf(QLatin1Char('/'));
        sections[slash < 0 ? QString() : entry.key().left(slash)].insert(entry.key().mid(slash + 1), entry.value());
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray head;
        appendKey(section.key(), head);
        // Keys outside a group go to "General"; a group of that name is
        // set apart from them.
        if (head.isEmpty())
            head = "[General]";
        else if (head.compare("general", Qt::CaseInsensitive) == 0)
            head = "[%General]";
        else
            head = '[' + head + ']';
        if (section != sections.cbegin())
            out += '\n';
        out += head + '\n';
        for (auto entry = section.value().cbegin(); entry != section.value().cend(); ++entry) {
            appendKey(entry.key(), out);
            out += '=';
            const QVariant& value = entry.value();
            switch (value.userType()) {
            case QMetaType::QStringList: {
                // An empty list is written as Qt's invalid value, which
                // reads back as an empty list.
                const QStringList list = value.toStringList();
                if (list.isEmpty())
                    out += "@Invalid()";
                for (int i = 0; i < list.size(); ++i) {
                    if (i > 0)
                        out += ", ";
                    appendText(valueText(list[i]), out);
                }
                break;
            }
            case QMetaType::QString:
            case QMetaType::Int:
            case QMetaType::Bool:
                appendText(valueText(value.toString()), out);
                break;
            case QMetaType::QSize: {
                const QSize size = value.toSize();
                appendText(QStringLiteral("@Size(%1 %2)").arg(size.width()).arg(size.height()), out);
                break;
            }
            default:
                unwritten = section.key().isEmpty() ? entry.key() : section.key() + QLatin1Char('/') + entry.key();
                return false;
            }
            out += '\n';
        }
    }
    text = out;
    return true;
}
