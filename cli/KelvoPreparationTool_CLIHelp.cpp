// The usage text of the command-line program: one table of rows printed by
// one loop, so a new command adds rows and no code.
#include "KelvoPreparationTool_CLI.h"

#include <string>

#include "ConsoleSink.h"

namespace {

// The column of the colon that separates an option or value from its
// description.
constexpr std::size_t kColonColumn = 34;

// Each row becomes exactly one logged line. Layout and console level come from the kind alone, so
// the table holds no spacing logic. The blank lines between groups come from the "\n" that ends
// each title and each group's last text.
struct Row {
    // The kind selects one of six cases in displayHelp. A kind added here without a case there
    // prints an empty Plain line, because the text starts empty and nothing fills it.
    enum Kind {
        Usage,             // a line of the usage head, at the detail level
        Title,             // a group title
        // Example: indent 4 with left "-k, --key" (9 characters) gives 13 characters, padded with
        // 21 blanks to 34. The colon then sits at column 34 and the description starts at column
        // 36.
        Entry,             // option or value, padded to the colon column, ": ", description
        // This kind is used only by the <RMA_Unlock> and <PubK> rows, where the description is a
        // per-syntax list and the continuation rows below carry the rest without a colon.
        EntryWithoutColon, // the same with two blanks in place of the colon
        // Indent and left are ignored. The text starts at column 36 (34 blanks plus the two that
        // stand for ": "), so it lines up under an Entry's description.
        More,              // a continuation: blank up to the description column
        // Prints 34 blanks and then ": ", so the text also starts at column 36 but keeps a colon
        // under the Entry's colon.
        MoreWithColon,     // a continuation that keeps the colon
    };
    // The kind decides whether indent and left are read at all. Only Entry and EntryWithoutColon
    // use them.
    Kind kind;
    // Indent of the left part: 1 a command, 4 a sub-option, 8 a value.
    std::size_t indent;
    // This is null on every row whose kind ignores it (Usage, Title, More, MoreWithColon). Entry
    // kinds must give a real string, because padded builds a std::wstring from it, and building
    // one from a null pointer is undefined.
    const wchar_t* left;
    // Every row gives a text. A trailing "\n" in it adds the blank line that closes a group, and
    // trailing blanks are printed as they stand.
    const wchar_t* text;
};

// The array order is the print order: displayHelp walks it front to back with no other input. A
// new command or option is added as rows here, grouped under a Title row, and needs no new code.
const Row kUsage[] = {
    {Row::Usage, 0, nullptr, L"Usage :"},
    {Row::Usage, 0, nullptr, L"Quillon_CLI.exe [option1] [value1] [option2] [value2]... \n\n"},

    {Row::Title, 0, nullptr, L"Information options\n"},
    {Row::Entry, 1, L"-?, -h, --help", L"Display this help"},
    {Row::Entry, 1, L"-l, --log", L"Generate a log file"},
    {Row::Entry, 8, L"[<File_Name>]", L"Log file's path and name, default file is ./trace.log\n"},

    {Row::Title, 0, nullptr, L"KPV preparation options\n"},
    {Row::Entry, 1, L"-kpv, --kpv", L"Generate KPV image,"},
    {Row::More, 0, nullptr, L"You also need to provide the information listed below"},
    {Row::Entry, 4, L"-fir, --firmware", L"Add an input firmware file"},
    {Row::Entry, 8, L"<Firm_File>", L"Supported firmware files are ELF HEX SREC BIN"},
    {Row::Entry, 4, L"-firx, --firmwx", L"Add input for external firmware file"},
    {Row::Entry, 8, L"<Firmx_File>", L"Supported externalfirmware files are ELF HEX SREC BIN"},
    {Row::Entry, 8, L"[<Address>]", L"Only in case of BIN input file (in any base),"},
    {Row::More, 0, nullptr, L"ELF HEX SREC files give their own start address"},
    {Row::Entry, 8, L"<Region_Number>", L"Value in any base, [0:3]: QDE1 (VelmoR3M / VelmoP8), [4:7]: QDE2 (VelmoR3M/N case)"},
    {Row::Entry, 8, L"<Region_Mode>", L"Value in any base, only two bit [0:1] where 00 : instruction only (AES-CTR), "},
    {Row::More, 0, nullptr, L"01 : data only (AES-CTR),"},
    {Row::More, 0, nullptr, L"10 : instruction + data (AES-CTR),"},
    {Row::More, 0, nullptr, L"11 : instruction only (EnhancedCipher)"},
    {Row::Entry, 8, L"<key_address>", L"Value in any base, random key values in internal flash memory"},
    {Row::More, 0, nullptr, L"Region number, region mode and key address follow every external file"},
    {Row::More, 0, nullptr, L"Example: -firx ext.hex 1 0 0x08003000, -firx ext.bin 0x90000000 1 0 0x08003000"},
    {Row::Entry, 4, L"-k, --key", L"AES-GCM encryption key"},
    {Row::Entry, 8, L"<Key_File>", L"Bin file, its size must be 16 bytes"},
    {Row::Entry, 4, L"-kx, --keyx", L" key area for external firmware"},
    {Row::Entry, 8, L"<Key_area_File>", L"CSV file contains a set of couple (size,start address)"},
    {Row::Entry, 4, L"-n, --nonce", L"AES-GCM nonce"},
    {Row::Entry, 8, L"<Nonce_File>", L"Bin file, its size must be 12 bytes"},
    {Row::Entry, 4, L"-v, --ver", L"Image version"},
    {Row::Entry, 8, L"<Image_Version>", L"Its value must be in <0..255> (in any base)"},
    {Row::Entry, 4, L"-ob, --obfile", L"Option bytes configuration file"},
    {Row::Entry, 8, L"<CSV_File>", L"CSV file with 9 values"},
    {Row::Entry, 4, L"-m, --module", L"Add an ZVL file (optional for combined case)"},
    {Row::Entry, 8, L"<ZVL_File>", L"ZVL file"},
    {Row::Entry, 8, L"[<Address>]", L"Only in case of a relocatable ZVL (with Address = 0)"},
    {Row::Entry, 4, L"-rs, --ramsize", L"define available ram size (for multi-image)"},
    {Row::Entry, 8, L"<Size>", L"Size in bytes"},
    {Row::Entry, 4, L"-ct, --token", L"Continuation token address (for multi-image)"},
    {Row::Entry, 8, L"<Address>", L"Address"},
    {Row::Entry, 4, L"-hash, --hash", L"Generate Hash for integrity check"},
    {Row::Entry, 8, L"<Hash_Flag>", L"Possible values         0 : Hash generation disabled"},
    {Row::More, 0, nullptr, L"1 : Hash generation enabled"},
    {Row::More, 0, nullptr, L"By default if this option is not present the Hash is disabled"},
    {Row::Entry, 4, L"-ulk, --ulkeys", L"Add ULK key files, insert file paths separated by space"},
    {Row::Entry, 8, L"<Ulk_Files>", L"Supported ULK file extension is .ulk"},
    {Row::More, 0, nullptr, L"Example: -ulk input1.ulk input2.ulk input3.ulk ..."},
    {Row::Entry, 4, L"-skpv, --skpv", L"Add SKPV module for Velmo devices which supports this security feature."},
    {Row::Entry, 8, L"<Skpv_File>", L"Supported SKPV file extension is .bin .skpv"},
    {Row::Entry, 4, L"-o, --outfile", L"Generated KPV/KPVx file"},
    {Row::Entry, 8, L"<Output_File>", L"KPV/KPVx file to be created with kpv/kpvx extension\n"},

    {Row::Title, 0, nullptr, L"ZVL preparation options\n"},
    {Row::Entry, 1, L"-zvl, --zvl,", L"Generate ZVL image"},
    {Row::More, 0, nullptr, L"You also need to provide the information listed below"},
    {Row::Entry, 4, L"-elf, --elfile", L"Input ELF file"},
    {Row::Entry, 8, L"<ELF_File>", L"ELF file"},
    {Row::Entry, 4, L"-s, --sec", L"Section to be encrypted"},
    {Row::Entry, 8, L"<Section>", L"Section name in the ELf file"},
    {Row::Entry, 4, L"-k, --key", L"AES-GCM encryption key"},
    {Row::Entry, 8, L"<Key_File>", L"Bin file, its size must be 16 bytes"},
    {Row::Entry, 4, L"-n, --nonce", L"AES-GCM nonce"},
    {Row::Entry, 8, L"<Nonce_File>", L"Bin file, its size must be 12 bytes"},
    {Row::Entry, 4, L"-sv, --sver", L"Security version"},
    {Row::Entry, 8, L"<SV_File>", L"Its size must be 16 bytes"},
    {Row::Entry, 4, L"-o, --outfile", L"Generated ZVL file"},
    {Row::Entry, 8, L"<Output_File>", L"ZVL file to be created"},
    {Row::Entry, 4, L"-c, --clear", L"Clear ELF file"},
    {Row::Entry, 8, L"<Clear_File>", L"Clear ELF file to be generated\n"},

    {Row::Title, 0, nullptr, L"ORX preparation options\n"},
    {Row::Entry, 1, L"-orx, --orx", L"Generate ORX image,"},
    {Row::More, 0, nullptr, L"You also need to provide the information listed below"},
    {Row::Entry, 4, L"-fir, --firmware", L"Add an input firmware file (must have only 1 segment)"},
    {Row::Entry, 8, L"<Firm_File>", L"Supported firmware files are ELF HEX SREC BIN"},
    {Row::Entry, 8, L"[<Address>]", L"Only in case of BIN input file (in any base)"},
    {Row::Entry, 4, L"-k, --key", L"AES-GCM encryption key"},
    {Row::Entry, 8, L"<Key_File>", L"Bin file, its size must be 16 bytes"},
    {Row::Entry, 4, L"-n, --nonce", L"AES-GCM nonce"},
    {Row::Entry, 8, L"<Nonce_File>", L"Bin file, its size must be 12 bytes"},
    {Row::Entry, 4, L"-v, --ver", L"Image version"},
    {Row::Entry, 8, L"<Image_Version>", L"Its value must be in <0..255> (in any base)"},
    {Row::Entry, 4, L"-oh, --outheader", L"Generated ORX header file"},
    {Row::Entry, 8, L"<Output_File>", L"ORX header file to be created"},
    {Row::Entry, 4, L"-os, --outorx", L"Generated ORX encrypted image file"},
    {Row::Entry, 8, L"<Output_File>", L"ORX encrypted image file to be created\n"},

    {Row::Title, 0, nullptr, L"YQT Payload preparation options\n"},
    {Row::Entry, 1, L"-yqt, --yqt", L"Generate YQT Payload,"},
    {Row::More, 0, nullptr, L"You also need to provide the information listed below"},
    {Row::Entry, 4, L"-ru, --rma_unlock", L"RMA unlock password"},
    {Row::EntryWithoutColon, 8, L"<RMA_Unlock>", L"Syntaxe Z23: hex value 0 to 0x7FFF"},
    {Row::More, 0, nullptr, L"Syntaxe Z21: hex 32 bits value, zero value not permitted "},
    {Row::Entry, 4, L"-rr, --rma_relock", L"RMA relock password"},
    {Row::Entry, 8, L"<relock_value>", L"Hexadecimal value 0 to 0x7FFF, used only for Z23 devices"},
    {Row::Entry, 4, L"-b, --blob", L"Binary to encrypt"},
    {Row::Entry, 8, L"<Blob>", L"Secrets file of size 148 bytes"},
    {Row::Entry, 4, L"-pk, --pubk", L"OEM key file"},
    {Row::EntryWithoutColon, 8, L"<PubK>", L"Syntaxe Z23: pem file of size 178 bytes"},
    {Row::More, 0, nullptr, L"Syntaxe Z21: Root Public Key Table Hash binary file of size 32 bytes"},
    {Row::Entry, 4, L"-k, --key", L"AES-GCM encryption key"},
    {Row::Entry, 8, L"<Key_File>", L"Bin file, its size must be 16 bytes"},
    {Row::Entry, 4, L"-n, --nonce", L"AES-GCM nonce"},
    {Row::Entry, 8, L"<Nonce_File>", L"Bin file, its size must be 16 bytes"},
    {Row::Entry, 4, L"-o, --out", L"Generate YQT file"},
    {Row::Entry, 8, L"<Output_File>", L"YQT file to be created with (extension .yqt) \n"},

    {Row::Title, 0, nullptr, L"HSM provisioning\n"},
    {Row::Entry, 1, L"-hsm, --hsm,", L"Program a HSM card,"},
    {Row::MoreWithColon, 0, nullptr, L"You also need to provide the information listed below"},
    {Row::Entry, 4, L"-i, --index", L"HSM card index"},
    {Row::Entry, 8, L"<Index>", L"Index if the HSM (default 2)"},
    {Row::Entry, 4, L"-k, --key", L"AES-GCM encryption key"},
    {Row::Entry, 8, L"<Key_File>", L"Bin file, its size must be 16 bytes,"},
    {Row::More, 0, nullptr, L"the same used in KPV/ZVL creation"},
    {Row::Entry, 4, L"-n, --nonce", L"AES-GCM nonce"},
    {Row::Entry, 8, L"<Nonce_File>", L"Bin file, its size must be 12 bytes,"},
    {Row::More, 0, nullptr, L"the same used in KPV/ZVL creation"},
    {Row::Entry, 4, L"-id, --id", L"Firmware identifier"},
    {Row::Entry, 8, L"<Firmware_Id>", L"Identifier as a string"},
    {Row::Entry, 4, L"-mc, --maxcounter", L"Maximum number of licenses to request,"},
    {Row::Entry, 8, L"<Max_Counter>", L"the maximum number"},
    {Row::Entry, 4, L"-pd, --persodata", L"Encrypted Nrv personalization data file for HSMv2"},
    {Row::Entry, 8, L"<Persodata_File>", L"Bin file, its size must be 108 bytes,"},
    {Row::Entry, 4, L"-info, --info", L"Get HSM informations\n"},

    {Row::Title, 0, nullptr, L"ECC Sign binary commands\n"},
    {Row::Entry, 1, L"-sign, --sign", L"Sign a binary image using ECDSA algorithm"},
    {Row::More, 0, nullptr, L"and save the public key in a binary file"},
    {Row::More, 0, nullptr, L"in the same folder as the private key."},
    {Row::More, 0, nullptr, L"You need to provide the information listed below"},
    {Row::Entry, 4, L"-bin, --binary", L"Input image to be signed"},
    {Row::Entry, 8, L"<Img_File>", L"Binary image file path"},
    {Row::Entry, 4, L"-prvk, --privatekey,", L"EC private key"},
    {Row::Entry, 8, L"<prvk_File>", L"Private key file Path"},
    {Row::Entry, 4, L"-v, --version", L"Signed image version"},
    {Row::Entry, 8, L"<Img_Ver>", L"32 bits value (ver,sub ver, branch , build)"},
    {Row::Entry, 4, L"-o, --outfile", L"Output image file path"},
    {Row::Entry, 8, L"<Output_File>", L"Signed image file path\n"},

    {Row::Title, 0, nullptr, L"Imgtool Commands \n"},
    {Row::Entry, 1, L"-pb, --pb", L"Generate Image"},
    {Row::Entry, 8, L"[<File_Name>]", L"Path of input XML File\n"},
};

// Returns the left part indented by indent blanks and padded with blanks to kColonColumn. A left
// part that already reaches 34 characters or more gets no padding and is kept whole, which pushes
// the colon further right. Example: indent 8 with "<Key_area_File>" (15 characters) gives 23
// characters plus 11 blanks.
std::wstring padded(std::size_t indent, const std::wstring& left)
{
    // The indent blanks come first, so the indent counts toward the 34 columns: deeper sub-options
    // and values get less room before the colon.
    std::wstring text(indent, L' ');
    text += left;
    // The check guards the subtraction below. With an unsigned size, kColonColumn minus a longer
    // size would wrap around to a huge count.
    if (text.size() < kColonColumn)
        text.append(kColonColumn - text.size(), L' ');
    // The result always holds indent plus left in full, and is exactly 34 characters long whenever
    // the two together are shorter than that.
    return text;
}

} // namespace

