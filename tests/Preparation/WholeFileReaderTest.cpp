// The whole-file reader under both programs' key, nonce and image reads:
// an exact size is the whole file's, a failure leaves nothing behind, and
// each failure is told apart so each program can word it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "WholeFileReader.h"

namespace {

using Result = WholeFileReader::Result;

TEST(WholeFileReader, ComparesTheWholeSizeBeforeReading)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct {
        int fileSize;
        qint64 expected;
        Result result;
    } cases[] = {
        {16, 16, Result::Read},   {17, 16, Result::WrongSize}, {0, 16, Result::WrongSize},
        {272, 16, Result::WrongSize}, {0, 0, Result::Read},     {300, 0, Result::Read},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileSize << " bytes, expected " << c.expected);
        const QString path = folder.filePath(QStringLiteral("f.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray bytes(c.fileSize, '\x5a');
        ASSERT_EQ(file.write(bytes), c.fileSize);
        file.close();
        QByteArray out("stale");
        qint64 size = -1;
        EXPECT_EQ(WholeFileReader::read(path, c.expected, out, &size), c.result);
        EXPECT_EQ(size, c.fileSize);
        EXPECT_EQ(out, c.result == Result::Read ? bytes : QByteArray());
    }
}

TEST(WholeFileReader, MissingAndUnreadablePathsLeaveNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray out("stale");
    EXPECT_EQ(WholeFileReader::read(folder.filePath(QStringLiteral("none.bin")), 16, out), Result::Missing);
    EXPECT_TRUE(out.isEmpty());
    // A folder given as a file exists and opens, but reads short of the size
    // the system gives it.
    out = "stale";
    EXPECT_EQ(WholeFileReader::read(folder.path(), 0, out), Result::Unreadable);
    EXPECT_TRUE(out.isEmpty());
}

} // namespace
