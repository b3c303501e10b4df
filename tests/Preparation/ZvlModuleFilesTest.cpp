// How many modules a section gives and where each one goes.
#include <gtest/gtest.h>

#include <QDir>

#include "ZvlModuleFiles.h"

namespace {

TEST(ZvlModuleFiles, CountByChunkOf0x3FFD0Bytes)
{
    struct Case {
        std::uint64_t size;
        int count;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{262096, 1}, Case{262097, 2}, Case{2 * 262096, 2},
                          Case{2 * 262096 + 1, 3}, Case{0x100000000ull, 16388}}) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(ZvlModuleFiles::count(c.size), c.count);
    }
}

TEST(ZvlModuleFiles, NumberedAfterTheNameUpToItsFirstDot)
{
    struct Case {
        QString output;
        int index;
        int count;
        QString path;
    };
    const QString here = QDir::currentPath();
    const Case cases[] = {
        {"/w/app.zvl", 0, 1, "/w/app.zvl"},
        {"rel/app.zvl", 0, 1, "rel/app.zvl"},
        {"/w/app.zvl", 0, 3, "/w/app0.zvl"},
        {"/w/app.zvl", 2, 3, "/w/app2.zvl"},
        {"/w/app.v2.zvl", 1, 2, "/w/app1.zvl"},
        {"rel/app.zvl", 1, 2, here + "/rel/app1.zvl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ZvlModuleFiles::path(c.output, c.index, c.count), c.path);
    }
}

} // namespace
