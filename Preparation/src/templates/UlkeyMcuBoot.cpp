// Reading the items of an MCUboot template, and the helpers that resolve
// parameter values for generation: relative paths, image dependencies and
// values taken from a linked ULK template.
#include "Ulkey.h"

#include "TemplateXml.h"

namespace {

// The element's node name must equal the given Latin-1 name exactly, case included.
bool named(const QDomNode& node, const char* name)
{
    return node.nodeName() == QLatin1String(name);
}

// Text that does not read as a decimal number counts as 0, so an Enable or Hidden element holding
// such text reads as off.
bool nonZeroDecimal(const QString& text)
{
    return TemplateXml::decimalValue(text).value_or(0) != 0;
}

// An absent item name matches no Name element.
bool sameName(const QDomNode& nameElement, const McuBootItem& item)
{
    return item.name && TemplateXml::text(nameElement) == *item.name;
}

// The offset of a data link "+N": hexadecimal with "0x", decimal (the empty
// text is 0), anything else 0.
std::uint32_t linkOffset(const QString& digits)
{
    if (TemplateXml::isHex(digits))
        return static_cast<std::uint32_t>(TemplateXml::hexValue(digits).value_or(0));
    if (TemplateXml::isDecimal(digits))
        return static_cast<std::uint32_t>(TemplateXml::decimalValue(digits).value_or(0));
    return 0;
}

// File key: the key file named by the linked item, as a ".pem" file, or its
// "_pub" variant for a "GetPublic" link.
void linkFile(McuBootItem& item, const QDomNode& element)
{
    // matched carries a Name match over to the first Value or Default element after it. The loop
    // does not stop there, so a later matching Name with its own value overwrites the result.
    // Example: link "GetPublic" and value "keys/root.pem" give "keys/root_pub.pem"; any other link
    // gives "keys/root.pem".
    bool matched = false;
    for (QDomNode child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (named(child, "Name") && sameName(child, item)) {
            item.defaultValue = item.link == QLatin1String("GetPublic") ? QStringLiteral("_pub") : QString();
            matched = true;
        } else if (matched && (named(child, "Value") || named(child, "Default"))) {
            QString file = TemplateXml::text(child);
            file.chop(4); // the extension, e.g. ".pem"
            // matched is only set where defaultValue was just given its suffix, so the dereference
            // has a value.
            item.defaultValue = file + *item.defaultValue + QStringLiteral(".pem");
            matched = false;
        }
    }
}

// Data value: the linked value, or with a "+N" link that value plus N as
// lower-case hexadecimal (32 bits, wrapping).
void linkData(McuBootItem& item, const QDomNode& element)
{
    bool matched = false;
    bool withOffset = false;
    std::uint32_t offset = 0;
    for (QDomNode child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (named(child, "Name") && sameName(child, item)) {
            // The default is cleared on a match, so a Name with no Value or Default after it
            // leaves an empty default rather than the template's own.
            item.defaultValue = QString();
            matched = true;
            if (item.link && item.link->startsWith(QLatin1Char('+'))) {
                offset = linkOffset(item.link->mid(1));
                withOffset = true;
            }
        } else if (matched && (named(child, "Value") || named(child, "Default"))) {
            const QString text = TemplateXml::text(child);
            if (!withOffset) {
                item.defaultValue = text;
            } else {
                // Example: link "+0x100" and value "0x08000000" give 0x08000100 in lower-case
                // hexadecimal. Text that reads as no number counts as 0, and a sum past 0xFFFFFFFF
                // wraps.
                const auto value = static_cast<std::uint32_t>(TemplateXml::numberValue(text).value_or(0));
                item.defaultValue = TemplateXml::lowerHex(static_cast<std::uint32_t>(value + offset));
            }
            return;
        }
    }
}

// Permission value: the element right after the matching Name.
void linkPermission(McuBootItem& item, const QDomNode& element)
{
    // Only the first Name child is compared; if it names another item, the whole element is
    // skipped.
    QDomNode nameElement = element.firstChildElement();
    while (!nameElement.isNull() && !named(nameElement, "Name"))
        nameElement = nameElement.nextSiblingElement();
    if (nameElement.isNull() || !sameName(nameElement, item))
        return;
    const QDomNode next = nameElement.nextSiblingElement();
    // A null sibling has an empty node name, so a Name that is the last child leaves the default
    // unchanged.
    if (named(next, "Value") || named(next, "defaultValue"))
        item.defaultValue = TemplateXml::text(next);
}

} // namespace

