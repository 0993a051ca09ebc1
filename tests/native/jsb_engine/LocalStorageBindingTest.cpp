// sys.localStorage: Web-Storage behaviour over the key-value store, its
// reports, NUL-safe text, and data surviving engine and process restarts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "EngineBindingTestSupport.h"

namespace {

using LocalStorageBindingTest = EngineBindingTest;

TEST_F(LocalStorageBindingTest, BehavesLikeWebStorage)
{
    struct Case {
        const char* script;
        const char* expected;
    } cases[] = {
        {"sys.localStorage.getItem('never')", "null"},
        {"sys.localStorage.key(0)", ""},
        {"sys.localStorage.length", "0"},
        {"sys.localStorage.setItem('n', 0.1); typeof sys.localStorage.getItem('n') + ' ' + sys.localStorage.getItem('n')",
         "string 0.10000000000000001"},
        {"sys.localStorage.setItem('three', 3); sys.localStorage.getItem('three')", "3"},
        {"sys.localStorage.clear(); sys.localStorage.setItem('k', 'a'); sys.localStorage.setItem('k', 'b');"
         "sys.localStorage.length + sys.localStorage.getItem('k')",
         "1b"},
        {"sys.localStorage.setItem('k2', 'c'); sys.localStorage.key(0) + sys.localStorage.key(1) + '|' + sys.localStorage.key(2)",
         "kk2|"},
        {"sys.localStorage.key(true)", "k2"},
        {"sys.localStorage.removeItem('k'); sys.localStorage.length + sys.localStorage.key(0)", "1k2"},
        {"sys.localStorage.clear(); sys.localStorage.length", "0"},
        {"var t = 'a\\u0000b\\u00e9\\u4e2d\\ud83d\\ude00'; sys.localStorage.setItem(t, t + t);"
         "sys.localStorage.getItem(t) === t + t && sys.localStorage.key(0) === t",
         "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(js(c.script), c.expected) << c.script;
}

TEST_F(LocalStorageBindingTest, WrongCallsReportAndLeaveTheStore)
{
    js("sys.localStorage.setItem('keep', 'v')");
    struct Case {
        const char* script;
        const char* message;
        const char* binding;
    } cases[] = {
        {"sys.localStorage.setItem('only')", "): Invalid number of arguments\n", "JSB_localStorageSetItem"},
        {"sys.localStorage.clear(1)", "): Invalid number of arguments\n", "JSB_localStorageClear"},
        {"sys.localStorage.getItem()", "): Invalid number of arguments\n", "JSB_localStorageGetItem"},
        {"sys.localStorage.key('a')", "Function: JSB_localStorageKey\nError processing arguments[ERROR] Failed to invoke",
         "JSB_localStorageKey"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(jsErr(c.script, &err), "undefined") << c.script;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.script << "\n" << err;
        EXPECT_NE(err.find(std::string("[ERROR] Failed to invoke ") + c.binding +
                           ", location: scripting/js-bindings/manual/jsb_engine_manual.cpp:"),
                  std::string::npos)
            << err;
    }
    std::string err;
    jsErr("sys.localStorage.setItem('only')", &err);
    EXPECT_EQ(err.rfind("[ERROR] (scripting/js-bindings/manual/jsb_engine_manual.cpp, ", 0), 0u) << err;
    EXPECT_EQ(js("sys.localStorage.length + sys.localStorage.getItem('keep')"), "1v");
}

TEST_F(LocalStorageBindingTest, NegativeKeyIndexGivesEmptyText)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(js("sys.localStorage.setItem('a', '1'); typeof sys.localStorage.key(-1) + ':' + sys.localStorage.key(-1)"),
              "string:");
    ::testing::internal::GetCapturedStdout();
}

TEST_F(LocalStorageBindingTest, StoreFileIsUnderTheWritablePath)
{
    js("sys.localStorage.setItem('x', 'y')");
    EXPECT_TRUE(std::filesystem::exists(writable + "/jsb.sqlite"));
}

// A game that never uses the store does not open it (nor load SQLite) as it
// starts; the first call, even a read, opens it.
TEST_F(LocalStorageBindingTest, TheStoreOpensAtItsFirstUse)
{
    EXPECT_EQ(js("typeof sys.localStorage.getItem"), "function");
    EXPECT_FALSE(std::filesystem::exists(writable + "/jsb.sqlite"));
    EXPECT_EQ(js("String(sys.localStorage.length)"), "0");
    EXPECT_TRUE(std::filesystem::exists(writable + "/jsb.sqlite"));
}

// The store closes with the engine: a call made later in its clean-up fails
// rather than opening it again, and the next start opens the store of its
// own writable path.
TEST_F(LocalStorageBindingTest, ACallAfterTheStoreClosedFailsAndTheNextStartUsesItsOwnPath)
{
    js("sys.localStorage.setItem('early', '1')");
    engine->addPreCleanupHook([this] {
        ::testing::internal::CaptureStdout();
        eval("sys.localStorage.setItem('late', '1')");
        ::testing::internal::GetCapturedStdout();
    });
    const std::string first = writable;
    char pattern[] = "/tmp/jsb_engine_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    writable = pattern;
    engine::FileUtils::getInstance()->setWritablePath(writable);
    restart();
    EXPECT_EQ(js("String(sys.localStorage.getItem('early'))"), "null");
    js("sys.localStorage.setItem('next', '2')");
    EXPECT_TRUE(std::filesystem::exists(writable + "/jsb.sqlite"));
    engine::FileUtils::getInstance()->setWritablePath(first);
    restart();
    EXPECT_EQ(js("String(sys.localStorage.getItem('early')) + String(sys.localStorage.getItem('late')) + "
                 "String(sys.localStorage.getItem('next'))"),
              "1nullnull");
    std::filesystem::remove_all(pattern);
    writable = first;
}

TEST_F(LocalStorageBindingTest, ExistingSysKeepsItsProperties)
{
    earlyRegistrars.push_back([](se::Object* global) {
        se::Object* sys = se::Object::makePlainObject();
        sys->writeProperty("other", se::Value(7));
        global->writeProperty("sys", se::Value(sys, false));
        sys->releaseRef();
        return true;
    });
    restart();
    EXPECT_EQ(js("sys.other + ':' + typeof sys.localStorage.getItem"), "7:function");
}

TEST_F(LocalStorageBindingTest, ValuesSurviveAnEngineRestart)
{
    js("sys.localStorage.setItem('level', '12'); sys.localStorage.setItem('name', 'h\\u00e9llo\\u0000!')");
    restart();
    EXPECT_EQ(js("sys.localStorage.length"), "2");
    EXPECT_EQ(js("sys.localStorage.getItem('level')"), "12");
    EXPECT_EQ(js("sys.localStorage.getItem('name') === 'h\\u00e9llo\\u0000!'"), "true");
}

// The process-restart test runs this program again with only the writer
// below selected; the writer does nothing in a normal run.
TEST_F(LocalStorageBindingTest, WriterPhaseOfProcessRestart)
{
    const char* dir = getenv("JSB_ENGINE_WRITER_DIR");
    if (!dir)
        GTEST_SKIP() << "runs only inside ValuesSurviveAProcessRestart";
    engine->cleanup();
    engine::FileUtils::getInstance()->setWritablePath(dir);
    launch();
    js("sys.localStorage.setItem('from', 'another process \\u2713')");
}

TEST_F(LocalStorageBindingTest, ValuesSurviveAProcessRestart)
{
    if (getenv("JSB_ENGINE_WRITER_DIR"))
        GTEST_SKIP();
    // Run this program again, selecting only the writer (no shell).
    std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    std::string filter = "--gtest_filter=LocalStorageBindingTest.WriterPhaseOfProcessRestart";
    std::string dirVar = "JSB_ENGINE_WRITER_DIR=" + writable;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(dirVar.data());
    env.push_back(nullptr);
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int spawned = posix_spawn(&child, self.c_str(), &quiet, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    restart(); // opens the file the other process wrote
    EXPECT_EQ(js("sys.localStorage.getItem('from')"), "another process \u2713");
}

} // namespace
