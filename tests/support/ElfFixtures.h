// The ELF fixture files, in the folder that the suite's ELF_FIXTURES names.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

inline QString elfFixture(const char* name)
{
    return QStringLiteral(ELF_FIXTURES "/") + QString::fromLatin1(name);
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}
