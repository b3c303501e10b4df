// What the external-tool stand-ins recorded of their runs, and environment
// knobs that are undone when they go out of scope; shared by the GoogleTest
// and the Qt Test suites that run the stand-ins.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// The file that a tool's private file stands for: a tool is handed a
// target's name in a hidden folder beside it ("<folder>/.<name>.~Ab12Cd/
// <name>" for "<folder>/<name>"); any other path is returned as it is.
inline QString standsFor(QString path)
{
    static const QRegularExpression temporary(QStringLiteral("/\\.[^/]*\\.~[A-Za-z0-9]{6}(/[^/]+)$"));
    return path.replace(temporary, QStringLiteral("\\1"));
}

// The hidden entries of `folder` (temporary files and folders left there).
inline QStringList hiddenEntries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// One run as a stand-in recorded it.
struct RecordedRun {
    QStringList args;
    QString input; // "closed" or "open": the state of its standard input
    QJsonObject configuration; // a sign run of the PSA ADAC tool: the YAML it read
};

// The runs recorded in `path`, one JSON object per line.
inline std::vector<RecordedRun> recordedRuns(const QString& path)
{
    std::vector<RecordedRun> runs;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        RecordedRun run;
        for (const QJsonValue& value : object.value(QStringLiteral("args")).toArray())
            run.args << value.toString();
        run.input = object.value(QStringLiteral("stdin")).toString();
        run.configuration = object.value(QStringLiteral("configuration")).toObject();
        runs.push_back(run);
    }
    return runs;
}

// Sets an environment variable for the lifetime of the object and puts the
// previous state back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name(name), had(qEnvironmentVariableIsSet(name)), previous(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had)
            qputenv(name, previous);
        else
            qunsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    bool had;
    QByteArray previous;
};

