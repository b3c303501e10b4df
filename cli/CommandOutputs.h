// The files that one command writes, all kept or none. Each file goes
// through the program's output write; the next file is written while the
// one before it still waits, finished, beside its target, so that a failure
// anywhere leaves every earlier file as it was. Only a file that cannot take
// its target's place after the later ones did removes those later ones.
#pragma once

#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "KelvoPreparationTool_CLI.h"

class CommandOutputs {
public:
    explicit CommandOutputs(KelvoPreparationTool_CLI& tool) : tool_(tool) {}

    // Adds a file to write, in order.
    void add(const QString& path, const QByteArray& bytes, const OutputMessages& messages = OutputMessages())
    {
        files_.push_back({path, bytes, messages});
    }

    // Writes every file added; false after the failure's message.
    bool write() { return writeFrom(0); }

private:
    struct File {
        QString path;
        QByteArray bytes;
        OutputMessages messages;
    };

    bool writeFrom(std::size_t index)
    {
        if (index == files_.size())
            return true;
        const File& file = files_[index];
        bool laterWritten = false;
        const bool written = tool_.writeOutputFile(file.path, file.bytes, [&](const QString&) {
            laterWritten = writeFrom(index + 1);
            return laterWritten;
        }, nullptr, file.messages);
        if (!written && laterWritten) {
            for (std::size_t later = index + 1; later < files_.size(); ++later)
                QFile::remove(files_[later].path);
        }
        return written;
    }

    KelvoPreparationTool_CLI& tool_;
    std::vector<File> files_;
};
