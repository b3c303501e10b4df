// The option-byte registers of one device as the option-byte page edits
// them: built from the last option-byte peripheral of a configuration view
// of the device database, one register per sector address, each with its bit
// fields and its 32-bit value.
//
// Offsets and widths come from the database file, so they are checked
// before any shift: a field must lie inside its 32-bit register (offset 0 to
// 31, width 1 to 32 - offset). A register with a field that does not fit is
// refused, and with it the whole model: a CSV file without that register
// would put every later register's word at the wrong place in the package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceConfiguration.h"

class QTableWidget;

// One bit field inside a register.
struct obField {
    std::string name;
    std::uint8_t bitOffset = 0;
    std::uint8_t bitWidth = 0;
    std::string description;
    // The named values the field may take; empty for a free field.
    std::vector<bitValue> values;
    std::uint32_t defaultValue = 0;
    // The database's access type; AccessType::R (0) is read-only.
    char access = 0;
};

// One option-byte register of the model.
struct obReg {
    obReg(std::string regName, unsigned address, std::string fieldName, unsigned char bitOffset,
          unsigned char bitWidth, std::string description, std::vector<bitValue> values, unsigned defaultValue,
          char access);

    std::string name;
    // Registers are told apart by their address.
    std::uint32_t address = 0;
    std::vector<obField> fields;
    // All ones until the field defaults are inserted; rewritten by every
    // generation from the editors.
    std::uint32_t value = 0xFFFFFFFF;
    // The register's bit-map grid, owned by the register tree once placed.
    QTableWidget* grid = nullptr;
};

// A field together with its register, as the model is built and as the
// common part of the editor records.
struct obRegField {
    std::string regName;
    std::uint32_t regAddress = 0;
    std::string fieldName;
    std::uint8_t bitOffset = 0;
    std::uint8_t bitWidth = 0;
    std::string description;
    std::vector<bitValue> values;
    std::uint32_t defaultValue = 0;
    char access = 0;
};

class ObRegisterModel {
public:
    enum class Outcome {
        Built,          // at least one register
        NoOptionBytes,  // no option-byte peripheral, or one without a bit field
        FieldDoesNotFit // `refusal` names the register and the field
    };

    // The registers of the last option-byte peripheral of `view`, fields
    // grouped and registers given their initial values. On any outcome but
    // Built `registers` is empty.
    static Outcome build(const DeviceConfiguration& view, std::vector<obReg>& registers, std::string& refusal);

    // The fields of the peripheral in database order; false at the first
    // field that does not fit its register, named in `refusal`.
    static bool collectFields(const CPeripheral& peripheral, std::vector<obRegField>& fields,
                              std::string& refusal);
    // Registers by first appearance of their address; a field already held
    // (same register name, field name and offset) is skipped.
    static std::vector<obReg> groupFields(const std::vector<obRegField>& fields);
    // Each register from all ones with every field default inserted in turn.
    static void setInitialValues(std::vector<obReg>& registers);

    // A field without its register, and with it.
    static obField fieldOf(const obRegField& f);
    static obRegField withRegister(const obReg& reg, const obField& f);

    // True when a field of that offset and width lies inside 32 bits.
    static bool fits(std::uint32_t bitOffset, std::uint32_t bitWidth);
    // 2^width - 1 for a field that fits.
    static std::uint32_t mask(std::uint8_t bitWidth);
    // `value` with the field replaced by `number` shifted to the offset;
    // `number` is not cut to the field, as the database's defaults and the
    // value lists are taken as they stand.
    static std::uint32_t insert(std::uint32_t value, std::uint8_t bitOffset, std::uint8_t bitWidth,
                                std::uint32_t number);
};
