/*
 * Turns one device element of a loaded database document into a Device record by descending from
 * the device through its peripherals, storages, banks, fields and bit fields, each reader filling
 * one record of Device.h. Numbers are read by one strict parser; a malformed number or an
 * oversized count throws MalformedNumber, which only GetDevice catches, so the whole description
 * fails at once instead of yielding a partial device. Tag names are matched without case except
 * the top-level Root, Device and DeviceID. A sector budget set at the start of every GetDevice
 * call limits how many sectors all storage fields of that device may expand into together.
 */
#include "DomParser.h"

#include "XmlNesting.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace {

// Thrown inside the reader when a number of the device does not parse, or
// when a count would make the reader allocate without bound; GetDevice
// catches it and marks the file unusable.
struct MalformedNumber {};

// The most sectors one storage field may describe: the client model numbers
// sectors with 16 bits, so a larger count cannot describe a real memory.
constexpr std::uint64_t kMaxSectorCount = 0x10000;
// The most sectors one device may describe in all: far more than any real
// device has, and few enough that a small file cannot make the reader fill
// memory with sectors.
constexpr std::uint64_t kMaxDeviceSectorCount = 0x100000;

// White space is the ASCII space plus tab, line feed, vertical tab, form feed and carriage return
// (9 to 13); no other Unicode space counts.
bool isSpace(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || (u >= '\t' && u <= '\r');
}

// Letters carry the values 10 to 35, so 'a' is a digit in base 16 but gives -1 in base 10. The 99
// start value makes every other character fail the base test.
int digitValue(QChar c, int base)
{
    const ushort u = c.unicode();
    int d = 99;
    if (u >= '0' && u <= '9')
        d = u - '0';
    else if (u >= 'a' && u <= 'z')
        d = u - 'a' + 10;
    else if (u >= 'A' && u <= 'Z')
        d = u - 'A' + 10;
    return d < base ? d : -1;
}

