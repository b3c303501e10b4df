// Reading the items of a ULK template and the name and value checks that
// run on them.
#include "Ulkey.h"

#include "DisplayMng.h"
#include "SlotTagFields.h"
#include "TemplateXml.h"

#include <QDebug>
#include <QHash>

#include <limits>

namespace {

// The message manager that the refusals below are reported through, at the Error level.
DisplayMng* display()
{
    return DisplayMng::getInstance();
}

// The UTF-8 bytes of an optional text, empty when the text is absent; used as the %s argument of
// the messages that name an item.
QByteArray utf8(const TemplateText& text)
{
    return text ? text->toUtf8() : QByteArray();
}

// A decimal field of an item: a text that is not a decimal number, or does
// not fit the field, reads as 0.
template <typename T>
T decimalField(const QString& text)
{
    // A text that decimalValue does not read counts as 0, and a value above T's maximum also gives
    // 0 instead of wrapping: for std::int32_t, "3000000000" exceeds 2147483647 and reads as 0.
    const std::uint64_t value = TemplateXml::decimalValue(text).value_or(0);
    return value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()) ? static_cast<T>(value)
                                                                             : T(0);
}

// A signed 32-bit decimal number as a decimal reading takes it: blanks
// around it, an optional "+" or "-", then digits.
std::optional<std::int32_t> signedDecimal(const QString& written)
{
    // Blanks are trimmed first so that the sign test looks at the first real character.
    const QString text = written.trimmed();
    const bool negative = text.startsWith(QLatin1Char('-'));
    const bool signedText = negative || text.startsWith(QLatin1Char('+'));
    // The sign is stripped before decimalValue reads the magnitude, so the range check below works
    // on an unsigned value.
    const std::optional<std::uint64_t> magnitude = TemplateXml::decimalValue(signedText ? text.mid(1) : text);
    if (!magnitude)
        return std::nullopt;
    // The limit is 2^31 for a negative number and 2^31 - 1 otherwise, so "-2147483648" reads while
    // "2147483648" is refused.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 31 : (std::uint64_t(1) << 31) - 1;
    if (*magnitude > limit)
        return std::nullopt;
    // The negation goes through 64 bits, so a magnitude of 2^31 becomes the lowest int32 value
    // without overflowing.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude))
                    : static_cast<std::int32_t>(*magnitude);
}

// True only for a decimal text with a non-zero value; a text that does not read counts as 0 and
// gives false.
bool nonZeroDecimal(const QString& text)
{
    return TemplateXml::decimalValue(text).value_or(0) != 0;
}

// One area key of the Info element.
struct AreaKey {
    // Pairs an Info child's name with the member it sets, the list that records the name once the
    // value reads, and the message shown when its text is no number.
    const char* name;
    std::uint32_t Ulkey::*field;
    std::vector<QString> Ulkey::*keys;
    const wchar_t* wrongValue;
};

// readInfo matches children by name, so the order of this table does not matter. Flash keys record
// into flashKeys, ULK keys into ulkKeys and AuthULK keys into authUlkKeys.
const AreaKey kAreaKeys[] = {
    {"FlashStart", &Ulkey::flashStart, &Ulkey::flashKeys,
     L" Wrong FlashStart value. Only Decimal and Hexadecimal values are authorized."},
    {"FlashSize", &Ulkey::flashSize, &Ulkey::flashKeys,
     L" Wrong FlashSize value. Only Decimal and Hexadecimal values are authorized."},
    {"FlashSectorSize", &Ulkey::flashSectorSize, &Ulkey::flashKeys,
     L" Wrong FlashSectorSize value. Only Decimal and Hexadecimal values are authorized."},
    {"ULKStart", &Ulkey::ulkStart, &Ulkey::ulkKeys,
     L" Wrong ULK. Only Decimal and Hexadecimal values are authorized."},
    {"ULKSize", &Ulkey::ulkSize, &Ulkey::ulkKeys,
     L" Wrong ULKSize value. Only Decimal and Hexadecimal values are authorized."},
    {"ULKSectorSize", &Ulkey::ulkSectorSize, &Ulkey::ulkKeys,
     L" Wrong ULKSectorSize value. Only Decimal and Hexadecimal values are authorized."},
    {"AuthULKStart", &Ulkey::authUlkStart, &Ulkey::authUlkKeys,
     L" Wrong AuthULKStart value. Only Decimal and Hexadecimal values are authorized."},
    {"AuthULKSize", &Ulkey::authUlkSize, &Ulkey::authUlkKeys,
     L" Wrong AuthULKSize value. Only Decimal and Hexadecimal values are authorized."},
};

