#include "TemplateXml.h"

#include "AtomicFileWriter.h"
#include "DisplayMng.h"

#include <QAbstractMessageHandler>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlSchema>
#include <QXmlSchemaValidator>

#include <limits>

namespace TemplateXml {

namespace {

// Sends the schema engine's diagnostics to the debug channel instead of
// the process's warning output; the callers report the outcome themselves.
class DebugMessageHandler : public QAbstractMessageHandler {
protected:
    void handleMessage(QtMsgType, const QString& description, const QUrl& identifier,
                       const QSourceLocation& location) override
    {
        qDebug().noquote() << "schema:" << identifier.toString() << location.line()
                           << location.column() << description;
    }
};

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
    QFile file(schemaFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    static DebugMessageHandler handler;
    schema.setMessageHandler(&handler);
    return schema.load(&file, QUrl::fromLocalFile(QFileInfo(schemaFile).absoluteFilePath()))
        && schema.isValid();
}

bool validate(QIODevice& device, const QXmlSchema& schema, const QString& location)
{
    static DebugMessageHandler handler;
    QXmlSchemaValidator validator(schema);
    validator.setMessageHandler(&handler);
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
    // Validation reads the same open file, from the second line on.
    QFile file(templateFile);
    (void)file.open(QIODevice::ReadOnly);
    const QByteArray firstLine = readFirstLine(file);
    bool declared = false;
    for (const char* declaration : declarations)
        declared = declared || firstLine.contains(declaration);
    if (!declared)
        return TemplateCheck::NoDeclaration;
    return validate(file, schema, templateFile) ? TemplateCheck::Valid : TemplateCheck::Invalid;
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
    root = document->firstChild().nextSibling();
    if (root.isNull())
        return 2;
    return root.nodeName() == QLatin1String("Root") ? 4 : 3;
}

std::unique_ptr<QDomDocument> loadDocument(const QString& path)
{
    auto document = std::make_unique<QDomDocument>(QStringLiteral("XMLProto"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !document->setContent(&file, false))
        return nullptr;
    return document;
}

std::string elementText(const QDomNode& element)
{
    return element.firstChild().toText().data().toUtf8().toStdString();
}

QString text(const QDomNode& element)
{
    return element.firstChild().toText().data();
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

int afterNameElement(const QByteArray& content, const QString& name)
{
    const QByteArray nameElement = "<Name>" + xmlText(name) + "</Name>";
    const int at = content.indexOf(nameElement);
    return at < 0 ? -1 : at + nameElement.size();
}

SaveResult saveEdited(const QString& path, const QByteArray& content)
{
    // The edit works on text: make sure the result is still a document
    // before it replaces the template.
    QDomDocument check;
    if (!check.setContent(content, false))
        return SaveResult::NotDocument;
    switch (AtomicFileWriter::write(path, content)) {
    case AtomicFileWriter::Result::Written:
        return SaveResult::Written;
    case AtomicFileWriter::Result::CannotCreate:
        return SaveResult::CannotCreate;
    default:
        return SaveResult::Failed;
    }
}

void putValue(QByteArray& content, int from, const QString& value)
{
    // The element that follows: from its "<" through the ">" of the first
    // end tag after it. The search starts right after the Name element, so
    // the white space in between does not matter.
    const int open = content.indexOf('<', from);
    if (open < 0)
        return;
    const int endTag = content.indexOf("</", open);
    if (endTag < 0)
        return;
    const int close = content.indexOf('>', endTag);
    if (close < 0)
        return;
    const QByteArray valueElement = "<Value>" + xmlText(value) + "</Value>";
    if (content.mid(open, close - open + 1).contains("<Value>"))
        content.replace(open, close - open + 1, valueElement);
    else
        content.insert(open, valueElement + "\r\n\t\t");
}

} // namespace TemplateXml
