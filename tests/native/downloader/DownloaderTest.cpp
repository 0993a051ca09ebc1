// The downloader front end and the platform downloader against a loopback
// server: buffer and file tasks, the wait queue, destinations, bad servers,
// cancel and resume, and destruction. Events arrive through the
// application's scheduler; each advance here counts as one frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../network/CodedBodies.h"
#include "LoopbackServer.h"
#include "base/Scheduler.h"
#include "network/Downloader.h"
#include "platform/Application.h"
#include "platform/FileUtils.h"
#include "platform/linux/RunLoop.h"

using namespace downloadtest;
using engine::network::Downloader;
using engine::network::DownloaderHints;
using engine::network::DownloadTask;

namespace {

engine::Application* gApplication = nullptr;
uint64_t gFrame = 0;

// One advance of the scheduler (a frame) and one turn of the run loop.
void pumpOnce()
{
    engine::Application::scheduler()->advance(0.016f);
    ++gFrame;
    RunLoop::main().runOnce(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits for an event that must come: the tests' deadline, far beyond any
// load (apptest::kEventDeadlineSeconds).
bool pumpUntil(const std::function<bool()>& done, double seconds = 240.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pumpOnce();
    }
    return true;
}

// Frames for a stretch of wall time: for checking that nothing happens.
void pumpFor(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        pumpOnce();
}

struct Outcome {
    std::string kind; // "data", "file" or "error"
    int code = 0;
    int internal = 0;
    std::string text;
    std::string data;
};

// Everything a downloader reports, by task identifier.
struct Recorder {
    std::map<std::string, Outcome> outcomes;
    std::vector<std::string> order;
    std::map<std::string, int64_t> progressTotal;
    std::map<std::string, int64_t> progressSum;
    std::map<std::pair<std::string, uint64_t>, int> progressPerFrame;
    int calls = 0;

    void attach(Downloader& d)
    {
        d.setOnTaskError([this](const DownloadTask& t, int code, int internal, const std::string& text) {
            add(t, {"error", code, internal, text, ""});
        });
        d.setOnFileTaskSuccess([this](const DownloadTask& t) { add(t, {"file", 0, 0, "", ""}); });
        d.dataTaskDoneHandler = [this](const DownloadTask& t, std::vector<unsigned char>& data) {
            add(t, {"data", 0, 0, "", std::string(data.begin(), data.end())});
        };
        d.setOnTaskProgress([this](const DownloadTask& t, int64_t received, int64_t total, int64_t) {
            ++calls;
            progressSum[t.identifier] += received;
            progressTotal[t.identifier] = total;
            ++progressPerFrame[{t.identifier, gFrame}];
        });
    }
    void add(const DownloadTask& t, Outcome o)
    {
        ++calls;
        outcomes[t.identifier] = o;
        order.push_back(t.identifier);
    }
    bool has(const std::string& id) const { return outcomes.count(id) > 0; }
    int maxProgressPerFrame() const
    {
        int most = 0;
        for (const auto& e : progressPerFrame)
            most = std::max(most, e.second);
        return most;
    }
};

DownloaderHints hints(uint32_t count, uint32_t timeout, const std::string& suffix)
{
    DownloaderHints h;
    h.countOfMaxProcessingTasks = count;
    h.timeoutInSeconds = timeout;
    h.tempFileNameSuffix = suffix;
    return h;
}

// A line's value in a resume file ("" when absent).
std::string resumeValue(const std::string& resumeFile, const std::string& key)
{
    const std::string text = readFile(resumeFile);
    const size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

// How many bytes of the partial file a resume file claims.
int64_t resumeLength(const std::string& resumeFile)
{
    const std::string value = resumeValue(resumeFile, "length");
    return value.empty() ? -1 : atoll(value.c_str());
}

// Resume data as the downloader writes it (without a total line when
// total is negative, as an earlier version wrote it).
std::string resumeRecord(const std::string& url, const std::string& validator, const std::string& partial,
                         int64_t length, int64_t total)
{
    return "engine-download-resume 2\nurl " + url + "\nvalidator " + validator + "\npartial " + partial +
           "\nlength " + std::to_string(length) + "\n" + (total >= 0 ? "total " + std::to_string(total) + "\n" : "");
}

// A downloader_child run: its first line of output, and how it ended
// (killed once that line came, or by itself).
struct ChildRun {
    std::string line;
    int status = -1;
};

ChildRun runChild(const std::vector<std::string>& argv, bool killAfterLine)
{
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[256] = {};
    if (pid > 0 && out && fgets(line, sizeof line, out))
        run.line = std::string(line, strcspn(line, "\n"));
    if (pid > 0) {
        if (killAfterLine)
            kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
    }
    if (out)
        fclose(out);
    return run;
}

// The entity tag the server gives a file.
std::string serverEtag(const std::string& path)
{
    struct stat info;
    stat(path.c_str(), &info);
    char text[64];
    snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(info.st_size),
             static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ull + info.st_mtim.tv_nsec);
    return text;
}

} // namespace

class DownloaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        gApplication = new engine::Application("test", 32, 32);
    }
    static void TearDownTestSuite()
    {
        delete gApplication;
        gApplication = nullptr;
    }

    void SetUp() override
    {
        char pattern[] = "/tmp/downloader_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
        served = scratch + "/served";
        out = scratch + "/out";
        writable = scratch + "/writable";
        for (const auto& dir : {served, out, writable})
            std::filesystem::create_directories(dir);
        engine::FileUtils::getInstance()->setWritablePath(writable + "/");
        server = std::make_unique<LoopbackServer>(served);
        ASSERT_TRUE(server->running());
    }

    void TearDown() override
    {
        server.reset();
        std::filesystem::remove_all(scratch);
    }

    // A file of the given size under the served folder; its bytes.
    std::string serve(const std::string& name, size_t size, unsigned seed = 1)
    {
        std::string bytes = patternBytes(size, seed);
        writeFile(served + "/" + name, bytes);
        return bytes;
    }

    // A fresh downloader fetches url to dest successfully; the requests the
    // server saw for it, and the last progress total.
    std::vector<LoggedRequest> fetchAgain(const std::string& url, const std::string& dest, int64_t* total = nullptr)
    {
        server->clearLog();
        Downloader d;
        Recorder r;
        r.attach(d);
        d.createDownloadFileTask(url, dest, "again");
        EXPECT_TRUE(pumpUntil([&] { return r.has("again"); }));
        EXPECT_EQ(r.outcomes["again"].kind, "file") << r.outcomes["again"].text;
        if (total)
            *total = r.progressTotal["again"];
        return server->log();
    }

    // The URL of a served file whose body stops after `bytes` until
    // server->release(gate): a transfer of it is still under way there
    // however long the machine takes to act on its progress.
    std::string heldUrl(const std::string& name, int64_t bytes, const std::string& gate,
                        const std::string& moreQuery = "") const
    {
        return server->url(name + "?hold=" + std::to_string(bytes) + "&holdgate=" + gate + moreQuery);
    }

    // Starts a file task on d for a heldUrl and cancels it once its `bytes`
    // have arrived; the gate opens once the task has ended (a later fetch of
    // the URL is not held). Answers how the task ended.
    Outcome cancelAfter(Downloader& d, const std::string& url, const std::string& gate, const std::string& dest,
                        int64_t bytes)
    {
        Recorder r;
        r.attach(d);
        auto task = d.createDownloadFileTask(url, dest, "cancelled");
        Outcome outcome{"no progress", 0, 0, "", ""};
        if (pumpUntil([&] { return r.progressTotal["cancelled"] >= bytes; })) {
            d.platformImpl->cancelTask(task->platformTask.get());
            outcome = pumpUntil([&] { return r.has("cancelled"); }) ? r.outcomes["cancelled"]
                                                                    : Outcome{"no end", 0, 0, "", ""};
        }
        server->release(gate);
        return outcome;
    }

    // Fetching url (big.bin) again takes one request that resumes at
    // offset, with the file's validator in If-Range.
    void expectResumedAt(const std::string& url, const std::string& dest, int64_t offset, const std::string& bytes)
    {
        int64_t total = 0;
        const auto requests = fetchAgain(url, dest, &total);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(offset) + "-");
        EXPECT_EQ(requests[0].ifRange, serverEtag(served + "/big.bin"));
        EXPECT_EQ(total, static_cast<int64_t>(bytes.size()));
        EXPECT_TRUE(readFile(dest) == bytes);
    }

    std::string scratch, served, out, writable;
    std::unique_ptr<LoopbackServer> server;
};