// Reads Info's child elements in document order and ignores unknown names. A child that comes
// twice overwrites the earlier value, and an area key's name is pushed into its list again. The
// first refused value ends the read, and the members set before it keep their values.
bool readInfo(Ulkey& key, const QDomNode& info)
{
    for (QDomNode child = info.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString name = child.nodeName();
        const QString text = TemplateXml::text(child);
        if (name == QLatin1String("Title")) {
            key.title = text;
        } else if (name == QLatin1String("ObDestAddress")) {
            // The text is kept as written. The address goes into the key
            // file's header: a text without the "0x" prefix (earlier
            // readers dropped its first two digits), that is no number, or
            // a number beyond 32 bits would put the key data at another
            // address.
            key.obDestAddressText = text;
            // obDestAddressText was set before this check, so after a refusal it still holds the
            // rejected text. A value above 0xFFFFFFFF is refused here rather than cut to 32 bits;
            // "0x08000000" is accepted and gives 134217728.
            const std::optional<std::uint64_t> address = TemplateXml::hexValue(text);
            if (!address || *address > std::numeric_limits<std::uint32_t>::max()) {
                display()->logMessage(Error, L" Wrong ObDestAddress value \"%s\". Only hexadecimal values of 32 "
                                             L"bits written with \"0x\" are authorized, e.g. 0x08000000.",
                                      text.toUtf8().constData());
                return false;
            }
            key.obDestAddress = static_cast<std::uint32_t>(*address);
        } else if (name == QLatin1String("DoEncryption")) {
            // The flag that decides whether the key area is encrypted: a
            // text that does not read is refused, never taken as 0.
            const std::optional<std::int32_t> value = signedDecimal(text);
            if (!value) {
                display()->logMessage(Error, L" Wrong DoEncryption value \"%s\". Only Decimal values of 32 bits "
                                             L"are authorized.",
                                      text.toUtf8().constData());
                return false;
            }
            key.doEncryption = *value;
        } else if (name == QLatin1String("GlobalAlign")) {
            // Only the low byte is kept: "260" reads as 4. A text that does not read gives 0,
            // without a message.
            key.globalAlign =
                static_cast<std::uint8_t>(TemplateXml::decimalValue(text).value_or(0) & 0xFF);
        } else {
            for (const AreaKey& area : kAreaKeys) {
                if (name != QLatin1String(area.name))
                    continue;
                // numberValue reads the text; when it fails, the key's own message from the table
                // is shown.
                const std::optional<std::uint64_t> value = TemplateXml::numberValue(text);
                if (!value) {
                    display()->logMessage(Error, area.wrongValue);
                    return false;
                }
                // The name is recorded only after its value has read, so the key lists hold only
                // keys whose values were taken.
                key.*area.field = static_cast<std::uint32_t>(*value);
                (key.*area.keys).push_back(name);
            }
        }
    }
    // An Info without children also returns true, and every area member keeps its absent marker.
    return true;
}

