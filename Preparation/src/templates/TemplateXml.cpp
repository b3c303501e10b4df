#include "TemplateXml.h"

#include "AtomicFileWriter.h"
#include "DisplayMng.h"
#include "SystemReason.h"
#include "WholeFileReader.h"

#include "XmlNesting.h"

#include <QAbstractMessageHandler>
#include <QBuffer>
#include <QDir>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <QXmlSchema>
#include <QXmlSchemaValidator>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace TemplateXml {

namespace {

// The schema engine's description of a diagnostic as plain text: the
// engine writes it as a small XHTML document ("<html ...><body><p>Element
// <span class='XQuery-keyword'>Name</span> is not defined ...</p></body>
// </html>"), whose character data, entities resolved, is the message. A
// description that is no such document is taken as the text it is.
QString plainDescription(const QString& description)
{
    QXmlStreamReader reader(description);
    QString text;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::Characters)
            text += reader.text();
    }
    return (reader.hasError() ? description : text).simplified();
}

// Sends the schema engine's diagnostics to the debug channel instead of
// the process's warning output, as "schema: line 2, column 17: Element
// McubootFormat is not defined in this scope."; the callers report the
// outcome themselves. The engine counts the lines of what it was given to
// read: `linesBefore`, the lines of the document read before, makes them
// the document's own.
class DebugMessageHandler : public QAbstractMessageHandler {
public:
    explicit DebugMessageHandler(int linesBefore = 0) : linesBefore_(linesBefore) {}

protected:
    void handleMessage(QtMsgType, const QString& description, const QUrl&,
                       const QSourceLocation& location) override
    {
        QString place;
        if (location.line() > 0) {
            place = QStringLiteral("line %1").arg(qint64(location.line()) + linesBefore_);
            if (location.column() > 0)
                place += QStringLiteral(", column %1").arg(location.column());
            place += QStringLiteral(": ");
        }
        qDebug().noquote() << "schema:" << place + plainDescription(description);
    }

private:
    int linesBefore_;
};

// The handler of the schemas' own diagnostics, which the compiled schemas
// keep for the life of the process.
DebugMessageHandler& debugHandler()
{
    static auto* const handler = new DebugMessageHandler;
    return *handler;
}

// The schema library fetches every address that a template or schema
// names (an xsi:schemaLocation hint, an include) through its network
// access. The program works offline and validates against its own schema
// only: every such request is answered, from memory, with an empty schema,
// which adds nothing to the program's own and opens no connection or file.
class OfflineAccess : public QNetworkAccessManager {
protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest&, QIODevice* data) override
    {
        static const QUrl emptySchema(
            QStringLiteral("data:application/xml,<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/>"));
        return QNetworkAccessManager::createRequest(operation, QNetworkRequest(emptySchema), data);
    }
};

QNetworkAccessManager& offlineAccess()
{
    static auto* const access = new OfflineAccess;
    return *access;
}

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

std::optional<std::uint64_t> digitsValue(const QString& text, int from, unsigned base)
{
    std::uint64_t value = 0;
    for (int i = from; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0 || static_cast<unsigned>(d) >= base)
            return std::nullopt;
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / base)
            return std::nullopt;
        value = value * base + d;
    }
    return value;
}

} // namespace

bool loadSchema(const QString& schemaFile, QXmlSchema& schema)
{
    QByteArray content;
    if (WholeFileReader::readRegular(schemaFile, content) != WholeFileReader::RegularRead::Read)
        return false;
    const QString location = QFileInfo(schemaFile).absoluteFilePath();

    // Compiling a schema costs more than a validation, and the schema
    // library keeps every compiled schema for the life of the process: each
    // schema file is compiled once and reused while its content stays the
    // same. The cache lives as long as the process (never destroyed, so no
    // exit-time ordering with the application object).
    struct Compiled {
        QByteArray content;
        QXmlSchema schema;
    };
    static std::mutex mutex;
    static auto* const cache = new std::map<QString, Compiled>;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = cache->find(location);
    if (found != cache->end() && found->second.content == content) {
        schema = found->second.schema;
        return true;
    }
    QXmlSchema compiled;
    compiled.setMessageHandler(&debugHandler());
    compiled.setNetworkAccessManager(&offlineAccess());
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    if (!compiled.load(&buffer, QUrl::fromLocalFile(location)) || !compiled.isValid())
        return false;
    (*cache)[location] = {content, compiled};
    schema = compiled;
    return true;
}

