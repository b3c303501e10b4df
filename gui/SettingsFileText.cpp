#include "SettingsFileText.h"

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
