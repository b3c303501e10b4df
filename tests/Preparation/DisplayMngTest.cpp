/*
 * Tests for the process-wide DisplayMng manager: its creation values, how logMessage changes a
 * message's level and adds a "Warning: " or "Error: " prefix under the remapLevels and
 * forceVerbose flags, wide and narrow formatting, the length cut, dropping when no callback is
 * set, sharing one instance with the Preparation engine, and log-file streams. The fixture takes
 * the singleton in SetUp and reads delivered messages through `captured`, which MessageCaptureTest
 * supplies. TearDown puts the flags and the log stream back to their creation values, so the order
 * in which tests run does not matter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CapturedMessages.h"
#include "DisplayMng.h"
#include "Preparation.h"

namespace {

// Each test starts from the manager's creation values and leaves them so;
// the captured messages come and go with the fixture.
class DisplayMngTest : public MessageCaptureTest {
protected:
    void SetUp() override { m = DisplayMng::getInstance(); }
    // The manager is one object for the whole process, so any flag or open stream left by one test
    // would carry into the next; StartsWithItsCreationValues depends on this reset.
    void TearDown() override
    {
        m->remapLevels = false;
        m->forceVerbose = false;
        if (m->logFile) {
            std::fclose(m->logFile);
            // Clearing the pointer after fclose keeps a later initLogFile or test from using a
            // closed stream.
            m->logFile = nullptr;
        }
        m->logOpen = false;
    }
    DisplayMng* m = nullptr;
};

TEST_F(DisplayMngTest, StartsWithItsCreationValues)
{
    EXPECT_FALSE(m->noProgress);
    EXPECT_EQ(m->progressMode, 0u);
    EXPECT_EQ(m->verbosity, 1u);
    EXPECT_FALSE(m->remapLevels);
    EXPECT_FALSE(m->forceVerbose);
    EXPECT_FALSE(m->logOpen);
}

TEST_F(DisplayMngTest, PrefixesAndLevels)
{
    // Each row sets both flags, logs "x" at `level` and expects one message at `deliveredLevel`
    // with `text`. Without flags, the level passes through and 4 and 10 get "Warning: ", 5 and 11
    // "Error: ". With remapping, 2 becomes 9, while 4, 5 and 11 become 0 with no prefix, and 3 and
    // 10 stay as they are. Forcing delivers at level 7 and keeps the prefix, unless remapping is
    // also on, as in {true, true, 5, 7, "x"}.
    struct Case {
        bool remap;
        bool force;
        int level;
        int deliveredLevel;
        const wchar_t* text;
    } cases[] = {
        {false, false, 0, 0, L"x"},           {false, false, 1, 1, L"x"},
        {false, false, 2, 2, L"x"},           {false, false, 3, 3, L"x"},
        {false, false, 4, 4, L"Warning: x"},  {false, false, 5, 5, L"Error: x"},
        {false, false, 8, 8, L"x"},           {false, false, 10, 10, L"Warning: x"},
        {false, false, 11, 11, L"Error: x"},  {true, false, 2, 9, L"x"},
        {true, false, 4, 0, L"x"},            {true, false, 5, 0, L"x"},
        {true, false, 11, 0, L"x"},           {true, false, 10, 10, L"Warning: x"},
        {true, false, 3, 3, L"x"},            {false, true, 5, 7, L"Error: x"},
        {false, true, 1, 7, L"x"},            {true, true, 5, 7, L"x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "remap " << c.remap << " force " << c.force << " level " << c.level);
        // Clearing before each row makes index 0 that row's message.
        captured.clear();
        m->remapLevels = c.remap;
        m->forceVerbose = c.force;
        m->logMessage(c.level, L"x");
        ASSERT_EQ(captured.messages().size(), 1u);
        EXPECT_EQ(captured.messages()[0].level, c.deliveredLevel);
        EXPECT_TRUE(captured.messages()[0].text == c.text);
    }
}

// A text that names its own level gets no second prefix; one that names
// another level, or the level elsewhere, keeps its prefix.
TEST_F(DisplayMngTest, LevelNamedByTheTextIsNotRepeated)
{
    // Only a text that starts with exactly "Error: " at level 5 or 11, or "Warning: " at level 4
    // or 10, goes out unchanged. "Error occured" has no colon, "Error : " has a space and "x
    // Error: y" has the level later, so all of these still get a prefix.
    const struct {
        int level;
        const wchar_t* format;
        const wchar_t* text;
    } cases[] = {
        {5, L"Error: reading private key file fails\n", L"Error: reading private key file fails\n"},
        {11, L"Error: x", L"Error: x"},
        {4, L"Warning: x", L"Warning: x"},
        {10, L"Warning: x", L"Warning: x"},
        {4, L"Error: x", L"Warning: Error: x"},
        {5, L"Error occured when signing", L"Error: Error occured when signing"},
        {5, L"Error : x", L"Error: Error : x"},
        {5, L"x Error: y", L"Error: x Error: y"},
    };
    for (const auto& c : cases) {
        captured.clear();
        m->logMessage(c.level, c.format);
        ASSERT_EQ(captured.messages().size(), 1u);
        EXPECT_TRUE(captured.messages()[0].text == c.text) << c.level;
    }
}

TEST_F(DisplayMngTest, FormatsWideAndNarrowArguments)
{
    m->logMessage(8, L"Area %d prepared with size %d : firmware area", 3, 48);
    // `%ls` takes a wide string; level 5 adds "Error: " in front of the formatted text.
    m->logMessage(5, L"%ls is an invalid option bytes file", L"/tmp/b\u00e4d.csv");
    // A non-ASCII UTF-8 `%s` argument must arrive intact whatever the
    // process locale (glibc fails the whole call under "C").
    m->logMessage(1, L"File %s loaded", "/tmp/\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.hex");
    ASSERT_EQ(captured.messages().size(), 3u);
    EXPECT_TRUE(captured.messages()[0].text == L"Area 3 prepared with size 48 : firmware area");
    EXPECT_EQ(captured.messages()[0].level, 8);
    EXPECT_TRUE(captured.messages()[1].text == L"Error: /tmp/b\u00e4d.csv is an invalid option bytes file");
    EXPECT_TRUE(captured.messages()[2].text == L"File /tmp/\u00e9t\u00e9/\u65e5.hex loaded");
}

TEST_F(DisplayMngTest, CutsLongMessagesAtTheBufferLimit)
{
    // The expected sizes show the cut: 30719 characters of formatted text are kept, and the
    // "Error: " prefix comes on top. A 30720-character text loses one character, and the
    // 30719-character one is kept whole.
    const std::string longText(40000, 'a');
    m->logMessage(5, L"%s", longText.c_str());
    m->logMessage(0, L"%s", std::string(30719, 'b').c_str());
    m->logMessage(0, L"%s", std::string(30720, 'c').c_str());
    ASSERT_EQ(captured.messages().size(), 3u);
    EXPECT_EQ(captured.messages()[0].text.size(), 7u + 30719u); // "Error: " and the cut text
    EXPECT_TRUE(captured.messages()[0].text.compare(0, 9, L"Error: aa") == 0);
    EXPECT_EQ(captured.messages()[1].text.size(), 30719u);
    EXPECT_EQ(captured.messages()[2].text.size(), 30719u);
    EXPECT_EQ(captured.messages()[2].text.find_first_not_of(L'c'), std::wstring::npos);
}

TEST_F(DisplayMngTest, DropsMessagesWithoutCallback)
{
    // With no callback, logMessage delivers nothing and `captured` stays empty.
    m->displayCallback = nullptr;
    m->logMessage(5, L"nobody listens");
    EXPECT_TRUE(captured.messages().empty());
}

TEST_F(DisplayMngTest, OneManagerForLibraryAndProgram)
{
    // The engine installs the callback in its own code; the manager this
    // program reaches must be the one the library wrote to.
    m->displayCallback = nullptr;
    Preparation engine;
    engine.setDisplayCallback(&CapturedMessages::collect);
    EXPECT_EQ(DisplayMng::getInstance(), m);
    EXPECT_EQ(m->displayCallback, &CapturedMessages::collect);
    // Level 2 carries no prefix, so the text arrives unchanged through the callback the engine
    // installed.
    DisplayMng::getInstance()->logMessage(2, L"done");
    ASSERT_EQ(captured.messages().size(), 1u);
    EXPECT_TRUE(captured.messages()[0].text == L"done");
}

TEST_F(DisplayMngTest, LogFileKeepsNonAsciiPathAndReplacesTheOldStream)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Both file names hold non-ASCII characters, built from UTF-8 bytes, to check that initLogFile
    // opens the path it is given unchanged.
    const QString first = dir.filePath(QString::fromUtf8("journal-\xc3\xa9t\xc3\xa9.log"));
    const QString second = dir.filePath(QString::fromUtf8("\xe6\x97\xa5\xe5\xbf\x97.log"));

    m->initLogFile(first);
    ASSERT_NE(m->logFile, nullptr);
    std::fputs("one\n", m->logFile);
    m->initLogFile(second); // flushes and closes the first stream
    ASSERT_NE(m->logFile, nullptr);
    std::fputs("two\n", m->logFile);
    // The second stream is still open when QFile reads it back, so it must be flushed here; the
    // first was flushed when initLogFile closed it.
    std::fflush(m->logFile);

    QFile a(first), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("one\n"));
    EXPECT_EQ(b.readAll(), QByteArray("two\n"));
}

TEST_F(DisplayMngTest, LogFileThatCannotOpenLeavesNoStream)
{
    // initLogFile does not create missing folders, so opening fails and logFile stays null.
    m->initLogFile(QStringLiteral("/nonexistent-folder/x/trace.log"));
    EXPECT_EQ(m->logFile, nullptr);
}

} // namespace
