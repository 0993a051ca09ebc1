// printLog and formatToString: output, length limits, the retry path and
// locale independence.
#include "base/Log.h"
#include "base/Utils.h"
#include "base/Value.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace engine {
namespace {

TEST(PrintLogTest, WritesTheTextAndOneNewline) {
    testing::internal::CaptureStdout();
    printLog("count=%d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "count=5\n");
}

TEST(PrintLogTest, LongTextIsCut) {
    std::string text(20000, 'x');
    testing::internal::CaptureStdout();
    printLog("%s", text.c_str());
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, std::string(kMaxLogLength, 'x') + "\n");
    EXPECT_EQ(kMaxLogLength, 16380);
}

TEST(PrintLogTest, FormatErrorEndsWithoutOutput) {
    // A wide character the "C" locale cannot encode makes every formatting
    // attempt fail: each retry walks the arguments again, then the call gives up.
    testing::internal::CaptureStdout();
    printLog("%s %ls %d", "before", L"caf\u00e9", 7);
    printLog("after %d", 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after 8\n");
}

TEST(FormatToStringTest, FormatsShortAndLongText) {
    EXPECT_EQ(formatToString("%s-%d-%.2f", "a", 3, 0.5), "a-3-0.50");
    EXPECT_EQ(formatToString("%s", ""), "");

    // Longer than the first attempt's buffer: formatted again with the
    // arguments from the start.
    std::string middle(5000, 'm');
    EXPECT_EQ(formatToString("<%s|%d>", middle.c_str(), 42), "<" + middle + "|42>");

    std::string huge(200000, 'h');
    std::string result = formatToString("%d%s", 1, huge.c_str());
    ASSERT_EQ(result.size(), kMaxFormattedLength);
    EXPECT_EQ(kMaxFormattedLength, 102399u);
    EXPECT_EQ(result.substr(0, 3), "1hh");
}

TEST(FormatToStringTest, FormatErrorGivesAnEmptyString) {
    EXPECT_EQ(formatToString("x%lsy", L"\u00e9"), "");
}

// Compiles a German locale (decimal comma) into a temporary directory with
// localedef; the tests skip when the machine cannot do that.
class CommaLocaleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/engine-locale-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return;
        localeDir = dir;
        std::string output = localeDir + "/de_DE.UTF-8";
        const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", output.c_str(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return;
        int status = 0;
        waitpid(pid, &status, 0);
        setenv("LOCPATH", localeDir.c_str(), 1);
        available = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        std::setlocale(LC_ALL, "C");
    }
    static void TearDownTestSuite() {
        unsetenv("LOCPATH");
        if (!localeDir.empty()) {
            std::string target = localeDir;
            const char* argv[] = {"rm", "-rf", target.c_str(), nullptr};
            pid_t pid;
            if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
                waitpid(pid, nullptr, 0);
        }
    }
    void SetUp() override {
        if (!available)
            GTEST_SKIP() << "no de_DE locale could be compiled";
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        // The process now formats with a decimal comma.
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        ASSERT_STREQ(probe, "1,5");
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    static inline std::string localeDir;
    static inline bool available = false;
};

TEST_F(CommaLocaleTest, NumbersUseADecimalPoint) {
    EXPECT_EQ(formatToString("%.2f", 2.25), "2.25");
    testing::internal::CaptureStdout();
    printLog("%.1f", 1.5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.5\n");
    EXPECT_DOUBLE_EQ(parseDecimal("2.5"), 2.5);
    EXPECT_EQ(Value(1.5f).stringValue(), "1.5000000");
    EXPECT_DOUBLE_EQ(Value("0.75").doubleValue(), 0.75);
}

} // namespace
} // namespace engine