// The text and number fields of one item kind, by child element name.
struct TextField {
    // Member pointers let one table describe each item kind, and readItem assigns through them:
    // adding a child to a kind needs only a table entry.
    const char* child;
    TemplateText ObDataItem::*field;
};
struct WidthField {
    const char* child;
    std::int32_t ObDataItem::*field;
};
struct PresenceField {
    const char* child;
    bool ObDataItem::*field;
};
struct ItemKind {
    // texts take the child's text, widths take its decimal value, and presences are set true by
    // the child's mere presence.
    const char* kind;
    std::vector<TextField> texts;
    std::vector<WidthField> widths;
    std::vector<PresenceField> presences;
    bool hidden; // reads a Hidden child
};

// Built once on first use as a function-local static and shared afterwards. GetItem picks the
// entry whose kind matches the element name. Text and Output read no Hidden child.
const std::vector<ItemKind>& itemKinds()
{
    using I = ObDataItem;
    static const std::vector<ItemKind> kinds = {
        {"Text",
         {{"Name", &I::textName}, {"Default", &I::textDefault}, {"Value", &I::textValue},
          {"Tooltip", &I::textTooltip}},
         {{"Width", &I::textWidth}, {"MinWidth", &I::textMinWidth}},
         {},
         false},
        {"Data",
         {{"Name", &I::dataName}, {"Default", &I::dataDefault}, {"Value", &I::dataValue},
          {"Tooltip", &I::dataTooltip}, {"Dependency", &I::dataDependency}},
         {{"Width", &I::dataWidth}},
         {{"Reserved", &I::dataReserved}},
         true},
        {"Permission",
         {{"Name", &I::permName}, {"Default", &I::permDefault}, {"Value", &I::permValue},
          {"Tooltip", &I::permTooltip}},
         {{"Width", &I::permWidth}},
         {},
         true},
        {"Bool",
         {{"Name", &I::boolName}, {"Default", &I::boolDefault}, {"Value", &I::boolValue},
          {"Tooltip", &I::boolTooltip}, {"True", &I::boolTrue}, {"False", &I::boolFalse},
          {"Dependency", &I::boolDependency}},
         {{"Width", &I::boolWidth}},
         {{"Reserved", &I::boolReserved}},
         true},
        {"List",
         {{"Name", &I::listName}, {"Default", &I::listDefault}, {"Value", &I::listValue},
          {"Tooltip", &I::listTooltip}, {"Dependency", &I::listDependency}},
         {{"Width", &I::listWidth}},
         {{"Reserved", &I::listReserved}},
         true},
        {"File",
         {{"Name", &I::fileName}, {"Default", &I::fileDefault}, {"Value", &I::fileValue},
          {"Tooltip", &I::fileTooltip}, {"KeyType", &I::fileKeyType}, {"Type", &I::fileType}},
         {},
         {{"Hash", &I::fileHash}},
         true},
        {"Output",
         {{"Name", &I::outputName}, {"Default", &I::outputDefault}, {"Value", &I::outputValue},
          {"Tooltip", &I::outputTooltip}},
         {},
         {},
         false},
    };
    return kinds;
}

// A Slot or ULKSlot child of a Data item.
bool readSlotTag(ObDataItem& item, const SlotTagFields& fields, const QString& tag,
                 const wchar_t* wrongTag)
{
    // otherKindHas is the flag of the other tag family, so a Data item that already took a ULKSlot
    // refuses a Slot, and the reverse.
    if (item.*fields.otherKindHas) {
        display()->logMessage(Error,
                              L" Slot and ULKSlot tags in the same \"%s\" Data, you can only have "
                              L"Slot or ULKSlot tags by Data.",
                              utf8(item.dataName).constData());
        return false;
    }
    // The tag is recorded and its index taken before the prefix is checked, so a refused tag still
    // leaves has set and the tag in the list. Each tag overwrites index, isStart and owner, so
    // those fields describe the last tag read. slotTagIndex("start#3") gives 3.
    item.*fields.has = true;
    (item.*fields.tags).push_back(tag);
    item.*fields.index = slotTagIndex(tag);
    if (tag.startsWith(QLatin1String("start#"))) {
        item.*fields.isStart = true;
    } else if (tag.startsWith(QLatin1String("size#"))) {
        item.*fields.isStart = false;
    } else {
        display()->logMessage(Error, wrongTag, utf8(item.dataName).constData());
        return false;
    }
    item.*fields.owner = item.dataName;
    return true;
}

