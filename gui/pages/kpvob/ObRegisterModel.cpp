/*
 * Builds the editable option-byte registers from the device database. build takes the last
 * option-byte peripheral, and collectFields flattens its bank, category and sector tree into field
 * records, refusing any field outside 32 bits. groupFields folds those records into registers, and
 * setInitialValues computes each register's starting word from its field defaults. fieldOf and
 * withRegister convert between a field with and without its register. mask and insert do the bit
 * work and expect a field that passed fits.
 */
#include "pages/kpvob/ObRegisterModel.h"

#include <utility>

obReg::obReg(std::string regName, unsigned address, std::string fieldName, unsigned char bitOffset,
             unsigned char bitWidth, std::string description, std::vector<bitValue> values, unsigned defaultValue,
             char access)
    : name(std::move(regName)), address(address)
{
    // A register is always created together with its first field; groupFields adds any later
    // fields.
    obField field;
    field.name = std::move(fieldName);
    field.bitOffset = bitOffset;
    field.bitWidth = bitWidth;
    field.description = std::move(description);
    field.values = std::move(values);
    field.defaultValue = defaultValue;
    field.access = access;
    fields.push_back(std::move(field));
}

obField ObRegisterModel::fieldOf(const obRegField& f)
{
    obField field;
    field.name = f.fieldName;
    field.bitOffset = f.bitOffset;
    field.bitWidth = f.bitWidth;
    field.description = f.description;
    field.values = f.values;
    field.defaultValue = f.defaultValue;
    field.access = f.access;
    return field;
}

obRegField ObRegisterModel::withRegister(const obReg& reg, const obField& f)
{
    obRegField field;
    field.regName = reg.name;
    field.regAddress = reg.address;
    field.fieldName = f.name;
    field.bitOffset = f.bitOffset;
    field.bitWidth = f.bitWidth;
    field.description = f.description;
    field.values = f.values;
    field.defaultValue = f.defaultValue;
    field.access = f.access;
    return field;
}

bool ObRegisterModel::fits(std::uint32_t bitOffset, std::uint32_t bitWidth)
{
    // Checking the offset first keeps 32 - bitOffset from wrapping, and no sum can overflow.
    // Offset 28 with width 4 fits; offset 28 with width 5 does not.
    return bitOffset < 32 && bitWidth >= 1 && bitWidth <= 32 - bitOffset;
}

std::uint32_t ObRegisterModel::mask(std::uint8_t bitWidth)
{
    // Shifting a 32-bit 1 by 32 is undefined, so a width of 32 is answered directly.
    return bitWidth >= 32 ? 0xFFFFFFFFu : (std::uint32_t(1) << bitWidth) - 1;
}

std::uint32_t ObRegisterModel::insert(std::uint32_t value, std::uint8_t bitOffset, std::uint8_t bitWidth,
                                      std::uint32_t number)
{
    // For value 0xFFFFFFFF, offset 4, width 2 and number 1, the mask is 0x30 and clearing gives
    // 0xFFFFFFCF. The OR then gives 0xFFFFFFDF; bits of number above the width would be ORed in
    // too.
    return (value & ~(mask(bitWidth) << bitOffset)) | (number << bitOffset);
}

bool ObRegisterModel::collectFields(const CPeripheral& peripheral, std::vector<obRegField>& fields,
                                    std::string& refusal)
{
    for (const CBank& bank : peripheral.banks)
        for (const CCategory& category : bank.categories)
            for (const CSector& sector : category.sectors)
                for (const bit* b : sector.bits) {
                    // Null bit entries are skipped, not refused.
                    if (!b)
                        continue;
                    // Checked on the database's own numbers, before they are
                    // narrowed to 8 bits: a width of 257 is no width of 1.
                    if (!fits(b->bitOffset, b->bitWidth)) {
                        refusal = "The register " + sector.name + " is refused: its field " + b->name +
                                  " (bit offset " + std::to_string(b->bitOffset) + ", bit width " +
                                  std::to_string(b->bitWidth) + ") does not fit in 32 bits";
                        return false;
                    }
                    obRegField f;
                    f.regName = sector.name;
                    f.regAddress = sector.address;
                    f.fieldName = b->name;
                    // The narrowing cannot lose bits, since fits has bounded the offset below 32
                    // and the width to at most 32.
                    f.bitOffset = static_cast<std::uint8_t>(b->bitOffset);
                    f.bitWidth = static_cast<std::uint8_t>(b->bitWidth);
                    f.description = b->description;
                    f.values = b->values;
                    f.defaultValue = b->defaultValue;
                    f.access = static_cast<char>(b->accessType);
                    fields.push_back(std::move(f));
                }
    // True even when no field was found; build treats that case as no option bytes.
    return true;
}

std::vector<obReg> ObRegisterModel::groupFields(const std::vector<obRegField>& fields)
{
    std::vector<obReg> registers;
    for (const obRegField& f : fields) {
        bool knownAddress = false;
        for (const obReg& r : registers)
            knownAddress = knownAddress || r.address == f.regAddress;
        // The first field seen at a new address creates the register, named after its sector.
        if (!knownAddress) {
            registers.emplace_back(f.regName, f.regAddress, f.fieldName, f.bitOffset, f.bitWidth, f.description,
                                   f.values, f.defaultValue, f.access);
            continue;
        }
        bool duplicate = false;
        // Duplicates are looked up by register name, not by address.
        for (const obReg& r : registers) {
            if (r.name != f.regName)
                continue;
            for (const obField& held : r.fields)
                duplicate = duplicate || (held.name == f.fieldName && held.bitOffset == f.bitOffset);
        }
        if (duplicate)
            continue;
        // Attached by name: a sector listed again under the same name adds
        // its new fields to the register of that name.
        for (obReg& r : registers) {
            if (r.name != f.regName)
                continue;
            r.fields.push_back(fieldOf(f));
        }
    }
    return registers;
}

void ObRegisterModel::setInitialValues(std::vector<obReg>& registers)
{
    for (obReg& r : registers) {
        // Bits outside every field stay 1. A single field at offset 0, width 8, default 0x5A gives
        // 0xFFFFFF5A.
        r.value = 0xFFFFFFFF;
        for (const obField& f : r.fields)
            r.value = insert(r.value, f.bitOffset, f.bitWidth, f.defaultValue);
    }
}

ObRegisterModel::Outcome ObRegisterModel::build(const DeviceConfiguration& view, std::vector<obReg>& registers,
                                                std::string& refusal)
{
    // Cleared first so that every outcome but Built leaves the vector empty.
    registers.clear();
    const CPeripheral* optionBytes = nullptr;
    // The loop does not stop at a match, so the last option-byte peripheral wins.
    for (const CPeripheral& p : view.peripherals)
        if (p.storageType == StorageType::OptionBytes)
            optionBytes = &p;
    if (!optionBytes)
        return Outcome::NoOptionBytes;
    std::vector<obRegField> fields;
    if (!collectFields(*optionBytes, fields, refusal))
        return Outcome::FieldDoesNotFit;
    // A peripheral without any bit field counts as no option bytes.
    if (fields.empty())
        return Outcome::NoOptionBytes;
    registers = groupFields(fields);
    setInitialValues(registers);
    return Outcome::Built;
}