// Prints the whole usage text in one pass over kUsage, one logMessage call per row, with no early
// exit. The layout is built here from each row's kind, indent, left and text.
void KelvoPreparationTool_CLI::displayHelp()
{
    for (const Row& row : kUsage) {
        // Plain is the level for every Entry and continuation kind. Only the Usage and Title cases
        // change it.
        int level = Plain;
        // The text starts empty and each case builds it from scratch, so nothing carries over from
        // the previous row.
        std::wstring text;
        switch (row.kind) {
        // Usage rows are printed as given at the Detail level. Their indent and left fields are
        // not read.
        case Row::Usage: level = Detail; text = row.text; break;
        // Titles are printed as given at the Success level, which sets them apart from the Plain
        // entries under them.
        case Row::Title: level = Success; text = row.text; break;
        // The colon goes at column 34 only when padded returned exactly 34 characters. A longer
        // left part moves it right.
        case Row::Entry: text = padded(row.indent, row.left) + L": " + row.text; break;
        // Two blanks take the place of ": ", so the description still starts at the same column as
        // in an Entry row.
        case Row::EntryWithoutColon: text = padded(row.indent, row.left) + L"  " + row.text; break;
        // kColonColumn + 2 is 36 blanks, which matches the width of the padded part plus ": " in
        // an Entry row.
        case Row::More: text = std::wstring(kColonColumn + 2, L' ') + row.text; break;
        case Row::MoreWithColon: text = std::wstring(kColonColumn, L' ') + L": " + row.text; break;
        }
        // The row text is passed as the argument of a fixed "%ls" format rather than as the format
        // itself. A percent sign inside a description is therefore printed as it stands and is not
        // read as a conversion.
        coloringMng->logMessage(level, L"%ls", text.c_str());
    }
}