bool validate(QIODevice& device, const QXmlSchema& schema, const QString& location, int linesBefore)
{
    DebugMessageHandler handler(linesBefore);
    QXmlSchemaValidator validator(schema);
    validator.setMessageHandler(&handler);
    validator.setNetworkAccessManager(&offlineAccess());
    return validator.validate(&device, QUrl::fromLocalFile(QFileInfo(location).absoluteFilePath()));
}

QByteArray readFirstLine(QIODevice& device)
{
    return device.isOpen() ? device.readLine() : QByteArray();
}

TemplateCheck checkTemplate(const QString& templateFile, const QString& schemaFile,
                            std::initializer_list<const char*> declarations)
{
    QXmlSchema schema;
    if (!loadSchema(schemaFile, schema))
        return TemplateCheck::SchemaMissing;
    // Validation reads the same bytes, from the second line on.
    QByteArray content;
    if (WholeFileReader::readRegular(templateFile, content) == WholeFileReader::RegularRead::NotRegular)
        return TemplateCheck::NotRegular;
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray firstLine = readFirstLine(buffer);
    bool declared = false;
    for (const char* declaration : declarations)
        declared = declared || firstLine.contains(declaration);
    if (!declared)
        return TemplateCheck::NoDeclaration;
    if (!XmlNesting::withinBound(buffer.data(), templateFile))
        return TemplateCheck::TooDeep;
    return validate(buffer, schema, templateFile, int(firstLine.count('\n'))) ? TemplateCheck::Valid
                                                                               : TemplateCheck::Invalid;
}

bool validTemplate(const QString& templateFile, const QString& schemaFile,
                   std::initializer_list<const char*> declarations, const wchar_t* schemaMissing,
                   const wchar_t* noDeclaration)
{
    DisplayMng* display = DisplayMng::getInstance();
    switch (checkTemplate(templateFile, schemaFile, declarations)) {
    case TemplateCheck::Valid:
        return true;
    case TemplateCheck::SchemaMissing:
        qDebug() << "xsd file not found!";
        display->logMessage(Error, schemaMissing, schemaFile.toUtf8().constData());
        return false;
    case TemplateCheck::NoDeclaration:
        display->logMessage(Error, noDeclaration);
        return false;
    case TemplateCheck::TooDeep: // reported by the nesting check
        return false;
    case TemplateCheck::NotRegular:
        display->logMessage(Error, L"The template file %s is not a regular file; it is not read",
                            templateFile.toUtf8().constData());
        return false;
    case TemplateCheck::Invalid:
        break;
    }
    display->logMessage(Error, L"XML document is invalid! Please insert a valid one.");
    return false;
}

std::uint32_t findRoot(const QDomDocument* document, QDomNode& root)
{
    if (!document) {
        root = QDomNode();
        return 1;
    }
    // The document element, whatever comments or processing instructions
    // stand before it.
    root = document->documentElement();
    if (root.isNull())
        return 2;
    return root.nodeName() == QLatin1String("Root") ? 4 : 3;
}

std::unique_ptr<QDomDocument> loadDocument(const QString& path, QString* failure)
{
    QByteArray content;
    if (WholeFileReader::readRegular(path, content) != WholeFileReader::RegularRead::Read) {
        if (failure)
            *failure = QStringLiteral("it is no regular file that can be read");
        return nullptr;
    }
    if (!XmlNesting::withinBound(content, path))
        return nullptr;
    auto document = std::make_unique<QDomDocument>(QStringLiteral("XMLProto"));
    QString message;
    int line = 0;
    int column = 0;
    if (!document->setContent(content, false, &message, &line, &column)) {
        if (failure)
            *failure = QStringLiteral("%1 at line %2, column %3").arg(message).arg(line).arg(column);
        return nullptr;
    }
    return document;
}

std::string elementText(const QDomNode& element)
{
    return text(element).toUtf8().toStdString();
}

