// Reads the file in which the imgtool stand-in records its runs (the
// IMGTOOL_STANDIN_RECORD knob): one JSON array of arguments per run.
#pragma once

#include "StandInRuns.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

// The argument lists of the recorded runs, oldest first; none when the
// file is missing.
inline std::vector<QStringList> imgtoolRuns(const QString& recordFile)
{
    QFile file(recordFile);
    std::vector<QStringList> runs;
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList arguments;
        for (const QJsonValue& value : QJsonDocument::fromJson(line).array())
            arguments << value.toString();
        runs.push_back(arguments);
    }
    return runs;
}

// The same runs with each temporary image file named by the image it
// stands for: the generator hands imgtool the image's name in a hidden
// folder beside it (".out.bin.~Ab12Cd/out.bin" for "out.bin") as the last
// argument.
inline std::vector<QStringList> imgtoolRunsByImage(const QString& recordFile)
{
    std::vector<QStringList> runs = imgtoolRuns(recordFile);
    for (QStringList& run : runs) {
        if (!run.isEmpty())
            run.last() = standsFor(run.last());
    }
    return runs;
}
