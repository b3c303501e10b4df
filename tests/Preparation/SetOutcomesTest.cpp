// The words of the stop line on the sets of files a run wrote: which file
// holds what, a bounded number of files named whatever the set's size, the
// rest counted with their folder; the sets of a run noted one after the
// other; and the line as a request outside guarded work writes it, from a
// thread other than the one that noted the sets.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/wait.h>
#include <unistd.h>

#include "SetOutcomes.h"
#include "TerminationRequests.h"

namespace {

using Holds = SetOutcomes::Holds;
using Targets = std::vector<SetOutcomes::Target>;

Targets targets(const QStringList& paths, Holds holds)
{
    Targets all;
    for (const QString& path : paths)
        all.push_back(SetOutcomes::held(path, holds));
    return all;
}

Targets joined(Targets a, const Targets& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The modules of a ZVL run of `count` modules in /w/m.
QStringList modules(int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QStringLiteral("/w/m/out%1.zvl").arg(i);
    return paths;
}

struct WordsCase {
    const char* name;
    Targets targets;
    QString words;
};

class SetOutcomesWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(SetOutcomesWords, SayWhichFileHoldsWhat)
{
    EXPECT_EQ(SetOutcomes::words(GetParam().targets).toStdString(), GetParam().words.toStdString());
}

// One file in each of six folders, the folders beyond the fourth counted.
Targets sixFolders()
{
    QStringList paths;
    for (int i = 0; i < 6; ++i)
        paths << QStringLiteral("/w/f%1/a.bin").arg(i);
    paths << QStringLiteral("/w/f5/b.bin");
    return targets(paths, Holds::Earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, SetOutcomesWords,
    ::testing::Values(
        WordsCase{"package_kept", targets({"/w/a.kpv"}, Holds::Earlier), "the earlier file is kept: a.kpv in /w"},
        WordsCase{"orx_in_place", targets({"/w/out.orxh", "/w/out.orx"}, Holds::New),
                  "the new files are in place: out.orxh and out.orx in /w"},
        WordsCase{"first_run_stopped", targets({"/w/out.orxh", "/w/out.orx"}, Holds::Nothing),
                  "no files are there, as before the run: out.orxh and out.orx in /w"},
        // 258 modules and their clear copy in another folder: three
        // modules named, the others counted with their folder.
        WordsCase{"zvl_of_258_modules", joined(targets(modules(258), Holds::New), targets({"/w/clear.elf"}, Holds::New)),
                  "the new files are in place: out0.zvl, out1.zvl, out2.zvl and 255 more in /w/m, clear.elf in /w"},
        WordsCase{"zvl_of_4_modules_kept", targets(modules(4), Holds::Earlier),
                  "the earlier files are kept: out0.zvl, out1.zvl, out2.zvl and 1 more in /w/m"},
        WordsCase{"six_folders", sixFolders(),
                  "the earlier files are kept: a.bin in /w/f0, a.bin in /w/f1, a.bin in /w/f2, a.bin in /w/f3, and "
                  "3 more in 2 other folders"},
        // Part put back: the group of each state, in one order whatever
        // the set's, the hidden name of each earlier file beside its file,
        // or whole where it is in another folder.
        WordsCase{"part_put_back",
                  {SetOutcomes::held("/w/out0.zvl", Holds::Earlier),
                   SetOutcomes::held("/w/out1.zvl", Holds::NewEarlierHidden, "/w/.out1.zvl.~Ab3dE9xQ"),
                   SetOutcomes::held("/w/out2.zvl", Holds::NewEarlierHidden, "/v/.out2.zvl.~Zz9yX8wV"),
                   SetOutcomes::held("/w/out3.zvl", Holds::EarlierHidden, "/w/.out3.zvl.~Qq1Ww2Ee"),
                   SetOutcomes::held("/w/new.log", Holds::New), SetOutcomes::held("/w/clear.elf", Holds::Nothing)},
                  "the new file is in place: new.log in /w; the new files are in place, their earlier files under "
                  "hidden names beside them: out1.zvl (earlier file .out1.zvl.~Ab3dE9xQ) and out2.zvl (earlier file "
                  "/v/.out2.zvl.~Zz9yX8wV) in /w; no file is in its place, its earlier file under a hidden name beside "
                  "it: out3.zvl (earlier file .out3.zvl.~Qq1Ww2Ee) in /w; the earlier file is kept: out0.zvl in /w; no "
                  "file is there, as before the run: clear.elf in /w"},
        WordsCase{"none", {}, ""}),
    [](const ::testing::TestParamInfo<WordsCase>& info) { return std::string(info.param.name); });

// The sets of one run, noted one after the other, make one line: a file
// that a later set left as it was keeps what the earlier set made of it; a
// run that noted none, or whose sets were forgotten, says the general
// words.
TEST(SetOutcomesNoted, SetsOfARunMakeOneLine)
{
    SetOutcomes::forget();
    const QString general = QStringLiteral(
        "Stopped by SIGTERM: no file is left half written; each set of files is whole, as it was before the run or as "
        "the run wrote it");
    EXPECT_EQ(TerminationRequests::stoppedLine(SIGTERM), general);
    SetOutcomes::note(targets({"/w/a.ulk", "/w/t.xml"}, Holds::New));
    SetOutcomes::note(targets({"/w/t.xml", "/w/out.bin"}, Holds::Earlier));
    EXPECT_EQ(TerminationRequests::stoppedLine(SIGTERM),
              QStringLiteral("Stopped by SIGTERM: no file is left half written; the new files are in place: a.ulk "
                             "and t.xml in /w; the earlier file is kept: out.bin in /w"));
    SetOutcomes::forget();
    EXPECT_EQ(TerminationRequests::stoppedLine(SIGTERM), general);
}

// A request outside guarded work, taken by another thread than the one that
// noted the sets, ends the process with the signal's status and writes the
// line with the words on them, whole, with the program's prefix.
TEST(SetOutcomesNoted, RequestOutsideGuardedWorkSaysThem)
{
    int line[2];
    ASSERT_EQ(::pipe(line), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(line[0]);
        TerminationRequests::install(line[1], "Error: ");
        // The sets of this run alone, not those of the suite's other cases.
        SetOutcomes::forget();
        SetOutcomes::note(joined(targets(modules(300), Holds::New), targets({"/w/clear.elf"}, Holds::New)));
        // Held back on this thread, so that the kernel hands it to the other.
        sigset_t requests;
        sigemptyset(&requests);
        sigaddset(&requests, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &requests, nullptr);
        std::thread([] {
            sigset_t none;
            sigemptyset(&none);
            ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
            ::kill(::getpid(), SIGTERM);
            for (;;)
                ::pause();
        }).join();
        ::_exit(0);
    }
    ::close(line[1]);
    QByteArray said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(line[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            said.append(buffer, static_cast<int>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(line[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(said.toStdString(),
              "Error: Stopped by SIGTERM: no file is left half written; the new files are in place: out0.zvl, out1.zvl, "
              "out2.zvl and 297 more in /w/m, clear.elf in /w\n");
}

} // namespace
