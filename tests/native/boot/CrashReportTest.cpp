// The crash-report front starts its service once per process; the offline
// default keeps well-formed JSON lines in a file of bounded size.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <fcntl.h>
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
    EXPECT_EQ(doc["count"].GetInt(), 1);
    EXPECT_EQ(doc["lastTime"].GetInt64(), doc["time"].GetInt64());
    fs::remove_all(dir);
}

// Reads the file's lines, each parsed; a line that is not one JSON object
// fails the test.
std::vector<rapidjson::Document> readRecords(const std::filesystem::path& file)
{
    std::vector<rapidjson::Document> records;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str(), line.size());
        EXPECT_TRUE(!doc.HasParseError() && doc.IsObject()) << file << ": " << line.substr(0, 80);
        records.push_back(std::move(doc));
    }
    return records;
}

// The exception records whose reason is `reason` (and stack `stack`, when
// one is given), in the file's order.
std::vector<const rapidjson::Document*> withReason(const std::vector<rapidjson::Document>& records,
                                                   const std::string& reason, const char* stack = nullptr)
{
    std::vector<const rapidjson::Document*> found;
    for (const rapidjson::Document& r : records) {
        if (r.IsObject() && r.HasMember("reason") && r["reason"].IsString() && reason == r["reason"].GetString() &&
            (!stack || (r.HasMember("stack") && r["stack"].IsString() && std::string(stack) == r["stack"].GetString())))
            found.push_back(&r);
    }
    return found;
}

// Standard output goes nowhere while this lives: each report logs a line.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        _saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(_saved, STDOUT_FILENO);
        ::close(_saved);
    }

private:
    int _saved;
};

class CrashReportFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("crash-report-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        file = dir / "crash-reports.jsonl";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::unique_ptr<OfflineCrashReport> service()
    {
        return std::make_unique<OfflineCrashReport>(dir.string(), [this] { return now; });
    }
    // The file's size, and that nothing else was left in the folder.
    uintmax_t fileBytes()
    {
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(entry.path(), file) << "left beside the file";
        return std::filesystem::file_size(file);
    }

    std::filesystem::path dir;
    std::filesystem::path file;
    long long now = 1700000000000;
};

// A script that throws every frame with huge texts must not fill the disk:
// records are cut to their limits (still valid JSON, never inside a UTF-8
// sequence) and the file keeps under its cap.
TEST_F(CrashReportFile, RecordsAndTheFileStayBounded)
{
    auto offline = service();
    offline->start("0123456789", false);
    std::string reason;
    while (reason.size() < 100000)
        reason += "\xE4\xB8\x96"; // a three-byte character, so cuts fall inside sequences
    for (int i = 0; i < 200; ++i) {
        offline->reportException(5, "JSException", std::to_string(i) + reason, std::string(200000, 's'));
        ASSERT_LE(fileBytes(), OfflineCrashReport::kMaxFileBytes) << "after report " << i;
    }
    std::vector<rapidjson::Document> records = readRecords(file);
    ASSERT_GT(records.size(), 10u);
    for (const rapidjson::Document& doc : records) {
        if (doc.HasMember("reason")) {
            EXPECT_TRUE(doc["truncated"].GetBool());
            EXPECT_LE(doc["reason"].GetStringLength(), OfflineCrashReport::kMaxReasonBytes);
            EXPECT_LE(doc["stack"].GetStringLength(), OfflineCrashReport::kMaxStackBytes);
        }
    }
    EXPECT_EQ(std::string(records.back()["reason"].GetString()).rfind("199", 0), 0u) << "the newest is kept";
}

