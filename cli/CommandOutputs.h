// The files that one command writes, each through the program's output
// write. When one of them fails, the files this command already wrote are
// removed again: a run leaves all of its outputs or none.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include "KelvoPreparationTool_CLI.h"

class CommandOutputs {
public:
    explicit CommandOutputs(KelvoPreparationTool_CLI& tool) : tool_(tool) {}

    // False after the failure's message; the earlier outputs are gone then.
    bool write(const QString& path, const QByteArray& bytes,
               const wchar_t* createFailure = L"Failed to create output file %s",
               const wchar_t* writeFailure = L"Error while writing in the output file")
    {
        if (tool_.writeOutputFile(path, bytes, createFailure, writeFailure)) {
            written_.append(path);
            return true;
        }
        for (const QString& earlier : written_)
            QFile::remove(earlier);
        written_.clear();
        return false;
    }

private:
    KelvoPreparationTool_CLI& tool_;
    QStringList written_;
};
