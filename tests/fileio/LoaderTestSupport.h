// Shared fixture of the loader tests: a temporary folder for input files and
// the messages that the message manager delivers during a test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "CapturedMessages.h"
#include "FileManager.h"
#include "FileRecords.h"

using Message = CapturedMessages::Message;

// Builds the message expected from an error report: level Error, with the text prefixed by "Error:
// " as the capture records it.
inline Message error(const std::wstring& text)
{
    return {Error, L"Error: " + text};
}

class LoaderTest : public MessageCaptureTest {
protected:
    // ASSERT stops the test before any path is built in a folder that could not be created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }
    std::wstring wpath(const QString& name) const { return path(name).toStdWString(); }

    // The EXPECT checks report a failed open or a short write without stopping, so the path is
    // still returned and the test goes on to its own checks.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path(name);
    }

    // Opens `name` from the temporary folder with the usual arguments.
    std::unique_ptr<FileType> open(const QString& name, std::uint8_t fill = 0xFF, std::uint32_t offset = 0,
                                   std::uint32_t length = 0)
    {
        std::unique_ptr<FileType> record;
        // The result goes to `loaded` for the test to inspect; the next line checks that success
        // and a non-null record always come together.
        loaded = loader.Open(wpath(name), record, fill, offset, length);
        EXPECT_EQ(loaded, record != nullptr);
        return record;
    }

    // Yields null when the record is not a FileData, so callers must check before use.
    static FileData* asData(const std::unique_ptr<FileType>& record) { return dynamic_cast<FileData*>(record.get()); }

    QTemporaryDir dir;
    FileManager loader;
    bool loaded = false;
};

inline ByteBuffer toBuffer(const QByteArray& bytes)
{
    return ByteBuffer(bytes.begin(), bytes.end());
}

inline SegmentData segmentOf(std::uint32_t address, ByteBuffer bytes)
{
    return SegmentData::fromBytes(address, std::move(bytes));
}
