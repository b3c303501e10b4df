// What the simulated HSM card holds, kept in a small text file so that a
// test (or a demonstration) can prepare a card, inspect it after a run and
// make any entry of the module fail.
//
// One "name=value" per line; '#' starts a comment line; numbers take C
// notation (decimal or 0x...), byte strings are hexadecimal. Names:
//   present=1            0: no card in the reader (sessions answer 0xE0)
//   slot=0               the slot the card sits in (others answer 3)
//   version=2            card version; 2 keeps the identifier in its own
//                        field, earlier cards in a data object "FwId"
//   lifeCycle=0x17       0x07 maker, 0x17 programmable, 0x27 locked
//   type=SAM             type text of a version-2 card (up to 15 characters)
//   identifier=          firmware identifier bytes
//   identifierObject=1   0: a card before version 2 lacks its "FwId" object
//   firmwareKeyLength=0  length of the firmware key blob last set
//   firmwareKeySha256=   SHA-256 of that blob (the blob itself is not kept)
//   maxCounter=0         maximum counter last set
//   counter=0            licenses left; each license takes one
//   licenses=0           licenses issued
//   perso=               personalization data (version-2 cards)
//   fail.<entry>=<code>  the entry answers <code> without doing anything;
//                        <entry> is the name it has in the call log
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CardState {
public:
    bool present = true;
    std::uint64_t slot = 0;
    unsigned version = 2;
    unsigned lifeCycle = 0x17;
    std::string type = "SAM";
    std::vector<unsigned char> identifier;
    bool identifierObject = true;
    std::uint64_t firmwareKeyLength = 0;
    std::vector<unsigned char> firmwareKeySha256;
    std::uint64_t maxCounter = 0;
    std::uint64_t counter = 0;
    std::uint64_t licenses = 0;
    std::vector<unsigned char> perso;
    std::map<std::string, std::uint64_t> failures;

    // Reads `path`; a missing file is a fresh card. False when the file
    // cannot be read or holds anything it does not know.
    bool load(const std::string& path);
    bool save(const std::string& path) const;
};

std::string toHex(const unsigned char* bytes, std::size_t size);
inline std::string toHex(const std::vector<unsigned char>& bytes)
{
    return toHex(bytes.data(), bytes.size());
}