// The children of Data items that place slots.
bool readSlotChild(ObDataItem& item, const QString& child, const QString& text, bool& known)
{
    // known is false only for a child that is none of TypeSlot, Slot or ULKSlot; the result is
    // then true, so other children pass through untouched.
    known = true;
    if (child == QLatin1String("TypeSlot")) {
        item.hasTypeSlot = true;
        // The test uses contains, not equality: a text holding "Execution" anywhere counts as an
        // execution slot, and Execution wins when both words appear.
        if (text.contains(QLatin1String("Execution"))) {
            item.slotExecution = true;
        } else if (text.contains(QLatin1String("Download"))) {
            item.slotExecution = false;
        } else {
            display()->logMessage(Error,
                                  L" Wrong \"%s\" TypeSlot tag content, please update your xml "
                                  L"file with the right one (only \"Execution\" and \"Download\" "
                                  L"are allowed).",
                                  utf8(item.dataName).constData());
            return false;
        }
        return true;
    }
    if (child == QLatin1String("Slot"))
        return readSlotTag(item, SlotTagFields::flash(), text,
                           L" Wrong \" %s \" Slot tag content, please update your xml file with "
                           L"the right one (only \"start#..\" and \"size#..\" are allowed).");
    if (child == QLatin1String("ULKSlot"))
        return readSlotTag(item, SlotTagFields::ulk(), text,
                           L" Wrong \"%s\" ULKSlot tag content, please update your xml file with "
                           L"the right one (only \"start#..\" and \"size#..\" are allowed).");
    known = false;
    return true;
}

bool readItem(ObDataItem& item, const ItemKind& kind, const QDomNode& element)
{
    // The kind comes from item.kind, which GetItem sets before calling this.
    const bool isData = item.kind == QLatin1String("Data");
    const bool isPermission = item.kind == QLatin1String("Permission");
    // Each child is offered to every table of the kind. A repeated child keeps the last text,
    // except List Val children and Data Slot and ULKSlot tags, which accumulate in document order.
    for (QDomNode node = element.firstChildElement(); !node.isNull(); node = node.nextSiblingElement()) {
        if (!node.isElement())
            continue;
        const QString child = node.nodeName();
        const QString text = TemplateXml::text(node);
        // Each child name of a Permission item is traced to the debug output.
        if (isPermission)
            qDebug().noquote() << "----" + child;
        for (const TextField& field : kind.texts)
            if (child == QLatin1String(field.child))
                item.*field.field = text;
        for (const WidthField& field : kind.widths)
            if (child == QLatin1String(field.child))
                item.*field.field = decimalField<std::int32_t>(text);
        for (const PresenceField& field : kind.presences)
            if (child == QLatin1String(field.child))
                item.*field.field = true;
        if (kind.hidden && child == QLatin1String("Hidden"))
            item.hidden = nonZeroDecimal(text);
        if (isData) {
            // A Value child sets both slotUsesValue and ulkSlotUsesValue, whichever slot family
            // the item goes on to use.
            if (child == QLatin1String("Value"))
                item.slotUsesValue = item.ulkSlotUsesValue = true;
            bool known = false;
            // A refused slot child ends the item's read at once; the children after it are not
            // read.
            if (!readSlotChild(item, child, text, known))
                return false;
        } else if (item.kind == QLatin1String("List") && child == QLatin1String("Val")) {
            item.listValues.push_back(text);
        } else if (item.kind == QLatin1String("File")) {
            // A Size beyond 32 bits reads as 0. Align keeps only its low byte, as GlobalAlign
            // does.
            if (child == QLatin1String("Size"))
                item.fileSize = decimalField<std::uint32_t>(text);
            else if (child == QLatin1String("Align"))
                item.fileAlign =
                    static_cast<std::uint8_t>(TemplateXml::decimalValue(text).value_or(0) & 0xFF);
        }
    }
    // The width and default are traced after all children are read, so they show the values that
    // are kept.
    if (isPermission) {
        qDebug().noquote() << "##  width read from XML = " + QString::number(item.permWidth);
        qDebug().noquote() << "##  default value read from XML = " + item.permDefault.value_or(QString());
    }
    return true;
}

} // namespace