// A frame error that repeats is one record with its count and the time of
// its last report; the first report is in the file at once, a count is never
// far behind, and the same message thrown from another place is another
// exception.
TEST_F(CrashReportFile, RepeatsAreCountedInTheirFirstRecord)
{
    auto offline = service();
    offline->start("0123456789", false);
    const long long first = now;
    offline->reportException(5, "JSException", "frame error", "tick@main.js:3:9");
    std::vector<rapidjson::Document> records = readRecords(file);
    ASSERT_EQ(withReason(records, "frame error").size(), 1u) << "the first report is written at once";
    EXPECT_EQ((*withReason(records, "frame error")[0])["count"].GetUint64(), 1u);

    offline->reportException(5, "JSException", "frame error", "draw@main.js:40:2");
    int reports = 1;
    for (; reports < 1000; ++reports) {
        now += 16;
        offline->reportException(5, "JSException", "frame error", "tick@main.js:3:9");
        if (reports % 100 == 0)
            offline->reportException(5, "JSException", "rare error", "load@main.js:7:1");
    }
    // Not yet flushed: a process killed now leaves at least half the count.
    records = readRecords(file);
    ASSERT_EQ(withReason(records, "frame error").size(), 2u) << "one record for each place it is thrown from";
    auto repeated = withReason(records, "frame error", "tick@main.js:3:9");
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_GE((*repeated[0])["count"].GetUint64(), 500u);
    EXPECT_LE((*repeated[0])["count"].GetUint64(), 1000u);

    offline->flush();
    const uintmax_t bytes = fileBytes();
    records = readRecords(file);
    repeated = withReason(records, "frame error", "tick@main.js:3:9");
    ASSERT_EQ(repeated.size(), 1u);
    const rapidjson::Document& tick = *repeated[0];
    EXPECT_STREQ(tick["event"].GetString(), "exception");
    EXPECT_EQ(tick["category"].GetInt(), 5);
    EXPECT_STREQ(tick["name"].GetString(), "JSException");
    EXPECT_EQ(tick["count"].GetUint64(), 1000u);
    EXPECT_EQ(tick["time"].GetInt64(), first);
    EXPECT_EQ(tick["lastTime"].GetInt64(), now);
    auto draw = withReason(records, "frame error", "draw@main.js:40:2");
    ASSERT_EQ(draw.size(), 1u);
    EXPECT_EQ((*draw[0])["count"].GetUint64(), 1u);
    ASSERT_EQ(withReason(records, "rare error").size(), 1u);
    EXPECT_EQ((*withReason(records, "rare error")[0])["count"].GetUint64(), 9u);
    EXPECT_EQ(records.size(), 4u) << "a start and three exceptions";
    EXPECT_LT(bytes, 1024u);
}

// Distinct exceptions beyond the cap: the file keeps the newest, the oldest
// going first, and an exception that keeps coming back stays with its count.
TEST_F(CrashReportFile, DistinctReportsBeyondTheCapKeepTheNewest)
{
    auto offline = service();
    offline->start("0123456789", false);
    const std::string padding(1000, 'p');
    const int distinct = 4000;
    int recurring = 0;
    for (int i = 0; i < distinct; ++i) {
        now += 1000;
        offline->reportException(5, "JSException", "error " + std::to_string(i), padding);
        if (i % 50 == 0) {
            offline->reportException(5, "JSException", "recurring", "tick@main.js:1:1");
            ++recurring;
        }
        ASSERT_LE(fileBytes(), OfflineCrashReport::kMaxFileBytes) << "after report " << i;
    }
    offline->flush();
    std::vector<rapidjson::Document> records = readRecords(file);
    std::vector<int> kept;
    for (const rapidjson::Document& r : records) {
        const std::string reason = r.HasMember("reason") ? r["reason"].GetString() : "";
        if (reason.rfind("error ", 0) == 0)
            kept.push_back(std::stoi(reason.substr(6)));
    }
    ASSERT_GT(kept.size(), 100u);
    EXPECT_LT(kept.size(), static_cast<size_t>(distinct));
    for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], distinct - static_cast<int>(kept.size()) + static_cast<int>(i)) << "the newest, in order";
    auto again = withReason(records, "recurring");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ((*again[0])["count"].GetInt(), recurring);
}

