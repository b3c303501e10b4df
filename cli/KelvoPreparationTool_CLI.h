// The run object of the command-line program: the parsed command line and
// everything one command loads, builds and writes. A run performs one
// command (the KPV command may hand over to the HSM command) and ends with
// the exit code that `initPreparation` returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include "AtomicFileWriter.h"
#include "CLIParser.h"
#include "FileManager.h"
#include "FileRecords.h"
#include "Preparation.h"

class QApplication;
class Ulkey;

class KelvoPreparationTool_CLI {
public:
    KelvoPreparationTool_CLI();
    ~KelvoPreparationTool_CLI();
    KelvoPreparationTool_CLI(const KelvoPreparationTool_CLI&) = delete;
    KelvoPreparationTool_CLI& operator=(const KelvoPreparationTool_CLI&) = delete;

    // The whole run; returns the process's exit code.
    int initPreparation(int argc, char** argv);

    // Finds the first entry whose option is exactly `name`; on success
    // copies its values, remembers its index and returns true.
    bool isOptionSet(const QString& name, QStringList& values);

    // Reads the whole file at `path`; a non-zero `expectedSize` is the exact
    // size the file must have. Leaves `content` unchanged on failure.
    bool openFile(const QString& path, QByteArray& content, unsigned char expectedSize);

    void displayHelp();

    // The signing command's algorithm code: 0 for 0, 1 for 1, 2 otherwise.
    static unsigned int setSigAlgType(unsigned int value);

    // Reads an unsigned 32-bit number with automatic base: "0x"/"0X"
    // hexadecimal, a leading "0" octal, otherwise decimal.
    static bool parseNumber(const QString& text, std::uint32_t& value);

    // Writes a command's output file: a note when it exists already, then
    // the whole of `bytes`, which `check` (when given) verifies before they
    // replace the file. Reports the failure (`checkFailure` when the check
    // refuses) and returns false; an existing file then keeps its bytes.
    bool writeOutputFile(const QString& path, const QByteArray& bytes,
                         const AtomicFileWriter::Check& check = AtomicFileWriter::Check(),
                         const wchar_t* checkFailure = nullptr);

private:
    // What a command asks of the driver once it is done.
    static constexpr int kContinueLookup = -1;

    struct Command {
        const char* shortForm;
        const char* longForm;
        int (KelvoPreparationTool_CLI::*run)();
    };

    static const Command kCommands[];

    int runCommands();
    bool hasOption(const QString& name) const;
    void startLog();

    // Loads a firmware, module or data file through the file loader.
    bool load(const QString& path, std::unique_ptr<FileType>& record);
    // Reports `format` (with `argument` as its UTF-8 "%s") at level 5 and
    // returns the exit code of a failure.
    static int fail(const wchar_t* format, const QString& argument = QString());

    // The KPV and KPVx command.
    int kpvCommand();
    // The signing command.
    int signCommand();
    // The MCUboot command.
    int mcubootCommand();

    // Reads a written package back through the package reader and its
    // checks; false after the reader's message.
    bool readBackPackage(const QString& path);
    // Frees the firmware records once the package no longer needs them.
    void releaseFirmware();

    // The argument count that the application object keeps a reference to.
    int argc_ = 0;
    std::unique_ptr<QApplication> application_;

public:
    // The parsed command line and what the command of the run loads and
    // builds; the records are owned here until the run ends.
    QVector<ExtBinInfo> extBinInfos;
    QList<CLIParser> entries;
    QStringList optionValues;
    Preparation preparation;
    FileManager fileManager;
    std::unique_ptr<FileData> mergedFirmware;
    std::unique_ptr<FileData> mergedExternalFirmware;
    std::vector<std::unique_ptr<FileData>> firmwareList;
    std::vector<std::unique_ptr<FileData>> externalFirmwareList;
    std::unique_ptr<FileData> optionBytes;
    std::unique_ptr<FileData> keyArea;
    QByteArray key;
    QByteArray nonce;
    std::uint32_t imageVersion = 0;
    QString outputPath;
    std::vector<std::unique_ptr<FileData>> zvlModules;
    int optionIndex = 0;
    std::vector<std::unique_ptr<FileULK>> ulkFiles;
    std::unique_ptr<FileData> skpvModule;
    // The signing command's input image path (UTF-8) and loaded image, its
    // algorithm code (always 0) and private key file.
    std::string inputPath;
    std::unique_ptr<FileType> lastLoaded;
    std::uint32_t signatureAlgorithm = 0;
    QString privateKeyPath;
    // The template object and template path (UTF-8) of the MCUboot command.
    std::unique_ptr<Ulkey> templateObject;
    std::string templatePath;
};

// Takes the loaded record as the record type the caller checked its type
// code for; null (and the record kept) when it is not of that type.
template <class Record>
std::unique_ptr<Record> takeRecord(std::unique_ptr<FileType>& loaded)
{
    Record* record = dynamic_cast<Record*>(loaded.get());
    if (!record)
        return nullptr;
    loaded.release();
    return std::unique_ptr<Record>(record);
}

// Non-owning views of `records`, for the loader and the engine.
template <class Record>
std::vector<FileData*> recordPointers(const std::vector<std::unique_ptr<Record>>& records)
{
    std::vector<FileData*> pointers;
    for (const std::unique_ptr<Record>& record : records)
        pointers.push_back(record.get());
    return pointers;
}
