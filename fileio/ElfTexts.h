// Display texts of ELF header and section numbers, as the ELF information
// tables show them.
#pragma once

#include <cstdint>

#include <QString>

// File type (e_type).
QString ELFtype(std::uint16_t fileType);

// Machine number (e_machine).
QString ELFmachine(std::uint16_t machine);

// Section type (sh_type).
QString secType(std::uint32_t sectionType);

// Whole section flags value (sh_flags); only the plain combinations of
// WRITE, ALLOC and EXEC have names.
QString secFlag(std::uint64_t flags);