// What an earlier launch left: its whole records stay, in order, before
// the new launch's; what a kill or a power cut left unfinished, and the
// oldest part of a file over the cap (an older program's), are dropped.
TEST_F(CrashReportFile, EarlierLaunchesAreKeptAndWhatAKillLeftIsDropped)
{
    const std::string a = R"({"event":"start","time":1,"debug":false})";
    const std::string b = R"({"event":"exception","time":2,"category":5,"name":"JSException","reason":"old","stack":""})";
    std::string big;
    for (int i = 0; big.size() < 3 * OfflineCrashReport::kMaxFileBytes; ++i)
        big += R"({"event":"exception","time":)" + std::to_string(i) + R"(,"reason":")" + std::string(200, 'x') +
               "\"}\n";
    const std::string bigLast = big.substr(big.rfind('\n', big.size() - 2) + 1, std::string::npos);
    struct Case {
        const char* what;
        std::string before;
        std::vector<std::string> kept; // the earlier lines still there, in order
        bool allKept;                  // nothing earlier than those
    } cases[] = {
        {"cut last line", a + "\n" + b + "\n" + R"({"event":"exception","time":3,"rea)", {a, b}, true},
        {"zero-filled tail", a + "\n" + b + "\n" + std::string(4096, '\0'), {a, b}, true},
        {"no newline after a whole line", a + "\n" + b, {a, b}, true},
        {"a line that is no record", a + "\nnot json\n" + b + "\n[1,2]\n", {a, b}, true},
        {"larger than the cap", big, {bigLast.substr(0, bigLast.size() - 1)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << c.before;
        }
        {
            auto offline = service();
            offline->start("0123456789", false);
            offline->reportException(5, "JSException", "new", "s");
        }
        ASSERT_LE(fileBytes(), OfflineCrashReport::kMaxFileBytes);
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        readRecords(file);
        ASSERT_GE(lines.size(), c.kept.size() + 2);
        const size_t earlier = lines.size() - 2;
        if (c.allKept)
            EXPECT_EQ(earlier, c.kept.size());
        else
            EXPECT_LT(earlier * 200, OfflineCrashReport::kMaxFileBytes) << "only the newest part is kept";
        for (size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(lines[earlier - c.kept.size() + i], c.kept[i]);
        EXPECT_EQ(lines[earlier].rfind(R"({"event":"start")", 0), 0u);
        EXPECT_NE(lines[earlier + 1].find(R"("reason":"new")"), std::string::npos);
    }
}

// A day of play: a frame error twice a second, a rarer one every minute, a
// new exception with a large stack every ten minutes, a move to the
// background and a new launch every hour. The file never passes its cap and
// each launch's frame error is one record with its whole count.
TEST_F(CrashReportFile, ADayOfPlayStaysUnderTheCap)
{
    QuietStdout quiet;
    const int ticksPerHour = 2 * 60 * 60;
    const std::string bigStack(20000, 's');
    int distinct = 0;
    for (int hour = 0; hour < 24; ++hour) {
        auto offline = service();
        offline->start("0123456789", false);
        uint64_t frameErrors = 0;
        for (int tick = 0; tick < ticksPerHour; ++tick) {
            now += 500;
            offline->reportException(5, "JSException", "frame error", "tick@main.js:3:9");
            ++frameErrors;
            if (tick % 1200 == 0)
                offline->reportException(5, "JSException", "new " + std::to_string(distinct++), bigStack);
            if (tick % 120 == 0) {
                offline->reportException(5, "JSException", "rare " + std::to_string(tick / 120 % 5), "x@a.js:1:1");
                ASSERT_LE(fileBytes(), OfflineCrashReport::kMaxFileBytes) << "hour " << hour << " tick " << tick;
            }
        }
        offline->flush();
        ASSERT_LE(fileBytes(), OfflineCrashReport::kMaxFileBytes);
        std::vector<rapidjson::Document> records = readRecords(file);
        auto frame = withReason(records, "frame error");
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ((*frame.back())["count"].GetUint64(), frameErrors) << "hour " << hour;
        EXPECT_EQ(withReason(records, "new " + std::to_string(distinct - 1)).size(), 1u) << "the newest is kept";
    }
}
