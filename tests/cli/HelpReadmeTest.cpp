// The options that `Quillon_CLI -h` prints against those the README names:
// the commands of the help are the README's commands, and every option the
// README's command lines use is either in the help or among those the
// README says the help leaves out. Both sides are read as they stand, the
// help from the program and the README from its file.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include "CliHarness.h"

namespace {

QString readme()
{
    QFile file(QStringLiteral(QUILLON_README));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What the help lists: every form of every option, and the options that
// stand at the start of a group (one blank before them), the commands.
struct Help {
    QSet<QString> options;
    QSet<QString> commands;
};

Help help(const QStringList& lines)
{
    Help listed;
    static const QRegularExpression optionLine(QStringLiteral("^( +)(-[^:]*?)\\s*:"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = optionLine.match(line);
        if (!match.hasMatch())
            continue;
        QStringList forms;
        for (QString form : match.captured(2).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            form = form.trimmed();
            if (form.startsWith(QLatin1Char('-')))
                forms << form;
        }
        for (const QString& form : forms)
            listed.options << form;
        if (match.captured(1).size() == 1 && !forms.isEmpty())
            listed.commands << forms.first();
    }
    return listed;
}

// The README's paragraph that says what the help lists, from its first
// words to the command lines' block.
QString helpParagraph(const QString& text)
{
    const int start = text.indexOf(QStringLiteral("`Quillon_CLI -h` lists"));
    const int end = text.indexOf(QStringLiteral("```sh"), start);
    return start < 0 || end < 0 ? QString() : text.mid(start, end - start);
}

// The options written in backquotes in `text`: "`-ulk TEMPLATE`" is -ulk.
QSet<QString> quotedOptions(const QString& text)
{
    QSet<QString> options;
    static const QRegularExpression quoted(QStringLiteral("`(-{1,2}[A-Za-z?]+)[^`]*`"));
    for (auto match = quoted.globalMatch(text); match.hasNext();)
        options << match.next().captured(1);
    return options;
}

// The README's command lines of "The command line", in any of its shell
// blocks: the command of each, and every option they use.
struct CommandLines {
    QSet<QString> commands;
    QSet<QString> options;
};

CommandLines commandLines(const QString& text)
{
    CommandLines found;
    const int section = text.indexOf(QStringLiteral("\n## The command line\n"));
    const int end = text.indexOf(QStringLiteral("\n## "), section + 1);
    if (section < 0 || end < 0)
        return found;
    static const QRegularExpression option(QStringLiteral("^-{1,2}[A-Za-z?]+$"));
    bool inBlock = false;
    for (const QString& line : text.mid(section, end - section).split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("```")))
            inBlock = !inBlock;
        if (!inBlock || !line.startsWith(QLatin1String("Quillon_CLI ")))
            continue;
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() > 1)
            found.commands << words[1];
        for (const QString& word : words) {
            if (option.match(word).hasMatch())
                found.options << word;
        }
    }
    return found;
}

QString joined(QSet<QString> set)
{
    QStringList list = set.values();
    list.sort();
    return list.join(QLatin1Char(' '));
}

TEST(HelpAndReadme, ListTheSameOptions)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const CliRun r = runCli({"-h"}, folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const Help listed = help(r.lines);
    ASSERT_TRUE(listed.commands.contains(QStringLiteral("-kpv"))) << r.rawOutput.constData();

    const QString text = readme();
    ASSERT_FALSE(text.isEmpty());
    const QString paragraph = helpParagraph(text);
    ASSERT_FALSE(paragraph.isEmpty()) << "no paragraph on what `Quillon_CLI -h` lists in the README";
    const int leftOutAt = paragraph.indexOf(QStringLiteral("not in it"));
    ASSERT_GE(leftOutAt, 0) << "the README does not say which options the help leaves out";
    const int leftOutEnd = paragraph.indexOf(QStringLiteral("Every command"), leftOutAt);
    const QSet<QString> leftOut = quotedOptions(paragraph.mid(leftOutAt, leftOutEnd - leftOutAt));
    const QSet<QString> named = quotedOptions(paragraph);
    const CommandLines lines = commandLines(text);
    ASSERT_FALSE(lines.commands.isEmpty());

    // Each command of the help has its line in the README, or its words in
    // the paragraph (the log option, which goes with every command); the
    // help option is the help itself.
    QSet<QString> missing;
    for (const QString& command : listed.commands) {
        if (command != QLatin1String("-?") && !lines.commands.contains(command) && !named.contains(command))
            missing << command;
    }
    EXPECT_TRUE(missing.isEmpty()) << "commands of -h the README does not name: " << joined(missing).toStdString();

    // Each option of the README's command lines is in the help, or the
    // README says the help leaves it out.
    QSet<QString> unlisted;
    for (const QString& option : lines.options + named) {
        if (!listed.options.contains(option) && !leftOut.contains(option))
            unlisted << option;
    }
    EXPECT_TRUE(unlisted.isEmpty()) << "options the README uses that -h does not list: "
                                    << joined(unlisted).toStdString();

    // What the README says the help leaves out is not there: a command of
    // the README is not a command of the help (the help's -ulk is an option
    // of the KPV command), any other option is nowhere in it.
    ASSERT_FALSE(leftOut.isEmpty()) << paragraph.toStdString();
    QSet<QString> listedAfterAll;
    for (const QString& option : leftOut) {
        if (lines.commands.contains(option) ? listed.commands.contains(option) : listed.options.contains(option))
            listedAfterAll << option;
    }
    EXPECT_TRUE(listedAfterAll.isEmpty()) << "said to be left out of -h, but listed there: "
                                          << joined(listedAfterAll).toStdString();
}

} // namespace