QString text(const QDomNode& element)
{
    // Comments and processing instructions inside a value are no part of it.
    QString value;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isText()) // CDATA sections included
            value += child.toText().data();
        else if (!child.isComment() && !child.isProcessingInstruction())
            break;
    }
    return value;
}

bool isDecimal(const QString& text)
{
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool isHex(const QString& text)
{
    if (text.size() <= 2 || text[0] != QLatin1Char('0')
        || (text[1] != QLatin1Char('x') && text[1] != QLatin1Char('X')))
        return false;
    for (int i = 2; i < text.size(); ++i)
        if (hexDigit(text[i]) < 0)
            return false;
    return true;
}

std::optional<std::uint64_t> decimalValue(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return digitsValue(text, 0, 10);
}

std::optional<std::uint64_t> hexValue(const QString& text)
{
    if (!isHex(text))
        return std::nullopt;
    return digitsValue(text, 2, 16);
}

std::optional<std::uint64_t> numberValue(const QString& text)
{
    // A number beyond 64 bits reads as 0, as the decimal conversion does.
    if (isHex(text))
        return hexValue(text).value_or(0);
    if (isDecimal(text))
        return decimalValue(text).value_or(0);
    return std::nullopt;
}

QString lowerHex(std::uint64_t value)
{
    return QStringLiteral("0x") + QString::number(static_cast<qulonglong>(value), 16);
}

QByteArray xmlText(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1String("]]>"), QLatin1String("]]&gt;"));
    return escaped.toUtf8();
}

bool xmlCharacters(const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i; // U+10000 to U+10FFFF
            continue;
        }
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
            || (c >= 0xE000 && c <= 0xFFFD);
        if (!allowed)
            return false;
    }
    return true;
}

bool savableValue(const QString& name, const QString& value)
{
    if (xmlCharacters(value))
        return true;
    DisplayMng::getInstance()->logMessage(
        Error, L"The value of %s holds a character that an XML template cannot hold; the template is not saved \n",
        name.toUtf8().constData());
    return false;
}

bool isDocument(const QByteArray& content)
{
    QDomDocument check;
    return check.setContent(content, false);
}

namespace {

// Says that the template `path` cannot take a new file for the system's
// `error`: "already Opened" only for a file another program holds busy,
// else the system's reason and that nothing was written.
void reportRefusal(const QString& path, int error, const SaveBackWords& words)
{
    const QByteArray name = path.toUtf8();
    if (error == EBUSY || error == ETXTBSY) {
        DisplayMng::getInstance()->logMessage(Error, words.busy, name.constData());
        return;
    }
    if (error == 0) {
        DisplayMng::getInstance()->logMessage(Error, words.failed, name.constData());
        return;
    }
    const QByteArray reason = systemReason(error).toUtf8();
    DisplayMng::getInstance()->logMessage(Error, words.refused, name.constData(), reason.constData());
}

} // namespace

bool saveBackPossible(const QString& path, const SaveBackWords& words)
{
    if (path.isEmpty() || ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK, AT_EACCESS) != 0)
        return true;
    const int error = AtomicFileWriter::refusalBeforeWrite(path);
    if (error == 0)
        return true;
    reportRefusal(path, error, words);
    return false;
}

void reportSaveBackFailure(const QString& path, AtomicFileWriter::Result result, const SaveBackWords& words)
{
    if (result == AtomicFileWriter::Result::CannotCreate) {
        reportRefusal(path, AtomicFileWriter::lastFailureError(), words);
        return;
    }
    // A write that failed is said with the system's reason and what became
    // of the template; a refused edit never reached the writer.
    const bool written = result == AtomicFileWriter::Result::WriteFailed
        || result == AtomicFileWriter::Result::ReplaceFailed;
    const QString text = written ? AtomicFileWriter::failureDetail(path) : path;
    DisplayMng::getInstance()->logMessage(Error, words.failed, text.toUtf8().constData());
}

