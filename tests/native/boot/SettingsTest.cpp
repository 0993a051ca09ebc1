// Settings file: the sample loads, and malformed values are refused without
// the value appearing in the message (key material is never logged).
#include <gtest/gtest.h>

#include "shell/Settings.h"
#include "shell/ShellSettings.h"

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

// Settings come from outside the program: deep nesting is refused without
// recursing, and every field of the wrong type stops the start with the
// field's name, for the boot keys and for the shell's own keys alike.
TEST(Settings, DeepNestingAndWrongTypesAreRefusedByName)
{
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string deepObject = "{\"a\":" + deep + "}";
    struct Case {
        std::string text;
        const char* expected; // in the error
    } boot[] = {
        {deep, "nested deeper than"},
        {deepObject, "nested deeper than"},
        {R"({"maxInflatedBytes":"lots"})", "\"maxInflatedBytes\""},
        {R"({"imageDecodeBudgetBytes":0})", "\"imageDecodeBudgetBytes\""},
        {R"({"imageDecodeBudgetBytes":-5})", "\"imageDecodeBudgetBytes\""},
    };
    for (const Case& c : boot) {
        Settings s;
        std::string error;
        EXPECT_FALSE(parseSettings(c.text, &s, &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    Case shell[] = {
        {deepObject, "settings"},
        {R"({"statisticsEndpoint":5})", "\"statisticsEndpoint\""},
        {R"({"channelProductKey":12345678})", "\"channelProductKey\""},
        {R"({"device":"iPhone"})", "\"device\""},
        {R"({"channelUser":{"channelType":"two"}})", "\"channelType\""},
    };
    for (const Case& c : shell) {
        ShellSettings s;
        std::string error;
        EXPECT_FALSE(parseShellSettings(c.text, &s, &error)) << c.text.substr(0, 60);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    Settings s;
    std::string error;
    ASSERT_TRUE(parseSettings(R"({"maxInflatedBytes":1048576,"imageDecodeBudgetBytes":33554432})", &s, &error));
    EXPECT_EQ(s.maxInflatedBytes, 1048576u);
    EXPECT_EQ(s.imageDecodeBudgetBytes, 33554432u);
}
