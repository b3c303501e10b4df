// The firmware file loader that both front ends embed. `Open` turns one file
// into a new record of the `FileType` family, choosing the reader by the
// file's name alone; `MergeFiles` joins several loaded firmware records into
// one; `ReduceFileSegment` and `FileSegmentsTri` join and order the segments
// of a record.
//
// Every problem is reported through the process-wide message manager and the
// operation returns false; no exception leaves the loader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DisplayMng.h"
#include "FileRecords.h"

class QFile;
class QString;
struct FileGDX;
struct FileKPV;
struct FileTSV;

class FileManager {
public:
    FileManager();
    ~FileManager();
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    // Installs `callback` as the message manager's display callback (the
    // same slot that Preparation::setDisplayCallback fills).
    void setDisplayCallback(DisplayCallback callback);

    // Loads the file at `path` into a new record. `file` is written only on
    // success. `fill` becomes `fillByte` whatever the outcome. `offset` and
    // `length` apply to raw binary images only: the image is the `length`
    // bytes from `offset` on, or everything from `offset` on when `length`
    // is 0. A non-empty `formatName` stands for the file's name where the
    // name chooses the format and in messages: the read-back of a written
    // file that still bears its temporary name reads it as its target.
    bool Open(const std::wstring& path, std::unique_ptr<FileType>& file, std::uint8_t fill,
              std::uint32_t offset, std::uint32_t length, const std::wstring& formatName = std::wstring());

    // Whether `Open` reads the file named `name` (without its folder) as a
    // raw binary image, one segment whose address the caller gives.
    static bool isRawBinaryName(const QString& name);

    // Builds one record of type 0 holding every segment of `files`, sorted by
    // address. The segments share the inputs' buffers and carry the position
    // of their file in `files` as `sourceFile`; segments of different files
    // are never joined. Refused, with `merged` untouched, when segments of
    // two different files overlap. Null entries of `files` are skipped.
    bool MergeFiles(const std::vector<FileData*>& files, std::unique_ptr<FileData>& merged);

    // Joins neighbouring segments of a record sorted by FileSegmentsTri:
    // gaps of up to 31 bytes are filled with `fillByte`, overlapping bytes
    // are taken from the later segment. Returns true when at least one
    // overlap was merged. A segment whose buffer is shared with another
    // holder is given a buffer of its own before it grows.
    bool ReduceFileSegment(FileData* file);
    // The same; `allocationFailed` tells whether a buffer could not be grown
    // (reported, the record is left valid but not fully joined).
    bool ReduceFileSegment(FileData* file, bool& allocationFailed);

    // Stable sort of the segments of `file` by start address.
    static void FileSegmentsTri(FileData* file);

    // ELF file opened as `file`, read again by its name: a 32-bit file only,
    // its loadable segments sorted and joined like those of a HEX file.
    bool ELF_Parsing(QFile& file, FileELF* elf);

    // Copies the bytes of the first section named `sectionName` of the ELF
    // file at `path` (32- or 64-bit) into `bytes` and returns its size; -1
    // when the file is not a valid ELF file or the section is missing or has
    // no bytes in the file, 0 when no memory is left.
    static int GetDataFromSection(const std::string& path, const std::string& sectionName, ByteBuffer& bytes);
    // The same section of an ELF record loaded with `keepElfFile` set,
    // found in the bytes the load read: `bytes` is pointed at them, nothing
    // is read or copied. `path` names the file in the messages.
    static int GetDataFromSection(const FileELF& elf, const std::string& path, const std::string& sectionName,
                                  const std::uint8_t*& bytes);

    // Option-byte and key-area values of a ".csv" or ".kcsv" file opened as
    // `file`, as one segment of 32-bit little-endian words at address 0.
    bool extract_csv_config(QFile& file, FileData* data);

    // Intel HEX or Motorola S-record file opened as `file`.
    bool HexSrec_Parsing(QFile& file, FileData* data);

