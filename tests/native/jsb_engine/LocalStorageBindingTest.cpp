// sys.localStorage: Web-Storage behaviour over the key-value store, its
// reports, NUL-safe text, and data surviving engine and process restarts.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "../support/RunTool.h"
#include "EngineBindingTestSupport.h"
#include "storage/LocalStorage.h"

namespace {

class LocalStorageBindingTest : public EngineBindingTest {
protected:
    // Starts the engine again with its writable folder at `dir` (the phases
    // that another test runs in a process of their own).
    void relaunchIn(const char* dir)
    {
        engine->cleanup();
        engine::FileUtils::getInstance()->setWritablePath(dir);
        launch();
    }
};

std::string thisProgram()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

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
    relaunchIn(dir);
    js("sys.localStorage.setItem('from', 'another process \\u2713')");
}

TEST_F(LocalStorageBindingTest, ValuesSurviveAProcessRestart)
{
    if (getenv("JSB_ENGINE_WRITER_DIR"))
        GTEST_SKIP();
    // Run this program again, selecting only the writer (no shell).
    int status = 0;
    const std::string output = testsupport::runTool(
        {"env", "JSB_ENGINE_WRITER_DIR=" + writable, thisProgram(),
         "--gtest_filter=LocalStorageBindingTest.WriterPhaseOfProcessRestart"},
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    restart(); // opens the file the other process wrote
    EXPECT_EQ(js("sys.localStorage.getItem('from')"), "another process \u2713");
}

// Texts are any sequence of UTF-16 units: lone surrogates come back as they
// were, as values and as keys, and keys that differ only in them are
// different keys. On disk well-formed text stays plain UTF-8.
TEST_F(LocalStorageBindingTest, TextsWithLoneSurrogatesComeBackAsTheyWere)
{
    js("var texts = ['a\\uD800b', '\\uDC00', 'end\\uDBFF', '\\uDBFF\\uD800', '\\uDC00\\uD800x', 'pair \\uD83D\\uDE00',"
       "'\\u0000\\uD800\\u0000', 'caf\\u00e9', '', 'slot\\uD800', 'slot\\uDBFF'];"
       "texts.forEach(function (t, i) { sys.localStorage.setItem(t, i + t); });");
    EXPECT_EQ(js("sys.localStorage.length"), "11");
    EXPECT_EQ(js("texts.filter(function (t, i) {"
                 "  return sys.localStorage.getItem(t) !== i + t || sys.localStorage.key(i) !== t; }).length"),
              "0");
    EXPECT_EQ(js("String(sys.localStorage.getItem('slot\\uFFFD'))"), "null");
    js("sys.localStorage.removeItem('slot\\uD800')");
    EXPECT_EQ(js("(sys.localStorage.getItem('slot\\uDBFF') === '10slot\\uDBFF') + '|' +"
                 "sys.localStorage.getItem('slot\\uD800')"),
              "true|null");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((writable + "/jsb.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT hex(key) || ' ' || hex(value) FROM data ORDER BY rowid;", -1, &rows, nullptr),
              SQLITE_OK);
    std::vector<std::string> onDisk;
    while (sqlite3_step(rows) == SQLITE_ROW)
        onDisk.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)));
    sqlite3_finalize(rows);
    sqlite3_close(db);
    ASSERT_EQ(onDisk.size(), 10u);
    EXPECT_EQ(onDisk[0], "61EDA08062 3061EDA08062");
    EXPECT_EQ(onDisk[5], "7061697220F09F9880 357061697220F09F9880");
    EXPECT_EQ(onDisk[7], "636166C3A9 37636166C3A9");
}