TEST_F(DownloaderTest, RefusesEmptyRequestsAtOnce)
{
    Downloader d;
    Recorder r;
    r.attach(d);
    EXPECT_EQ(d.createDownloadBufferTask("", "x"), nullptr);
    ASSERT_TRUE(r.has("x"));
    EXPECT_EQ(r.outcomes["x"].kind, "error");
    EXPECT_EQ(r.outcomes["x"].code, -1);
    EXPECT_EQ(r.outcomes["x"].internal, 0);
    EXPECT_EQ(r.outcomes["x"].text, "URL or is empty.");

    EXPECT_EQ(d.createDownloadFileTask(server->url("a"), "", "y"), nullptr);
    EXPECT_EQ(d.createDownloadFileTask("", out + "/a", "z"), nullptr);
    EXPECT_EQ(r.outcomes["y"].text, "URL or storage path is empty.");
    EXPECT_EQ(r.outcomes["z"].text, "URL or storage path is empty.");

    Downloader quiet;
    EXPECT_EQ(quiet.createDownloadBufferTask("", "w"), nullptr); // no handler: nothing to call
    pumpFor(0.05);
    EXPECT_TRUE(server->log().empty());
}

TEST_F(DownloaderTest, BufferTasksDeliverTheBodyWhateverTheStatus)
{
    const std::string bytes = serve("a.bin", 700 * 1024);
    Downloader d;
    Recorder r;
    r.attach(d);
    d.createDownloadBufferTask(server->url("a.bin?chunk=65536&delay=2"), "ok");
    d.createDownloadBufferTask(server->url("a.bin?status=404"), "missing");
    ASSERT_TRUE(pumpUntil([&] { return r.has("ok") && r.has("missing"); }));

    EXPECT_EQ(r.outcomes["ok"].kind, "data");
    EXPECT_TRUE(r.outcomes["ok"].data == bytes);
    EXPECT_EQ(r.outcomes["missing"].kind, "data");
    EXPECT_EQ(r.outcomes["missing"].data, "status 404");
    // Progress adds up to the body and comes at most once per task per frame.
    EXPECT_EQ(r.progressTotal["ok"], static_cast<int64_t>(bytes.size()));
    EXPECT_LE(r.maxProgressPerFrame(), 1);
}

TEST_F(DownloaderTest, FileTaskWithErrorStatusWritesNothing)
{
    serve("a.bin", 1000);
    const std::string dest = out + "/a.bin";
    writeFile(dest, "old");
    Downloader d;
    Recorder r;
    r.attach(d);
    const std::string url = server->url("a.bin?status=404");
    d.createDownloadFileTask(url, dest, "t");
    ASSERT_TRUE(pumpUntil([&] { return r.has("t"); }));
    const Outcome& o = r.outcomes["t"];
    EXPECT_EQ(o.kind, "error");
    EXPECT_EQ(o.code, -3);
    EXPECT_EQ(o.internal, 0);
    EXPECT_EQ(o.text, "Downloader: Failed to download " + url + " with status code (404)");
    EXPECT_EQ(readFile(dest), "old");
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"a.bin"});
}