// Takes the digit run right after the first '#' and stops at the first non-digit: "start#12a"
// gives 12. A tag without '#' gives 0, and so does a run beyond int32.
std::int32_t slotTagIndex(const QString& tag)
{
    const int hash = tag.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return 0;
    int end = hash + 1;
    while (end < tag.size() && tag[end] >= QLatin1Char('0') && tag[end] <= QLatin1Char('9'))
        ++end;
    return decimalField<std::int32_t>(tag.mid(hash + 1, end - hash - 1));
}

// daPresent is reset on each call, but hashPresent is only ever set here, so it stays from an
// earlier load. Hash and DA children are markers and are not read as items. Info goes through
// GetItem for its effect on this object but is not stored. Any child that GetItem refuses, an
// unknown element name included, ends the parse with false, and the items read before it stay in
// items.
bool Ulkey::parseULkeyXML(QDomNode obdata)
{
    daPresent = false;
    for (QDomNode child = obdata.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString name = child.nodeName();
        if (name == QLatin1String("Hash")) {
            hashPresent = true;
            continue;
        }
        if (name == QLatin1String("DA")) {
            daPresent = true;
            continue;
        }
        ObDataItem item;
        if (!GetItem(&item, child))
            return false;
        if (name != QLatin1String("Info"))
            items.push_back(std::move(item));
    }
    return true;
}

// kind is set before the element check, so even a refused node leaves its name in item->kind. An
// unknown name gives false without a message.
bool Ulkey::GetItem(ObDataItem* item, QDomNode element)
{
    if (!item)
        return false;
    const QString name = element.nodeName();
    item->kind = name;
    if (!element.isElement())
        return false;
    if (name == QLatin1String("Info"))
        return readInfo(*this, element);
    for (const ItemKind& kind : itemKinds())
        if (name == QLatin1String(kind.kind))
            return readItem(*item, kind, element);
    return false;
}

bool Ulkey::uniqueName(std::vector<QString>& names)
{
    // Counted once, so that a template of many items is checked in time
    // linear in their number; the name reported is the first one, in
    // template order, that comes again later.
    QHash<QString, int> counts;
    // Names that come several times are reported once, at their first place. An empty list passes.
    counts.reserve(static_cast<int>(names.size()));
    for (const QString& name : names)
        ++counts[name];
    for (const QString& name : names) {
        if (counts.value(name) < 2)
            continue;
        qDebug().noquote() << "duplicate name problem in " + name;
        display()->logMessage(Error,
                              L" Duplicate name of : \"%s\", all names should be unique. "
                              L"Please update your xml file.",
                              name.toUtf8().constData());
        return false;
    }
    return true;
}

// Names are compared only within one kind, so a Data and a File item may share a name. Bool, List
// and Output names are not checked here.
bool Ulkey::uniqueNameTabs(Ulkey* key)
{
    // Checked in this order; an item without a Name has no name to clash.
    const TemplateText ObDataItem::*const kinds[] = {&ObDataItem::dataName, &ObDataItem::fileName,
                                                     &ObDataItem::permName, &ObDataItem::textName};
    const char* const kindNames[] = {"Data", "File", "Permission", "Text"};
    for (std::size_t k = 0; k < 4; ++k) {
        std::vector<QString> names;
        for (const ObDataItem& item : key->items)
            if (item.kind == QLatin1String(kindNames[k]) && item.*kinds[k])
                names.push_back(*(item.*kinds[k]));
        if (!uniqueName(names))
            return false;
    }
    return true;
}

