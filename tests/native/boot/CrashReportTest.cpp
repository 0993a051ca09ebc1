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

// A script that throws every frame with huge texts must not fill the disk:
// records are cut to their limits (still valid JSON, never inside a UTF-8
// sequence) and a full file is moved aside for a new one.
TEST(CrashReport, RecordsAndTheFileStayBounded)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("crash-report-bounds-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        OfflineCrashReport offline(dir.string());
        offline.start("0123456789", false);
        std::string reason;
        while (reason.size() < 100000)
            reason += "\xE4\xB8\x96"; // a three-byte character, so cuts fall inside sequences
        for (int i = 0; i < 200; ++i)
            offline.reportException(5, "JSException", reason, std::string(200000, 's'));
    }
    size_t total = 0;
    for (const char* name : {"crash-reports.jsonl", "crash-reports.1.jsonl"}) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_LE(fs::file_size(dir / name), OfflineCrashReport::kMaxFileBytes) << name;
        std::ifstream in(dir / name);
        for (std::string line; std::getline(in, line);) {
            rapidjson::Document doc;
            doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str(), line.size());
            ASSERT_FALSE(doc.HasParseError()) << name << ": " << line.substr(0, 80);
            if (doc.HasMember("reason")) {
                EXPECT_TRUE(doc["truncated"].GetBool());
                EXPECT_LE(doc["reason"].GetStringLength(), OfflineCrashReport::kMaxReasonBytes);
                EXPECT_LE(doc["stack"].GetStringLength(), OfflineCrashReport::kMaxStackBytes);
            }
            ++total;
        }
    }
    EXPECT_GT(total, 10u);
    fs::remove_all(dir);
}
