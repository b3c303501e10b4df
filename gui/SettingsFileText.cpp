#include "SettingsFileText.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTextCodec>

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

// A key (or a section's name) as Qt's reader decodes it, appended to
// `result`: a backslash is "/", "%XX" and "%UXXXX" are the character of that
// code (their digits read as Qt reads them, with QByteArray::toInt), any
// other byte is the character of that Latin-1 code.
void appendUnescapedKey(const QByteArray& data, int from, int to, QString& result)
{
    int i = from;
    while (i < to) {
        const int c = static_cast<uchar>(data.at(i));
        if (c == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c != '%' || i == to - 1) {
            result += QLatin1Char(static_cast<char>(c));
            ++i;
            continue;
        }
        int digits = 2;
        int first = i + 1;
        if (data.at(i + 1) == 'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const int code = first + digits > to ? 0 : data.mid(first, digits).toInt(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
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

// Unquoted blanks and tabs at the end of `text`, from `limit` on, removed.
void chopTrailingSpaces(QString& text, int limit)
{
    int n = text.size() - 1;
    while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        text.truncate(n--);
}

// A value's text as Qt's reader decodes it: quotes removed, escapes (named,
// "\x" hexadecimal and octal, of 16 bits as Qt keeps them, an escaped line
// end) replaced, unquoted blanks before an element and after its last
// unescaped character dropped. Bytes outside escapes are Latin-1
// characters, or UTF-8 through `codec` (a file that begins with UTF-8's byte
// order mark). True, with the elements in `list`, when an unquoted comma
// makes the value a list; false with the one text in `text`.
bool unescapedTexts(const QByteArray& data, int from, int to, QTextCodec* codec, QString& text, QStringList& list)
{
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    int i = from;
    const auto skipSpaces = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    // Blanks before this length of the text were escaped or quoted.
    int chopLimit = 0;
    const auto finish = [&] {
        if (isList)
            list.append(text);
        return isList;
    };
    skipSpaces();
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            if (++i >= to)
                return finish();
            const char escaped = data.at(i++);
            static const char kNamed[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                             {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                             {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool named = false;
            for (const auto& entry : kNamed) {
                if (escaped == entry[0]) {
                    text += QLatin1Char(entry[1]);
                    named = true;
                    break;
                }
            }
            if (!named) {
                const bool hex = escaped == 'x';
                if (hex && i >= to)
                    return finish();
                if ((hex && isHexDigit(data.at(i))) || (escaped >= '0' && escaped <= '7')) {
                    ushort value = hex ? 0 : static_cast<ushort>(escaped - '0');
                    while (i < to && (hex ? isHexDigit(data.at(i)) : (data.at(i) >= '0' && data.at(i) <= '7')))
                        value = static_cast<ushort>(hex ? (value << 4) + hexValue(data.at(i++))
                                                        : (value << 3) + (data.at(i++) - '0'));
                    text += QChar(value);
                    if (i >= to)
                        return finish();
                } else if ((escaped == '\n' || escaped == '\r') && i < to) {
                    const char next = data.at(i);
                    if ((next == '\n' || next == '\r') && next != escaped)
                        ++i;
                }
                // Any other escaped character is left out.
            }
            chopLimit = text.size();
            continue;
        }
        if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = text.size();
            }
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(text, chopLimit);
            isList = true;
            list.append(text);
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
            continue;
        }
        int end = i + 1;
        while (end < to && data.at(end) != '\\' && data.at(end) != '"' && data.at(end) != ',')
            ++end;
        if (codec) {
            text += codec->toUnicode(data.constData() + i, end - i);
        } else {
            for (int k = i; k < end; ++k)
                text += QLatin1Char(data.at(k));
        }
        i = end;
    }
    if (!quoted)
        chopTrailingSpaces(text, chopLimit);
    return finish();
}

// The arguments of "@Size(...)", "@Rect(...)" and "@Point(...)" as Qt's
// reader splits them: at each blank, up to each ")".
QStringList notationArguments(const QString& text, int open)
{
    QStringList arguments;
    QString item;
    for (int i = open + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(')')) {
            arguments.append(item);
        } else if (c == QLatin1Char(' ')) {
            arguments.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return arguments;
}

// A text turned into its value as Qt's reader turns it (its notation of
// types: "@ByteArray(...)", "@String(...)", "@Size(...)", "@Rect(...)",
// "@Point(...)", "@Invalid()", "@@" for a text that begins with "@").
// `streamed` is set for "@Variant(...)" and "@DateTime(...)", which Qt
// decodes through its binary data stream: that stream trusts the counts in
// the bytes (a list that declares 2^31 - 1 entries makes it reserve them and
// stop the program), and the program never writes either form, so such a
// value can only be damage and is not decoded.
QVariant textValue(const QString& text, bool& streamed)
{
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return text.mid(11, text.size() - 12).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return text.mid(8, text.size() - 9);
        if (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime("))) {
            streamed = true;
            return QVariant();
        }
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList a = notationArguments(text, 5);
            if (a.size() == 4)
                return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList a = notationArguments(text, 5);
            if (a.size() == 2)
                return QSize(a[0].toInt(), a[1].toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList a = notationArguments(text, 6);
            if (a.size() == 2)
                return QPoint(a[0].toInt(), a[1].toInt());
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

// A list's value as Qt's reader makes it: a list of texts ("@@" read as
// "@"), or, when an element begins with a single "@", a list of each
// element's value.
QVariant listValue(const QStringList& list, bool& streamed)
{
    QStringList texts = list;
    for (QString& text : texts) {
        if (!text.startsWith(QLatin1Char('@')))
            continue;
        if (text.size() >= 2 && text.at(1) == QLatin1Char('@')) {
            text.remove(0, 1);
            continue;
        }
        QVariantList values;
        for (const QString& element : list)
            values.append(textValue(element, streamed));
        return values;
    }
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

} // namespace

SettingsFileText::Reader::Reader(const QByteArray& text)
{
    // The sections as Qt's reader cuts the file: from after a section's
    // line to the next one, the text before the first section in the
    // section of keys outside a group (""), a section named twice read as
    // one. A file that begins with UTF-8's byte order mark has its values
    // read as UTF-8 (the mark itself stays in the text of that first
    // section, as in Qt's reader).
    int position = 0;
    if (text.startsWith("\xef\xbb\xbf")) {
        codec_ = QTextCodec::codecForName("UTF-8");
        position = 3;
    }
    QString section;
    int sectionStart = 0;
    int start = 0;
    int length = 0;
    int equals = -1;
    QMap<QString, QByteArray> sections;
    const auto flush = [&] {
        QByteArray& data = sections[section];
        if (!data.isEmpty())
            data.append('\n');
        data += text.mid(sectionStart, start - sectionStart);
    };
    while (nextLine(text, position, start, length, equals)) {
        if (text.at(start) != '[')
            continue;
        flush();
        const int close = text.indexOf(']', start);
        QByteArray name;
        if (close == -1 || close >= start + length) {
            ++malformed_;
            name = text.mid(start + 1, length - 1);
        } else {
            name = text.mid(start + 1, close - start - 1);
        }
        // The name is compared whole: a NUL inside it does not end it.
        name = name.trimmed();
        section.clear();
        if (name.compare("general", Qt::CaseInsensitive) != 0) {
            if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.constData() + 1, name.size() - 1);
            else
                appendUnescapedKey(name, 0, name.size(), section);
            section += QLatin1Char('/');
        }
        sectionStart = position;
    }
    start = text.size();
    flush();

    // Every section's entries, decoded now so that the damage is known
    // whatever is looked up; they join the file's keys only when a lookup
    // reaches their section, as in Qt's reader.
    for (auto entry = sections.cbegin(); entry != sections.cend(); ++entry) {
        const QByteArray& data = entry.value();
        QMap<QString, QVariant>& entries = parsed_[entry.key()];
        position = 0;
        while (nextLine(data, position, start, length, equals)) {
            if (equals == -1) {
                // The byte order mark alone on its line is no damage.
                const bool mark = codec_ && entry.key().isEmpty() && start == 0 && length == 3;
                if (data.at(start) != ';' && !mark)
                    ++malformed_;
                continue;
            }
            int keyEnd = equals;
            while (keyEnd > start && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
                --keyEnd;
            QString key = entry.key();
            appendUnescapedKey(data, start, keyEnd, key);
            QString single;
            QStringList list;
            bool streamed = false;
            const QVariant value = unescapedTexts(data, equals + 1, start + length, codec_, single, list)
                ? listValue(list, streamed)
                : textValue(single, streamed);
            // Left out: an earlier entry of the same key keeps its value.
            if (streamed)
                ++dropped_;
            else
                entries.insert(key, value);
        }
    }
}

void SettingsFileText::Reader::beginGroup(const QString& prefix)
{
    groups_.append(prefix);
}

void SettingsFileText::Reader::endGroup()
{
    if (!groups_.isEmpty())
        groups_.removeLast();
}

bool SettingsFileText::Reader::contains(const QString& key)
{
    return find(key) != nullptr;
}

QVariant SettingsFileText::Reader::value(const QString& key)
{
    const QVariant* found = find(key);
    return found ? *found : QVariant();
}

const QVariant* SettingsFileText::Reader::find(const QString& key)
{
    // The key within its groups, as Qt's settings class names it: each
    // group and the key without leading, trailing and doubled "/".
    const auto normalized = [](const QString& name) {
        return name.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
    };
    QString whole;
    for (const QString& group : groups_) {
        if (!normalized(group).isEmpty())
            whole += normalized(group) + QLatin1Char('/');
    }
    whole += normalized(key);
    // Qt's reader adds a section's entries to the file's keys at the first
    // lookup that reaches it: for a key in a group, the last section not yet
    // added whose name sorts at or before the key, if that name begins the
    // key; for a key outside any group, the section of such keys. A key
    // that also stands in a section no lookup reached is not found; the
    // same order of lookups gives the same values as Qt's reader.
    if (!parsed_.isEmpty()) {
        auto section = parsed_.end();
        if (whole.contains(QLatin1Char('/'))) {
            auto after = parsed_.upperBound(whole);
            if (after != parsed_.begin()) {
                --after;
                if (!after.key().isEmpty() && whole.startsWith(after.key()))
                    section = after;
            }
        } else if (parsed_.begin().key().isEmpty()) {
            section = parsed_.begin();
        }
        if (section != parsed_.end()) {
            for (auto entry = section.value().cbegin(); entry != section.value().cend(); ++entry)
                entries_.insert(entry.key(), entry.value());
            parsed_.erase(section);
        }
    }
    const auto found = entries_.constFind(whole);
    return found == entries_.cend() ? nullptr : &found.value();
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
