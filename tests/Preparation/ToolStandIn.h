// Shared pieces of the suites that run the external-tool stand-ins: file
// helpers, table case names and installation files that a test takes away
// for a while (the stand-ins' run records and knobs: StandInRuns.h).
#pragma once

#include "StandInRuns.h"

#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QString>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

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
