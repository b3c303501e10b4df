/*
 * Reads and writes the simulated card's state as name=value lines. load splits each line at its
 * first '=' and hands the value to a parser chosen by name. That parser checks the format and
 * range and writes straight into the member, and load stops at the first line it cannot take. save
 * writes every member in a form load reads back, failure entries last, and replaces the file
 * through a temporary one.
 */
#include "CardState.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Takes what strtoull takes with base 0: decimal, 0x hexadecimal, and octal after a leading 0, so
// "010" gives 8. A leading '-' is refused, errno catches overflow, and the end pointer catches
// trailing text such as "12x".
bool parseNumber(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two digits per byte, high digit first: "0a1B" gives 0x0a 0x1b. An odd length or a bad digit
// fails. An empty text gives an empty vector.
bool parseHex(const std::string& text, std::vector<unsigned char>& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

bool parseFlag(const std::string& text, bool& flag)
{
    std::uint64_t value = 0;
    if (!parseNumber(text, value) || value > 1)
        return false;
    flag = value == 1;
    return true;
}

// Checks the range before narrowing, so "0x100" against a limit of 0xFF fails instead of being
// stored.
bool parseSmall(const std::string& text, unsigned& value, std::uint64_t limit)
{
    std::uint64_t wide = 0;
    if (!parseNumber(text, wide) || wide > limit)
        return false;
    value = static_cast<unsigned>(wide);
    return true;
}

constexpr std::size_t kTypeTextLimit = 15;
constexpr std::size_t kIdentifierLimit = 16;

} // namespace

std::string toHex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

bool CardState::load(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return true;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto equals = line.find('=');
        // Only the first '=' splits the line, so a value may itself contain '='.
        if (equals == std::string::npos)
            return false;
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        bool ok = false;
        // An unknown name leaves ok false and fails the load. Members set by earlier lines keep
        // their values when a later line fails. A repeated name ends with its last value.
        if (name == "present")
            ok = parseFlag(value, present);
        else if (name == "slot")
            ok = parseNumber(value, slot);
        else if (name == "version")
            ok = parseSmall(value, version, 0xFF);
        else if (name == "lifeCycle")
            ok = parseSmall(value, lifeCycle, 0xFF);
        else if (name == "type")
            ok = (type = value).size() <= kTypeTextLimit;
        else if (name == "identifier")
            ok = parseHex(value, identifier) && identifier.size() <= kIdentifierLimit;
        else if (name == "identifierObject")
            ok = parseFlag(value, identifierObject);
        else if (name == "firmwareKeyLength")
            ok = parseNumber(value, firmwareKeyLength);
        else if (name == "firmwareKeySha256")
            ok = parseHex(value, firmwareKeySha256);
        else if (name == "maxCounter")
            ok = parseNumber(value, maxCounter);
        else if (name == "counter")
            ok = parseNumber(value, counter);
        else if (name == "licenses")
            ok = parseNumber(value, licenses);
        else if (name == "perso")
            ok = parseHex(value, perso);
        else if (name.rfind("fail.", 0) == 0)
            ok = parseNumber(value, failures[name.substr(5)]);
        if (!ok)
            return false;
    }
    // Reaching the end of the file sets failbit, which is not an error here; only badbit, a failed
    // read, is.
    return !file.bad();
}

bool CardState::save(const std::string& path) const
{
    std::ostringstream text;
    // lifeCycle and failure codes are written in hexadecimal with 0x, which parseNumber reads
    // back, and std::dec is restored after each. A lifeCycle of 0x17 becomes "lifeCycle=0x17".
    text << "present=" << (present ? 1 : 0) << '\n'
         << "slot=" << slot << '\n'
         << "version=" << version << '\n'
         << "lifeCycle=0x" << std::hex << lifeCycle << std::dec << '\n'
         << "type=" << type << '\n'
         << "identifier=" << toHex(identifier) << '\n'
         << "identifierObject=" << (identifierObject ? 1 : 0) << '\n'
         << "firmwareKeyLength=" << firmwareKeyLength << '\n'
         << "firmwareKeySha256=" << toHex(firmwareKeySha256) << '\n'
         << "maxCounter=" << maxCounter << '\n'
         << "counter=" << counter << '\n'
         << "licenses=" << licenses << '\n'
         << "perso=" << toHex(perso) << '\n';
    for (const auto& failure : failures)
        text << "fail." << failure.first << "=0x" << std::hex << failure.second << std::dec << '\n';
    // Written beside the file and renamed over it, so a reader never sees
    // half a card.
    const std::string temporary = path + ".new";
    {
        // The inner scope closes the stream before the rename. A failed write returns early,
        // leaving the old file untouched.
        std::ofstream file(temporary, std::ios::trunc);
        file << text.str();
        if (!file.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}