namespace {

// One piece of markup in a template's text: a tag, or a comment, processing
// instruction, CDATA section or declaration ("Other"). Text between markup
// is not listed.
struct Markup {
    enum Kind { StartTag, EndTag, EmptyTag, Other };
    Kind kind;
    int begin; // the "<"
    int end;   // just after the closing ">"
    QByteArray name;
    int match = -1; // StartTag: index of its end tag
};

bool startsAt(const QByteArray& content, int at, const char* text)
{
    const int length = static_cast<int>(qstrlen(text));
    return at <= content.size() - length && qstrncmp(content.constData() + at, text, length) == 0;
}

// The end of a tag or declaration that begins at `at`: just after the first
// ">" outside quoted attribute values (and, for a declaration, outside its
// bracketed internal subset); -1 when there is none.
int tagEnd(const QByteArray& content, int at)
{
    char quote = 0;
    int brackets = 0;
    for (int i = at + 1; i < content.size(); ++i) {
        const char c = content[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']' && brackets > 0) {
            --brackets;
        } else if (c == '>' && brackets == 0) {
            return i + 1;
        }
    }
    return -1;
}

QByteArray tagName(const QByteArray& content, int from, int end)
{
    int stop = from;
    while (stop < end && !QByteArray(" \t\r\n/>").contains(content[stop]))
        ++stop;
    return content.mid(from, stop - from);
}

// Splits well-formed `content` into its markup, with each start tag matched
// to its end tag. False when a piece of markup does not end or the tags do
// not nest.
bool scanMarkup(const QByteArray& content, std::vector<Markup>& markup)
{
    std::vector<int> open;
    int at = 0;
    while ((at = content.indexOf('<', at)) >= 0) {
        Markup piece{Markup::Other, at, -1, {}};
        const auto until = [&](int from, const char* terminator) {
            const int found = content.indexOf(terminator, from);
            return found < 0 ? -1 : found + static_cast<int>(qstrlen(terminator));
        };
        if (startsAt(content, at, "<!--")) {
            piece.end = until(at + 4, "-->");
        } else if (startsAt(content, at, "<![CDATA[")) {
            piece.end = until(at + 9, "]]>");
        } else if (startsAt(content, at, "<?")) {
            piece.end = until(at + 2, "?>");
        } else if (startsAt(content, at, "<!")) {
            piece.end = tagEnd(content, at);
        } else {
            piece.end = tagEnd(content, at);
            if (piece.end < 0)
                return false;
            const bool closing = content[at + 1] == '/';
            piece.name = tagName(content, at + (closing ? 2 : 1), piece.end);
            piece.kind = closing ? Markup::EndTag
                                 : content[piece.end - 2] == '/' ? Markup::EmptyTag : Markup::StartTag;
        }
        if (piece.end < 0)
            return false;
        const int index = static_cast<int>(markup.size());
        if (piece.kind == Markup::StartTag) {
            open.push_back(index);
        } else if (piece.kind == Markup::EndTag) {
            if (open.empty() || markup[open.back()].name != piece.name)
                return false;
            markup[open.back()].match = index;
            open.pop_back();
        }
        markup.push_back(piece);
        at = piece.end;
    }
    return open.empty();
}

// One child element of an item: its name and its bytes.
struct Child {
    QByteArray name;
    int begin;
    int end;
};

// The item of `content` whose Name element reads exactly "<Name>" + name +
// "</Name>" (the first such element in document order; comments and the
// like are not elements): its child elements in order, and the position of
// the first piece of markup after its Name element.
// Walks the elements of `markup` whose end tag follows their start tag at
// once and that stand inside another element (the candidates for a Name
// element), in document order: `visit` gets the markup index of the
// parent's start tag, that of the element's start tag and the element's
// bytes as they stand; it returns false to end the walk.
template <typename Visit>
void forEachLeafElement(const QByteArray& content, const std::vector<Markup>& markup, Visit visit)
{
    std::vector<int> open;
    for (int k = 0; k + 1 < static_cast<int>(markup.size()); ++k) {
        const Markup& piece = markup[k];
        if (piece.kind == Markup::EndTag) {
            open.pop_back();
            continue;
        }
        if (piece.kind != Markup::StartTag)
            continue;
        if (piece.match == k + 1 && !open.empty()
            && !visit(open.back(), k, content.mid(piece.begin, markup[k + 1].end - piece.begin)))
            return;
        open.push_back(k);
    }
}

bool findItem(const QByteArray& content, const QString& name, std::vector<Child>& children, int& afterName)
{
    std::vector<Markup> markup;
    if (!scanMarkup(content, markup))
        return false;
    const QByteArray nameElement = "<Name>" + xmlText(name) + "</Name>";
    int parent = -1;
    int at = -1;
    forEachLeafElement(content, markup, [&](int itsParent, int k, const QByteArray& element) {
        if (element != nameElement)
            return true;
        parent = itsParent;
        at = k;
        return false;
    });
    if (parent < 0)
        return false;
    afterName = markup[at + 2].begin; // the parent's end tag at the latest
    for (int j = parent + 1; j < markup[parent].match; ++j) {
        const Markup& child = markup[j];
        if (child.kind == Markup::StartTag) {
            children.push_back({child.name, child.begin, markup[child.match].end});
            j = child.match;
        } else if (child.kind == Markup::EmptyTag) {
            children.push_back({child.name, child.begin, child.end});
        }
    }
    return true;
}

// One replacement in a template's text: the bytes [begin, end) become
// `bytes` (an insertion when begin == end).
struct Edit {
    int begin;
    int end;
    QByteArray bytes;
};

// Makes all `edits` in one pass over `content`, in text order; an
// insertion goes in front of a replacement that begins at the same place.
// Of two edits of one stretch the first stays.
void applyEdits(QByteArray& content, std::vector<Edit>& edits)
{
    if (edits.empty())
        return;
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
    QByteArray result;
    int size = content.size();
    for (const Edit& edit : edits)
        size += edit.bytes.size() - (edit.end - edit.begin);
    result.reserve(size);
    int at = 0;
    for (const Edit& edit : edits) {
        if (edit.begin < at)
            continue; // two values for one element: the first stays
        result.append(content.constData() + at, edit.begin - at);
        result.append(edit.bytes);
        at = edit.end;
    }
    result.append(content.constData() + at, content.size() - at);
    content = result;
}

} // namespace

