// The console sink called directly: exact console bytes per level and the
// time-stamped log line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "CliHarness.h"
#include "ConsoleSink.h"
#include "UserLocale.h"

namespace {

// Captures what the sink writes on standard output and, optionally, opens a
// log file in the manager for the duration of the test.
class ConsoleSink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Standard output goes to a file here: the colours a terminal
        // would get are asked for.
        setConsoleColours(true);
        // Flush before swapping descriptors, so bytes still in stdio's buffer go to the real
        // standard output and not into this test's capture.
        std::fflush(stdout);
        savedStdout = dup(STDOUT_FILENO);
        const QByteArray capture = QFile::encodeName(folder.filePath("stdout"));
        // The capture file is made fresh and truncated, so console() returns only what this test
        // wrote.
        const int fd = ::open(capture.constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // After dup2 the capture file is descriptor 1 and its own descriptor can be closed;
        // savedStdout keeps the original for restoreStdout.
        dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }

    // Standard output is put back first, then colours are set to what the real descriptor suits,
    // and the fields of coloringMng that the tests change go back to a closed log, verbosity 1 and
    // progress on, so the next test starts from them.
    void TearDown() override
    {
        restoreStdout();
        setConsoleColours(coloursSuit(STDOUT_FILENO));
        if (coloringMng->logFile)
            std::fclose(coloringMng->logFile);
        coloringMng->logFile = nullptr;
        coloringMng->logOpen = false;
        coloringMng->verbosity = 1;
        coloringMng->noProgress = false;
    }

    // savedStdout of -1 marks the capture as already ended, so console() and TearDown can both
    // call this and only the first call does anything.
    void restoreStdout()
    {
        if (savedStdout < 0)
            return;
        std::fflush(stdout);
        dup2(savedStdout, STDOUT_FILENO);
        ::close(savedStdout);
        savedStdout = -1;
    }

    // Ends the capture before reading it: the flush inside restoreStdout puts every buffered byte
    // in the file, and later writes reach the real standard output.
    QByteArray console()
    {
        restoreStdout();
        return readWhole(folder.filePath("stdout"));
    }

    void openLog()
    {
        // initLogFile alone does not enable logging; logOpen must also be set, and the sink clears
        // it again when a write fails.
        coloringMng->initLogFile(folder.filePath("log.txt"));
        coloringMng->logOpen = true;
    }

    QByteArray log()
    {
        // The log is written through stdio, so its buffer is flushed before the file is read.
        std::fflush(coloringMng->logFile);
        return readWhole(folder.filePath("log.txt"));
    }

    QTemporaryDir folder;
    int savedStdout = -1;
};

TEST_F(ConsoleSink, WarningIsYellowAndEndsWithReset)
{
    displayMessageCLI(Warning, L"Warning: x");
    EXPECT_EQ(console(), QByteArray("\x1b[00;33mWarning: x\n\x1b[39;49m"));
}

struct LevelCase {
    int level;
    std::uint32_t verbosity;
    const char* expected;
};

// All cases write into one capture in order, and the expected bytes are their concatenation. A
// message hidden by verbosity still writes the closing sequence: level 7 at verbosity 1 gives that
// sequence alone, and at verbosity 2 the coloured text before it. Levels 12 and -1 get no opening
// sequence.
TEST_F(ConsoleSink, EachLevelHasItsColourAndVerboseLevelsFollowVerbosity)
{
    const LevelCase cases[] = {
        {0, 1, "\x1b[39;49mt\n\x1b[39;49m"},
        {1, 1, "\x1b[90mt\n\x1b[39;49m"},
        {2, 1, "\x1b[00;32mt\n\x1b[39;49m"},
        {3, 1, "\x1b[36m\x1b[01mt\n\x1b[39;49m"},
        {5, 1, "\x1b[00;31mt\n\x1b[39;49m"},
        {6, 1, "\x1b[39;36mt\n\x1b[39;49m"},
        {6, 0, "\x1b[39;49m"},
        {7, 1, "\x1b[39;49m"},
        {7, 2, "\x1b[39;36mt\n\x1b[39;49m"},
        {8, 2, "\x1b[39;49m"},
        {8, 3, "\x1b[39;36mt\n\x1b[39;49m"},
        {12, 1, "t\n\x1b[39;49m"},
        {-1, 1, "t\n\x1b[39;49m"},
    };
    QByteArray expected;
    for (const LevelCase& c : cases) {
        coloringMng->verbosity = c.verbosity;
        displayMessageCLI(c.level, L"t");
        expected += c.expected;
    }
    EXPECT_EQ(console(), expected);
}

