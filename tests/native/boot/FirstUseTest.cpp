// Loading outside libraries on first use: a library that is missing is
// named once with what will not work, and its functions answer null; a
// library is looked into without loading it only when it is there already.
#include <gtest/gtest.h>

#include "platform/linux/firstuse/FirstUseLibrary.h"

// Each test makes its own libraries: a library names what is missing once
// for the life of its object, and a repeated run must see that first time.
TEST(FirstUseTest, MissingLibraryIsNamedOnceAndAnswersNull)
{
    FirstUseLibrary missing("libnothing-of-this-name.so.7", "the tests' imaginary service");
    FirstUseLibrary libc("libc.so.6", "everything");
    testing::internal::CaptureStderr();
    EXPECT_EQ(missing.find("imaginary_open"), nullptr);
    EXPECT_EQ(missing.find("imaginary_close"), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("game-runtime: cannot load libnothing-of-this-name.so.7 ("), 0u) << log;
    EXPECT_NE(log.find("the tests' imaginary service will not work\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot load", log.find("cannot load") + 1), std::string::npos) << "named twice: " << log;

    testing::internal::CaptureStderr();
    EXPECT_NE(libc.find("malloc"), nullptr);
    EXPECT_EQ(libc.find("no_such_function_here"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("libc.so.6 has no function no_such_function_here"),
              std::string::npos);
}

TEST(FirstUseTest, LookingIntoALoadedLibraryOnly)
{
    FirstUseLibrary missing("libnothing-of-this-name.so.7", "the tests' imaginary service");
    FirstUseLibrary libc("libc.so.6", "everything");
    EXPECT_NE(libc.findIfLoaded("malloc"), nullptr);
    EXPECT_EQ(missing.findIfLoaded("imaginary_open"), nullptr);
}
