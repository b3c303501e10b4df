// The main of every GoogleTest suite. The programs take the C library's
// locale from the environment at start (QCoreApplication sets it), so the
// library's code runs in the user's language and character type there; the
// suites that run that code in their own process take it the same way, so
// that a run of the suite in German or Turkish tries what a user of that
// language gets (the system's reasons in that language, the character
// classes and number forms of that locale).
#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
