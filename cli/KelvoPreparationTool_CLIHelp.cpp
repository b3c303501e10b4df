// The usage text of the command-line program.
#include "KelvoPreparationTool_CLI.h"

#include <string>

#include "ConsoleSink.h"

namespace {

// The column of the colon that separates an option or value from its
// description.
constexpr std::size_t kColonColumn = 34;

void line(int level, const std::wstring& text)
{
    coloringMng->logMessage(level, L"%ls", text.c_str());
}

std::wstring padded(std::size_t indent, const std::wstring& left)
{
    std::wstring text(indent, L' ');
    text += left;
    if (text.size() < kColonColumn)
        text.append(kColonColumn - text.size(), L' ');
    return text;
}

// A command's own line (indent 1), a sub-option's line (indent 4) or a value
// line (indent 8): the left part padded to the colon column, then the
// description.
void entry(std::size_t indent, const std::wstring& left, const std::wstring& description)
{
    line(Plain, padded(indent, left) + L": " + description);
}

// A value line whose description follows without a colon.
void entryWithoutColon(std::size_t indent, const std::wstring& left, const std::wstring& description)
{
    line(Plain, padded(indent, left) + L"  " + description);
}

// A continuation line: blank up to the description column.
void more(const std::wstring& description)
{
    line(Plain, std::wstring(kColonColumn + 2, L' ') + description);
}

void title(const std::wstring& text)
{
    line(Success, text);
}

} // namespace

