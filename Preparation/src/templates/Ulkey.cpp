/*
 * Loads and checks the ULK and mcuboot XML templates of Ulkey, mostly by handing the work to
 * TemplateXml. parseTemplateXML needs its steps in order: it loads the document, check_DB finds
 * its root, then GetObdataNode picks the template kind from the root's first element before the
 * matching parser runs. The other methods are thin wrappers over the shared XML helpers and the
 * global hash function.
 */
#include "Ulkey.h"

#include "DataGateWay.h"
#include "DisplayMng.h"
#include "Encryption.h"
#include "TemplateXml.h"

#include <QDebug>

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
    return TemplateXml::validTemplate(
        templateFile, schemaFile, {kDeclaration, kStandaloneDeclaration},
        L"The XML Template file \"%s\" is missing! Please check your Quillon installation folder.",
        L"XML document is invalid! xml version is wrong or missed");
}

bool Ulkey::parseTemplateXML(QString templateFile, QString* failure)
{
    document = TemplateXml::loadDocument(templateFile, failure);
    if (!document)
        return false;
    check_DB();
    const QDomNode first = GetObdataNode();
    // Only kind 0 can report a parse failure; the mcuboot branch below always returns true.
    if (templateKind == 0)
        return parseULkeyXML(first);
    parseMcubootXML(first.firstChildElement());
    return true;
}

void Ulkey::check_DB()
{
    documentState = TemplateXml::findRoot(document.get(), root);
}

QDomNode Ulkey::GetObdataNode()
{
    // A null node comes back unless check_DB found the root. templateKind keeps its earlier value
    // when the first element has neither name.
    if (documentState != 4)
        return QDomNode();
    QDomNode first = root.firstChildElement();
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
    // Text that is not decimal becomes 0, so "abc" gives "0x0", while "255" gives "0xFF".
    const std::uint64_t value = TemplateXml::decimalValue(text).value_or(0);
    return QStringLiteral("0x") + QString::number(static_cast<qulonglong>(value), 16).toUpper();
}
