// Settings file: the sample loads, and malformed values are refused without
// the value appearing in the message (key material is never logged).
#include <gtest/gtest.h>

#include "shell/Settings.h"

TEST(Settings, SampleFileLoads)
{
    Settings s;
    std::string error;
    ASSERT_TRUE(loadSettingsFile(std::string(ENGINE_SOURCE_DIR) + "/settings/sample-settings.json", &s, &error))
        << error;
    EXPECT_EQ(s.scriptCipherKey.size(), 16u);
    EXPECT_TRUE(s.hasEgzpKey);
    EXPECT_EQ(s.crashReportAppId.size(), 10u);
}

TEST(Settings, EgzpKeyWordsInOrder)
{
    Settings s;
    std::string error;
    ASSERT_TRUE(parseSettings(R"({"egzpKey":"0123456789abcdeffedcba9876543210"})", &s, &error)) << error;
    EXPECT_EQ(s.egzpKey[0], 0x01234567u);
    EXPECT_EQ(s.egzpKey[1], 0x89abcdefu);
    EXPECT_EQ(s.egzpKey[2], 0xfedcba98u);
    EXPECT_EQ(s.egzpKey[3], 0x76543210u);
    EXPECT_TRUE(s.scriptCipherKey.empty());
}

TEST(Settings, RefusalsNeverEchoTheValue)
{
    const char* cases[] = {
        R"({"scriptCipherKey":"secret-too-short"})",   // 16 is fine; see below
        R"({"scriptCipherKey":"secret-17-chars!!"})",
        R"({"egzpKey":"secretsecretsecretsecretsecretse"})",
        R"({"crashReportAppId":"secret1234"})",
        R"({"crashReportAppId":12})",
        R"(["secret"])",
        R"({"scriptCipherKey":"secret)",
    };
    for (size_t i = 1; i < sizeof cases / sizeof cases[0]; ++i) {
        Settings s;
        std::string error;
        EXPECT_FALSE(parseSettings(cases[i], &s, &error)) << i;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
    Settings s;
    std::string error;
    EXPECT_TRUE(parseSettings(cases[0], &s, &error)) << error;
    EXPECT_FALSE(loadSettingsFile("/nonexistent/settings.json", &s, &error));
}
