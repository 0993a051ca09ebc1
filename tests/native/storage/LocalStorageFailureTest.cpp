// Key-value store on files that fail: a store that is full, a store this
// user may not open, and a damaged store with journals beside it.
#include "storage/LocalStorage.h"
#include "storage/StorePageScan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A fresh folder, removed with all it holds when the test ends.
struct ScratchDir {
    ScratchDir()
    {
        char pattern[] = "/tmp/kvstore-failure-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A store capped at a few pages is full the way a full disk makes it: SQLite
// itself answers "database or disk is full". Writes fail with their log line
// and the cause, old values stay, and a write that fits still goes in.
TEST(KvStoreFailure, AFullStoreFailsWritesForWantOfSpaceAndKeepsOldValues)
{
    engine::kvStoreOpen("");
    ASSERT_TRUE(engine::kvStorePut("save", "level 1"));
    engine::kvStoreSetPageLimit(4);
    const std::string chunk(3000, 'x');
    CaptureStdout();
    int stored = 0;
    while (stored < 100 && engine::kvStorePut("filler " + std::to_string(stored), chunk))
        ++stored;
    const std::string log = GetCapturedStdout();
    ASSERT_LT(stored, 100);
    EXPECT_EQ(log, "Error in localStorage.setItem()\n");
    EXPECT_EQ(engine::kvStoreLastFailure(), engine::KvFailure::Space);
    EXPECT_EQ(engine::kvStoreLastFailureText(), "database or disk is full");

    CaptureStdout();
    EXPECT_FALSE(engine::kvStorePut("save", "level 2" + chunk));
    GetCapturedStdout();
    std::string value;
    ASSERT_TRUE(engine::kvStoreGet("save", value));
    EXPECT_EQ(value, "level 1");
    EXPECT_TRUE(engine::kvStoreErase("filler 0"));
    EXPECT_TRUE(engine::kvStorePut("save", "level 2"));
    ASSERT_TRUE(engine::kvStoreGet("save", value));
    EXPECT_EQ(value, "level 2");
    engine::kvStoreClose();

    // A store that could not be opened fails for that reason.
    CaptureStdout();
    engine::kvStoreOpen("/nonexistent-dir/for/sure/jsb.sqlite");
    EXPECT_FALSE(engine::kvStorePut("k", "v"));
    EXPECT_EQ(engine::kvStoreLastFailure(), engine::KvFailure::Unavailable);
    EXPECT_EQ(engine::kvStoreLastFailureText(), "the store could not be opened: unable to open database file");
    EXPECT_FALSE(engine::kvStoreWipe());
    EXPECT_EQ(engine::kvStoreLastFailure(), engine::KvFailure::Unavailable);
    engine::kvStoreClose();
    GetCapturedStdout();
}

// What a run of the game under another user (one run with sudo) leaves: a
// store owned by someone else. Run as that other user is not possible here,
// so the store's user is the test's and the game's is another (nobody) when
// the test runs as root; otherwise the file's mode keeps the test's own user
// out. The file is never moved or changed; a file that can be read serves
// reads and fails writes.
TEST(KvStoreFailure, AnIntactStoreThatCannotBeOpenedIsLeftAlone)
{
    struct Case {
        mode_t mode;
        const char* expected;
    } cases[] = {
        {0600, "put=0 failure=unavailable read=failed value=\n"},
        {0644, "put=0 failure=other read=found value=level 1\n"},
    };
    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScratchDir scratch;
        const std::string& dir = scratch.path;
        const std::string db = dir + "/jsb.sqlite";
        engine::kvStoreOpen(db);
        ASSERT_TRUE(engine::kvStorePut("save", "level 1"));
        engine::kvStoreClose();
        const std::string before = readFile(db);
        // Root's file is kept from nobody by its mode; the test's own from
        // itself by taking away the owner's bits too.
        ASSERT_EQ(chmod(db.c_str(), root ? c.mode : c.mode == 0644 ? 0444 : 0), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);

        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(out[0]);
            if (root && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(77);
            dup2(out[1], STDOUT_FILENO);
            engine::kvStoreOpen(db);
            const bool put = engine::kvStorePut("save", "level 2");
            const engine::KvFailure failure = engine::kvStoreLastFailure();
            std::string value;
            const engine::KvRead read = engine::kvStoreRead("save", value);
            engine::kvStoreClose();
            std::printf("put=%d failure=%s read=%s value=%s\n", put,
                        failure == engine::KvFailure::Unavailable ? "unavailable"
                        : failure == engine::KvFailure::Space     ? "space"
                                                                  : "other",
                        read == engine::KvRead::Found ? "found" : read == engine::KvRead::Missing ? "missing" : "failed",
                        value.c_str());
            std::fflush(stdout);
            _exit(0);
        }
        close(out[1]);
        std::string output;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "cannot run as another user here";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        const size_t report = output.rfind("put=");
        ASSERT_NE(report, std::string::npos) << output;
        EXPECT_EQ(output.substr(report), c.expected) << output;
        if (c.mode == 0600) {
            EXPECT_NE(output.find("localStorage: " + db + " cannot be opened (unable to open database file); it is "
                                  "left as it is and tried again at the next call\n"),
                      std::string::npos)
                << output;
        }
        EXPECT_EQ(entries(dir), std::vector<std::string>{"jsb.sqlite"});
        chmod(db.c_str(), 0600);
        EXPECT_TRUE(readFile(db) == before) << "the store's file changed";
        engine::kvStoreOpen(db);
        std::string value;
        EXPECT_TRUE(engine::kvStoreGet("save", value));
        EXPECT_EQ(value, "level 1");
        engine::kvStoreClose();
    }
}

// A database whose table "data" has another shape (another tool's) is no
// damage: it is left as it is, and writes fail saying why.
TEST(KvStoreFailure, ATableOfAnotherShapeIsLeftAloneAndWritesSayWhyTheyFail)
{
    ScratchDir scratch;
    const std::string db = scratch.path + "/jsb.sqlite";
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(conn, "CREATE TABLE data(k TEXT, v TEXT); INSERT INTO data VALUES('a', 'b');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(conn);
    const std::string before = readFile(db);
    CaptureStdout();
    engine::kvStoreOpen(db);
    EXPECT_FALSE(engine::kvStorePut("save", "level 1"));
    engine::kvStoreClose();
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(engine::kvStoreLastFailure(), engine::KvFailure::Unavailable);
    EXPECT_EQ(engine::kvStoreLastFailureText(), "the store could not be opened: SQL logic error");
    EXPECT_EQ(log, "Error initializing DB\nError in localStorage.setItem()\n");
    EXPECT_EQ(entries(scratch.path), std::vector<std::string>{"jsb.sqlite"});
    EXPECT_TRUE(readFile(db) == before);
}

// A store in WAL mode as another tool may leave it: 2,000 rows written to the
// database file, 20 more committed to its WAL only. One page of one b-tree is
// then overwritten. Answers the rowids that page held (none for an index).
struct DamagedStore {
    std::vector<std::string> lostKeys;
    std::string walBefore;
};

std::string itemKey(int i)
{
    char key[16];
    std::snprintf(key, sizeof key, "item%04d", i);
    return key;
}

std::string itemValue(const std::string& key)
{
    return "the value of " + key + ", long enough to fill pages";
}

// The open store holds exactly these items of makeDamagedStore's kind, in
// this order.
void expectItems(const std::vector<std::string>& expected)
{
    int32_t count = -1;
    engine::kvStoreCount(count);
    EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        std::string key = "<none>";
        engine::kvStoreKeyAt(static_cast<int32_t>(i), key);
        ASSERT_EQ(key, expected[i]) << i;
        std::string value;
        ASSERT_TRUE(engine::kvStoreGet(key, value));
        ASSERT_EQ(value, itemValue(key));
    }
}

bool makeDamagedStore(const std::string& db, const char* btree, DamagedStore* made)
{
    sqlite3* conn = nullptr;
    if (sqlite3_open(db.c_str(), &conn) != SQLITE_OK)
        return false;
    std::string sql = "PRAGMA journal_mode=WAL; CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT); BEGIN;";
    for (int i = 0; i < 2000; ++i)
        sql += "INSERT INTO data VALUES('" + itemKey(i) + "','" + itemValue(itemKey(i)) + "');";
    sql += "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
    for (int i = 0; i < 20; ++i) {
        const std::string key = "late" + std::to_string(i);
        sql += "INSERT INTO data VALUES('" + key + "','" + itemValue(key) + "');";
    }
    if (sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;

    // The leaves of the b-tree from left to right (dbstat's paths sort so),
    // and the middle one, away from the pages the late rows changed.
    sqlite3_stmt* leaves = nullptr;
    sqlite3_prepare_v2(conn, "SELECT pageno, ncell FROM dbstat WHERE name=? AND pagetype='leaf' ORDER BY path;", -1,
                       &leaves, nullptr);
    sqlite3_bind_text(leaves, 1, btree, -1, SQLITE_STATIC);
    std::vector<std::pair<int, int>> pages;
    while (sqlite3_step(leaves) == SQLITE_ROW)
        pages.emplace_back(sqlite3_column_int(leaves, 0), sqlite3_column_int(leaves, 1));
    sqlite3_finalize(leaves);
    if (pages.size() < 5)
        return false;
    const size_t middle = pages.size() / 2;
    if (std::string(btree) == "data") {
        int first = 0;
        for (size_t i = 0; i < middle; ++i)
            first += pages[i].second;
        for (int i = first; i < first + pages[middle].second; ++i)
            made->lostKeys.push_back(itemKey(i));
    }
    sqlite3_db_config(conn, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(conn);

    made->walBefore = readFile(db + "-wal");
    const int fd = open(db.c_str(), O_WRONLY);
    const std::string garbage(4096, '\xFF');
    const bool written = fd >= 0 && pwrite(fd, garbage.data(), garbage.size(),
                                           static_cast<off_t>(pages[middle].first - 1) * 4096) == 4096;
    if (fd >= 0)
        close(fd);
    return written && !made->walBefore.empty();
}

// The damaged file goes aside with its WAL; every row that still reads comes
// into the new store in its order: all but those of the damaged page (none
// when the page belongs to the key index), the WAL's rows included.
TEST(KvStoreFailure, ADamagedStoreKeepsEveryRowThatStillReads)
{
    for (const char* btree : {"data", "sqlite_autoindex_data_1"}) {
        SCOPED_TRACE(btree);
        ScratchDir scratch;
        const std::string& dir = scratch.path;
        const std::string db = dir + "/jsb.sqlite";
        DamagedStore damaged;
        ASSERT_TRUE(makeDamagedStore(db, btree, &damaged));
        const std::string fileBefore = readFile(db);

        std::vector<std::string> expected;
        for (int i = 0; i < 2000; ++i)
            if (std::find(damaged.lostKeys.begin(), damaged.lostKeys.end(), itemKey(i)) == damaged.lostKeys.end())
                expected.push_back(itemKey(i));
        for (int i = 0; i < 20; ++i)
            expected.push_back("late" + std::to_string(i));
        if (std::string(btree) == "data") {
            EXPECT_GT(damaged.lostKeys.size(), 5u);
        }

        CaptureStdout();
        engine::kvStoreOpen(db);
        const std::string log = GetCapturedStdout();
        expectItems(expected);
        engine::kvStoreClose();

        std::string aside;
        for (const std::string& name : entries(dir))
            if (name.rfind("jsb.sqlite.unreadable-", 0) == 0 && name.find("-wal") == std::string::npos &&
                name.find("-shm") == std::string::npos)
                aside = dir + "/" + name;
        ASSERT_FALSE(aside.empty());
        EXPECT_TRUE(readFile(aside) == fileBefore) << "the set-aside file differs from the damaged one";
        EXPECT_TRUE(readFile(aside + "-wal") == damaged.walBefore) << "the WAL did not go aside unchanged";
        EXPECT_EQ(log, "localStorage: " + db + " is damaged (database disk image is malformed); moved to " + aside +
                           ", " + std::to_string(expected.size()) + " items read back into a new store\n");
    }
}

// A store cut short (a copy or a disk that stopped early): its header claims
// pages the file no longer holds. The rows of the pages that are there come
// back; the file goes aside as it was.
TEST(KvStoreFailure, AStoreCutShortKeepsTheRowsOfThePagesItStillHolds)
{
    ScratchDir scratch;
    const std::string db = scratch.path + "/jsb.sqlite";
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    std::string sql = "PRAGMA page_size=4096; CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT); BEGIN;";
    for (int i = 0; i < 500; ++i)
        sql += "INSERT INTO data VALUES('" + itemKey(i) + "','" + itemValue(itemKey(i)) + "');";
    ASSERT_EQ(sqlite3_exec(conn, (sql + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // The file keeps its first half; the table's leaves in that half hold
    // the rows that can come back.
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn, "PRAGMA page_count;", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const int kept = sqlite3_column_int(stmt, 0) / 2;
    sqlite3_finalize(stmt);
    ASSERT_EQ(sqlite3_prepare_v2(conn,
                                 "SELECT pageno, ncell FROM dbstat WHERE name='data' AND pagetype='leaf' ORDER BY path;",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    std::vector<std::string> expected;
    int row = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const int cells = sqlite3_column_int(stmt, 1);
        for (int i = 0; i < cells; ++i, ++row)
            if (sqlite3_column_int(stmt, 0) <= kept)
                expected.push_back(itemKey(row));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    ASSERT_EQ(row, 500);
    ASSERT_GT(expected.size(), 100u);
    ASSERT_LT(expected.size(), 400u);
    ASSERT_EQ(truncate(db.c_str(), static_cast<off_t>(kept) * 4096), 0);
    const std::string fileBefore = readFile(db);

    CaptureStdout();
    engine::kvStoreOpen(db);
    const std::string log = GetCapturedStdout();
    expectItems(expected);
    engine::kvStoreClose();
    EXPECT_NE(log.find(", " + std::to_string(expected.size()) + " items read back into a new store\n"),
              std::string::npos)
        << log;
    const std::vector<std::string> names = entries(scratch.path);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(readFile(scratch.path + "/" + names[1]) == fileBefore);
}

// Every item the open store holds, key to value.
std::map<std::string, std::string> storeItems()
{
    std::map<std::string, std::string> items;
    int32_t count = 0;
    engine::kvStoreCount(count);
    for (int32_t i = 0; i < count; ++i) {
        std::string key, value;
        engine::kvStoreKeyAt(i, key);
        if (engine::kvStoreGet(key, value))
            items[key] = value;
    }
    return items;
}

// A store that lost bytes off its end, not on a page boundary (a copy or a
// disk that stopped early), is damaged: SQLite would read the lost bytes as
// zeros and serve the last cells with NULs. It goes aside and every save
// that comes back is one that was written, whole: the cells of the page the
// cut runs through that lie whole before it come back, none cut short.
TEST(KvStoreFailure, AStoreCutInsideAPageGivesBackOnlyWholeSaves)
{
    struct Case {
        const char* what;
        int saves;
        int pageSize;
        int valueBytes; // past the page's room the value goes on overflow pages
        long cut;       // bytes kept; below 0: the file's size less these
        std::string damage;
    } cases[] = {
        {"2,000 saves cut to 50,000 bytes", 2000, 4096, 10, 50000, ""},
        {"the last byte lost", 2000, 4096, 10, -1, "the file ends 4095 bytes into a page of 4096)"},
        {"half a page lost", 2000, 4096, 10, -2048, ""},
        {"cut inside the header's page", 2000, 4096, 10, 3000, ""},
        {"1 KiB pages cut at an odd offset", 700, 1024, 10, 20000 + 333, ""},
        {"values on overflow pages", 120, 4096, 6000, 250000 + 77, ""},
        {"values on overflow pages, the last byte lost", 120, 4096, 6000, -1,
         "the file ends 4095 bytes into a page of 4096)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string db = scratch.path + "/jsb.sqlite";
        std::map<std::string, std::string> written;
        sqlite3* conn = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
        std::string sql = "PRAGMA page_size=" + std::to_string(c.pageSize) +
                          "; CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT); BEGIN;";
        for (int i = 0; i < c.saves; ++i) {
            const std::string key = "save-" + std::to_string(i);
            const std::string value = key + "-" + std::string(static_cast<size_t>(c.valueBytes), 'x');
            written[key] = value;
            sql += "INSERT INTO data VALUES('" + key + "','" + value + "');";
        }
        ASSERT_EQ(sqlite3_exec(conn, (sql + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(conn);
        const long size = static_cast<long>(std::filesystem::file_size(db));
        const long kept = c.cut < 0 ? size + c.cut : c.cut;
        ASSERT_LT(kept, size);
        ASSERT_NE(kept % c.pageSize, 0);
        ASSERT_EQ(truncate(db.c_str(), kept), 0);
        const std::string fileBefore = readFile(db);

        CaptureStdout();
        engine::kvStoreOpen(db);
        const std::map<std::string, std::string> items = storeItems();
        engine::kvStoreClose();
        const std::string log = GetCapturedStdout();
        // SQLite's own check finds the zeros where they break the page's
        // layout; where they do not, the file's size tells.
        EXPECT_NE(log.find("localStorage: " + db + " is damaged (" + c.damage), std::string::npos) << log;
        EXPECT_NE(log.find(", " + std::to_string(items.size()) + " items read back into a new store\n"),
                  std::string::npos)
            << log;
        for (const auto& item : items) {
            const auto it = written.find(item.first);
            ASSERT_NE(it, written.end()) << "a key never written: " << item.first;
            ASSERT_EQ(item.second, it->second) << "a save not as written: " << item.first;
        }
        // What was lost is no more than the pages the cut reached hold.
        if (kept > 8 * c.pageSize) {
            EXPECT_GT(items.size(), written.size() / 4);
        }
        // The damaged file goes aside as it was.
        const std::vector<std::string> names = entries(scratch.path);
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(readFile(scratch.path + "/" + names[1]) == fileBefore);
    }
}

// Cut inside the page that holds the newest saves, the store keeps every
// save but those whose bytes the cut took: the page's cells that lie before
// the cut come back, read from the page itself.
TEST(KvStoreFailure, ACutThroughALeafKeepsTheCellsBeforeIt)
{
    ScratchDir scratch;
    const std::string db = scratch.path + "/jsb.sqlite";
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
    // No index: the table's leaves are the file's pages after the schema's,
    // the newest saves on the last one.
    std::string sql = "PRAGMA page_size=4096; CREATE TABLE data(key TEXT,value TEXT); BEGIN;";
    for (int i = 0; i < 300; ++i)
        sql += "INSERT INTO data VALUES('" + itemKey(i) + "','" + itemValue(itemKey(i)) + "');";
    ASSERT_EQ(sqlite3_exec(conn, (sql + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(conn,
                                 "SELECT pageno, ncell, pgoffset FROM dbstat WHERE name='data' AND pagetype='leaf' "
                                 "ORDER BY pageno DESC LIMIT 1;",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const int lastPage = sqlite3_column_int(stmt, 0);
    const int cells = sqlite3_column_int(stmt, 1);
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    ASSERT_EQ(static_cast<long>(std::filesystem::file_size(db)), lastPage * 4096L);
    ASSERT_GT(cells, 10);
    // The newest cell lies lowest on the page; 200 bytes of the page's end
    // take the oldest cells there (each under 60 bytes), not the newest.
    ASSERT_EQ(truncate(db.c_str(), lastPage * 4096L - 200), 0);

    CaptureStdout();
    engine::kvStoreOpen(db);
    const std::map<std::string, std::string> items = storeItems();
    engine::kvStoreClose();
    const std::string log = GetCapturedStdout();
    EXPECT_NE(log.find("localStorage: " + db + " is damaged ("), std::string::npos) << log;
    EXPECT_TRUE(items.count(itemKey(299))) << log;
    EXPECT_GE(items.size(), 300u - 200 / 40);
    EXPECT_LT(items.size(), 300u);
    for (const auto& item : items)
        ASSERT_EQ(item.second, itemValue(item.first));
}

// A file that is no database at all is set aside whole; the new store
// starts empty and works.
TEST(KvStoreFailure, AFileThatIsNoDatabaseIsSetAsideAndANewStoreStarts)
{
    ScratchDir scratch;
    const std::string& dir = scratch.path;
    const std::string db = dir + "/jsb.sqlite";
    std::ofstream(db, std::ios::binary) << std::string(8192, 'J');
    CaptureStdout();
    engine::kvStoreOpen(db);
    const std::string log = GetCapturedStdout();
    EXPECT_NE(log.find("is damaged (file is not a database); moved to " + db + ".unreadable-"), std::string::npos)
        << log;
    EXPECT_NE(log.find(", 0 items read back into a new store\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    EXPECT_TRUE(engine::kvStorePut("fresh", "yes"));
    engine::kvStoreClose();
    const std::vector<std::string> names = entries(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(readFile(dir + "/" + names[1]) == std::string(8192, 'J'));
}

// Every row of a store file in rowid order, as hex of key and value with
// their types: what a new store must hold, byte for byte.
std::vector<std::string> rowsOf(const std::string& db)
{
    std::vector<std::string> rows;
    sqlite3* conn = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(conn,
                           "SELECT typeof(key) || ' ' || hex(key) || ' ' || typeof(value) || ' ' || hex(value) "
                           "FROM data ORDER BY rowid;",
                           -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return rows;
}

// A store as a game leaves it after a while, made with SQLite itself: 2,020
// rows, some with NUL bytes, lone surrogates (their generalized UTF-8 form)
// and values long enough to spill onto overflow pages; then 360 removed,
// 100 set again (they move to the end) and 50 changed in place. Freed pages
// keep their old bytes (SQLite's secure delete off, as other builds have
// it), so the file still holds the removed rows and the old values.
struct LivedInStore {
    std::vector<std::string> rows;    // what it holds, as rowsOf gives it
    std::vector<std::string> stale;   // texts of removed rows and old values
};

bool makeLivedInStore(const std::string& db, LivedInStore* made, int pageSize = 4096)
{
    sqlite3* conn = nullptr;
    if (sqlite3_open(db.c_str(), &conn) != SQLITE_OK)
        return false;
    sqlite3_stmt* put = nullptr;
    bool ok = sqlite3_exec(conn,
                           ("PRAGMA page_size=" + std::to_string(pageSize) + "; PRAGMA secure_delete=OFF; PRAGMA synchronous=OFF;"
                            "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT); BEGIN;")
                               .c_str(),
                           nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(conn, "REPLACE INTO data VALUES(?,?);", -1, &put, nullptr) == SQLITE_OK;
    auto store = [&](const std::string& key, const std::string& value) {
        sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(put) == SQLITE_DONE;
        sqlite3_reset(put);
    };
    for (int i = 0; ok && i < 2020; ++i) {
        std::string key = itemKey(i);
        std::string value = itemValue(key);
        if (i % 101 == 0)
            value += std::string("\0nul \xED\xA0\x80 lone \xED\xB3\xBF", 18) + std::string(9000 + i, 'o');
        if (i % 303 == 0)
            key += std::string("\0\xED\xA0\x81", 4);
        store(key, value);
    }
    ok = ok && sqlite3_exec(conn, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 500; i < 900; ++i)
        if (i % 10 != 7)
            made->stale.push_back(itemValue(itemKey(i)));
    ok = ok && sqlite3_exec(conn, "DELETE FROM data WHERE key >= 'item0500' AND key < 'item0900' AND key NOT LIKE '%7';",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 1000; ok && i < 1100; ++i) {
        made->stale.push_back(itemValue(itemKey(i)));
        store(itemKey(i), "set again " + std::to_string(i));
    }
    for (int i = 1100; i < 1150; ++i)
        made->stale.push_back(itemValue(itemKey(i)));
    ok = ok && sqlite3_exec(conn, "UPDATE data SET value = 'changed ' || key WHERE key >= 'item1100' AND key < 'item1150';",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* freed = nullptr;
    ok = ok && sqlite3_prepare_v2(conn, "PRAGMA freelist_count;", -1, &freed, nullptr) == SQLITE_OK &&
         sqlite3_step(freed) == SQLITE_ROW && sqlite3_column_int(freed, 0) > 0;
    sqlite3_finalize(freed);
    sqlite3_finalize(put);
    sqlite3_close(conn);
    made->rows = rowsOf(db);
    // The file does hold old bytes that must not come back.
    const std::string bytes = readFile(db);
    int kept = 0;
    for (const std::string& text : made->stale)
        kept += bytes.find(text) != std::string::npos ? 1 : 0;
    return ok && made->rows.size() == 2020 - 360 && kept > 100;
}

// Damage that SQLite's own reading cannot get past (the header and the
// schema on page 1, rewritten at every commit; the table's root on page 2;
// a schema format number no SQLite wrote) loses no row: every row any leaf
// page holds comes back exactly as stored, in its order, and no removed row
// or old value comes back from the pages that were freed.
TEST(KvStoreFailure, DamageNearTheStartLosesNoRowAndBringsNoneBack)
{
    // Whole pages are overwritten with `fill`; a byte offset overwrites one
    // byte.
    struct Case {
        const char* what;
        int pageSize;
        int page;
        off_t offset;
        char fill;
        const char* reason;
    } cases[] = {
        {"page 1 overwritten", 4096, 1, 0, '\xA5', "file is not a database"},
        {"page 1 zeroed", 4096, 1, 0, '\0', "file is not a database"},
        {"page 1 overwritten, 1 KiB pages", 1024, 1, 0, '\xA5', "file is not a database"},
        {"page 1 overwritten, 16 KiB pages", 16384, 1, 0, '\xA5', "file is not a database"},
        {"page 2 overwritten", 4096, 2, 0, '\x5A', "database disk image is malformed"},
        {"schema format number", 4096, 0, 47, '\xFF', "unsupported file format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string db = scratch.path + "/jsb.sqlite";
        LivedInStore lived;
        ASSERT_TRUE(makeLivedInStore(db, &lived, c.pageSize));
        const std::string damage(c.page ? c.pageSize : 1, c.fill);
        const off_t at = c.page ? static_cast<off_t>(c.page - 1) * c.pageSize : c.offset;
        const int fd = open(db.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, damage.data(), damage.size(), at), static_cast<ssize_t>(damage.size()));
        close(fd);

        CaptureStdout();
        engine::kvStoreOpen(db);
        std::string value;
        const bool found = engine::kvStoreGet(itemKey(2019), value);
        engine::kvStoreClose();
        const std::string log = GetCapturedStdout();
        EXPECT_TRUE(found);
        EXPECT_NE(log.find(std::string("is damaged (") + c.reason + "); moved to " + db + ".unreadable-"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(", 1660 items read back into a new store\n"), std::string::npos) << log;
        EXPECT_TRUE(rowsOf(db) == lived.rows);
        const std::string bytes = readFile(db);
        for (const std::string& text : lived.stale)
            ASSERT_EQ(bytes.find(text), std::string::npos) << "came back: " << text;
    }
}

// The page reader takes damaged bytes as they come: cell counts and offsets
// past the page, payload sizes past the file, overflow chains that loop or
// leave the file. Every damaged copy of a real store is read to its end, and
// no row it gives holds more bytes than the file.
TEST(KvStoreFailure, LeafPagesAreReadSafelyWhateverTheirBytes)
{
    ScratchDir scratch;
    const std::string db = scratch.path + "/jsb.sqlite";
    LivedInStore lived;
    ASSERT_TRUE(makeLivedInStore(db, &lived));
    const std::string original = readFile(db);
    const size_t pages = original.size() / 4096;
    const std::string copy = scratch.path + "/damaged.sqlite";
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed](uint64_t below) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % below;
    };
    for (int trial = 0; trial < 300; ++trial) {
        std::string bytes = original;
        for (int n = 0; n < 8; ++n) {
            const size_t page = next(pages);
            unsigned char* at = reinterpret_cast<unsigned char*>(&bytes[page * 4096]);
            switch (trial % 3) {
            case 0: // a run of random bytes anywhere in a page
                for (size_t i = next(4096), end = std::min<size_t>(4096, i + 1 + next(64)); i < end; ++i)
                    at[i] = static_cast<unsigned char>(next(256));
                break;
            case 1: { // a next-page number (overflow, trunk) that points into the file, or past it
                const uint32_t to = static_cast<uint32_t>(next(4) ? next(pages + 2) : next(0xFFFFFFFFull));
                at[0] = to >> 24, at[1] = to >> 16 & 0xFF, at[2] = to >> 8 & 0xFF, at[3] = to & 0xFF;
                break;
            }
            default: // a leaf's cell count, or a cell's offset and its size
                at[3 + next(2)] = 0xFF;
                at[8 + 2 * next(8)] = static_cast<unsigned char>(next(256));
                at[next(4096)] = 0xFF;
                break;
            }
        }
        if (trial % 5 == 0)
            bytes.resize(next(bytes.size()));
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
        engine::PageScanReport report;
        ASSERT_TRUE(engine::scanStoreLeafPages(
            copy, [](int64_t) { return true; },
            [&](const engine::ScannedRow& row) {
                ASSERT_LE(row.key.bytes.size() + row.value.bytes.size(), bytes.size()) << trial;
            },
            &report) || bytes.empty())
            << trial;
    }
}

} // namespace

// A store as a power cut leaves it in the middle of a write: 300 saves on
// 1 KiB pages (every tenth 100 KiB long, on overflow pages), then a
// transaction that sets every tenth save again and adds 50 more, cut short
// after SQLite began writing the store (its cache spilled): the store and
// its hot journal are copied beside as they are on disk then. `committed`
// gets the saves as the last commit left them.
bool makeStoreUnderHotJournal(const std::string& dir, std::map<std::string, std::string>* committed)
{
    const std::string live = dir + "/live.sqlite";
    sqlite3* conn = nullptr;
    if (sqlite3_open(live.c_str(), &conn) != SQLITE_OK)
        return false;
    sqlite3_stmt* put = nullptr;
    // Synced only where it matters: the unfinished write's journal.
    bool ok = sqlite3_exec(conn, "PRAGMA page_size=1024; PRAGMA synchronous=OFF; "
                           "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT);", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(conn, "REPLACE INTO data VALUES(?,?);", -1, &put, nullptr) == SQLITE_OK;
    auto store = [&](const std::string& key, const std::string& value) {
        sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(put) == SQLITE_DONE;
        sqlite3_reset(put);
    };
    auto saveValue = [](int i, char fill) {
        const std::string head = "save " + std::to_string(i) + " ";
        return head + std::string(i % 10 == 0 ? 100 * 1024 : 200, fill) + " end";
    };
    for (int i = 0; ok && i < 300; ++i) {
        (*committed)["k" + std::to_string(i)] = saveValue(i, 'a');
        store("k" + std::to_string(i), saveValue(i, 'a'));
    }
    ok = ok && sqlite3_exec(conn, "PRAGMA synchronous=FULL; PRAGMA cache_size=10; BEGIN;", nullptr, nullptr,
                            nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < 300; i += 10)
        store("k" + std::to_string(i), saveValue(i, 'b'));
    for (int i = 300; ok && i < 350; ++i)
        store("k" + std::to_string(i), saveValue(i, 'b'));
    std::filesystem::copy_file(live, dir + "/jsb.sqlite");
    std::filesystem::copy_file(live + "-journal", dir + "/jsb.sqlite-journal");
    sqlite3_finalize(put);
    sqlite3_close(conn);
    std::filesystem::remove(live);
    const std::string journal = readFile(dir + "/jsb.sqlite-journal");
    // Hot: SQLite has written the journal's header, which it does only
    // before it writes the store.
    return ok && journal.size() > 1024 && journal[0] != '\0';
}

// Cut short under a hot journal, a store is not rolled back: the roll-back
// would make it its old size again with zeros where the cut took pages the
// journal does not hold, which read as saves (the last overflow page of a
// long save, its last 1,020 bytes NUL). The store and its journal go aside
// as they were found, and the saves come back from them rolled back in
// memory, the pages past the cut missing: each save comes back as it was
// last committed, whole, or not at all, at this launch and the next.
TEST(KvStoreFailure, AStoreCutUnderAHotJournalGivesBackOnlyWholeSaves)
{
    ScratchDir made;
    std::map<std::string, std::string> committed;
    ASSERT_TRUE(makeStoreUnderHotJournal(made.path, &committed));
    const std::string storeMade = readFile(made.path + "/jsb.sqlite");
    const std::string journal = readFile(made.path + "/jsb.sqlite-journal");
    // Inside a page, on a page boundary, and near the file's end.
    for (size_t cut : {150000u, 200000u, 196u * 1024, 3000000u}) {
        SCOPED_TRACE(cut);
        ScratchDir scratch;
        const std::string db = scratch.path + "/jsb.sqlite";
        ASSERT_LT(cut, storeMade.size());
        std::ofstream(db, std::ios::binary) << storeMade.substr(0, cut);
        std::ofstream(db + "-journal", std::ios::binary) << journal;

        for (int launch = 0; launch < 2; ++launch) {
            CaptureStdout();
            engine::kvStoreOpen(db);
            const std::map<std::string, std::string> items = storeItems();
            engine::kvStoreClose();
            const std::string log = GetCapturedStdout();
            if (launch == 0) {
                EXPECT_NE(log.find("localStorage: " + db + " is damaged (the file ends at byte " + std::to_string(cut) +
                                   ", short of the "),
                          std::string::npos)
                    << log;
            }
            // The saves on pages before the cut are there.
            EXPECT_TRUE(items.count("k1"));
            EXPECT_GT(items.size(), 50u);
            for (const auto& item : items) {
                const auto it = committed.find(item.first);
                ASSERT_NE(it, committed.end()) << "a save never committed: " << item.first;
                ASSERT_TRUE(item.second == it->second)
                    << "a save not as committed: " << item.first << ", " << item.second.size() << " bytes, "
                    << std::count(item.second.begin(), item.second.end(), '\0') << " NUL";
            }
        }
        // Both went aside as they were found.
        const std::vector<std::string> names = entries(scratch.path);
        ASSERT_EQ(names.size(), 3u);
        EXPECT_TRUE(readFile(scratch.path + "/" + names[1]) == storeMade.substr(0, cut));
        EXPECT_EQ(names[2], names[1] + "-journal");
        EXPECT_TRUE(readFile(scratch.path + "/" + names[2]) == journal);
    }
}

// A journal beside a store that another connection is writing (it holds
// the store's reserved lock) is that write's, not a power cut's, whatever
// it says: the store is opened as it is and nothing is set aside.
TEST(KvStoreFailure, AJournalOfAWriteInProgressLeavesTheStoreAlone)
{
    ScratchDir scratch;
    const std::string db = scratch.path + "/jsb.sqlite";
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "CREATE TABLE data(key TEXT PRIMARY KEY,value TEXT); INSERT INTO data VALUES('save','kept');"
                           "BEGIN IMMEDIATE;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // What its journal would say after the write shrank the store.
    std::string journal(512, '\0');
    const unsigned char header[28] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7, 0, 0, 0, 0, 0, 0,
                                      0,    0,    0,    0,    0x10, 0,    0,    0,    2,    0,    0, 0, 0x10, 0};
    journal.replace(0, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
    std::ofstream(db + "-journal", std::ios::binary) << journal;

    CaptureStdout();
    engine::kvStoreOpen(db);
    std::string value;
    EXPECT_TRUE(engine::kvStoreGet("save", value));
    engine::kvStoreClose();
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
    EXPECT_EQ(entries(scratch.path), (std::vector<std::string>{"jsb.sqlite", "jsb.sqlite-journal"}));
    sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}
