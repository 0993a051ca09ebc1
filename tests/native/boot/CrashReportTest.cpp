// The crash-report front starts its service once per process; the offline
// default appends well-formed JSON lines.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/CrashReport.h"

TEST(CrashReport, StartsOnceAndForwardsReports)
{
    auto* recording = new RecordingCrashReport();
    CrashReport::setService(std::unique_ptr<CrashReportService>(recording));
    CrashReport::start("0123456789", false);
    CrashReport::start("0123456789", true);
    CrashReport::reportException(5, "JSException", "boom", "f@a.js:1:1");
    EXPECT_EQ(recording->starts, 1);
    EXPECT_FALSE(recording->debug);
    ASSERT_EQ(recording->reports.size(), 1u);
    EXPECT_EQ(recording->reports[0].category, 5);
    EXPECT_EQ(recording->reports[0].name, "JSException");
    EXPECT_EQ(recording->reports[0].reason, "boom");
    CrashReport::setService(nullptr);
}

TEST(CrashReport, OfflineDefaultWritesJsonLines)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("crash-report-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        OfflineCrashReport offline(dir.string());
        offline.start("0123456789", false);
        offline.reportException(5, "JSException", "quote \" backslash \\ newline \n tab \t ctl \x01", "a\nb");
    }
    std::ifstream in(dir / "crash-reports.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find("0123456789"), std::string::npos) << "the app id is not written";
    rapidjson::Document doc;
    doc.Parse(lines[1].c_str());
    ASSERT_FALSE(doc.HasParseError()) << lines[1];
    EXPECT_EQ(doc["category"].GetInt(), 5);
    EXPECT_STREQ(doc["name"].GetString(), "JSException");
    EXPECT_STREQ(doc["reason"].GetString(), "quote \" backslash \\ newline \n tab \t ctl \x01");
    EXPECT_STREQ(doc["stack"].GetString(), "a\nb");
    fs::remove_all(dir);
}