// A write the store refuses for want of room throws the web's quota error,
// which games catch around setItem; the old value stays.
TEST_F(LocalStorageBindingTest, AWriteWithoutRoomThrowsQuotaExceededError)
{
    struct Case {
        const char* what;
        void (*limit)();
        const char* script;
        const char* expected;
    } cases[] = {
        {"a value over the store's length limit", [] { engine::kvStoreSetLengthLimit(1000); },
         "sys.localStorage.setItem('save', 'level 2' + Array(2000).join('x'))",
         "QuotaExceededError|22|true|localStorage.setItem: string or blob too big|level 1"},
        {"a store at its most pages", [] { engine::kvStoreSetPageLimit(3); },
         "for (var n = 0; n < 100; ++n) sys.localStorage.setItem('filler' + n, Array(3000).join('x'))",
         "QuotaExceededError|22|true|localStorage.setItem: database or disk is full|level 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        js("sys.localStorage.clear(); sys.localStorage.setItem('save', 'level 1')");
        c.limit();
        ::testing::internal::CaptureStdout();
        std::string err;
        const std::string caught =
            jsErr(std::string("var caught = 'nothing thrown'; try { ") + c.script +
                      " } catch (e) { caught = [e.name, e.code, e instanceof Error, e.message].join('|'); }"
                      "caught + '|' + sys.localStorage.getItem('save')",
                  &err);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(caught, c.expected);
        EXPECT_NE(err.find("[ERROR] Failed to invoke JSB_localStorageSetItem"), std::string::npos) << err;
    }
}

// Tries setItem, removeItem and clear of 'save' in turn; `seen` holds, for
// each, what it threw (name, code, whether it is an Error, message).
constexpr const char* kTryEveryWrite =
    "var seen = [];"
    "[function setItem() { sys.localStorage.setItem('save', 'level 2'); },"
    " function removeItem() { sys.localStorage.removeItem('save'); },"
    " function clear() { sys.localStorage.clear(); }].forEach(function (f) {"
    "  try { f(); seen.push(f.name + ' returned'); }"
    "  catch (e) { seen.push([e.name, e.code, e instanceof Error, e.message].join(' ')); } });";

// A store that could not be opened fails every write with an Error (not a
// quota error: more room would not help), beside the store's log line.
TEST_F(LocalStorageBindingTest, WritesToAStoreThatCannotBeOpenedThrow)
{
    engine::FileUtils::getInstance()->setWritablePath(writable + "/missing/folder");
    restart();
    ::testing::internal::CaptureStdout();
    std::string err;
    const std::string seen = jsErr(std::string(kTryEveryWrite) + "seen.join('\\n')", &err);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen,
              "Error  true localStorage.setItem: the store could not be opened: unable to open database file\n"
              "Error  true localStorage.removeItem: the store could not be opened: unable to open database "
              "file\n"
              "Error  true localStorage.clear: the store could not be opened: unable to open database file");
    EXPECT_NE(log.find("Error in localStorage.setItem()\nError in localStorage.removeItem()\n"
                       "Error in localStorage.clear()\n"),
              std::string::npos)
        << log;
    engine::FileUtils::getInstance()->setWritablePath(writable);
}

// Fills the file system of `dir` to its last byte with one file, answered.
std::string fillTheDisk(const std::string& dir)
{
    const std::string filler = dir + "/filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
    return filler;
}

// The game's part of the full-disk tests below, each run in a process of its
// own whose writable folder is a 256 KiB file system.
TEST_F(LocalStorageBindingTest, GamePhaseOfAFullDisk)
{
    const char* disk = getenv("JSB_ENGINE_DISK_DIR");
    if (!disk)
        GTEST_SKIP() << "runs only inside AFullDiskThrowsQuotaExceededErrorAndKeepsTheSave";
    relaunchIn(disk);
    js("sys.localStorage.setItem('save', 'level 1')");

    // Everything else on the disk fills it to the last byte.
    const std::string filler = fillTheDisk(disk);

    ::testing::internal::CaptureStdout();
    std::string err;
    const std::string seen = jsErr(std::string(kTryEveryWrite) + "seen.join('\\n') + '\\n' + "
                                   "sys.localStorage.getItem('save') + ' ' + sys.localStorage.length",
                                   &err);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen,
              "QuotaExceededError 22 true localStorage.setItem: database or disk is full\n"
              "QuotaExceededError 22 true localStorage.removeItem: database or disk is full\n"
              "QuotaExceededError 22 true localStorage.clear: database or disk is full\n"
              "level 1 1");
    EXPECT_NE(log.find("Error in localStorage.setItem()\n"), std::string::npos) << log;

    // Room made: the save goes in.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_EQ(js("sys.localStorage.setItem('save', 'level 2'); sys.localStorage.getItem('save')"), "level 2");
}

