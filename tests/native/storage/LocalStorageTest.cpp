// Key-value store: the table's behaviour, byte-exact text, persistence, and
// files shared with the sqlite3 command-line tool.
#include "storage/LocalStorage.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

// Every statement step of the store comes here first (the store is linked
// into this program), so a test can tell how much of the table a walk read.
// Other tests step from threads of their own (a connection holding a lock).
static std::atomic<long long> s_steps{0};
extern "C" int sqlite3_step(sqlite3_stmt* stmt)
{
    static const auto real = reinterpret_cast<int (*)(sqlite3_stmt*)>(dlsym(RTLD_NEXT, "sqlite3_step"));
    ++s_steps;
    return real(stmt);
}

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

int32_t count()
{
    int32_t n = -1;
    engine::kvStoreCount(n);
    return n;
}

std::string keyAt(int32_t index)
{
    std::string key = "<untouched>";
    engine::kvStoreKeyAt(index, key);
    return key;
}

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/kvstore-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir()
    {
        std::string db = path + "/jsb.sqlite";
        std::remove(db.c_str());
        std::remove((db + "-journal").c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

// Runs the sqlite3 tool on a database with one SQL text (argument vector, no
// shell) and returns what it printed; fails the test when the tool fails.
std::string runSqliteTool(const std::string& db, const std::string& sql)
{
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl("/usr/bin/sqlite3", "sqlite3", "-batch", "-bail", db.c_str(), sql.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 failed on: " << sql;
    return output;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Texts that must come back byte for byte, as keys and as values.
const std::vector<std::string>& awkwardTexts()
{
    static const std::vector<std::string> texts = {
        std::string("a\0b", 3),
        std::string("\0", 1),
        std::string("trailing\0\0", 10),
        "",
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE",
        "'); DELETE FROM data; --",
        "line\nfeed \"quoted\" back\\slash",
        std::string(100000, 'x'),
    };
    return texts;
}

class MemoryStore : public testing::Test {
protected:
    void SetUp() override { engine::kvStoreOpen(""); }
    void TearDown() override { engine::kvStoreClose(); }
};

TEST_F(MemoryStore, TableBehaviour)
{
    CaptureStdout();
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(keyAt(0), "<untouched>");

    std::string value = "<untouched>";
    EXPECT_FALSE(engine::kvStoreGet("missing", value));
    EXPECT_EQ(value, "<untouched>");

    engine::kvStorePut("k", "first");
    engine::kvStorePut("k", "second");
    EXPECT_EQ(count(), 1);
    ASSERT_TRUE(engine::kvStoreGet("k", value));
    EXPECT_EQ(value, "second");

    engine::kvStoreWipe();
    engine::kvStorePut("one", "1");
    engine::kvStorePut("two", "2");
    engine::kvStorePut("three", "3");
    EXPECT_EQ(keyAt(1), "two");
    engine::kvStorePut("one", "again");
    EXPECT_EQ(keyAt(0), "two");
    EXPECT_EQ(keyAt(1), "three");
    EXPECT_EQ(keyAt(2), "one");
    EXPECT_EQ(keyAt(3), "<untouched>");
    EXPECT_EQ(count(), 3);

    engine::kvStoreErase("two");
    engine::kvStoreErase("never set");
    EXPECT_EQ(count(), 2);
    EXPECT_FALSE(engine::kvStoreGet("two", value));
    EXPECT_EQ(keyAt(0), "three");

    engine::kvStoreWipe();
    EXPECT_EQ(count(), 0);
    // None of the above is an error.
    EXPECT_EQ(GetCapturedStdout(), "");

    CaptureStdout();
    EXPECT_EQ(keyAt(-1), "<untouched>");
    EXPECT_EQ(GetCapturedStdout(), "Error in input localStorage index Less than zero\n");
}

TEST_F(MemoryStore, TextSurvivesByteForByte)
{
    const auto& texts = awkwardTexts();
    for (size_t i = 0; i < texts.size(); ++i) {
        engine::kvStorePut("value " + std::to_string(i), texts[i]);
        engine::kvStorePut(texts[i], "key " + std::to_string(i));
    }
    EXPECT_EQ(count(), static_cast<int32_t>(2 * texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        std::string value;
        ASSERT_TRUE(engine::kvStoreGet("value " + std::to_string(i), value));
        EXPECT_EQ(value, texts[i]);
        ASSERT_TRUE(engine::kvStoreGet(texts[i], value));
        EXPECT_EQ(value, "key " + std::to_string(i));
        EXPECT_EQ(keyAt(static_cast<int32_t>(2 * i + 1)), texts[i]);
    }
    // Keys that differ only after a NUL byte are different keys.
    std::string value;
    ASSERT_TRUE(engine::kvStoreGet(std::string("a\0b", 3), value));
    EXPECT_FALSE(engine::kvStoreGet("a", value));
    engine::kvStoreErase(std::string("\0", 1));
    EXPECT_TRUE(engine::kvStoreGet("", value));
}

TEST(KvStore, EmptyPathForgetsAtClose)
{
    engine::kvStoreOpen("");
    engine::kvStorePut("k", "v");
    engine::kvStoreClose();
    engine::kvStoreOpen("");
    EXPECT_EQ(count(), 0);
    engine::kvStoreClose();
}

TEST(KvStore, FileSurvivesReopenAndSecondOpenIsIgnored)
{
    TempDir dir;
    std::string db = dir.path + "/jsb.sqlite";
    engine::kvStoreOpen(db);
    engine::kvStorePut("kept", "yes");
    engine::kvStoreOpen("");  // already open: still the file
    engine::kvStoreClose();

    engine::kvStoreOpen(db);
    std::string value;
    EXPECT_TRUE(engine::kvStoreGet("kept", value));
    EXPECT_EQ(value, "yes");
    engine::kvStoreClose();
}

TEST(KvStore, FailedOpenReportsAndLaterCallsFailQuietly)
{
    CaptureStdout();
    engine::kvStoreOpen("/nonexistent-dir/for/sure/jsb.sqlite");
    std::string value = "<untouched>";
    engine::kvStorePut("k", "v");
    EXPECT_FALSE(engine::kvStoreGet("k", value));
    engine::kvStoreErase("k");
    engine::kvStoreWipe();
    EXPECT_EQ(keyAt(0), "<untouched>");
    EXPECT_EQ(count(), 0);
    engine::kvStoreClose();
    EXPECT_EQ(GetCapturedStdout(),
              "localStorage: /nonexistent-dir/for/sure/jsb.sqlite cannot be opened (unable to open database file); "
              "it is left as it is and tried again at the next call\n"
              "Error in CREATE TABLE\n"
              "Error initializing DB\n"
              "Error in localStorage.setItem()\n"
              "Error in localStorage.getItem()\n"
              "Error in localStorage.removeItem()\n"
              "Error in localStorage.clear()\n"
              "Error in localStorage.key(n)\n"
              "Error in localStorage.length\n");
    EXPECT_EQ(value, "<untouched>");

    // Closed again: a working open follows.
    engine::kvStoreOpen("");
    engine::kvStorePut("k", "v");
    EXPECT_EQ(count(), 1);
    engine::kvStoreClose();
}

TEST(KvStore, FileWrittenByRuntimeReadsInSqliteTool)
{
    TempDir dir;
    std::string db = dir.path + "/jsb.sqlite";
    engine::kvStoreOpen(db);
    engine::kvStorePut("plain", "text");
    engine::kvStorePut("accent", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");
    engine::kvStorePut("nul", std::string("a\0b", 3));
    engine::kvStorePut("plain", "again");

    // While the runtime still holds the file open (after a read) the tool can
    // both read and write it: the store keeps no lock between calls.
    std::string value;
    ASSERT_TRUE(engine::kvStoreGet("plain", value));
    EXPECT_EQ(runSqliteTool(db, "SELECT key, hex(value), typeof(value) FROM data ORDER BY rowid;"),
              "accent|" + hex("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC") + "|text\n"
              "nul|610062|text\n"
              "plain|" + hex("again") + "|text\n");
    EXPECT_EQ(runSqliteTool(db, ".schema data"), "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);\n");
    runSqliteTool(db, "INSERT INTO data VALUES('from tool', 'hello');");
    ASSERT_TRUE(engine::kvStoreGet("from tool", value));
    EXPECT_EQ(value, "hello");
    engine::kvStoreClose();
}

TEST(KvStore, FileWrittenBySqliteToolReadsInRuntime)
{
    TempDir dir;
    std::string db = dir.path + "/jsb.sqlite";
    runSqliteTool(db,
                  "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);"
                  "INSERT INTO data VALUES('first', 'caf\xC3\xA9 \xF0\x9F\x8E\xAE');"
                  "INSERT INTO data VALUES(CAST(X'6B00' AS TEXT), CAST(X'410042' AS TEXT));"
                  "INSERT INTO data VALUES('null value', NULL);");

    engine::kvStoreOpen(db);
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(keyAt(0), "first");
    EXPECT_EQ(keyAt(1), std::string("k\0", 2));
    std::string value;
    ASSERT_TRUE(engine::kvStoreGet("first", value));
    EXPECT_EQ(value, "caf\xC3\xA9 \xF0\x9F\x8E\xAE");
    ASSERT_TRUE(engine::kvStoreGet(std::string("k\0", 2), value));
    EXPECT_EQ(value, std::string("A\0B", 3));
    value = "<untouched>";
    EXPECT_FALSE(engine::kvStoreGet("null value", value));
    EXPECT_EQ(value, "<untouched>");
    engine::kvStoreClose();
}

// Another process holding the file's lock is waited for; a lock held past
// the wait fails the call, and a failed read is never reported as missing.
TEST(KvStore, LockHeldElsewhereIsWaitedForThenReportedAsFailure)
{
    TempDir dir;
    std::string db = dir.path + "/jsb.sqlite";
    engine::kvStoreOpen(db);
    ASSERT_TRUE(engine::kvStorePut("save", "slot 1"));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    EXPECT_TRUE(engine::kvStorePut("save", "slot 2"));
    release.join();

    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    CaptureStdout();
    EXPECT_FALSE(engine::kvStorePut("save", "slot 3"));
    std::string value = "<untouched>";
    EXPECT_EQ(engine::kvStoreRead("save", value), engine::KvRead::Failed);
    EXPECT_EQ(value, "<untouched>");
    const std::string log = GetCapturedStdout();
    EXPECT_NE(log.find("Error in localStorage.setItem()"), std::string::npos) << log;
    EXPECT_NE(log.find("Error in localStorage.getItem()"), std::string::npos) << log;
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_EQ(engine::kvStoreRead("save", value), engine::KvRead::Found);
    EXPECT_EQ(value, "slot 2");
    EXPECT_EQ(engine::kvStoreRead("never set", value), engine::KvRead::Missing);
    engine::kvStoreClose();
}

// Walking every index, with the length read at each turn as scripts do,
// reads each row once: a few steps per key, not one per key before it.
TEST_F(MemoryStore, WalkingAllKeysReadsEachRowOnce)
{
    constexpr int kKeys = 2000;
    for (int i = 0; i < kKeys; ++i)
        ASSERT_TRUE(engine::kvStorePut("key " + std::to_string(i), "v"));
    const long long before = s_steps;
    for (int32_t i = 0; i < count(); ++i)
        ASSERT_EQ(keyAt(i), "key " + std::to_string(i));
    EXPECT_LT(s_steps - before, 4 * kKeys);

    // Walking backwards, and from the start after each removal, is as cheap.
    const long long removing = s_steps;
    while (count() > 0)
        engine::kvStoreErase(keyAt(0));
    EXPECT_LT(s_steps - removing, 6 * kKeys);
}

// The keys read stay right through writes of this store and of another
// connection to the same file.
TEST(KvStore, KeysFollowEveryWrite)
{
    TempDir dir;
    std::string db = dir.path + "/jsb.sqlite";
    engine::kvStoreOpen(db);
    for (const char* key : {"a", "b", "c", "d"})
        engine::kvStorePut(key, "1");
    auto keys = [] {
        std::string all;
        for (int32_t i = 0; i < count(); ++i)
            all += keyAt(i);
        return all + "|" + keyAt(count());
    };
    EXPECT_EQ(keyAt(1), "b");
    EXPECT_EQ(keys(), "abcd|<untouched>");
    engine::kvStorePut("a", "2");
    EXPECT_EQ(keys(), "bcda|<untouched>");
    engine::kvStoreErase("c");
    EXPECT_EQ(keys(), "bda|<untouched>");
    engine::kvStorePut("e", "1");
    EXPECT_EQ(keys(), "bdae|<untouched>");
    runSqliteTool(db, "DELETE FROM data WHERE key='d'; INSERT INTO data VALUES('f', 'tool');");
    EXPECT_EQ(keys(), "baef|<untouched>");
    engine::kvStoreWipe();
    EXPECT_EQ(keys(), "|<untouched>");
    runSqliteTool(db, "INSERT INTO data VALUES(NULL, 'no key'); INSERT INTO data VALUES('g', 'tool');");
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(keyAt(0), "<untouched>");
    EXPECT_EQ(keyAt(1), "g");
    engine::kvStoreClose();
}

// A value larger than the store takes fails with a log line and the old
// value stays.
TEST(KvStore, OversizedValueFailsAndKeepsTheOldValue)
{
    engine::kvStoreOpen("");
    engine::kvStoreSetLengthLimit(1000);
    ASSERT_TRUE(engine::kvStorePut("save", "small"));
    CaptureStdout();
    EXPECT_FALSE(engine::kvStorePut("save", std::string(5000, 'x')));
    EXPECT_NE(GetCapturedStdout().find("more than the store takes"), std::string::npos);
    std::string value;
    ASSERT_TRUE(engine::kvStoreGet("save", value));
    EXPECT_EQ(value, "small");
    engine::kvStoreClose();
}

} // namespace