// With noProgress on, a message carries no sequences, and a hidden Verbose3 message writes nothing
// at all.
TEST_F(ConsoleSink, NoColoursWhenProgressIsOff)
{
    coloringMng->noProgress = true;
    displayMessageCLI(Error, L"Error: e");
    displayMessageCLI(Verbose3, L"hidden");
    EXPECT_EQ(console(), QByteArray("Error: e\n"));
}

// Colours suit a terminal only; a file, a pipe or the null device would
// keep the sequences as bytes. Without colours a line is its text alone.
TEST_F(ConsoleSink, ColoursOnlyForATerminal)
{
    int master = -1;
    int terminal = -1;
    // openpty yields a terminal pair; the second descriptor is the terminal end that coloursSuit
    // must accept.
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    EXPECT_TRUE(coloursSuit(terminal));
    ::close(master);
    ::close(terminal);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_FALSE(coloursSuit(pipeEnds[1]));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(coloursSuit(null));
    ::close(null);
    EXPECT_FALSE(coloursSuit(STDOUT_FILENO)); // the file of the fixture
    EXPECT_FALSE(coloursSuit(-1));

    // Without colours, the hidden Verbose3 message leaves no bytes, and Title writes its text
    // alone.
    setConsoleColours(false);
    displayMessageCLI(Error, L"Error: e");
    displayMessageCLI(Verbose3, L"hidden");
    displayMessageCLI(Title, L"t");
    EXPECT_EQ(console(), QByteArray("Error: e\nt\n"));
}

// Verbose2 and Verbose3 messages are hidden from the console at verbosity 1 but still reach the
// log. The % signs and the accented letter arrive unchanged, so the text is not used as a format.
TEST_F(ConsoleSink, LogLineOfEveryLevelWithTimeStampAndTextAsDelivered)
{
    openLog();
    displayMessageCLI(Verbose2, L"seven");
    displayMessageCLI(Verbose3, L"name %s with 100% and %d \u00e9");
    displayMessageCLI(Plain, L"zero");
    const QByteArray out = console();
    EXPECT_FALSE(out.contains("seven"));
    EXPECT_FALSE(out.contains("name"));
    const QStringList lines = QString::fromUtf8(log()).split('\n');
    // Three log lines, each ending in a line feed, split into four parts, the last one empty.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[3], QString());
    const QRegularExpression stamp("^(\\d\\d):(\\d\\d):(\\d\\d):(\\d\\d\\d) (.*)$");
    const QStringList texts = {"seven", QString::fromWCharArray(L"name %s with 100% and %d \u00e9"), "zero"};
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch m = stamp.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        EXPECT_LT(m.captured(1).toInt(), 24);
        EXPECT_LT(m.captured(2).toInt(), 60);
        EXPECT_EQ(m.captured(5), texts[i]);
    }
}

// A log file that cannot be opened (a folder) or written (a full disk) is
// given up with one warning that names it and the reason; every message
// still reaches the console.
TEST_F(ConsoleSink, LogThatCannotBeWrittenWarnsOnceAndTheConsoleGoesOn)
{
    const QByteArray warning = "\x1b[00;33mWarning: The log file %1 cannot be written (%2), messages go to the console "
                               "only\n\x1b[39;49m";
    QByteArray expected;
    struct Case {
        QString path;
        int error;
    };
    for (const Case& c : {Case{folder.path(), EISDIR}, Case{"/dev/full", ENOSPC}}) {
        // errno is cleared so that the code handed to noteLogFile comes from initLogFile. A folder
        // leaves logFile null with EISDIR; /dev/full opens, so 0 is passed and the failure shows
        // on the first write.
        errno = 0;
        coloringMng->initLogFile(c.path);
        noteLogFile(c.path, coloringMng->logFile ? 0 : errno);
        coloringMng->logOpen = true;
        displayMessageCLI(Detail, L"d");
        displayMessageCLI(Detail, L"e");
        // The first failed write clears logOpen, so two messages give one warning.
        EXPECT_FALSE(coloringMng->logOpen);
        expected += QString::fromUtf8(warning).arg(c.path, UserLocale::reason(c.error)).toUtf8()
                    + "\x1b[90md\n\x1b[39;49m\x1b[90me\n\x1b[39;49m";
    }
    EXPECT_EQ(console(), expected);
}

TEST(HsmStatus, NamesTheLifeCycleCodes)
{
    // Only these three codes have names; any other, such as 0x08 or 0, gives UNKNOWN_STATE.
    EXPECT_STREQ(HSMstatus(0x07), "NRV_STATE");
    EXPECT_STREQ(HSMstatus(0x17), "OEM_STATE");
    EXPECT_STREQ(HSMstatus(0x27), "OPERATIONAL_STATE");
    EXPECT_STREQ(HSMstatus(0x08), "UNKNOWN_STATE");
    EXPECT_STREQ(HSMstatus(0), "UNKNOWN_STATE");
}

} // namespace