// A game whose first save meets a full disk, with no store yet: the same
// quota error as for a store that exists, reads answer as from a store that
// is not there, and once there is room the next call makes the store.
TEST_F(LocalStorageBindingTest, GamePhaseOfAFirstSaveOnAFullDisk)
{
    const char* disk = getenv("JSB_ENGINE_DISK_DIR");
    if (!disk)
        GTEST_SKIP() << "runs only inside AFullDiskThrowsQuotaExceededErrorAndKeepsTheSave";
    relaunchIn(disk);
    const std::string filler = fillTheDisk(disk);

    ::testing::internal::CaptureStdout();
    std::string err;
    const std::string seen =
        jsErr(std::string(kTryEveryWrite) + "seen.join('\\n') + '\\n' + "
                                            "sys.localStorage.getItem('save') + ' ' + sys.localStorage.length",
              &err);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen,
              "QuotaExceededError 22 true localStorage.setItem: the store could not be opened: database or disk is "
              "full\n"
              "QuotaExceededError 22 true localStorage.removeItem: the store could not be opened: database or disk "
              "is full\n"
              "QuotaExceededError 22 true localStorage.clear: the store could not be opened: database or disk is "
              "full\n"
              "undefined 0");
    EXPECT_NE(log.find("cannot be opened (database or disk is full); it is left as it is and tried again at the "
                       "next call\n"),
              std::string::npos)
        << log;

    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_EQ(js("sys.localStorage.setItem('save', 'level 1'); sys.localStorage.getItem('save') + ' ' + "
                 "sys.localStorage.length"),
              "level 1 1");
}

// A damaged store met on a full disk: it is set aside at once, and its rows
// come into the new store at the call that can make it, once there is room.
TEST_F(LocalStorageBindingTest, GamePhaseOfADamagedStoreOnAFullDisk)
{
    const char* disk = getenv("JSB_ENGINE_DISK_DIR");
    if (!disk)
        GTEST_SKIP() << "runs only inside AFullDiskThrowsQuotaExceededErrorAndKeepsTheSave";
    relaunchIn(disk);
    js("sys.localStorage.setItem('save', 'level 1'); sys.localStorage.setItem('name', 'hero')");
    restart();
    // A schema format number no SQLite wrote: SQLite reads none of it.
    const std::string store = std::string(disk) + "/jsb.sqlite";
    const int fd = open(store.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "\xFF", 1, 47), 1);
    close(fd);
    const std::string filler = fillTheDisk(disk);

    ::testing::internal::CaptureStdout();
    std::string err;
    const std::string seen = jsErr(
        "var seen; try { sys.localStorage.setItem('late', 'x'); seen = 'stored'; } catch (e) { seen = e.name; }"
        "seen + ' ' + sys.localStorage.getItem('save')",
        &err);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen, "QuotaExceededError undefined");
    EXPECT_NE(log.find("is damaged (unsupported file format); moved to " + store +
                       ".unreadable-"),
              std::string::npos)
        << log;

    ASSERT_EQ(unlink(filler.c_str()), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(js("sys.localStorage.getItem('save') + ' ' + sys.localStorage.getItem('name') + ' ' + "
                 "sys.localStorage.length"),
              "level 1 hero 2");
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("localStorage: 2 items of " + store + ".unreadable-"), std::string::npos) << log;
}