TEST_F(DownloaderTest, HeldBackTasksStartAsTransfersEnd)
{
    serve("s.bin", 100);
    Downloader d(hints(2, 45, ".tmp"));
    Recorder r;
    r.attach(d);
    for (int i = 1; i <= 4; ++i)
        d.createDownloadBufferTask(server->url("s.bin?gate=g" + std::to_string(i)), "t" + std::to_string(i));
    // The gates in the order the server saw them; transfers running side by
    // side may reach it in either order, so those are compared sorted.
    auto seen = [&] {
        std::vector<std::string> gates;
        for (const auto& request : server->log())
            gates.push_back(request.query.substr(5));
        return gates;
    };
    auto sorted = [](std::vector<std::string> gates) {
        std::sort(gates.begin(), gates.end());
        return gates;
    };
    ASSERT_TRUE(pumpUntil([&] { return seen().size() == 2; }));
    pumpFor(0.2);
    EXPECT_EQ(sorted(seen()), (std::vector<std::string>{"g1", "g2"}));

    // Each completion starts the next held-back task, in creation order.
    server->release("g1");
    ASSERT_TRUE(pumpUntil([&] { return r.has("t1") && seen().size() == 3; }));
    pumpFor(0.1);
    ASSERT_EQ(seen().size(), 3u);
    EXPECT_EQ(seen()[2], "g3");
    server->release("g2");
    ASSERT_TRUE(pumpUntil([&] { return seen().size() == 4; }));
    EXPECT_EQ(seen()[3], "g4");
    // One at a time: two transfers released together may end in either order.
    server->release("g3");
    ASSERT_TRUE(pumpUntil([&] { return r.has("t3"); }));
    server->release("g4");
    ASSERT_TRUE(pumpUntil([&] { return r.order.size() == 4; }));
    EXPECT_EQ(r.order, (std::vector<std::string>{"t1", "t2", "t3", "t4"}));

    // A limit of 0 holds every task back.
    Downloader none(hints(0, 45, ".tmp"));
    server->clearLog();
    none.createDownloadBufferTask(server->url("s.bin"), "never");
    pumpFor(0.2);
    EXPECT_TRUE(server->log().empty());
}

