// The run object of the command-line program: the parsed command line and
// everything one command loads, builds and writes. A run performs one
// command (the KPV command may hand over to the HSM command) and ends with
// the exit code that `initPreparation` returns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include "CLIParser.h"
#include "FileRecords.h"
#include "Preparation.h"

class QApplication;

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

    // Reads an unsigned 32-bit number with automatic base: "0x"/"0X"
    // hexadecimal, a leading "0" octal, otherwise decimal.
    static bool parseNumber(const QString& text, std::uint32_t& value);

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


    int argc_ = 0;
    std::unique_ptr<QApplication> application_;

public:
    QVector<ExtBinInfo> extBinInfos;
    QList<CLIParser> entries;
    QStringList optionValues;
    Preparation preparation;
    QByteArray key;
    QByteArray nonce;
    std::uint32_t imageVersion = 0;
    QString outputPath;
    int optionIndex = 0;
};
