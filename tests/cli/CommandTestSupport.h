// What the black-box tests of the package commands share: a temporary
// folder to run in, files written into it, and checks of a refusal.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "CliHarness.h"
#include "OtherUser.h"

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    void write(const QString& name, const QByteArray& bytes) { ASSERT_TRUE(writeWhole(path(name), bytes)); }
    QString path(const QString& name) const { return folder.filePath(name); }
    CliRun run(const QStringList& arguments, const CliOptions& options = {})
    {
        return runCli(arguments, folder.path(), options);
    }

    QTemporaryDir folder{OtherUser::scratchTemplate()};
};

// One refused command line: its last error line, exit code 1, and none of
// `outputs` in the folder.
struct Refusal {
    const char* name;
    QStringList arguments;
    QString error;
};

inline void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

inline std::string refusalName(const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; }

inline void expectRefused(const CliRun& r, const QString& error)
{
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("Error: " + error)) << "missing: " << error.toStdString() << "\n" << r.rawOutput.constData();
}

inline QByteArray bytePattern(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 13 + seed) & 0xFF);
    return b;
}

// A command line without `option` and its value.
inline QStringList without(QStringList arguments, const QString& option)
{
    const int at = arguments.indexOf(option);
    arguments.removeAt(at);
    arguments.removeAt(at);
    return arguments;
}

// A command line with its argument `from` replaced by `to`.
inline QStringList replaced(QStringList arguments, const QString& from, const QString& to)
{
    arguments[arguments.indexOf(from)] = to;
    return arguments;
}

// An MCUboot template that signs image.bin with key.pem into out.bin.
inline QByteArray mcubootTemplate()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<McubootFormat>\n\t\t<GlobalParam><Command>sign</Command>"
           "</GlobalParam>\n\t\t<Param>\n\t\t\t<Name>Key</Name>\n\t\t\t<Type>File</Type>\n\t\t\t<Command>-k</Command>\n"
           "\t\t\t<Default>key.pem</Default>\n\t\t</Param>\n\t\t<Param>\n\t\t\t<Name>Image</Name>\n\t\t\t<Type>File</Type>\n"
           "\t\t\t<Default>image.bin</Default>\n\t\t</Param>\n\t\t<Output>\n\t\t\t<Name>Out</Name>\n"
           "\t\t\t<Default>out.bin</Default>\n\t\t</Output>\n\t</McubootFormat>\n</Root>\n";
}