void Ulkey::parseMcubootXML(QDomNode first)
{
    // Every element goes through GetItemMcuBoot. GlobalParam only fills the template's global
    // fields and is not kept. Any other element is kept, also one GetItemMcuBoot does not
    // recognise, with just its element name as type.
    for (QDomNode node = first; !node.isNull(); node = node.nextSiblingElement()) {
        McuBootItem item;
        GetItemMcuBoot(&item, node);
        if (!named(node, "GlobalParam"))
            mcuBootItems.push_back(std::move(item));
    }
}

bool Ulkey::GetItemMcuBoot(McuBootItem* item, QDomNode node)
{
    // A Param's Type child overrides this, which is how items become "File", "Data" or
    // "Dependency". Output elements keep "Output", where the argument builder stops.
    item->type = node.nodeName();
    if (named(node, "GlobalParam")) {
        for (QDomNode child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            if (named(child, "Command"))
                globalCommand = TemplateXml::text(child);
            else if (named(child, "Title"))
                globalTitle = TemplateXml::text(child);
            else if (named(child, "LinkedXML"))
                linkedXml = TemplateXml::text(child);
        }
        return true;
    }
    if (named(node, "Param")) {
        // 2 marks that no Enable element was read. The argument builder treats it as enabled, and
        // the save-back writes an Enable element only for 0 or 1.
        item->enable = 2;
        // For a repeated child the last one wins, except Hidden, which stays set once any copy is
        // nonzero.
        for (QDomNode child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            const QString text = TemplateXml::text(child);
            if (named(child, "Name"))
                item->name = text;
            else if (named(child, "Type"))
                item->type = text;
            else if (named(child, "Command"))
                item->command = text;
            else if (named(child, "Enable"))
                item->enable = nonZeroDecimal(text) ? 1 : 0;
            else if (named(child, "Hidden"))
                item->hidden = item->hidden || nonZeroDecimal(text);
            else if (named(child, "Default"))
                item->defaultValue = text;
            else if (named(child, "Value"))
                item->value = text;
            else if (named(child, "Link"))
                item->link = text;
            else if (named(child, "Tooltip"))
                item->tooltip = text;
        }
        return true;
    }
    if (named(node, "Output")) {
        for (QDomNode child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            const QString text = TemplateXml::text(child);
            if (named(child, "Name"))
                item->outputName = text;
            else if (named(child, "Default"))
                item->outputDefault = text;
            else if (named(child, "Value"))
                item->outputValue = text;
            else if (named(child, "Tooltip"))
                item->tooltip = text;
        }
        return true;
    }
    return false;
}

void Ulkey::extractPath(QString* path, const QString* baseFolder)
{
    // A leading '/' or an upper-case drive letter with ":/" is kept as it is. Anything else,
    // including "c:/" or a backslash path, gets the base folder in front. Example: "keys/a.pem"
    // with base "/t" becomes "/t/keys/a.pem"; without a base it becomes "/keys/a.pem".
    if (path->startsWith(QLatin1Char('/')))
        return;
    const bool drivePath = path->size() >= 3 && path->at(0) >= QLatin1Char('A')
        && path->at(0) <= QLatin1Char('Z') && path->at(1) == QLatin1Char(':')
        && path->at(2) == QLatin1Char('/');
    if (drivePath)
        return;
    *path = (baseFolder ? *baseFolder : QString()) + QLatin1Char('/') + *path;
}

TemplateText Ulkey::ManageDependencies(QString text, Ulkey* templ)
{
    // Example: mode 0 with prefix "0," and text "1.2.0" gives "(0,1.2.0)"; mode 1 ignores the
    // prefix. Any other mode gives no value, and callers then add no dependency argument.
    if (templ->mode == 1)
        return QLatin1Char('(') + text + QLatin1Char(')');
    if (templ->mode == 0)
        return QLatin1Char('(') + templ->dependencyPrefix.value_or(QString()) + text + QLatin1Char(')');
    return std::nullopt;
}

bool Ulkey::openXMLLink(QString path)
{
    // The loaded document replaces any earlier one. On failure false is returned and linkNode
    // keeps its earlier value.
    document = TemplateXml::loadDocument(path);
    if (!document)
        return false;
    check_DB();
    // xmlLinkIRotURot walks the siblings starting from this node.
    linkNode = GetObdataNode().firstChildElement();
    return true;
}

void Ulkey::xmlLinkIRotURot(McuBootItem* item, QDomNode first)
{
    // Elements are handled in document order, and each one whose Name matches can write
    // defaultValue again, so the last matching element decides. Other element names are ignored.
    for (QDomNode node = first; !node.isNull(); node = node.nextSiblingElement()) {
        if (named(node, "File"))
            linkFile(*item, node);
        else if (named(node, "Data"))
            linkData(*item, node);
        else if (named(node, "Permission"))
            linkPermission(*item, node);
    }
}
