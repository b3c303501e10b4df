// Shared pieces of the suites that run the external-tool stand-ins: file
// helpers, table case names, what the stand-ins recorded of their runs,
// environment knobs that are undone at the end of a test, and installation
// files that a test takes away for a while.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

// Whole-file reads and writes of the test inputs and outputs.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// The name of a table case as a test name: every character that is no
// letter or digit becomes "_".
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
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

// Moves an installed file aside (or takes its execute permission) for the
// lifetime of the object and restores it afterwards.
class InstalledFileChange {
public:
    enum Kind { Remove, NotExecutable };

    InstalledFileChange(const QString& path, Kind kind) : path(path), kind(kind)
    {
        permissions = QFile::permissions(path);
        if (kind == Remove)
            EXPECT_TRUE(QFile::rename(path, path + QStringLiteral(".aside")));
        else
            EXPECT_TRUE(QFile::setPermissions(
                path, permissions & ~(QFileDevice::ExeOwner | QFileDevice::ExeUser
                                      | QFileDevice::ExeGroup | QFileDevice::ExeOther)));
    }
    ~InstalledFileChange()
    {
        if (kind == Remove)
            QFile::rename(path + QStringLiteral(".aside"), path);
        else
            QFile::setPermissions(path, permissions);
    }
    InstalledFileChange(const InstalledFileChange&) = delete;
    InstalledFileChange& operator=(const InstalledFileChange&) = delete;

private:
    QString path;
    Kind kind;
    QFileDevice::Permissions permissions;
};