void KelvoPreparationTool_CLI::displayHelp()
{
    line(Detail, L"Usage :");
    line(Detail, L"Quillon_CLI.exe [option1] [value1] [option2] [value2]... \n\n");

    title(L"Information options\n");
    entry(1, L"-?, -h, --help", L"Display this help");
    entry(1, L"-l, --log", L"Generate a log file");
    entry(8, L"[<File_Name>]", L"Log file's path and name, default file is ./trace.log\n");

    title(L"KPV preparation options\n");
    entry(1, L"-kpv, --kpv", L"Generate KPV image,");
    more(L"You also need to provide the information listed below");
    entry(4, L"-fir, --firmware", L"Add an input firmware file");
    entry(8, L"<Firm_File>", L"Supported firmware files are ELF HEX SREC BIN");
    entry(4, L"-firx, --firmwx", L"Add input for external firmware file");
    entry(8, L"<Firmx_File>", L"Supported externalfirmware files are ELF HEX SREC BIN");
    entry(8, L"[<Address>]", L"Only in case of BIN input file (in any base)");
    entry(8, L"[<Region_Number>]", L"Value in any base, [0:3]: QDE1 (VelmoR3M / VelmoP8), [4:7]: QDE2 (VelmoR3M/N case)");
    entry(8, L"[<Region_Mode>]", L"Value in any base, only two bit [0:1] where 00 : instruction only (AES-CTR), ");
    more(L"01 : data only (AES-CTR),");
    more(L"10 : instruction + data (AES-CTR),");
    more(L"11 : instruction only (EnhancedCipher)");
    entry(8, L"[<key_address>]", L"Value in any base, random key values in internal flash memory");
    entry(4, L"-k, --key", L"AES-GCM encryption key");
    entry(8, L"<Key_File>", L"Bin file, its size must be 16 bytes");
    entry(4, L"-kx, --keyx", L" key area for external firmware");
    entry(8, L"<Key_area_File>", L"CSV file contains a set of couple (size,start address)");
    entry(4, L"-n, --nonce", L"AES-GCM nonce");
    entry(8, L"<Nonce_File>", L"Bin file, its size must be 12 bytes");
    entry(4, L"-v, --ver", L"Image version");
    entry(8, L"<Image_Version>", L"Its value must be in <0..255> (in any base)");
    entry(4, L"-ob, --obfile", L"Option bytes configuration file");
    entry(8, L"<CSV_File>", L"CSV file with 9 values");
    entry(4, L"-m, --module", L"Add an ZVL file (optional for combined case)");
    entry(8, L"<ZVL_File>", L"ZVL file");
    entry(8, L"[<Address>]", L"Only in case of a relocatable ZVL (with Address = 0)");
    entry(4, L"-rs, --ramsize", L"define available ram size (for multi-image)");
    entry(8, L"<Size>", L"Size in bytes");
    entry(4, L"-ct, --token", L"Continuation token address (for multi-image)");
    entry(8, L"<Address>", L"Address");
    entry(4, L"-hash, --hash", L"Generate Hash for integrity check");
    entry(8, L"<Hash_Flag>", L"Possible values         0 : Hash generation disabled");
    more(L"1 : Hash generation enabled");
    more(L"By default if this option is not present the Hash is disabled");
    entry(4, L"-ulk, --ulkeys", L"Add ULK key files, insert file paths separated by space");
    entry(8, L"<Ulk_Files>", L"Supported ULK file extension is .ulk");
    more(L"Example: -ulk input1.ulk input2.ulk input3.ulk ...");
    entry(4, L"-skpv, --skpv", L"Add SKPV module for Velmo devices which supports this security feature.");
    entry(8, L"<Skpv_File>", L"Supported SKPV file extension is .bin .skpv");
    entry(4, L"-o, --outfile", L"Generated KPV/KPVx file");
    entry(8, L"<Output_File>", L"KPV/KPVx file to be created with kpv/kpvx extension\n");

    title(L"ZVL preparation options\n");
    entry(1, L"-zvl, --zvl,", L"Generate ZVL image");
    more(L"You also need to provide the information listed below");
    entry(4, L"-elf, --elfile", L"Input ELF file");
    entry(8, L"<ELF_File>", L"ELF file");
    entry(4, L"-s, --sec", L"Section to be encrypted");
    entry(8, L"<Section>", L"Section name in the ELf file");
    entry(4, L"-k, --key", L"AES-GCM encryption key");
    entry(8, L"<Key_File>", L"Bin file, its size must be 16 bytes");
    entry(4, L"-n, --nonce", L"AES-GCM nonce");
    entry(8, L"<Nonce_File>", L"Bin file, its size must be 12 bytes");
    entry(4, L"-sv, --sver", L"Security version");
    entry(8, L"<SV_File>", L"Its size must be 16 bytes");
    entry(4, L"-o, --outfile", L"Generated ZVL file");
    entry(8, L"<Output_File>", L"ZVL file to be created");
    entry(4, L"-c, --clear", L"Clear ELF file");
    entry(8, L"<Clear_File>", L"Clear ELF file to be generated\n");

    title(L"ORX preparation options\n");
    entry(1, L"-orx, --orx", L"Generate ORX image,");
    more(L"You also need to provide the information listed below");
    entry(4, L"-fir, --firmware", L"Add an input firmware file (must have only 1 segment)");
    entry(8, L"<Firm_File>", L"Supported firmware files are ELF HEX SREC BIN");
    entry(8, L"[<Address>]", L"Only in case of BIN input file (in any base)");
    entry(4, L"-k, --key", L"AES-GCM encryption key");
    entry(8, L"<Key_File>", L"Bin file, its size must be 16 bytes");
    entry(4, L"-n, --nonce", L"AES-GCM nonce");
    entry(8, L"<Nonce_File>", L"Bin file, its size must be 12 bytes");
    entry(4, L"-v, --ver", L"Image version");
    entry(8, L"<Image_Version>", L"Its value must be in <0..255> (in any base)");
    entry(4, L"-oh, --outheader", L"Generated ORX header file");
    entry(8, L"<Output_File>", L"ORX header file to be created");
    entry(4, L"-os, --outorx", L"Generated ORX encrypted image file");
    entry(8, L"<Output_File>", L"ORX encrypted image file to be created\n");

    title(L"YQT Payload preparation options\n");
    entry(1, L"-yqt, --yqt", L"Generate YQT Payload,");
    more(L"You also need to provide the information listed below");
    entry(4, L"-ru, --rma_unlock", L"RMA unlock password");
    entryWithoutColon(8, L"<RMA_Unlock>", L"Syntaxe Z23: hex value 0 to 0x7FFF");
    more(L"Syntaxe Z21: hex 32 bits value, zero value not permitted ");
    entry(4, L"-rr, --rma_relock", L"RMA relock password");
    entry(8, L"<relock_value>", L"Hexadecimal value 0 to 0x7FFF, used only for Z23 devices");
    entry(4, L"-b, --blob", L"Binary to encrypt");
    entry(8, L"<Blob>", L"Secrets file of size 148 bytes");
    entry(4, L"-pk, --pubk", L"OEM key file");
    entryWithoutColon(8, L"<PubK>", L"Syntaxe Z23: pem file of size 178 bytes");
    more(L"Syntaxe Z21: Root Public Key Table Hash binary file of size 32 bytes");
    entry(4, L"-k, --key", L"AES-GCM encryption key");
    entry(8, L"<Key_File>", L"Bin file, its size must be 16 bytes");
    entry(4, L"-n, --nonce", L"AES-GCM nonce");
    entry(8, L"<Nonce_File>", L"Bin file, its size must be 16 bytes");
    entry(4, L"-o, --out", L"Generate YQT file");
    entry(8, L"<Output_File>", L"YQT file to be created with (extension .yqt) \n");

    title(L"HSM provisioning\n");
    entry(1, L"-hsm, --hsm,", L"Program a HSM card,");
    line(Plain, std::wstring(kColonColumn, L' ') + L": You also need to provide the information listed below");
    entry(4, L"-i, --index", L"HSM card index");
    entry(8, L"<Index>", L"Index if the HSM (default 2)");
    entry(4, L"-k, --key", L"AES-GCM encryption key");
    entry(8, L"<Key_File>", L"Bin file, its size must be 16 bytes,");
    more(L"the same used in KPV/ZVL creation");
    entry(4, L"-n, --nonce", L"AES-GCM nonce");
    entry(8, L"<Nonce_File>", L"Bin file, its size must be 12 bytes,");
    more(L"the same used in KPV/ZVL creation");
    entry(4, L"-id, --id", L"Firmware identifier");
    entry(8, L"<Firmware_Id>", L"Identifier as a string");
    entry(4, L"-mc, --maxcounter", L"Maximum number of licenses to request,");
    entry(8, L"<Max_Counter>", L"the maximum number");
    entry(4, L"-pd, --persodata", L"Encrypted Nrv personalization data file for HSMv2");
    entry(8, L"<Persodata_File>", L"Bin file, its size must be 108 bytes,");
    entry(4, L"-info, --info", L"Get HSM informations\n");

    title(L"ECC Sign binary commands\n");
    entry(1, L"-sign, --sign", L"Sign a binary image using ECDSA algorithm");
    more(L"and save the public key in a binary file");
    more(L"in the same folder as the private key.");
    more(L"You need to provide the information listed below");
    entry(4, L"-bin, --binary", L"Input image to be signed");
    entry(8, L"<Img_File>", L"Binary image file path");
    entry(4, L"-prvk, --privatekey,", L"EC private key");
    entry(8, L"<prvk_File>", L"Private key file Path");
    entry(4, L"-v, --version", L"Signed image version");
    entry(8, L"<Img_Ver>", L"32 bits value (ver,sub ver, branch , build)");
    entry(4, L"-o, --outfile", L"Output image file path");
    entry(8, L"<Output_File>", L"Signed image file path\n");

    title(L"Imgtool Commands \n");
    entry(1, L"-pb, --pb", L"Generate Image");
    entry(8, L"[<File_Name>]", L"Path of input XML File\n");
}
