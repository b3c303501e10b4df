/*
 * Reads a debug-authentication certificate template into YmlDataItem records, one per child
 * element of the template's root. parseTemplateXML loads the document, check_DB records in
 * documentState how far the root was found, and parseDAXML walks the root's child elements from
 * GetDAdataNode, appending each record to items. GetItem reads permissions_mask through the region
 * and bit readers, and each other known element through a table that maps its child element names
 * to text fields and, for choice items, to a list of "Val" texts.
 */
#include "PrepGenCertifDA.h"

#include "DataGateWay.h"
#include "TemplateXml.h"

#include <QDebug>
#include <QLatin1String>

namespace {

// Handed to validTemplate as the first line a template must hold.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

using TextField = TemplateText YmlDataItem::*;
using ListField = std::vector<QString> YmlDataItem::*;

struct TextChild {
    const char* name;
    TextField field;
};

// How one item element is read: its text children and, for the choice
// items, the list that the "Val" children of its "Values" fill.
struct ItemLayout {
    const char* name;
    std::vector<TextChild> texts;
    // Null for items without a choice list; readItem then gives a "Values" child no special
    // treatment, so it matches no text child and is ignored.
    ListField values;
};

const std::vector<ItemLayout>& itemLayouts()
{
    using Y = YmlDataItem;
    // Built once on first use; element names are distinct, so GetItem's first match is the only
    // one, and with permissions_mask these nine layouts make the ten item elements.
    static const std::vector<ItemLayout> layouts = {
        {"issuer_key",
         {{"Key", &Y::issuerKey}, {"Hidden", &Y::issuerKeyHidden}, {"ToolTip", &Y::issuerKeyToolTip}},
         nullptr},
        {"subject_key",
         {{"Key", &Y::subjectKey}, {"Hidden", &Y::subjectKeyHidden}, {"ToolTip", &Y::subjectKeyToolTip}},
         nullptr},
        {"role", {{"Hidden", &Y::roleHidden}, {"ToolTip", &Y::roleToolTip}}, &Y::roleValues},
        {"usage", {{"Hidden", &Y::usageHidden}, {"ToolTip", &Y::usageToolTip}}, &Y::usageValues},
        {"PSA_security_lifecycle_state",
         {{"Name", &Y::lifecycleName},
          {"Default", &Y::lifecycleDefault},
          {"Hidden", &Y::lifecycleHidden},
          {"ToolTip", &Y::lifecycleToolTip}},
         &Y::lifecycleValues},
        {"IMPLEMENTATION_DEFINED_state",
         {{"Value", &Y::implementationValue},
          {"Hidden", &Y::implementationHidden},
          {"ToolTip", &Y::implementationToolTip}},
         nullptr},
        {"oem_constraint",
         {{"Value", &Y::oemConstraintValue},
          {"Hidden", &Y::oemConstraintHidden},
          {"ToolTip", &Y::oemConstraintToolTip}},
         nullptr},
        {"soc_id",
         {{"Value", &Y::socIdValue}, {"Hidden", &Y::socIdHidden}, {"ToolTip", &Y::socIdToolTip}},
         nullptr},
        {"soc_class",
         {{"Default", &Y::socClassDefault},
          {"Hidden", &Y::socClassHidden},
          {"ToolTip", &Y::socClassToolTip}},
         nullptr},
    };
    return layouts;
}

bool named(const QDomNode& node, const char* name)
{
    return node.nodeName() == QLatin1String(name);
}

// Appends the text of every "Val" child of a "Values" element.
void readValues(const QDomNode& values, std::vector<QString>& list)
{
    // Only element children are visited; non-"Val" elements are skipped, and repeated values are
    // kept in template order.
    for (QDomNode val = values.firstChildElement(); !val.isNull(); val = val.nextSiblingElement())
        if (named(val, "Val"))
            list.push_back(TemplateXml::text(val));
}

Biit readBit(const QDomNode& bitNode)
{
    Biit bit;
    // A repeated Name, BitOffset or BitWidth child overwrites the earlier text, while every
    // "Values" child appends to the same list.
    for (QDomNode child = bitNode.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (named(child, "Name"))
            bit.name = TemplateXml::text(child);
        else if (named(child, "BitOffset"))
            bit.bitOffset = TemplateXml::text(child);
        else if (named(child, "BitWidth"))
            bit.bitWidth = TemplateXml::text(child);
        else if (named(child, "Values"))
            readValues(child, bit.values);
    }
    return bit;
}

regionDA readRegion(const QDomNode& regionNode)
{
    regionDA region;
    for (QDomNode child = regionNode.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (named(child, "Name"))
            region.name = TemplateXml::text(child);
        else if (named(child, "Hidden"))
            region.hidden = TemplateXml::text(child);
        else if (named(child, "ToolTip"))
            region.toolTip = TemplateXml::text(child);
        else if (named(child, "Bit"))
            region.bits.push_back(readBit(child));
    }
    return region;
}

void readPermissionsMask(const QDomNode& mask, YmlDataItem& item)
{
    // Regions are appended in template order; a second NBit replaces the first.
    for (QDomNode child = mask.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (named(child, "NBit"))
            item.nBit = TemplateXml::text(child);
        else if (named(child, "region"))
            item.regions.push_back(readRegion(child));
    }
}

void readItem(const QDomNode& node, const ItemLayout& layout, YmlDataItem& item)
{
    for (QDomNode child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        // Tested before the text children, with continue, so a "Values" child never also lands in
        // a text field.
        if (layout.values && named(child, "Values")) {
            readValues(child, item.*layout.values);
            continue;
        }
        // No break: a child matching no entry is ignored, and a child name repeated in the element
        // leaves the last text in the field.
        for (const TextChild& text : layout.texts)
            if (named(child, text.name))
                item.*text.field = TemplateXml::text(child);
    }
}

} // namespace