bool setItemChild(QByteArray& content, const QString& name, const char* child, const QString& text,
                  bool insert)
{
    std::vector<Child> children;
    int afterName = -1;
    if (!findItem(content, name, children, afterName))
        return false;
    const QByteArray tag(child);
    const QByteArray element = '<' + tag + '>' + xmlText(text) + "</" + tag + '>';
    // The readers take the last of repeated children: that one is set.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (it->name == tag) {
            content.replace(it->begin, it->end - it->begin, element);
            return true;
        }
    }
    if (insert)
        content.insert(afterName, element + "\r\n\t\t");
    return true;
}

bool setItemChildren(QByteArray& content, const char* child, const std::vector<ItemChild>& values, bool insert)
{
    std::vector<Markup> markup;
    if (!scanMarkup(content, markup))
        return false;
    // The document element, then its first child element (Obdata).
    const auto firstElement = [&](int from, int to) {
        for (int k = from; k < to; ++k)
            if (markup[k].kind == Markup::StartTag || markup[k].kind == Markup::EmptyTag)
                return k;
        return -1;
    };
    const int root = firstElement(0, static_cast<int>(markup.size()));
    if (root < 0 || markup[root].kind != Markup::StartTag)
        return true;
    const int obdata = firstElement(root + 1, markup[root].match);
    if (obdata < 0 || markup[obdata].kind != Markup::StartTag)
        return true;

    // The item elements in document order, each with the markup index of
    // its start tag.
    std::vector<int> items;
    for (int k = obdata + 1; k < markup[obdata].match; ++k) {
        const Markup& piece = markup[k];
        if (piece.kind != Markup::StartTag && piece.kind != Markup::EmptyTag)
            continue;
        if (piece.name != "Info" && piece.name != "Hash" && piece.name != "DA")
            items.push_back(k);
        if (piece.kind == Markup::StartTag)
            k = piece.match;
    }

    std::vector<Edit> edits;
    const QByteArray tag(child);
    for (const ItemChild& value : values) {
        if (value.position >= items.size())
            continue;
        const int item = items[value.position];
        if (markup[item].kind != Markup::StartTag || markup[item].name != value.kind.toUtf8())
            continue;
        const QByteArray element = '<' + tag + '>' + xmlText(value.text) + "</" + tag + '>';
        // The readers take the last of repeated children: that one is set.
        int last = -1;
        int afterName = -1;
        bool named = false;
        for (int j = item + 1; j < markup[item].match; ++j) {
            const Markup& piece = markup[j];
            if (piece.kind == Markup::StartTag || piece.kind == Markup::EmptyTag) {
                if (piece.name == tag)
                    last = j;
                if (piece.name == "Name" && afterName < 0 && piece.kind == Markup::StartTag) {
                    afterName = markup[piece.match + 1].begin; // the item's end tag at the latest
                    named = piece.match == j + 1
                        && content.mid(piece.end, markup[j + 1].begin - piece.end) == xmlText(value.name);
                }
                if (piece.kind == Markup::StartTag)
                    j = piece.match;
            }
        }
        // A template changed since it was read keeps what it holds.
        if (!named)
            continue;
        if (last >= 0) {
            const int end = markup[last].kind == Markup::StartTag ? markup[markup[last].match].end : markup[last].end;
            edits.push_back({markup[last].begin, end, element});
        } else if (insert && afterName >= 0) {
            edits.push_back({afterName, afterName, element + "\r\n\t\t"});
        }
    }
    applyEdits(content, edits);
    return true;
}

