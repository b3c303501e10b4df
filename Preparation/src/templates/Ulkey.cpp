#include "Ulkey.h"

#include "DataGateWay.h"
#include "DisplayMng.h"
#include "Encryption.h"
#include "TemplateXml.h"

#include <QDebug>
#include <QFile>
#include <QXmlSchema>

namespace {

// The declarations a template's first line may carry, tried in this order.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr char kStandaloneDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

} // namespace

Ulkey::Ulkey()
    : imgtoolPath(QString::fromStdString(DataGateWay::programFolder())
                  + QStringLiteral("/Utilities/Linux/imgtool"))
{
}

bool Ulkey::xmlValid(QString templateFile, QString schemaFile)
{
    DisplayMng* display = DisplayMng::getInstance();
    QXmlSchema schema;
    if (!TemplateXml::loadSchema(schemaFile, schema)) {
        qDebug() << "xsd file not found!";
        display->logMessage(Error,
                            L"The XML Template file \"%s\" is missing! Please check your Quillon "
                            L"installation folder.",
                            schemaFile.toUtf8().constData());
        return false;
    }
    // Validation reads the same open file, from the second line on.
    QFile file(templateFile);
    (void)file.open(QIODevice::ReadOnly);
    const QByteArray firstLine = TemplateXml::readFirstLine(file);
    if (!firstLine.contains(kDeclaration) && !firstLine.contains(kStandaloneDeclaration)) {
        display->logMessage(Error, L"XML document is invalid! xml version is wrong or missed");
        return false;
    }
    if (!TemplateXml::validate(file, schema, templateFile)) {
        display->logMessage(Error, L"XML document is invalid! Please insert a valid one.");
        return false;
    }
    return true;
}

bool Ulkey::parseTemplateXML(QString templateFile)
{
    document = TemplateXml::loadDocument(templateFile);
    if (!document)
        return false;
    check_DB();
    const QDomNode first = GetObdataNode();
    if (templateKind == 0)
        return parseULkeyXML(first);
    parseMcubootXML(first.firstChild());
    return true;
}

void Ulkey::check_DB()
{
    if (!document) {
        documentState = 1;
        root = QDomNode();
        return;
    }
    // The first top-level node is the XML declaration, which the DOM keeps
    // as a processing instruction; the root element follows it.
    root = document->firstChild().nextSibling();
    if (root.isNull())
        documentState = 2;
    else if (root.nodeName() == QLatin1String("Root"))
        documentState = 4;
    else
        documentState = 3;
}

QDomNode Ulkey::GetObdataNode()
{
    if (documentState != 4)
        return QDomNode();
    QDomNode first = root.firstChild();
    if (first.nodeName() == QLatin1String("Obdata"))
        templateKind = 0;
    else if (first.nodeName() == QLatin1String("McubootFormat"))
        templateKind = 1;
    return first;
}

std::string Ulkey::get_txt(QDomNode element)
{
    return TemplateXml::elementText(element);
}

void Ulkey::HashFunction(unsigned char* data, unsigned int length, unsigned char* digest)
{
    ::HashFunction(data, length, digest);
}

bool Ulkey::isDecimal(const QString& text)
{
    return TemplateXml::isDecimal(text);
}

bool Ulkey::isHex(const QString& text)
{
    return TemplateXml::isHex(text);
}

QString Ulkey::convDecToHex(QString& text)
{
    const std::uint64_t value = TemplateXml::decimalValue(text).value_or(0);
    return QStringLiteral("0x") + QString::number(static_cast<qulonglong>(value), 16).toUpper();
}