PrepGenCertifDA::PrepGenCertifDA() = default;

bool PrepGenCertifDA::xmlValid(QString templatePath)
{
    return TemplateXml::validTemplate(
        templatePath,
        QString::fromStdString(DataGateWay::programFolder())
            + QStringLiteral("/Template/PrototypeGenCertif.xsd"),
        {kDeclaration},
        L"The XML Template file \" %s \" is missing! Please check your Quillon installation folder.",
        L"XML document is invalid! xml version is missed");
}

bool PrepGenCertifDA::parseTemplateXML(QString templatePath)
{
    document = TemplateXml::loadDocument(templatePath);
    // A file that cannot be loaded leaves items unchanged and reports nothing here.
    if (!document)
        return false;
    check_DB();
    // In any state other than 4 this receives a null node, so no item is added while the call
    // still returns true.
    parseDAXML(GetDAdataNode());
    return true;
}

void PrepGenCertifDA::check_DB()
{
    documentState = TemplateXml::findRoot(document.get(), root);
}

QDomNode PrepGenCertifDA::GetDAdataNode()
{
    // For example a document without a root element gives state 2 and a null node, which
    // parseDAXML treats as an empty list.
    return documentState == 4 ? root.firstChildElement() : QDomNode();
}

std::string PrepGenCertifDA::get_txt(QDomNode element)
{
    return TemplateXml::elementText(element);
}

void PrepGenCertifDA::parseDAXML(QDomNode first)
{
    // Only element siblings are taken, and every one yields a record, even when GetItem does not
    // recognise it.
    for (QDomNode node = first; !node.isNull(); node = node.nextSiblingElement()) {
        YmlDataItem item;
        GetItem(&item, node);
        items.push_back(item);
    }
}

bool PrepGenCertifDA::GetItem(YmlDataItem* item, QDomNode node)
{
    // Set before matching, so a record of an unrecognised element still carries its element name
    // and nothing else.
    item->kind = node.nodeName();
    qDebug().noquote() << "certificate template item:" << *item->kind;
    if (named(node, "permissions_mask")) {
        readPermissionsMask(node, *item);
        return true;
    }
    for (const ItemLayout& layout : itemLayouts()) {
        if (named(node, layout.name)) {
            readItem(node, layout, *item);
            return true;
        }
    }
    return false;
}
