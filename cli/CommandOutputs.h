// The files that one command writes, all kept or none (AtomicFileSet), each
// with the command's notes and messages: the note that an existing file is
// replaced as its write starts, and the failing file's own words.
#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

#include "AtomicFileSet.h"
#include "KelvoPreparationTool_CLI.h"

class CommandOutputs {
public:
    // Adds a file to write, in order.
    void add(const QString& path, const QByteArray& bytes, const OutputMessages& messages = OutputMessages())
    {
        files_.add(path, bytes);
        messages_.push_back(messages);
    }

    // Writes every file added; false after the failure's message.
    bool write()
    {
        int failed = -1;
        const AtomicFileWriter::Result result =
            files_.write(&failed, [this](int index) { KelvoPreparationTool_CLI::noteExistingOutput(files_.path(index)); });
        if (result == AtomicFileWriter::Result::Written)
            return true;
        return KelvoPreparationTool_CLI::reportOutputWrite(files_.path(failed), result, nullptr,
                                                           messages_[static_cast<std::size_t>(failed)]);
    }

private:
    AtomicFileSet files_;
    std::vector<OutputMessages> messages_;
};
