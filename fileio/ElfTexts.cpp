/*
 * Maps ELF header and section numbers to display texts; any number without a name gets a fixed
 * default text.
 */
#include "ElfTexts.h"

QString ELFtype(std::uint16_t fileType)
{
    switch (fileType) {
    case 1:
        return QStringLiteral("Relocatable");
    case 2:
        return QStringLiteral("Executable");
    case 3:
        return QStringLiteral("Shared object");
    case 4:
        return QStringLiteral("Core");
    default:
        return QStringLiteral("Not specified");
    }
}

QString ELFmachine(std::uint16_t machine)
{
    switch (machine) {
    case 2:
        return QStringLiteral("SPARC");
    case 3:
        return QStringLiteral("x86");
    case 8:
        return QStringLiteral("MIPS");
    case 20:
        return QStringLiteral("PowerPC");
    case 40:
        return QStringLiteral("ARM");
    case 42:
        return QStringLiteral("SuperH");
    case 50:
        return QStringLiteral("IA-64");
    case 62:
        return QStringLiteral("x86-64 (x64)");
    case 183:
        return QStringLiteral("AArch64");
    default:
        return QStringLiteral("No specific instruction set");
    }
}

QString secType(std::uint32_t sectionType)
{
    // The array is indexed by sh_type, so 19 entries cover types 0 to 18; the null entries at 12
    // and 13 have no name.
    static const char* const names[] = {"NULL", "PROGBITS", "SYMTAB",  "STRTAB",     "RELA",       "HASH",
                                        "DYNAMIC", "NOTE",  "NOBITS",  "REL",        "SHLIB",      "DYNSYM",
                                        nullptr,   nullptr, "INIT_ARRAY", "FINI_ARRAY", "PREINIT_ARRAY", "GROUP",
                                        "SYMTAB_SHNDX"};
    // The bounds test comes first, so an out-of-range type never indexes the array: type 19 fails
    // it, while type 12 passes it and fails the null test.
    if (sectionType < sizeof(names) / sizeof(names[0]) && names[sectionType])
        return QString::fromLatin1(names[sectionType]);
    return QStringLiteral("No specific information");
}

QString secFlag(std::uint64_t flags)
{
    // The whole value is matched, not single bits: 5 (WRITE and EXEC), 7, or any value with
    // another bit set gets the default text.
    switch (flags) {
    case 0:
        return QStringLiteral("none");
    case 1:
        return QStringLiteral("WRITE");
    case 2:
        return QStringLiteral("ALLOC");
    case 3:
        return QStringLiteral("WRITE + ALLOC");
    case 4:
        return QStringLiteral("EXEC");
    case 6:
        return QStringLiteral("EXEC + ALLOC");
    default:
        return QStringLiteral("Processor specific");
    }
}