// Reads a number the way the database writes it: leading white space, an
// optional sign, for base 16 an optional "0x" prefix, then digits up to the
// first other character. At least one digit is needed and the value must fit
// in 64 bits (a minus gives its two's complement).
std::uint64_t parseNumber(const QString& text, int base)
{
    // Examples: "  -1" in base 16 reads 1 and negates it to 0xFFFFFFFFFFFFFFFF. "0x1G" reads 1 and
    // stops at G. A lone "0x" keeps its prefix, because no hex digit follows it, so it reads as 0
    // and stops at 'x'.
    int i = 0;
    const int n = text.size();
    while (i < n && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix is skipped only when a hex digit follows it. This keeps "0x" itself readable as
    // the digit 0.
    if (base == 16 && i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')
        && digitValue(text[i + 2], 16) >= 0)
        i += 2;
    std::uint64_t value = 0;
    int digits = 0;
    for (int d; i < n && (d = digitValue(text[i], base)) >= 0; ++i, ++digits) {
        // Checks before multiplying, so the value never wraps. In base 16 a seventeenth
        // significant digit always throws.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / base)
            throw MalformedNumber{};
        value = value * base + d;
    }
    if (digits == 0)
        throw MalformedNumber{};
    if (negative)
        value = 0 - value;
    return value;
}

// A number stored in a field of type T keeps the field's low bits: database
// files are written with wider values than their fields (a DeviceID whose
// low 16 bits name the device, -1 for all bits set) and rely on the cut.
template <typename T>
T hexField(const QString& text)
{
    // The cast keeps the low bits: "-1" read as std::uint16_t gives 0xFFFF, and "12345" read as
    // std::uint16_t gives 0x2345.
    return static_cast<T>(parseNumber(text, 16));
}

template <typename T>
T decField(const QString& text)
{
    return static_cast<T>(parseNumber(text, 10));
}

// Only elements carry the names of this format: a processing instruction
// whose target happens to spell one is still no match.
bool named(const QDomNode& node, const char* name)
{
    // Case-insensitive, so "Type", "type" and "TYPE" all match "type".
    return node.isElement()
        && node.nodeName().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

bool namedExactly(const QDomNode& node, const char* name)
{
    // Exact, case-sensitive match, used for the Root, Device and DeviceID tags.
    return node.isElement() && node.nodeName() == QLatin1String(name);
}

QString attribute(const QDomNode& node, const char* name)
{
    return node.toElement().attribute(QLatin1String(name));
}

bool hasAttribute(const QDomNode& node, const char* name)
{
    return node.toElement().hasAttribute(QLatin1String(name));
}

// A hexadecimal attribute that keeps `fallback` when absent.
template <typename T>
T hexAttribute(const QDomNode& node, const char* name, T fallback)
{
    // A present but empty or non-numeric attribute is not a fallback: it throws MalformedNumber.
    return hasAttribute(node, name) ? hexField<T>(attribute(node, name)) : fallback;
}

// Splits a name such as "Sector12" into its letters-and-spaces base and its
// trailing decimal number; a name of another shape keeps its whole text and
// numbers from 0.
void splitIndexedName(const std::string& name, std::string& base, std::uint32_t& first)
{
    // The whole name must be letters or spaces followed by digits. "Sector12" gives "Sector" and
    // 12, while "Bank1_Sector3" does not match, keeps its whole text and starts at 0. A digit run
    // too long for 64 bits throws, and one above 32 bits keeps its low bits.
    static const QRegularExpression pattern(QStringLiteral("^([a-z A-Z]+)([0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(name));
    if (match.hasMatch()) {
        base = match.captured(1).toStdString();
        first = decField<std::uint32_t>(match.captured(2));
    } else {
        base = name;
        first = 0;
    }
}

// The character data of an element's first child node; empty when that node
// is missing or is not text.
QString firstText(const QDomNode& node)
{
    // Only the first child is looked at, so an element that starts with a comment before its text
    // reads as empty.
    const QDomNode first = node.firstChild();
    return first.isText() ? first.nodeValue() : QString();
}

// The texts that both kinds of peripheral carry; false when `child` is none
// of them.
template <typename Peripheral>
bool readPeripheralText(const QDomNode& child, Peripheral& p)
{
    // The first matching tag is stored and true is returned, so the caller skips its own tag tests
    // for that child.
    const std::pair<const char*, std::string*> texts[] = {
        {"name", &p.name}, {"type", &p.type}, {"description", &p.description}, {"access", &p.access}};
    for (const auto& text : texts) {
        if (named(child, text.first)) {
            *text.second = firstText(child).toStdString();
            return true;
        }
    }
    return false;
}

template <typename Visit>
void forEachChild(const QDomNode& parent, Visit visit)
{
    for (QDomNode child = parent.firstChild(); !child.isNull(); child = child.nextSibling())
        visit(child);
}

template <typename Visit>
void forEachElementChild(const QDomNode& parent, Visit visit)
{
    forEachChild(parent, [&](const QDomNode& child) {
        // Comments, text and processing instructions are skipped, unlike in forEachChild.
        if (child.isElement())
            visit(child);
    });
}

} // namespace

DomParser::DomParser(const std::string& path)
{
    // A file that cannot be opened, fails the nesting check or is not well-formed leaves the
    // document null and the state at StateNoDocument.
    document = init_QDom_doc(path);
    if (document)
        check_DB();
}

DomParser::~DomParser() = default;

std::unique_ptr<QDomDocument> DomParser::init_QDom_doc(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray content = file.readAll();
    // The nesting check runs on the raw bytes before parsing, so setContent never sees a file that
    // the check rejects.
    if (!XmlNesting::withinBound(content, QString::fromStdString(path)))
        return nullptr;
    auto doc = std::make_unique<QDomDocument>();
    if (!doc->setContent(content))
        return nullptr;
    return doc;
}

void DomParser::check_DB()
{
    // The root is taken as the second top-level node, the first one being taken as the XML
    // declaration. A file without a declaration therefore has its real root first, and gets
    // StateNoRoot or StateWrongRoot.
    root = document->firstChild().nextSibling();
    if (root.isNull())
        state = StateNoRoot;
    else if (namedExactly(root, "Root"))
        state = StateUsable;
    else
        state = StateWrongRoot;
}

std::string DomParser::get_txt(const QDomNode& node)
{
    return firstText(node).toStdString();
}

QDomNode DomParser::GetDeviceNode(std::uint16_t deviceId) const
{
    // Only the first DeviceID child of each Device is compared, because the inner loop breaks
    // after it. Its value is cut to 16 bits, so a written 0x10450 matches 0x450. A malformed
    // DeviceID in any device searched before the match throws inside GetDevice and marks the file
    // unusable.
    for (QDomNode device = root.firstChild(); !device.isNull(); device = device.nextSibling()) {
        if (!namedExactly(device, "Device"))
            continue;
        for (QDomNode child = device.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (!namedExactly(child, "DeviceID"))
                continue;
            if (hexField<std::uint16_t>(firstText(child)) == deviceId)
                return device;
            break;
        }
    }
    return QDomNode();
}

std::unique_ptr<Device> DomParser::GetDevice(std::uint16_t deviceId)
{
    if (state != StateUsable)
        return nullptr;
    try {
        const QDomNode deviceNode = GetDeviceNode(deviceId);
        if (deviceNode.isNull())
            return nullptr;
        auto device = std::make_unique<Device>();
        // The budget is reset on each call, so every device read gets the full
        // kMaxDeviceSectorCount sectors.
        sectorsLeft = kMaxDeviceSectorCount;
        device->generalInformations = GetGenInformations(deviceNode);
        device->tzenInfo = GetTzInformations(deviceNode);
        // A later peripherals or Configurations element replaces what an earlier one gave, because
        // the results are moved in and not appended.
        forEachChild(deviceNode, [&](const QDomNode& child) {
            if (named(child, "peripherals")) {
                Peripherals p = GetPeriphs(child);
                device->storagePeripherals = std::move(p.storage);
                device->configPeripherals = std::move(p.config);
            } else if (named(child, "Configurations")) {
                Interfaces i = GetConfigurations(child);
                device->jtagSwdInterface = std::move(i.jtagSwd);
                device->bootloaderInterface = std::move(i.bootloader);
            }
        });
        return device;
    } catch (const MalformedNumber&) {
        state = StateUnusable;
        return nullptr;
    } catch (const std::bad_alloc&) {
        // Unlike a malformed number, running out of memory leaves the state unchanged, so a later
        // call may try again.
        return nullptr;
    }
}

GenInformations DomParser::GetGenInformations(const QDomNode& device)
{
    GenInformations info;
    // A repeated tag overwrites the earlier value. Tags not listed here are ignored.
    forEachChild(device, [&](const QDomNode& child) {
        if (named(child, "DeviceID"))
            info.deviceId = hexField<std::uint16_t>(firstText(child));
        else if (named(child, "Vendor"))
            info.vendor = get_txt(child);
        else if (named(child, "Type"))
            info.type = get_txt(child);
        else if (named(child, "CPU"))
            info.cpu = get_txt(child);
        else if (named(child, "Name"))
            info.name = get_txt(child);
        else if (named(child, "Series"))
            info.series = get_txt(child);
        else if (named(child, "Description"))
            info.description = get_txt(child);
    });
    return info;
}

std::uint64_t DomParser::GetTzInformations(const QDomNode& device)
{
    static const char* const parts[] = {"TzOffset", "TzWidth", "TzEnableValue", "TzDisableValue"};
    std::uint64_t value = 0;
    // Parts from several KpvTzenInfo elements merge, and a repeated part replaces only its own 16
    // bits. For example, TzWidth 0x8 alone gives 0x0000000000080000.
    forEachChild(device, [&](const QDomNode& info) {
        if (!named(info, "KpvTzenInfo"))
            return;
        forEachChild(info, [&](const QDomNode& child) {
            for (unsigned part = 0; part < 4; ++part) {
                if (!named(child, parts[part]))
                    continue;
                const std::uint64_t v =
                    hexField<std::uint16_t>(firstText(child));
                const unsigned shift = 16 * part;
                value = (value & ~(std::uint64_t(0xFFFF) << shift)) | (v << shift);
            }
        });
    });
    return value;
}

DomParser::Peripherals DomParser::GetPeriphs(const QDomNode& peripherals)
{
    Peripherals result;
    forEachChild(peripherals, [&](const QDomNode& child) {
        if (!named(child, "Peripheral"))
            return;
        // Any result but 0 counts as a configuration peripheral, so a peripheral with no type, or
        // with an unknown one, is read as a configuration peripheral.
        if (CheckPeriphType(child) == 0)
            result.storage.push_back(GetStoragePeriph(child));
        else
            result.config.push_back(GetConfigPeriph(child));
    });
    return result;
}

int DomParser::CheckPeriphType(const QDomNode& peripheral)
{
    // Only the first type child decides, and its text must match exactly, case included.
    for (QDomNode child = peripheral.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!named(child, "type"))
            continue;
        const std::string type = get_txt(child);
        if (type == "Storage")
            return 0;
        if (type == "Configuration")
            return 1;
        return -1;
    }
    return -1;
}

StoragePeriph DomParser::GetStoragePeriph(const QDomNode& peripheral)
{
    // The attributes of these elements are required once the element is
    // there: an absent one reads as an empty, hence malformed, number.
    auto required = [](const QDomNode& node, const char* name) {
        return hexField<std::uint32_t>(attribute(node, name));
    };
    StoragePeriph p;
    forEachChild(peripheral, [&](const QDomNode& child) {
        if (readPeripheralText(child, p))
            return;
        // The tests below run only for children that readPeripheralText did not take.
        if (named(child, "erasedvalue"))
            p.erasedValue = hexField<std::uint8_t>(firstText(child));
        else if (named(child, "flashsize")) {
            p.flashSizeAddress = required(child, "address");
            p.flashSizeDefault = required(child, "default");
        } else if (named(child, "BootloaderVersion"))
            p.bootloaderVersionAddress = required(child, "address");
        else if (named(child, "DBGMCU_CR")) {
            p.dbgmcuCrAddress = required(child, "address");
            p.dbgmcuCrMask = required(child, "mask");
        } else if (named(child, "DBGMCU_APB1_FZ")) {
            p.dbgmcuApb1FzAddress = required(child, "address");
            p.dbgmcuApb1FzMask = required(child, "mask");
        } else if (named(child, "Configuration"))
            p.configurations.push_back(GetStorageConfig(child));
    });
    return p;
}

StorageConfig DomParser::GetStorageConfig(const QDomNode& configuration)
{
    StorageConfig c;
    // The config attribute lists the configuration numbers this storage configuration applies to.
    c.configs = GetCfgList(configuration);
    forEachChild(configuration, [&](const QDomNode& child) {
        if (named(child, "Parameters"))
            GetParmList(child, c.name, c.size, c.address, nullptr);
        else if (named(child, "description"))
            c.description = get_txt(child);
        else if (named(child, "Organization"))
            c.organization = get_txt(child);
        else if (named(child, "Allignement"))
            c.alignment = hexField<std::uint8_t>(firstText(child));
        else if (named(child, "Bank"))
            c.banks.push_back(GetStorageBank(child));
    });
    return c;
}

StorageBank DomParser::GetStorageBank(const QDomNode& bank)
{
    StorageBank b;
    // An absent name attribute gives an empty name.
    b.name = attribute(bank, "name").toStdString();
    forEachChild(bank, [&](const QDomNode& child) {
        if (named(child, "Field"))
            GetStorageSector(child, b.sectors);
    });
    return b;
}

void DomParser::GetStorageSector(const QDomNode& field, std::vector<StorageSector>& sectors)
{
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    // The count stays 1 unless a Parameters child gives an occurence attribute. A count of 0 is
    // treated as 1, both here and in the budget.
    std::uint64_t count = 1;
    forEachChild(field, [&](const QDomNode& child) {
        if (named(child, "Parameters"))
            GetParmList(child, name, size, address, &count);
    });
    StorageSector sector;
    splitIndexedName(name, sector.name, sector.index);
    sector.size = size;
    sector.address = address;
    // The budget is taken before the single-sector return, so plain fields also use it up, one
    // sector each.
    if (sectorsLeft < std::max<std::uint64_t>(count, 1))
        throw MalformedNumber{};
    sectorsLeft -= std::max<std::uint64_t>(count, 1);
    if (count <= 1) {
        sectors.push_back(sector);
        return;
    }
    // The count is taken whole, not cut: a count of more sectors than the
    // model can number, or of sectors running past the end of the address
    // space, describes no real memory and would only fill it.
    if (count > kMaxSectorCount || std::uint64_t(address) + count * size > (std::uint64_t(1) << 32))
        throw MalformedNumber{};
    const std::uint32_t first = sector.index;
    // For the example above, this gives Sector0 to Sector3 at 0x08000000, 0x08004000, 0x08008000
    // and 0x0800C000.
    for (std::uint32_t i = 0; i < count; ++i) {
        sector.index = first + i;
        sector.address = address + i * size;
        sectors.push_back(sector);
    }
}

void DomParser::GetParmList(const QDomNode& parameters, std::string& name, std::uint32_t& size,
                            std::uint32_t& address, std::uint64_t* occurrence)
{
    // An absent attribute keeps the caller's current value, so a second Parameters element
    // overrides only what it carries. The occurrence count alone falls back to 1 each time.
    if (hasAttribute(parameters, "name"))
        name = attribute(parameters, "name").toStdString();
    size = hexAttribute(parameters, "size", size);
    address = hexAttribute(parameters, "address", address);
    if (occurrence)
        *occurrence = hexAttribute<std::uint64_t>(parameters, "occurence", 1);
}

std::vector<std::uint8_t> DomParser::GetCfgList(const QDomNode& element)
{
    std::vector<std::uint8_t> list;
    if (!hasAttribute(element, "config"))
        return list;
    // "1,2,255" gives {1, 2, 255}. Each item keeps its low 8 bits, so "256" gives 0. Leading
    // spaces are allowed, but an empty item, such as after a trailing comma, throws.
    for (const QString& item : attribute(element, "config").split(QLatin1Char(',')))
        list.push_back(decField<std::uint8_t>(item));
    return list;
}

ConfigPeriph DomParser::GetConfigPeriph(const QDomNode& peripheral)
{
    ConfigPeriph p;
    forEachChild(peripheral, [&](const QDomNode& child) {
        if (readPeripheralText(child, p))
            return;
        if (named(child, "Configuration"))
            p.configurations.push_back(GetConfigconfiguration(child));
        else if (named(child, "Bank"))
            p.banks.push_back(GetConfigBank(child));
    });
    return p;
}

ConfigConfPeriph DomParser::GetConfigconfiguration(const QDomNode& configuration)
{
    // Every child node is a bank here, whatever it is: a comment between two
    // banks yields an empty one.
    ConfigConfPeriph c;
    c.configs = GetCfgList(configuration);
    forEachChild(configuration,
                 [&](const QDomNode& child) { c.banks.push_back(GetConfigBank(child)); });
    return c;
}

ConfigBank DomParser::GetConfigBank(const QDomNode& bank)
{
    ConfigBank b;
    // An absent interface attribute gives an empty string.
    b.interface = attribute(bank, "interface").toStdString();
    forEachChild(bank, [&](const QDomNode& child) {
        if (named(child, "Parameters"))
            GetParmList(child, b.name, b.size, b.address, nullptr);
        else if (named(child, "Category"))
            b.categories.push_back(GetConfigCategory(child));
    });
    return b;
}

ConfigCategory DomParser::GetConfigCategory(const QDomNode& category)
{
    ConfigCategory c;
    forEachChild(category, [&](const QDomNode& child) {
        if (named(child, "name"))
            c.name = get_txt(child);
        else if (named(child, "Field"))
            c.sectors.push_back(GetConfigSector(child));
    });
    return c;
}

ConfigSector DomParser::GetConfigSector(const QDomNode& field)
{
    ConfigSector s;
    forEachChild(field, [&](const QDomNode& child) {
        if (named(child, "Parameters"))
            GetParmList(child, s.name, s.size, s.address, nullptr);
        else if (named(child, "AssignedBits"))
            s.bits = GetConfigAssignedBits(child);
    });
    return s;
}

std::vector<Bit> DomParser::GetConfigAssignedBits(const QDomNode& assignedBits)
{
    std::vector<Bit> bits;
    forEachChild(assignedBits, [&](const QDomNode& child) {
        if (named(child, "Bit"))
            GetConfigBit(child, bits);
    });
    return bits;
}

void DomParser::GetConfigBit(const QDomNode& bitNode, std::vector<Bit>& bits)
{
    bool byBit = false;
    // The first pass finds ByBit before any field is read, so the Values element may come anywhere
    // among the children. The comparison ignores case.
    forEachChild(bitNode, [&](const QDomNode& child) {
        if (named(child, "Values")
            && attribute(child, "ByBit").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            byBit = true;
    });

    Bit b;
    b.configs = GetCfgList(bitNode);
    b.reference = attribute(bitNode, "reference").toStdString();
    // A repeated tag overwrites the earlier value, except Val entries, which collect from every
    // Values element.
    forEachChild(bitNode, [&](const QDomNode& child) {
        if (named(child, "name"))
            b.name = get_txt(child);
        else if (named(child, "Description"))
            b.description = get_txt(child);
        else if (named(child, "Access"))
            b.access = get_txt(child);
        else if (named(child, "BitOffset"))
            b.bitOffset = hexField<std::uint8_t>(firstText(child));
        else if (named(child, "BitWidth"))
            b.bitWidth = hexField<std::uint8_t>(firstText(child));
        else if (named(child, "DefaultVal"))
            b.defaultValue = hexField<std::uint32_t>(firstText(child));
        else if (named(child, "Equation"))
            GetConfigEqu(child, b.multiplier, b.offset);
        else if (named(child, "Values"))
            forEachChild(child, [&](const QDomNode& val) {
                if (named(val, "Val"))
                    b.values.push_back(GetConfigVal(val));
            });
    });

    if (!byBit) {
        bits.push_back(std::move(b));
        return;
    }
    // A field expanded by bit: one single-bit entry per bit, numbered on from
    // the field's own name.
    std::string base;
    std::uint32_t first = 0;
    splitIndexedName(b.name, base, first);
    // The numbers of the names are 32-bit, like sector indexes, and wrap
    // like them.
    const std::uint32_t width = b.bitWidth;
    const std::uint32_t offset = b.bitOffset;
    const std::uint32_t defaultValue = b.defaultValue;
    // Example: WRP0 with BitOffset 8 and BitWidth 4 gives WRP0 to WRP3 at offsets 8 to 11, each
    // one bit wide. A width of 0 adds no entry at all.
    for (std::uint32_t i = 0; i < width; ++i) {
        Bit single = b;
        single.name = base + std::to_string(first + i);
        single.bitOffset = offset + i;
        single.bitWidth = 1;
        single.defaultValue = defaultValue + i;
        bits.push_back(std::move(single));
    }
}

BitsValue DomParser::GetConfigVal(const QDomNode& val)
{
    BitsValue v;
    // A Val element without a value attribute gets value 0.
    v.value = hexAttribute<std::uint32_t>(val, "value", 0);
    forEachChild(val, [&](const QDomNode& child) {
        // Each text child overwrites the description, so the last text of the element wins.
        if (child.isText())
            v.description = child.nodeValue().toStdString();
    });
    return v;
}

void DomParser::GetConfigEqu(const QDomNode& equation, std::uint32_t& multiplier,
                             std::uint32_t& offset)
{
    // Without attributes the equation is the identity: multiplier 1, offset 0.
    multiplier = hexAttribute<std::uint32_t>(equation, "multiplier", 1);
    offset = hexAttribute<std::uint32_t>(equation, "offset", 0);
}

DomParser::Interfaces DomParser::GetConfigurations(const QDomNode& configurations)
{
    Interfaces result;
    forEachElementChild(configurations, [&](const QDomNode& child) {
        if (!named(child, "Interface"))
            return;
        InterfaceConfiguration itf = GetInterface(child);
        const QString name = QString::fromStdString(itf.name);
        // Names match without case. A later interface of the same name replaces the earlier one,
        // and interfaces with other names are dropped.
        if (name.compare(QLatin1String("Bootloader"), Qt::CaseInsensitive) == 0)
            result.bootloader = std::move(itf);
        else if (name.compare(QLatin1String("JTAG_SWD"), Qt::CaseInsensitive) == 0)
            result.jtagSwd = std::move(itf);
    });
    return result;
}

InterfaceConfiguration DomParser::GetInterface(const QDomNode& interfaceNode)
{
    InterfaceConfiguration itf;
    itf.name = attribute(interfaceNode, "name").toStdString();
    forEachElementChild(interfaceNode, [&](const QDomNode& child) {
        if (named(child, "Configuration"))
            itf.configurations.push_back(GetConfiguration(child));
    });
    return itf;
}

Configuration DomParser::GetConfiguration(const QDomNode& configuration)
{
    Configuration c;
    // A configuration without a number attribute gets number 0.
    c.number = hexAttribute<std::uint8_t>(configuration, "number", 0);
    forEachElementChild(configuration, [&](const QDomNode& child) {
        // Every element child other than AccessPort becomes a condition, whatever its tag.
        if (named(child, "AccessPort"))
            c.accessPort = hexAttribute<std::uint8_t>(child, "number", 0);
        else
            c.conditions.push_back(GetConfigCondition(child));
    });
    return c;
}

ConfigCondition DomParser::GetConfigCondition(const QDomNode& condition)
{
    ConfigCondition c;
    // The condition is named by its element's tag, as written in the file.
    c.name = condition.nodeName().toStdString();
    // 255 stands for a condition without a reference attribute.
    c.reference = hexAttribute<std::uint8_t>(condition, "reference", 255);
    forEachElementChild(condition, [&](const QDomNode& child) {
        if (named(child, "WriteRegister"))
            GetConfigWCondition(child, c);
        else if (named(child, "ReadRegister"))
            GetConfigRCondition(child, c);
    });
    return c;
}

void DomParser::GetConfigWCondition(const QDomNode& write, ConfigCondition& condition)
{
    // A repeated WriteRegister overwrites the write fields, and an absent attribute reads as 0.
    condition.writeAddress = hexAttribute<std::uint32_t>(write, "address", 0);
    condition.writeValue = hexAttribute<std::uint32_t>(write, "value", 0);
}

void DomParser::GetConfigRCondition(const QDomNode& read, ConfigCondition& condition)
{
    // A repeated ReadRegister overwrites all three read fields, and an absent attribute reads as
    // 0.
    condition.readAddress = hexAttribute<std::uint32_t>(read, "address", 0);
    condition.readMask = hexAttribute<std::uint32_t>(read, "mask", 0);
    condition.readValue = hexAttribute<std::uint32_t>(read, "value", 0);
}