bool setNamedItemChildren(QByteArray& content, const std::vector<NamedChild>& values)
{
    std::vector<Markup> markup;
    if (!scanMarkup(content, markup))
        return false;
    // The Name elements that are looked for, as they stand in the text.
    QHash<QByteArray, int> wanted;
    for (const NamedChild& value : values)
        wanted.insert("<Name>" + xmlText(value.name) + "</Name>", -1);
    // The first item of each name in document order: the markup index of
    // its start tag, and where the first piece of markup after its Name
    // element begins.
    QHash<QByteArray, int> afterNames;
    forEachLeafElement(content, markup, [&](int parent, int k, const QByteArray& element) {
        const auto found = wanted.find(element);
        if (found != wanted.end() && found.value() < 0) {
            found.value() = parent;
            afterNames.insert(element, markup[k + 2].begin); // the parent's end tag at the latest
        }
        return true;
    });

    // One edit per child of an item: of several values for the same child
    // the last one is written, where the first would have gone.
    std::map<std::pair<int, QByteArray>, Edit> byChild;
    for (const NamedChild& value : values) {
        const QByteArray nameElement = "<Name>" + xmlText(value.name) + "</Name>";
        const int item = wanted.value(nameElement, -1);
        if (item < 0)
            continue;
        const QByteArray element = '<' + value.child + '>' + xmlText(value.text) + "</" + value.child + '>';
        const auto key = std::make_pair(item, value.child);
        const auto earlier = byChild.find(key);
        if (earlier != byChild.end()) {
            const bool inserted = earlier->second.begin == earlier->second.end;
            earlier->second.bytes = inserted ? element + "\r\n\t\t" : element;
            continue;
        }
        // The readers take the last of repeated children: that one is set.
        int last = -1;
        for (int j = item + 1; j < markup[item].match; ++j) {
            const Markup& piece = markup[j];
            if (piece.kind != Markup::StartTag && piece.kind != Markup::EmptyTag)
                continue;
            if (piece.name == value.child)
                last = j;
            if (piece.kind == Markup::StartTag)
                j = piece.match;
        }
        if (last >= 0) {
            const int end = markup[last].kind == Markup::StartTag ? markup[markup[last].match].end : markup[last].end;
            byChild.emplace(key, Edit{markup[last].begin, end, element});
        } else if (value.insert) {
            const int at = afterNames.value(nameElement);
            byChild.emplace(key, Edit{at, at, element + "\r\n\t\t"});
        }
    }
    std::vector<Edit> edits;
    edits.reserve(byChild.size());
    for (auto& entry : byChild)
        edits.push_back(std::move(entry.second));
    applyEdits(content, edits);
    return true;
}

QString folderOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QDir::currentPath() : path.left(slash);
}

} // namespace TemplateXml
