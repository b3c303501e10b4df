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

#include "DisplayMng.h"
#include "FileManager.h"
#include "FileRecords.h"

struct Message {
    int level;
    std::wstring text;
    bool operator==(const Message& o) const { return level == o.level && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Message& m)
{
    return os << "{" << m.level << ", \"" << QString::fromStdWString(m.text).toStdString() << "\"}";
}

inline std::vector<Message>& deliveredMessages()
{
    static std::vector<Message> messages;
    return messages;
}

inline void captureMessage(int level, const wchar_t* text)
{
    deliveredMessages().push_back({level, text});
}

inline Message error(const std::wstring& text)
{
    return {Error, L"Error: " + text};
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        deliveredMessages().clear();
        DisplayMng::getInstance()->displayCallback = captureMessage;
    }
    void TearDown() override { DisplayMng::getInstance()->displayCallback = nullptr; }

    QString path(const QString& name) const { return dir.filePath(name); }
    std::wstring wpath(const QString& name) const { return path(name).toStdWString(); }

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
        loaded = loader.Open(wpath(name), record, fill, offset, length);
        EXPECT_EQ(loaded, record != nullptr);
        return record;
    }

    static FileData* asData(const std::unique_ptr<FileType>& record) { return dynamic_cast<FileData*>(record.get()); }

    static std::vector<Message> messages() { return deliveredMessages(); }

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