    // KPV or KPVx package opened as `file`, read back with its structure
    // checks (areas up to the option-byte area).
    bool KPV_Parsing(QFile& file, FileKPV& kpv);

    // GDX module image opened as `file`, of `fileSize` bytes: the whole
    // file as one segment, its header fields and TLV lists.
    bool GDX_Parsing(QFile& file, qint64 fileSize, FileGDX& gdx);

    // Flash-layout table opened as `file`: its rows, and its first six
    // columns wrapped in the boot-image header.
    bool filter_tsv_file(QFile& file, FileTSV& tsv);

    // Writers of a firmware record. Each writes a temporary file in the
    // target's folder and renames it over the target, so a failure leaves
    // an existing file as it was.
    // Intel HEX: data records of up to 32 bytes, extended linear address
    // records wherever the upper address half changes, end-of-file record.
    bool SaveHexFile(const FileData& data, const std::wstring& path);
    // Motorola S-records, S1, S2 or S3 as the highest address needs, and
    // the matching termination record.
    bool SaveSrecFile(const FileData& data, const std::wstring& path);
    // One raw image from the lowest segment address on, gaps filled with
    // `fillByte`. Returns the file's size, or -1.
    std::int64_t SaveFile(const FileData& data, const std::wstring& path);

    // Computes the CRC-32 of every `sliceSize` slice of the flash range
    // [flashStart, flashEnd) that the firmware file at `path` covers and
    // writes the table of CRCs, one word per slice of the range, into the
    // end of the range in that file (an added section for an ELF file).
    // Unused table words hold `fill`.
    bool MultipleCRC(const std::wstring& path, std::uint32_t flashStart, std::uint32_t flashEnd,
                     std::uint32_t sliceSize, std::uint8_t fill);

    // Adds the segments of the boot ELF file and the header binary (placed
    // to end where the user application's second segment begins) to the
    // user application ELF file, as sections of their own.
    bool TavrikAddToUserAppli(const std::wstring& userAppli, const std::wstring& bootElf,
                              const std::wstring& headerBin);

    // Closes gaps between segments and pads raw images; 0xFF until the
    // first Open.
    std::uint8_t fillByte = 0xFF;

    // Cleared by a caller that reads a package back only to check it: the
    // areas then keep their headers, sizes and addresses, and their
    // ciphertext is read through a small buffer instead of being copied.
    bool keepPackageData = true;

    // Set by a caller that needs more of an ELF file than its segments (a
    // section's bytes, a copy of the whole file): the loaded record then
    // keeps the file as read in `FileELF::fileBytes`, so nothing reads the
    // file a second time.
    bool keepElfFile = false;

    // Set by a caller that only reads a raw binary image (hashes it, writes
    // it out): the image's segment then views the file mapped into memory
    // instead of a copy, read only where the file cannot be mapped. The
    // file must stay as it is while the record lives: pages of one cut
    // short by another program meanwhile read as zeros, and the mapping
    // tells so (MappedBytes::cutShort), which the signing checks before it
    // writes anything.
    bool mapRawImages = false;

private:
    bool readRawBinary(QFile& file, std::uint64_t fileSize, std::uint32_t offset, std::uint32_t length,
                       std::unique_ptr<FileType>& record);
    bool readZvlModule(QFile& file, std::uint64_t fileSize, const QString& name,
                       std::unique_ptr<FileType>& record);
    bool readUlkKeyFile(QFile& file, std::uint64_t fileSize, const QString& name,
                        std::unique_ptr<FileType>& record);
    bool readFirmwareText(QFile& file, std::unique_ptr<FileType>& record);
    // Joins the sorted segments of `data` (ReduceFileSegment) and warns
    // about overlaps; false after an allocation failure.
    bool joinSegments(FileData* data);
    bool readOptionBytes(QFile& file, std::unique_ptr<FileType>& record);
};