// The next held-back task starts on the transfer side as soon as a transfer
// ends: the main thread need not run (nor hear of the end) first.
TEST_F(DownloaderTest, HeldBackTasksStartWithoutTheMainThread)
{
    serve("s.bin", 100);
    Downloader d(hints(1, 45, ".tmp"));
    Recorder r;
    r.attach(d);
    d.createDownloadBufferTask(server->url("s.bin?gate=first"), "first");
    d.createDownloadBufferTask(server->url("s.bin?gate=second"), "second");
    ASSERT_TRUE(pumpUntil([&] { return server->log().size() == 1; }));
    server->release("first");
    // No pumping from here on: only the server's log is watched.
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        started = server->log().size() == 2;
    }
    EXPECT_TRUE(started);
    EXPECT_FALSE(r.has("first")) << "the end was delivered without the main thread";
    server->release("second");
    ASSERT_TRUE(pumpUntil([&] { return r.order.size() == 2; }));
    EXPECT_EQ(r.order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(DownloaderTest, FileDestinationsAndBadServers)
{
    const std::string bytes = serve("f.bin", 200 * 1024);
    std::filesystem::create_directories(writable + "/sub");
    std::filesystem::create_directory_symlink(out, writable + "/link");
    struct Case {
        const char* what;
        std::string storagePath;
        std::string query;
        uint32_t timeout;
        int code;
        int internal;
        const char* textPart;
        std::string landsAt; // where the file must be (success) or what must keep "old" (failure)
    };
    const std::vector<Case> cases = {
        {"replaces an existing file", out + "/f.bin", "", 45, 0, 0, "", out + "/f.bin"},
        {"relative path in the writable folder", "sub/f.bin", "", 45, 0, 0, "", writable + "/sub/f.bin"},
        {"file URL", "file://" + out + "/u.bin", "", 45, 0, 0, "", out + "/u.bin"},
        {"relative path leaving the writable folder", "sub/../../escape.bin", "", 45, -2, 0,
         "leaves the writable folder", ""},
        {"relative path through a link out of the writable folder", "link/f.bin", "", 45, -2, 0,
         "leaves the writable folder", ""},
        {"missing folder", out + "/missing/f.bin", "", 45, -2, ENOENT, "No such file or directory", ""},
        {"server announces more than it sends", out + "/lie.bin", "?lie=5000", 45, -3, 18, "", out + "/lie.bin"},
        {"server stalls", out + "/stall.bin", "?stall=1000", 1, -3, 28, "", out + "/stall.bin"},
        // libcurl itself takes these for answers without a body.
        {"server closes among the header fields", out + "/cut.bin", "?cutheader=100", 45, -3, 18,
         "closed inside the response's header", out + "/cut.bin"},
        {"server closes before the header's blank line", out + "/cut.bin", "?nolength=1&cutheader=-2", 45, -3, 18,
         "closed inside the response's header", out + "/cut.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.landsAt.empty())
            writeFile(c.landsAt, "old");
        server->clearLog();
        Downloader d(hints(6, c.timeout, ".tmp"));
        Recorder r;
        r.attach(d);
        d.createDownloadFileTask(server->url("f.bin" + c.query), c.storagePath, "t");
        ASSERT_TRUE(pumpUntil([&] { return r.has("t"); }));
        const Outcome& o = r.outcomes["t"];
        if (c.code == 0) {
            EXPECT_EQ(o.kind, "file") << o.text;
            EXPECT_TRUE(readFile(c.landsAt) == bytes);
        } else {
            EXPECT_EQ(o.kind, "error");
            EXPECT_EQ(o.code, c.code);
            EXPECT_EQ(o.internal, c.internal) << o.text;
            EXPECT_NE(o.text.find(c.textPart), std::string::npos) << o.text;
            if (!c.landsAt.empty()) {
                EXPECT_EQ(readFile(c.landsAt), "old");
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(scratch + "/escape.bin"));
    // No partial file is left anywhere.
    EXPECT_EQ(listFolder(out), (std::vector<std::string>{"cut.bin", "f.bin", "lie.bin", "stall.bin", "u.bin"}));
    EXPECT_EQ(listFolder(writable + "/sub"), std::vector<std::string>{"f.bin"});
}

TEST_F(DownloaderTest, CancelledFileTaskResumesWithRange)
{
    const std::string bytes = serve("big.bin", 2 * 1024 * 1024);
    const std::string dest = out + "/big.bin";
    const std::string slow = heldUrl("big.bin", 256 * 1024, "cancel");
    {
        Downloader d;
        const Outcome o = cancelAfter(d, slow, "cancel", dest, 256 * 1024);
        EXPECT_EQ(o.kind, "error");
        EXPECT_EQ(o.code, -3);
        EXPECT_EQ(o.internal, -4);
        EXPECT_EQ(o.text, "downloadFile:fail abort");
    }
    const int64_t offset = resumeLength(dest + ".tmp");
    ASSERT_GE(offset, 256 * 1024);
    EXPECT_EQ(resumeValue(dest + ".tmp", "total"), std::to_string(bytes.size()));
    EXPECT_FALSE(std::filesystem::exists(dest));
    // Bytes appended to the partial file after the process let it go are
    // not the body's: the download resumes where the record says.
    const std::string partial = resumeValue(dest + ".tmp", "partial");
    ASSERT_EQ(static_cast<int64_t>(std::filesystem::file_size(partial)), offset);
    std::ofstream(partial, std::ios::binary | std::ios::app) << std::string(100000, '\0');

    expectResumedAt(slow, dest, offset, bytes);
    // The resume file and the partial file are gone.
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"big.bin"});
}

// A file that changed between the cancel and the resume is downloaded whole:
// the server answers the If-Range with the whole new file (200), or ignores
// If-Range and answers the range of the new version (206 with another ETag),
// which the downloader must not join to the old bytes. The file lands with
// the process's usual mode, not a temporary file's 0600.
TEST_F(DownloaderTest, ResumeOfAChangedFileDownloadsItWhole)
{
    const mode_t previousMask = umask(022);
    struct Case {
        const char* query;
        size_t requests; // a refused 206 costs one more request
        const char* gate;
    };
    for (const Case& c : {Case{"", 1, "cancel-200"}, Case{"&ignoreifrange=1", 2, "cancel-206"}}) {
        SCOPED_TRACE(c.query);
        std::filesystem::remove(out + "/big.bin");
        serve("big.bin", 1024 * 1024, 1);
        const std::string dest = out + "/big.bin";
        const std::string url = heldUrl("big.bin", 64 * 1024, c.gate, c.query);
        {
            Downloader d;
            ASSERT_EQ(cancelAfter(d, url, c.gate, dest, 64 * 1024).internal, -4);
        }
        ASSERT_TRUE(std::filesystem::exists(dest + ".tmp"));
        const std::string changed = serve("big.bin", 900 * 1024, 2); // new bytes, new ETag
        const auto requests = fetchAgain(url, dest);
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_FALSE(requests[0].range.empty()); // asked to resume, got the whole file
        EXPECT_TRUE(requests.back().range.empty() || c.requests == 1);
        EXPECT_TRUE(readFile(dest) == changed);
        EXPECT_EQ(listFolder(out), std::vector<std::string>{"big.bin"});
        struct stat info {};
        ASSERT_EQ(stat(dest.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
    }
    umask(previousMask);
}

// A resumed download appends a 206 only when it carries this very file from
// the partial file's end to the file's end: a shorter (legal) range, a
// Content-Length other than the range, a body other than the range (with or
// without a length), a file length other than the record's, or an answer
// without the validator sent (a server that ignores If-Range serving a
// changed file of the same size) is fetched whole once more, and the file
// lands whole. A well-behaved server's range is appended. A download that
// did not resume succeeds only with the whole file.
TEST_F(DownloaderTest, ResumedAnswersAreAppendedOnlyWhenTheyFinishTheFile)
{
    const size_t size = 1024 * 1024;
    const int64_t have = 300 * 1024;
    const std::string dest = out + "/big.bin";
    const std::string partial = out + "/.big.bin.ABCDEF.part";
    const std::string resumed = "bytes=" + std::to_string(have) + "-";
    struct Case {
        const char* what;
        std::string query;
        bool fileChanged; // the partial file holds an earlier version's bytes
        int64_t recordedTotal;
        std::vector<std::string> ranges;
    };
    const std::vector<Case> cases = {
        {"a well-behaved server", "", false, size, {resumed}},
        {"a shorter range", "rangemax=65536", false, size, {resumed, ""}},
        {"a Content-Length of half the range", "body206=half", false, size, {resumed, ""}},
        {"half the range without a length", "body206=half&nolength=1", false, size, {resumed, ""}},
        {"the whole file as the body of the range", "body206=whole", false, size, {resumed, ""}},
        {"the whole file as the body, without a length", "body206=whole&nolength=1", false, size, {resumed, ""}},
        {"another file length than the record's", "", false, size + 1, {resumed, ""}},
        {"a changed file, If-Range ignored, no validator", "ignoreifrange=1&novalidator=1", true, size,
         {resumed, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dest);
        const std::string old = patternBytes(size, 1);
        writeFile(partial, old.substr(0, have));
        const std::string bytes = serve("big.bin", size, c.fileChanged ? 2 : 1);
        const std::string url = server->url("big.bin?" + c.query);
        const std::string validator = c.fileChanged ? "\"old-version\"" : serverEtag(served + "/big.bin");
        writeFile(dest + ".tmp", resumeRecord(url, validator, partial, have, c.recordedTotal));

        int64_t total = 0;
        std::vector<std::string> ranges;
        for (const auto& request : fetchAgain(url, dest, &total))
            ranges.push_back(request.range);
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_TRUE(readFile(dest) == bytes);
        EXPECT_EQ(total, static_cast<int64_t>(size));
        EXPECT_EQ(listFolder(out), std::vector<std::string>{"big.bin"});
    }

    // A new download answered with part of the file (here asked for by a
    // header field) is not whole: it fails and leaves the old file.
    writeFile(dest, "old");
    Downloader d;
    Recorder r;
    r.attach(d);
    d.createDownloadFileTask(server->url("big.bin"), dest, {{"Range", "bytes=0-99"}}, "part");
    ASSERT_TRUE(pumpUntil([&] { return r.has("part"); }));
    EXPECT_EQ(r.outcomes["part"].kind, "error");
    EXPECT_EQ(r.outcomes["part"].code, -3);
    EXPECT_EQ(r.outcomes["part"].internal, 18);
    EXPECT_EQ(r.outcomes["part"].text, "Downloader: the answer for " + dest + " ends at byte 99 of " +
                                           std::to_string(size));
    EXPECT_EQ(readFile(dest), "old");
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"big.bin"});
}

// An answer whose connection closes inside its header section is no answer:
// a buffer task fails, and a resumed file task fails leaving the old file,
// its partial file and its resume data as they were (a later try resumes).
TEST_F(DownloaderTest, AnAnswerCutInsideItsHeaderFailsAndChangesNothing)
{
    const size_t size = 1024 * 1024;
    const int64_t have = 300 * 1024;
    const std::string bytes = serve("big.bin", size);
    const std::string dest = out + "/big.bin";
    const std::string partial = out + "/.big.bin.ABCDEF.part";
    for (const char* cut : {"100", "-2&nolength=1"}) {
        SCOPED_TRACE(cut);
        const std::string url = server->url(std::string("big.bin?cutheader=") + cut);
        Downloader d;
        Recorder r;
        r.attach(d);
        d.createDownloadBufferTask(url, "buffer");

        writeFile(dest, "old");
        writeFile(partial, bytes.substr(0, have));
        const std::string record = resumeRecord(url, serverEtag(served + "/big.bin"), partial, have, size);
        writeFile(dest + ".tmp", record);
        server->clearLog();
        d.createDownloadFileTask(url, dest, "resumed");
        ASSERT_TRUE(pumpUntil([&] { return r.has("buffer") && r.has("resumed"); }));
        for (const char* id : {"buffer", "resumed"}) {
            const Outcome& o = r.outcomes[id];
            EXPECT_EQ(o.kind, "error") << id;
            EXPECT_EQ(o.code, -3) << id;
            EXPECT_EQ(o.internal, 18) << id;
            EXPECT_EQ(o.text, "the connection closed inside the response's header") << id;
        }
        std::vector<std::string> ranges;
        for (const auto& request : server->log())
            if (request.path == "/files/big.bin" && !request.range.empty())
                ranges.push_back(request.range);
        EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(have) + "-"});
        EXPECT_EQ(readFile(dest), "old");
        EXPECT_TRUE(readFile(partial) == bytes.substr(0, have));
        EXPECT_EQ(readFile(dest + ".tmp"), record);
    }
}

// Resume data is followed only as far as it claims: bytes after its length
// are cut off, and data that does not fit (another URL, a partial file
// outside the folder or shorter than the record, an earlier format without
// a length) starts the download over.
TEST_F(DownloaderTest, ResumeDataIsFollowedOnlyAsFarAsItFits)
{
    const std::string bytes = serve("d.bin", 64 * 1024);
    const std::string dest = out + "/d.bin";
    const std::string secret = scratch + "/secret.txt";
    writeFile(secret, "keep me");
    const std::string partial = out + "/.d.bin.ABCDEF.part";
    struct Case {
        const char* what;
        std::string resumeFile;
        std::string partialBytes; // written at `partial` when not empty
        std::vector<std::string> ranges; // of the requests made
        std::map<std::string, std::string> headers;
    };
    const std::string etag = serverEtag(served + "/d.bin");
    const std::string url = server->url("d.bin");
    const auto size = static_cast<int64_t>(bytes.size());
    const std::vector<Case> cases = {
        // Written bytes after the last the record claims (a tail a crash
        // left, or another program's): cut off, the rest resumed.
        {"a partial file longer than its record", resumeRecord(url, etag, partial, 3, size),
         bytes.substr(0, 3) + std::string(1000, '\0'), {"bytes=3-"}, {}},
        {"a partial file shorter than its record", resumeRecord(url, etag, partial, 3, size), bytes.substr(0, 2), {""},
         {}},
        {"a record of nothing yet", resumeRecord(url, etag, partial, 0, size), bytes.substr(0, 3), {""}, {}},
        // A record an earlier version wrote names no length for the whole
        // file, which a resumed answer must match: it starts over.
        {"a record without the file's length", resumeRecord(url, etag, partial, 3, -1), bytes.substr(0, 3), {""}, {}},
        {"a record without a length (an earlier format)",
         "engine-download-resume 1\nurl " + url + "\nvalidator " + etag + "\npartial " + partial + "\noffset 3\n",
         bytes.substr(0, 3), {""}, {}},
        {"not resume data", "hello", "", {""}, {}},
        {"a partial file outside the destination's folder", resumeRecord(url, etag, secret, 3, size), "", {""}, {}},
        {"another URL", resumeRecord(url + "x", etag, partial, 3, size), "abc", {""}, {}},
        // The server answers 416 for a range past the end: the partial file
        // is discarded and the whole file fetched.
        {"a range the server cannot serve", resumeRecord(url, etag, partial, size, size),
         bytes, {"bytes=" + std::to_string(bytes.size()) + "-", ""}, {}},
        // Fitting resume data, but a task with header fields never resumes.
        {"a task with header fields", resumeRecord(url, etag, partial, 3, size), bytes.substr(0, 3), {""},
         {{"X-Game", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dest);
        writeFile(dest + ".tmp", c.resumeFile);
        if (!c.partialBytes.empty())
            writeFile(partial, c.partialBytes);
        server->clearLog();
        Downloader d;
        Recorder r;
        r.attach(d);
        d.createDownloadFileTask(url, dest, c.headers, "t");
        ASSERT_TRUE(pumpUntil([&] { return r.has("t"); }));
        EXPECT_EQ(r.outcomes["t"].kind, "file") << r.outcomes["t"].text;
        EXPECT_TRUE(readFile(dest) == bytes);
        std::vector<std::string> ranges;
        for (const auto& request : server->log())
            ranges.push_back(request.range);
        EXPECT_EQ(ranges, c.ranges);
        std::filesystem::remove(partial);
        EXPECT_EQ(listFolder(out), std::vector<std::string>{"d.bin"});
    }
    EXPECT_EQ(readFile(secret), "keep me");
}

TEST_F(DownloaderTest, EmptySuffixKeepsNoResumeData)
{
    const std::string bytes = serve("e.bin", 1024 * 1024);
    const std::string dest = out + "/e.bin";
    writeFile(dest, "old");
    Downloader d(hints(6, 45, ""));
    ASSERT_EQ(cancelAfter(d, heldUrl("e.bin", 64 * 1024, "cancel"), "cancel", dest, 64 * 1024).internal, -4);
    // The resume path would be the destination itself: it keeps its file.
    EXPECT_EQ(readFile(dest), "old");
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"e.bin"});

    Recorder r;
    r.attach(d);
    d.createDownloadFileTask(server->url("e.bin"), dest, "again");
    ASSERT_TRUE(pumpUntil([&] { return r.has("again"); }));
    EXPECT_TRUE(readFile(dest) == bytes);
    EXPECT_TRUE(server->log().back().range.empty());
}

TEST_F(DownloaderTest, DestroyingTheDownloaderIsSilent)
{
    serve("big.bin", 1024 * 1024);
    const std::string dest = out + "/big.bin";
    Recorder r;
    auto d = std::make_unique<Downloader>();
    r.attach(*d);
    // Both transfers under way until the downloader has gone.
    d->createDownloadBufferTask(heldUrl("big.bin", 64 * 1024, "destroy"), "buffer");
    d->createDownloadFileTask(heldUrl("big.bin", 64 * 1024, "destroy"), dest, "file");
    ASSERT_TRUE(pumpUntil([&] { return r.progressTotal["buffer"] > 0 && r.progressTotal["file"] > 0; }));
    d.reset();
    server->release("destroy");
    const int calls = r.calls;
    pumpFor(0.2);
    EXPECT_EQ(r.calls, calls);
    EXPECT_TRUE(r.outcomes.empty());
    EXPECT_GT(resumeLength(dest + ".tmp"), 0); // the file task left resume data

    // A handler that destroys its own downloader while others wait.
    d = std::make_unique<Downloader>();
    int errors = 0;
    d->setOnTaskError([&](const DownloadTask&, int, int, const std::string&) {
        ++errors;
        d.reset();
    });
    for (int i = 0; i < 4; ++i)
        d->createDownloadFileTask(server->url("big.bin?status=500"), out + "/x" + std::to_string(i), "");
    ASSERT_TRUE(pumpUntil([&] { return errors > 0; }));
    pumpFor(0.2);
    EXPECT_EQ(errors, 1);
}

// The first task of a process is made without waiting for libcurl's
// set-up, which runs on a thread of its own (in the host it loads libcurl
// and its dependencies): the child holds the set-up back until its main
// thread's creation has returned, and the file still arrives. Nor does the
// main thread initialise OpenSSL (the exit handler's set-up did, which in
// the host loads libcrypto there).
TEST_F(DownloaderTest, TheFirstTaskIsMadeWhileLibcurlIsSetUpElsewhere)
{
    serve("first.bin", 4096);
    const ChildRun child = runChild({DOWNLOADER_COLD_CHILD, server->url("first.bin"), out + "/first.bin"}, false);
    EXPECT_EQ(child.line, "other created-first done crypto-other");
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
}

// A process that ends half-way through a download (killed, as the system
// ends a game in the background, or by the scripts' close()) leaves its
// partial file and resume data: the next launch resumes with Range and
// If-Range. Partial files that nothing will resume go when a download starts
// in their folder: the destination's others at once, any other not written
// for a week; a recent one of another file stays.
TEST_F(DownloaderTest, ADownloadCutByTheProcessEndResumesInTheNextLaunch)
{
    const std::string bytes = serve("big.bin", 1024 * 1024);
    const int64_t half = 300 * 1024;
    for (const std::string mode : {"kill", "close"}) {
        SCOPED_TRACE(mode);
        const std::string folder = out + "/" + mode;
        std::filesystem::create_directories(folder);
        const std::string dest = folder + "/big.bin";
        const std::string url = server->url("big.bin?hold=" + std::to_string(half) + "&holdgate=" + mode);
        const ChildRun child = runChild({DOWNLOADER_CHILD, url, dest, std::to_string(half), mode}, mode == "kill");
        ASSERT_EQ(child.line, "HALF-WAY");
        EXPECT_TRUE(mode == "kill" ? WIFSIGNALED(child.status) : WIFEXITED(child.status)) << child.status;
        // A tail the end left behind (a machine that lost power leaves
        // zeros): not trusted.
        std::ofstream(resumeValue(dest + ".tmp", "partial"), std::ios::binary | std::ios::app) << std::string(4096, '\0');

        // Left by earlier launches.
        writeFile(folder + "/.big.bin.OLDONE.part", "nothing names this one");
        writeFile(folder + "/.other.bin.Recent.part", "recent");
        writeFile(folder + "/notes.txt", "not a partial file");
        const std::string stale = folder + "/.stale.bin.Aged00.part";
        writeFile(stale, "stale");
        writeFile(folder + "/stale.bin.tmp", resumeRecord(url, "\"x\"", stale, 5, 5));
        const struct timeval eightDaysAgo[2] = {{time(nullptr) - 8 * 24 * 3600, 0}, {time(nullptr) - 8 * 24 * 3600, 0}};
        ASSERT_EQ(utimes(stale.c_str(), eightDaysAgo), 0);

        server->release(mode);
        expectResumedAt(url, dest, half, bytes);
        EXPECT_EQ(listFolder(folder), (std::vector<std::string>{".other.bin.Recent.part", "big.bin", "notes.txt"}));
    }
}

TEST_F(DownloaderTest, OnlyHttpAndHttpsWithVerifiedPeers)
{
    serve("a.bin", 1000);
    const std::string key = scratch + "/key.pem", cert = scratch + "/cert.pem";
    ASSERT_TRUE(runsCleanly({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-batch"}));
    LoopbackServer tls(served, cert, key);
    ASSERT_TRUE(tls.running());

    struct Case {
        std::string url;
        std::map<std::string, std::string> headers;
        int internal;
        std::string text; // "" for libcurl's own words
    };
    // The words of the HTTP client's refusal too.
    const auto refusal = [](const char* scheme) {
        return "unsupported URL: the scheme \"" + std::string(scheme) + "\" is not allowed (http and https only)";
    };
    const std::vector<Case> cases = {
        {"file:///etc/hostname", {}, 1, refusal("file")},
        {"FTP://127.0.0.1:1/a", {}, 1, refusal("ftp")},
        {server->url("a.bin?redirect=file:///etc/hostname"), {}, 1, refusal("file")},
        {tls.url("a.bin"), {}, 60, ""},                                     // self-signed peer
        {server->url("a.bin"), {{"X-Game", "1\r\nX-Injected: 1"}}, 43, ""}, // header line break
    };
    Downloader d;
    Recorder r;
    r.attach(d);
    for (size_t i = 0; i < cases.size(); ++i)
        d.createDownloadFileTask(cases[i].url, out + "/c" + std::to_string(i), cases[i].headers, std::to_string(i));
    d.createDownloadFileTask(server->url("a.bin"), out + "/h", {{"X-Game", "1"}, {"X-Empty", ""}}, "headers");
    ASSERT_TRUE(pumpUntil([&] { return r.order.size() == cases.size() + 1; }));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        const Outcome& o = r.outcomes[std::to_string(i)];
        EXPECT_EQ(o.kind, "error");
        EXPECT_EQ(o.code, -3);
        EXPECT_EQ(o.internal, cases[i].internal) << o.text;
        if (!cases[i].text.empty()) {
            EXPECT_EQ(o.text, cases[i].text);
        }
    }
    EXPECT_EQ(r.outcomes["headers"].kind, "file");
    bool sent = false;
    bool emptySent = false;
    for (const auto& request : server->log()) {
        sent = sent || request.header("X-Game") == "1";
        for (const auto& field : request.headers)
            emptySent = emptySent || (field.first == "X-Empty" && field.second.empty());
    }
    EXPECT_TRUE(sent);
    EXPECT_TRUE(emptySent); // a field with an empty value goes too
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"h"});
}

namespace {

// Text that compresses to about half its size (16 letters at random).
std::string halfCompressibleText(size_t length)
{
    std::string text = patternBytes(length, 7);
    for (char& c : text)
        c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 15));
    return text;
}

} // namespace