// A game saving on a full disk, with a store and before it has one: each
// write throws QuotaExceededError, the last good save stays, and once there
// is room saving works again. The disk is a small tmpfs mounted in a mount
// namespace of the child's own (no root needed where user namespaces are
// allowed).
TEST_F(LocalStorageBindingTest, AFullDiskThrowsQuotaExceededErrorAndKeepsTheSave)
{
    if (getenv("JSB_ENGINE_DISK_DIR"))
        GTEST_SKIP();
    const char* mountDisk = "mount -t tmpfs -o size=256k tmpfs \"$0\" || exit 77; ";
    for (const char* phase :
         {"GamePhaseOfAFullDisk", "GamePhaseOfAFirstSaveOnAFullDisk", "GamePhaseOfADamagedStoreOnAFullDisk"}) {
        SCOPED_TRACE(phase);
        const std::string disk = writable + "/" + phase;
        ASSERT_TRUE(std::filesystem::create_directory(disk));
        int probed = -1;
        const std::string probe = testsupport::runTool(
            {"unshare", "-rm", "/bin/sh", "-c", std::string(mountDisk) + "exit 0", disk}, &probed);
        if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0)
            GTEST_SKIP() << "cannot mount a small file system here (unshare -rm, then mount -t tmpfs): " << probe;

        int status = -1;
        const std::string output = testsupport::runTool(
            {"env", "JSB_ENGINE_DISK_DIR=" + disk, "unshare", "-rm", "/bin/sh", "-c",
             std::string(mountDisk) + "exec \"$1\" --gtest_filter=LocalStorageBindingTest.\"$2\"", disk,
             thisProgram(), phase},
            &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
    }
}

// A second process that holds the store's lock (an exclusive transaction)
// until it is let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& db)
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        const char* script = "import sqlite3, sys\n"
                             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                             "c.execute('BEGIN EXCLUSIVE')\n"
                             "print('held', flush=True)\n"
                             "sys.stdin.readline()\n"
                             "c.execute('COMMIT')\n"
                             "c.close()\n"
                             "print('released', flush=True)\n";
        std::vector<std::string> args = {"/usr/bin/python3", "-c", script, db};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        held_ = pid_ != 0 && readLine() == "held";
    }
    ~LockHolder() { release(); }

    bool held() const { return held_; }
    // Lets go and answers whether the other process says it did.
    bool release()
    {
        bool released = false;
        if (in_ >= 0) {
            released = write(in_, "\n", 1) == 1 && readLine() == "released";
            close(in_);
            close(out_);
            in_ = out_ = -1;
        }
        if (pid_ != 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
        return released;
    }

private:
    std::string readLine()
    {
        std::string line;
        char c;
        while (read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    pid_t pid_ = 0;
    int in_ = -1;
    int out_ = -1;
    bool held_ = false;
};

// Another process holds the store's lock past the wait at the game's first
// use: the store is not there for reads and writes alike (no save seen while
// a new one goes in), and the first call after the lock is gone opens it.
TEST_F(LocalStorageBindingTest, AStoreLockedAtFirstUseIsTriedAgainAndNeverHalfOpen)
{
    js("sys.localStorage.setItem('save', 'level 1'); sys.localStorage.setItem('name', 'hero')");
    restart();
    LockHolder lock(writable + "/jsb.sqlite");
    ASSERT_TRUE(lock.held());

    ::testing::internal::CaptureStdout();
    std::string err;
    const std::string seen = jsErr(
        std::string(kTryEveryWrite) +
            "seen.push(String(sys.localStorage.getItem('save')), String(sys.localStorage.length),"
            "          JSON.stringify(sys.localStorage.key(0)));"
            "seen.join('\\n')",
        &err);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(seen,
              "Error  true localStorage.setItem: the store could not be opened: database is locked\n"
              "Error  true localStorage.removeItem: the store could not be opened: database is locked\n"
              "Error  true localStorage.clear: the store could not be opened: database is locked\n"
              "undefined\n0\n\"\"");
    EXPECT_NE(log.find("cannot be opened (database is locked); it is left as it is and tried again at the next "
                       "call\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("cannot be opened"), log.rfind("cannot be opened")) << "told once: " << log;

    ASSERT_TRUE(lock.release());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(js("sys.localStorage.getItem('save') + ' ' + sys.localStorage.length + ' ' + sys.localStorage.key(1)"),
              "level 1 2 name");
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("/jsb.sqlite is open now\n"), std::string::npos) << log;
    EXPECT_EQ(js("sys.localStorage.setItem('save', 'level 2'); sys.localStorage.getItem('save')"), "level 2");
}

} // namespace