bool Ulkey::widthValid(unsigned int& width)
{
    // The width is counted in bytes: 1 to 8 inclusive.
    return width >= 1 && width <= 8;
}

bool Ulkey::widthValidText(int length, int max, int min)
{
    // Both bounds are inclusive.
    return length >= min && length <= max;
}

bool Ulkey::totalValueCheck(QString& value, QString& name, unsigned int& width)
{
    if (!widthValid(width)) {
        qDebug().noquote() << "wrong width : " + QString::number(width);
        display()->logMessage(Error, L" \"%d\" : is Wrong width value ", static_cast<int>(width));
        return false;
    }
    // The limit is the "0x" prefix plus two hex digits per byte. Width 4 gives 10, so "4294967295"
    // (hex 0xFFFFFFFF) passes, while "4294967296" (hex 0x100000000, 11 characters) is refused.
    const int limit = 2 * static_cast<int>(width) + 2;
    const QByteArray valueText = value.toUtf8();
    const QByteArray nameText = name.toUtf8();
    const QByteArray widthText = QByteArray::number(width);
    if (isDecimal(value)) {
        // A decimal number beyond 64 bits fits no width, although its
        // conversion reads as 0.
        const bool overflow = !value.isEmpty() && !TemplateXml::decimalValue(value);
        if (overflow || convDecToHex(value).size() > limit) {
            display()->logMessage(Error,
                                  L" \"%s\" value for \"%s\" is incorrect, max width value is : "
                                  L"\"%s\" Bytes.",
                                  valueText.constData(), nameText.constData(), widthText.constData());
            return false;
        }
        return true;
    }
    // A non-decimal text is measured as written. Two characters or fewer, such as a bare "0x", are
    // refused before isHex is tried.
    if (value.size() > limit || value.size() <= 2) {
        display()->logMessage(Error,
                              L" \"%s\" value for \"%s\" is incorrect, the value should be written "
                              L"on max : \"%s\" Bytes.",
                              valueText.constData(), nameText.constData(), widthText.constData());
        return false;
    }
    if (isHex(value))
        return true;
    display()->logMessage(Error,
                          L" \"%s\" value for \"%s\" is incorrect, values should be hexadecimal or "
                          L"decimal.",
                          valueText.constData(), nameText.constData());
    return false;
}

// Only Data items are checked, and the first bad one ends the loop. An absent Default or Name is
// checked as an empty text. A negative Width becomes a large unsigned value and fails widthValid.
bool Ulkey::validWidthAndDefaultVal(Ulkey* key)
{
    for (const ObDataItem& item : key->items) {
        if (item.kind != QLatin1String("Data"))
            continue;
        QString value = item.dataDefault.value_or(QString());
        QString name = item.dataName.value_or(QString());
        unsigned int width = static_cast<unsigned int>(item.dataWidth);
        if (!totalValueCheck(value, name, width))
            return false;
    }
    return true;
}

bool Ulkey::totalValueCheckText(QString& text, int max, int min, const QString& name)
{
    // The text is a password: only its length is ever reported.
    const int bytes = text.toUtf8().size();
    if (!widthValidText(bytes, max, min)) {
        qDebug().noquote() << "wrong width : " + QString::number(text.size());
        const QByteArray nameText = name.toUtf8();
        // With no name, only the bare byte count is shown. With a name, an empty text gets its own
        // message, and any other length is given with the allowed range.
        if (name.isEmpty())
            display()->logMessage(Error, L"  \" %d \" : is Wrong width value ", bytes);
        else if (bytes == 0)
            display()->logMessage(Error, L" \"%s\" text is empty, it must hold %d to %d bytes ",
                                  nameText.constData(), min, max);
        else
            display()->logMessage(Error,
                                  L"  \" %d \" : is Wrong width value for \"%s\", its text must hold %d to %d bytes ",
                                  bytes, nameText.constData(), min, max);
        return false;
    }
    return true;
}