// A body sent in a content coding (objects stored compressed, servers that
// compress whatever is asked) is decoded into the file, over the file that
// was there, and into a buffer task's bytes, as the platform's URL loading
// does; one whose compressed stream stops before its end fails (-3) and
// leaves the file as it was, however its HTTP body ended: at a
// Content-Length that matches the cut stream, at the connection's close, at
// its last chunk. A coding the downloader does not know is kept as sent.
// A compression bomb fails as well.
TEST_F(DownloaderTest, CodedBodiesAreDecodedAndACutStreamFails)
{
    const std::string text = halfCompressibleText(200 * 1024);
    writeFile(served + "/t.txt", text);
    const char* const cut = "ends inside its";
    const struct {
        const char* query;
        const char* error; // null: whole
    } cases[] = {
        {"coding=gzip", nullptr},
        {"coding=x-gzip", nullptr},
        {"coding=deflate", nullptr},
        {"coding=deflate-raw", nullptr},
        {"coding=gzip-members", nullptr},
        {"coding=gzip&chunked=1", nullptr},
        {"coding=deflate&nolength=1", nullptr},
        {"coding=br", nullptr},
        {"coding=br&chunked=1", nullptr},
        {"coding=x-custom", nullptr},
        {"coding=UTF-8", nullptr},
        {"coding=binary", nullptr},
        {"coding=gzip&cut=half", cut},
        {"coding=gzip&cut=10", cut},
        {"coding=gzip&nolength=1&cut=half", cut},
        {"coding=gzip&http10=1&cut=half", cut},
        {"coding=deflate&chunked=1&cut=half", cut},
        {"coding=br&cut=half", cut},
        {"coding=br&nolength=1&cut=half", cut},
        // Transfer codings besides chunked (old proxies): undone as content
        // codings are, under them too; one it cannot undo fails.
        {"transfer=gzip", nullptr},
        {"transfer=deflate", nullptr},
        {"coding=br&transfer=gzip", nullptr},
        {"transfer=gzip&cut=half", cut},
        {"transfer=x-custom", "is sent in a transfer coding the client cannot undo (x-custom)"},
        // Six codings are refused for one reason, whichever counted them
        // first (libcurl, or the decoder).
        {"coding=gzip,gzip,gzip,gzip,gzip,gzip", "names more than 5 codings"},
        {"transfer=gzip,gzip,gzip,gzip,gzip,gzip", "names more than 5 codings"},
    };
    std::vector<std::string> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string name = "t" + std::to_string(names.size()) + ".txt";
        names.push_back(name);
        writeFile(out + "/" + name, "old");
        Downloader d;
        Recorder r;
        r.attach(d);
        const std::string url = server->url(std::string("t.txt?") + c.query);
        d.createDownloadFileTask(url + "&task=file", out + "/" + name, "file");
        d.createDownloadBufferTask(url, "buffer");
        ASSERT_TRUE(pumpUntil([&] { return r.has("file") && r.has("buffer"); }));
        if (!c.error) {
            EXPECT_EQ(r.outcomes["file"].kind, "file") << r.outcomes["file"].text;
            EXPECT_TRUE(readFile(out + "/" + name) == text);
            EXPECT_EQ(r.progressTotal["file"], static_cast<int64_t>(text.size()));
            EXPECT_EQ(r.outcomes["buffer"].kind, "data") << r.outcomes["buffer"].text;
            EXPECT_TRUE(r.outcomes["buffer"].data == text);
            continue;
        }
        for (const char* id : {"file", "buffer"}) {
            const Outcome& o = r.outcomes[id];
            EXPECT_EQ(o.kind, "error") << id;
            EXPECT_EQ(o.code, -3) << id;
            EXPECT_NE(o.text.find(c.error), std::string::npos) << id << ": " << o.text;
        }
        EXPECT_EQ(readFile(out + "/" + name), "old");
    }
    // A compression bomb (100 MiB of zeros in about 100 KB of gzip, or
    // 165 bytes of br; 1 GiB of zeros in about 1 MB of gzip stored so)
    // stops early instead of filling the disk, while 80 MiB whose first
    // 70 MiB are zeros (7.9 times in all) arrive whole: a body is judged by
    // the ratio of its whole.
    writeFile(served + "/zeros.bin", "");
    std::filesystem::resize_file(served + "/zeros.bin", 100 << 20);
    writeFile(served + "/bomb.gz", codedbodies::gigabyteOfZerosInGzip());
    const std::string zerosFirst = codedbodies::zerosFirst();
    writeFile(served + "/zeros-first.gz", codedbodies::gzipped(zerosFirst));
    for (const std::string query : {"zeros.bin?coding=gzip", "zeros.bin?coding=br", "bomb.gz?stored=gzip",
                                    "bomb.gz?stored=gzip&chunked=1", "zeros-first.gz?stored=gzip",
                                    "zeros-first.gz?stored=gzip&chunked=1"}) {
        SCOPED_TRACE(query);
        const bool whole = query.compare(0, 11, "zeros-first") == 0;
        const std::string name = "coded" + std::to_string(names.size()) + ".bin";
        writeFile(out + "/" + name, "old");
        names.push_back(name);
        Downloader d;
        Recorder r;
        r.attach(d);
        d.createDownloadFileTask(server->url(query + "&task=file"), out + "/" + name, "coded");
        ASSERT_TRUE(pumpUntil([&] { return r.has("coded"); }, 120.0));
        const Outcome& o = r.outcomes["coded"];
        if (whole) {
            EXPECT_EQ(o.kind, "file") << o.text;
            EXPECT_TRUE(readFile(out + "/" + name) == zerosFirst);
            continue;
        }
        EXPECT_EQ(o.code, -3);
        EXPECT_NE(o.text.find("decodes to more than 64 times"), std::string::npos) << o.text;
        EXPECT_EQ(readFile(out + "/" + name), "old");
    }
    // No partial file, no resume record: a coded body is not resumed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listFolder(out), names);
    // Files are asked for in no coding (the codings are the server's own),
    // buffers in those the downloader decodes.
    for (const LoggedRequest& request : server->log()) {
        const bool file = request.query.find("task=file") != std::string::npos;
        EXPECT_EQ(request.header("Accept-Encoding"), file ? "" : "gzip, deflate, br") << request.query;
    }
}

// A coded download keeps no resume record (its ranges would be of the coded
// bytes, its partial file holds decoded ones): cut by the process's end, it
// is fetched again from byte 0 in the next launch. A process that closes
// removes its partial file (nothing would resume it); one killed leaves it
// until the next download starts in its folder. A plain download's
// partial file resumed while the server answers in a coding (the rest of
// the coded bytes, 206, or all of them, 200) is never joined to them: the
// file starts again and lands whole.
TEST_F(DownloaderTest, ACodedDownloadStartsAgainFromByteZero)
{
    const std::string text = halfCompressibleText(1024 * 1024);
    writeFile(served + "/t.txt", text);
    for (const std::string mode : {"kill-unrecorded", "close-unrecorded"}) {
        SCOPED_TRACE(mode);
        const bool killed = mode == "kill-unrecorded";
        const std::string folder = out + "/" + mode;
        std::filesystem::create_directories(folder);
        const std::string dest = folder + "/t.txt";
        writeFile(dest, "old");
        const std::string url = server->url("t.txt?coding=gzip&hold=200000&holdgate=" + mode);
        const ChildRun child = runChild({DOWNLOADER_CHILD, url, dest, "1", mode}, killed);
        ASSERT_EQ(child.line, "HALF-WAY");
        EXPECT_TRUE(killed ? WIFSIGNALED(child.status) : WIFEXITED(child.status)) << child.status;
        EXPECT_FALSE(std::filesystem::exists(dest + ".tmp"));
        EXPECT_EQ(readFile(dest), "old");
        EXPECT_EQ(listFolder(folder).size(), killed ? 2u : 1u) << "the partial file";
        server->release(mode);
        const std::vector<LoggedRequest> requests = fetchAgain(url, dest);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].range, "");
        EXPECT_TRUE(readFile(dest) == text);
        EXPECT_EQ(listFolder(folder), std::vector<std::string>{"t.txt"});
    }
    const int64_t kept = 300 * 1024;
    for (const std::string answer : {"", "&ignoreifrange=1"}) {
        SCOPED_TRACE(answer.empty() ? "200" : "206");
        const std::string folder = out + "/plain" + std::to_string(answer.size());
        std::filesystem::create_directories(folder);
        const std::string dest = folder + "/t.txt";
        const std::string partial = folder + "/.t.txt.Plain1.part";
        const std::string url = server->url("t.txt?coding=gzip" + answer);
        writeFile(partial, text.substr(0, kept));
        writeFile(dest + ".tmp", resumeRecord(url, serverEtag(served + "/t.txt"), partial, kept, text.size()));
        const std::vector<LoggedRequest> requests = fetchAgain(url, dest);
        ASSERT_EQ(requests.size(), answer.empty() ? 1u : 2u);
        EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(requests.back().range, answer.empty() ? "bytes=" + std::to_string(kept) + "-" : "");
        EXPECT_TRUE(readFile(dest) == text);
        EXPECT_EQ(listFolder(folder), std::vector<std::string>{"t.txt"});
    }
}
