// The hot updater against a loopback server: the event sequence and the
// resulting tree of a full update, the transitions of the state machine,
// verification and retries, extraction, and hostile releases that must not
// change anything outside the storage and temporary folders.
#include "UpdateTestSupport.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "base/AsyncTaskPool.h"
#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/AssetsManagerExInternal.h"
#include "hotupdate/EventAssetsManagerEx.h"
#include "hotupdate/RecordWrites.h"
#include "network/Downloader.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;
using engine::extension::Manifest;
using engine::extension::ManifestAsset;
using hutest::Asset;
using hutest::plain;
using hutest::Release;
using hutest::Seen;
using hutest::Updater;

namespace {

// File work of the hot updater: links and renames into a storage folder and
// into the release built beside it, and exchanges of folders, each with
// whether the main thread did it (this binary's links, renames and
// exchanges all come through here).
struct FileWatch {
    std::mutex mutex;
    std::string storage;
    std::string next; // where the release is built
    std::thread::id mainThread = std::this_thread::get_id();
    struct Step {
        std::string what; // "link", "rename", "exchange", "sync" (of a file's bytes)
        std::string target;
        bool onMain;
    };
    std::vector<Step> steps;
    // Called after each rename into the watched folder, on its thread.
    std::function<void(const std::string& target)> onRename;
    // Called after each link into the watched folder, on its thread.
    std::function<void(const std::string& target)> onLink;

    void add(const char* what, const std::string& target)
    {
        std::lock_guard<std::mutex> guard(mutex);
        steps.push_back({what, target, std::this_thread::get_id() == mainThread});
    }
    bool watched(const std::string& target) const
    {
        return target.rfind(storage, 0) == 0 || (!next.empty() && target.rfind(next, 0) == 0);
    }
};
std::atomic<FileWatch*> gFileWatch{nullptr};
// Makes every exchange of two folders fail as on a file system without it.
std::atomic<bool> gNoExchange{false};

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    const int result = renameat(AT_FDCWD, from, AT_FDCWD, to);
    FileWatch* watch = gFileWatch.load();
    const std::string target = to;
    if (watch && result == 0 && watch->watched(target)) {
        watch->add("rename", target);
        if (watch->onRename)
            watch->onRename(target);
    }
    return result;
}

extern "C" int link(const char* from, const char* to)
{
    const int result = linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
    FileWatch* watch = gFileWatch.load();
    if (watch && result == 0 && watch->watched(to)) {
        watch->add("link", to);
        if (watch->onLink)
            watch->onLink(to);
    }
    return result;
}

namespace {

// The path an open descriptor names ("" when it cannot be told).
std::string pathOfDescriptor(int fd)
{
    char path[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// A listing failure to inject: the folder (no final "/") whose opening or
// reading fails, with that error.
struct ListingFault {
    std::string folder;
    int error = 0;
    bool whileReading = false; // else as the folder is opened
};
std::atomic<ListingFault*> gListingFault{nullptr};

} // namespace

extern "C" int fsync(int fd)
{
    FileWatch* watch = gFileWatch.load();
    if (watch) {
        const std::string path = pathOfDescriptor(fd);
        if (watch->watched(path))
            watch->add("sync", path);
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" DIR* fdopendir(int fd)
{
    static auto real = reinterpret_cast<DIR* (*)(int)>(dlsym(RTLD_NEXT, "fdopendir"));
    ListingFault* fault = gListingFault.load();
    if (fault && !fault->whileReading && pathOfDescriptor(fd) == fault->folder) {
        errno = fault->error;
        return nullptr;
    }
    return real(fd);
}

extern "C" struct dirent* readdir(DIR* dir)
{
    static auto real = reinterpret_cast<struct dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
    ListingFault* fault = gListingFault.load();
    if (fault && fault->whileReading && pathOfDescriptor(dirfd(dir)) == fault->folder) {
        errno = fault->error;
        return nullptr;
    }
    return real(dir);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (gNoExchange.load() && (flags & RENAME_EXCHANGE)) {
        errno = EINVAL;
        return -1;
    }
    const int result = static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
    FileWatch* watch = gFileWatch.load();
    if (watch && result == 0)
        watch->add("exchange", to);
    return result;
}

TEST_F(UpdateTest, FirstUpdateRaisesTheEventsInOrderAndLeavesTheNewTree)
{
    write("app/project.manifest", release("1.0", {plain("keep.txt", "kept"), plain("gone.txt", "old"),
                                                   plain("changed.txt", "before")})
                                      .manifestText());
    write("store/gone.txt", "old");
    const std::string pack = hutest::makeZip(scratch, {"zdir/", "zdir/z.txt=zed", "top.txt=top"});
    Release next = release("2.0", {plain("keep.txt", "kept"), plain("changed.txt", "after"),
                                   plain("added/a.txt", "added"), plain("nested/dir/b.bin", std::string("b\0in", 4)),
                                   Asset{"pack", "res/pack.zip", pack, true, ""}});
    serve(next);

    Updater u(shipped, storage);
    ASSERT_EQ(u.manager->getState(), AssetsManagerEx::STATE_IDLE);
    u.manager->update();
    ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));

    // 3 from the version file, 3 from the manifest, the start message, then
    // per asset a file-progress 5 and a 6 (byte progress may come between).
    std::vector<int> codes = u.codes();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 3), (std::vector<int>{3, 3, 5}));
    EXPECT_EQ(codes.back(), EventAssetsManagerEx::EVENT_ALL_DONE);
    const Seen* start = nullptr;
    for (const Seen& s : u.events)
        if (s.code == 5 && !s.message.empty() && !start)
            start = &s;
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->message, "Start to update 4 files from remote package.");
    EXPECT_EQ(start->assetId, "");
    // Progress of the two fetches comes before the event each one ends with.
    const auto newer = std::find_if(u.events.begin(), u.events.end(), [](const Seen& s) { return s.code == 3; });
    ASSERT_NE(newer, u.events.end());
    const size_t firstNewer = static_cast<size_t>(newer - u.events.begin());
    for (size_t i = 0; i < u.events.size(); ++i) {
        if (u.events[i].assetId == "@version") {
            EXPECT_LT(i, firstNewer);
        }
        if (u.events[i].assetId == "@manifest") {
            EXPECT_GT(i, firstNewer);
        }
    }
    EXPECT_EQ(u.assetsWith(6), (std::set<std::string>{"changed.txt", "added/a.txt", "nested/dir/b.bin", "pack"}));
    EXPECT_FALSE(u.saw(EventAssetsManagerEx::EVENT_ASSET_FAILED));

    EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_CURRENT);
    EXPECT_EQ(u.manager->getTotalFiles(), 4);
    EXPECT_EQ(u.manager->getDownloadedFiles(), 4);
    auto tree = hutest::treeOf(storage);
    EXPECT_EQ(tree.count("project.manifest"), 1u);
    tree.erase("project.manifest");
    tree.erase("version.manifest");
    EXPECT_EQ(tree, (std::map<std::string, std::string>{{"changed.txt", "after"},
                                                        {"added/a.txt", "added"},
                                                        {"nested/dir/b.bin", std::string("b\0in", 4)},
                                                        // An archive's entries land beside it.
                                                        {"res/zdir/z.txt", "zed"},
                                                        {"res/top.txt", "top"}}));
    EXPECT_TRUE(std::filesystem::is_directory(storage + "res/zdir"));
    EXPECT_FALSE(std::filesystem::exists(temp));
    std::vector<std::string> requested = assetRequests();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "keep.txt"), 0);

    // The new release is the local one, found first by the file service,
    // and the next manager starts from the cached copy.
    EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
    EXPECT_EQ(u.manager->getLocalManifest()->getManifestRoot(), storage);
    EXPECT_EQ(files->getSearchPaths().front(), storage);
    Updater again(shipped, storage);
    EXPECT_EQ(again.manager->getLocalManifest()->getVersion(), "2.0");
    again.manager->checkUpdate();
    ASSERT_TRUE(hutest::pumpUntil([&] { return again.saw(EventAssetsManagerEx::EVENT_NOTHING_NEWER); }));
}

// A manager is whole as its constructor returns, with no frame run between:
// the state says whether a local manifest loaded, the release in force is
// read, its search paths lead, a commit cut short is mended, a storage
// folder the shipped release outdates is empty, and the record of an update
// under way is kept or dropped. A game that asks at once hears what a later
// frame would tell it.
TEST_F(UpdateTest, ANewManagerIsWholeWhenItsConstructorReturns)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& base)> lay; // beside the shipped release 1.0
        int state;
        const char* version; // of the local manifest; "" when none loaded
        const char* root;    // the local manifest's root below base: it and its "res/" lead the search paths
        std::function<void(const std::string& base)> check = nullptr;
        bool comparesAsNewer = false; // a compare handle that calls every shipped release newer
        size_t assets = 1;            // records of the local manifest
    };
    auto cached = [this](const std::string& base, const std::string& version) {
        Release r = release(version, {plain("c.txt", "cached " + version)});
        r.extra = ",\n\"searchPaths\": [\"res\"]";
        hutest::writeFile(base + "store/project.manifest", r.manifestText());
        hutest::writeFile(base + "store/c.txt", "cached " + version);
    };
    // A release large enough that its text is read by helper threads.
    constexpr size_t kLargeAssets = 45000;
    auto large = [](const std::string& path, const std::string& version) {
        std::string text = "{\"version\": \"" + version + "\", \"searchPaths\": [\"res\"], \"assets\": {";
        for (size_t k = 0; k < kLargeAssets; ++k) {
            const std::string asset = "res/a" + std::to_string(k) + ".png";
            text += (k ? ",\n\"" : "\"") + asset + "\": {\"path\": \"" + asset +
                    "\", \"md5\": \"0123456789abcdef0123456789abcdef\", \"size\": 100}";
        }
        hutest::writeFile(path, text + "}}");
    };
    auto escaped = [](const std::string& path) {
        const std::string text = hutest::readFile(path);
        hutest::writeFile(path, "{\"note\": \"caf\\u00e9\", " + text.substr(text.find('{') + 1));
    };
    auto exists = [](const std::string& path) { return std::filesystem::exists(path); };
    // Storage is emptied at once; what it held is deleted by a worker.
    auto emptied = [](const std::string& b) {
        EXPECT_TRUE(std::filesystem::is_empty(b + "store"));
        EXPECT_TRUE(hutest::pumpUntil([&] { return !std::filesystem::exists(b + "store_temp/.hotupdate/discarded") ||
                                                   std::filesystem::is_empty(b + "store_temp/.hotupdate/discarded"); }));
    };
    const std::vector<Case> cases = {
        {"shipped only", nullptr, AssetsManagerEx::STATE_IDLE, "1.0", "app/"},
        {"cached newer", [&](const std::string& b) { cached(b, "1.5"); }, AssetsManagerEx::STATE_IDLE, "1.5",
         "store/", [&](const std::string& b) { EXPECT_TRUE(exists(b + "store/c.txt")); }},
        {"shipped newer", [&](const std::string& b) { cached(b, "0.9"); }, AssetsManagerEx::STATE_IDLE, "1.0",
         "app/", emptied},
        {"compare handle", [&](const std::string& b) { cached(b, "1.5"); }, AssetsManagerEx::STATE_IDLE, "1.0",
         "app/", emptied, true},
        {"large releases, both read at once",
         [&](const std::string& b) {
             large(b + "app/project.manifest", "1.0");
             large(b + "store/project.manifest", "1.5");
         },
         AssetsManagerEx::STATE_IDLE, "1.5", "store/", nullptr, false, kLargeAssets},
        {"large shipped release newer",
         [&](const std::string& b) {
             large(b + "store/project.manifest", "0.9");
             large(b + "app/project.manifest", "1.0");
         },
         AssetsManagerEx::STATE_IDLE, "1.0", "app/", emptied, false, kLargeAssets},
        // The shipped text is checked by the parser when the quick check
        // leaves it (an escape it does not read).
        {"shipped text beyond the quick check, cached newer",
         [&](const std::string& b) {
             cached(b, "1.5");
             escaped(b + "app/project.manifest");
         },
         AssetsManagerEx::STATE_IDLE, "1.5", "store/"},
        {"shipped text beyond the quick check, shipped newer",
         [&](const std::string& b) {
             cached(b, "0.9");
             escaped(b + "app/project.manifest");
         },
         AssetsManagerEx::STATE_IDLE, "1.0", "app/", emptied},
        {"cached broken", [](const std::string& b) { hutest::writeFile(b + "store/project.manifest", "{ broken"); },
         AssetsManagerEx::STATE_IDLE, "1.0", "app/",
         [&](const std::string& b) { EXPECT_FALSE(exists(b + "store/project.manifest")); }},
        {"no shipped manifest", [](const std::string& b) { std::filesystem::remove(b + "app/project.manifest"); },
         AssetsManagerEx::STATE_NEW, "", nullptr},
        {"shipped manifest no object, beside a cached one",
         [&](const std::string& b) {
             cached(b, "1.5");
             hutest::writeFile(b + "app/project.manifest", "[{\"version\": \"9\"}]");
         },
         AssetsManagerEx::STATE_NEW, "", nullptr},
        // Files of it may have moved one by one: storage holds neither
        // release whole, and the shipped one serves.
        {"commit of an earlier version cut short",
         [&](const std::string& b) {
             cached(b, "1.5");
             Release r = release("2.0", {plain("c.txt", "new"), plain("n.txt", "n")});
             r.extra = ",\n\"searchPaths\": [\"res\"]";
             hutest::writeFile(b + "store_temp/.hotupdate/commit.manifest", r.manifestText());
             hutest::writeFile(b + "store_temp/c.txt", "new");
             hutest::writeFile(b + "store/n.txt", "n");
         },
         AssetsManagerEx::STATE_IDLE, "1.0", "app/",
         [&](const std::string& b) {
             emptied(b);
             EXPECT_FALSE(exists(b + "store_temp/.hotupdate/commit.manifest"));
         }},
        {"update under way",
         [&](const std::string& b) {
             Release r = release("3.0", {plain("x.txt", "x")});
             r.extra = ",\n\"updating\": true";
             hutest::writeFile(b + "store_temp/project.manifest.temp", r.manifestText());
         },
         AssetsManagerEx::STATE_IDLE, "1.0", "app/",
         [&](const std::string& b) { EXPECT_TRUE(exists(b + "store_temp/project.manifest.temp")); }},
        {"record unreadable",
         [](const std::string& b) {
             hutest::writeFile(b + "store_temp/project.manifest.temp", "junk");
             hutest::writeFile(b + "store_temp/x.txt", "x");
         },
         AssetsManagerEx::STATE_IDLE, "1.0", "app/", [&](const std::string& b) { EXPECT_FALSE(exists(b + "store_temp")); }},
        {"record of the release in force",
         [&](const std::string& b) { hutest::writeFile(b + "store_temp/project.manifest.temp", release("1.0").manifestText()); },
         AssetsManagerEx::STATE_IDLE, "1.0", "app/", [&](const std::string& b) { EXPECT_FALSE(exists(b + "store_temp")); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string base = scratch + "case" + std::to_string(i) + "/";
        Release shippedRelease = release("1.0", {plain("s.txt", "s")});
        shippedRelease.extra = ",\n\"searchPaths\": [\"res\"]";
        hutest::writeFile(base + "app/project.manifest", shippedRelease.manifestText());
        if (c.lay)
            c.lay(base);
        int compared = 0;
        auto* manager = c.comparesAsNewer
                            ? new AssetsManagerEx(base + "app/project.manifest", base + "store",
                                                  [&compared](const std::string&, const std::string&) {
                                                      ++compared;
                                                      return 1;
                                                  })
                            : new AssetsManagerEx(base + "app/project.manifest", base + "store");
        EXPECT_EQ(manager->getState(), c.state);
        ASSERT_NE(manager->getLocalManifest(), nullptr);
        EXPECT_EQ(manager->getLocalManifest()->isLoaded(), c.version[0] != '\0');
        if (c.root) {
            EXPECT_EQ(manager->getLocalManifest()->getVersion(), c.version);
            EXPECT_EQ(manager->getLocalManifest()->getManifestRoot(), base + c.root);
            EXPECT_EQ(manager->getLocalManifest()->assetMap()->size(), c.assets);
            const std::vector<std::string> paths = files->getSearchPaths();
            ASSERT_GE(paths.size(), 2u);
            EXPECT_EQ(paths[0], base + c.root + "res/");
            EXPECT_EQ(paths[1], base + c.root);
            ASSERT_NE(manager->getRemoteManifest(), nullptr);
            EXPECT_FALSE(manager->getRemoteManifest()->isLoaded());
        }
        if (c.comparesAsNewer) {
            EXPECT_GT(compared, 0);
        }
        if (c.check)
            c.check(base);
        // What the first call hears follows from that state at once.
        std::vector<int> heard;
        manager->setEventCallback([&heard](EventAssetsManagerEx* e) { heard.push_back(e->getEventCode()); });
        if (c.state == AssetsManagerEx::STATE_NEW) {
            manager->checkUpdate();
            EXPECT_EQ(heard, std::vector<int>{EventAssetsManagerEx::EVENT_LOCAL_MANIFEST_MISSING});
        }
        manager->dropRef();
        files->setSearchPaths(savedSearchPaths);
    }
    // A storage path that names no folder makes no usable manager.
    auto* refused = new AssetsManagerEx(shipped, "");
    EXPECT_EQ(refused->getState(), AssetsManagerEx::STATE_NEW);
    refused->dropRef();
}

// A large release's record is read on a worker once the manager is made:
// the calls that need it wait for it, and a record that cannot be resumed
// from goes with its folder once read.
TEST_F(UpdateTest, ALargeRecordIsReadOnAWorkerAndTheCallsWaitForIt)
{
    engine::extension::hotupdate::gRecordsReadAtOnceBelow = 0;
    write("app/project.manifest", release("1.0").manifestText());
    for (const std::string& stale : {std::string("junk"), release("1.0").manifestText()}) {
        write("store_temp/project.manifest.temp", stale);
        Updater u(shipped, storage);
        EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_IDLE);
        EXPECT_TRUE(hutest::pumpUntil([&] { return !std::filesystem::exists(temp); }));
    }

    // An update under way, a.txt fetched already: update() at once resumes.
    const Release next = release("2.0", {plain("a.txt", "a"), plain("b.txt", "b")});
    serve(next);
    {
        Manifest record(next.manifestText(), temp);
        ASSERT_TRUE(record.isLoaded());
        record.setUpdating(true);
        record.setAssetState("a.txt", ManifestAsset::ASSET_DOWNLOADED);
        record.setAssetState("b.txt", ManifestAsset::ASSET_NOT_STARTED);
        std::filesystem::create_directories(temp);
        ASSERT_TRUE(record.writeToFile(temp + "project.manifest.temp"));
        hutest::writeFile(temp + "a.txt", "a");
    }
    // The worker held while the manager is made and asked: nothing goes
    // out before the record is read.
    engine::AsyncTaskPool* pool = engine::AsyncTaskPool::shared();
    ASSERT_NE(pool, nullptr);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    pool->submit(engine::AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr, [opened] { opened.wait(); });
    Updater u(shipped, storage);
    u.manager->update();
    for (int i = 0; i < 50; ++i)
        hutest::pumpOnce();
    EXPECT_TRUE(server->log().empty());
    EXPECT_TRUE(u.events.empty());
    gate.set_value();
    ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
    EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_ALL_DONE);
    EXPECT_EQ(assetRequests(), (std::vector<std::string>{"b.txt"}));
    auto tree = hutest::treeOf(storage);
    EXPECT_EQ(tree["a.txt"], "a");
    EXPECT_EQ(tree["b.txt"], "b");
    engine::extension::hotupdate::gRecordsReadAtOnceBelow = 1u << 20;
}

TEST_F(UpdateTest, TransitionRows)
{
    write("served/junk.manifest", "{ this is not json");
    struct Row {
        const char* name;
        std::function<void(Release& local)> adjust;
        bool check; // checkUpdate instead of update
        std::vector<int> codes;
        int finalState;
    };
    std::vector<Row> rows = {
        {"no-version-url", [](Release& l) { l.versionUrl.clear(); }, true, {3}, AssetsManagerEx::STATE_OUTDATED},
        {"neither-url", [](Release& l) { l.versionUrl.clear(), l.manifestUrl.clear(); }, true, {1},
         AssetsManagerEx::STATE_IDLE},
        {"manifest-404", [this](Release& l) { l.versionUrl.clear(), l.manifestUrl = url("missing.manifest"); },
         false, {1}, AssetsManagerEx::STATE_BROKEN},
        {"manifest-cut-in-header",
         [this](Release& l) { l.versionUrl.clear(), l.manifestUrl = url("project.manifest?nolength=1&cutheader=-2"); }, false,
         {1}, AssetsManagerEx::STATE_BROKEN},
        {"manifest-unreadable", [this](Release& l) { l.versionUrl.clear(), l.manifestUrl = url("junk.manifest"); },
         false, {2}, AssetsManagerEx::STATE_IDLE},
        {"version-404", [this](Release& l) { l.versionUrl = url("missing.version"); }, true, {3},
         AssetsManagerEx::STATE_OUTDATED},
        {"nothing-newer", [](Release& l) { l.version = "2.0"; }, true, {4}, AssetsManagerEx::STATE_CURRENT},
        {"newer-check-only", [](Release&) {}, true, {3}, AssetsManagerEx::STATE_OUTDATED},
    };
    serve(release("2.0", {plain("a.txt", "a")}));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const std::string base = scratch + "row" + std::to_string(i) + "/";
        Release local = release("1.0");
        row.adjust(local);
        hutest::writeFile(base + "app/project.manifest", local.manifestText());
        Updater u(base + "app/project.manifest", base + "store");
        server->clearLog();
        if (row.check) {
            u.manager->checkUpdate();
            // Asked again while the first check runs: nothing happens.
            if (u.events.empty())
                u.manager->checkUpdate();
        } else {
            u.manager->update();
        }
        if (std::string(row.name) == "no-version-url") {
            EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_MANIFEST_FETCHING);
        }
        ASSERT_TRUE(hutest::pumpUntil([&] { return !u.codes().empty(); }));
        hutest::pumpOnce();
        EXPECT_EQ(u.codes(), row.codes);
        EXPECT_EQ(u.manager->getState(), row.finalState);
        const auto found = std::find_if(u.events.begin(), u.events.end(), [](const Seen& s) { return s.code != 5; });
        ASSERT_NE(found, u.events.end());
        const Seen& first = *found;
        if (std::string(row.name) == "neither-url") {
            EXPECT_EQ(first.assetId, "");
            EXPECT_EQ(first.message, "");
            EXPECT_EQ(first.errorCode, 0);
            EXPECT_EQ(first.stateAtEvent, AssetsManagerEx::STATE_MANIFEST_WANTED);
        }
        if (std::string(row.name) == "manifest-unreadable") {
            // The callback sees the manifest arrived; idle follows.
            EXPECT_EQ(first.stateAtEvent, AssetsManagerEx::STATE_MANIFEST_FETCHED);
        }
        if (std::string(row.name) == "manifest-404") {
            EXPECT_EQ(first.assetId, "@manifest");
            EXPECT_EQ(first.errorCode, -3);
            EXPECT_EQ(first.internalCode, 0);
            EXPECT_NE(first.message.find("404"), std::string::npos) << first.message;
            // The callback sees the fetching state; the failure state follows.
            EXPECT_EQ(first.stateAtEvent, AssetsManagerEx::STATE_MANIFEST_FETCHING);
        }
        if (std::string(row.name) == "manifest-cut-in-header") {
            // A download failure, not an empty manifest that cannot be read.
            EXPECT_EQ(first.errorCode, -3);
            EXPECT_EQ(first.internalCode, 18);
            EXPECT_EQ(first.message, "the connection closed inside the response's header");
        }
        if (std::string(row.name) == "nothing-newer") {
            EXPECT_FALSE(std::filesystem::exists(base + "store_temp"));
        }
        if (std::string(row.name) == "newer-check-only") {
            std::vector<std::string> paths;
            for (const auto& r : server->log())
                paths.push_back(r.path);
            EXPECT_EQ(paths, (std::vector<std::string>{"/files/version.manifest"}));
        }
    }
}

TEST_F(UpdateTest, CachedManifestAgainstShippedOne)
{
    struct Case {
        const char* cached;
        const char* shipped;
        const char* local;
        bool storageKept;
    } cases[] = {{"1.0.2", "1.0.1", "1.0.2", true}, {"1.0.1", "1.0.2", "1.0.2", false}};
    for (size_t i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        const std::string base = scratch + "case" + std::to_string(i) + "/";
        hutest::writeFile(base + "store/project.manifest", release(c.cached).manifestText());
        hutest::writeFile(base + "store/asset.txt", "downloaded");
        hutest::writeFile(base + "app/project.manifest", release(c.shipped).manifestText());
        Updater u(base + "app/project.manifest", base + "store");
        ASSERT_NE(u.manager->getLocalManifest(), nullptr);
        EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), c.local) << c.cached;
        EXPECT_EQ(std::filesystem::exists(base + "store/asset.txt"), c.storageKept) << c.cached;
        EXPECT_TRUE(std::filesystem::is_directory(base + "store"));
        // What a discarded storage held is deleted by a worker.
        EXPECT_TRUE(hutest::pumpUntil([&] { return !std::filesystem::exists(base + "store_temp/.hotupdate/discarded") ||
                                                   std::filesystem::is_empty(base + "store_temp/.hotupdate/discarded"); }));
    }
    // A cached manifest that does not load goes with storage; the shipped one serves.
    hutest::writeFile(scratch + "case2/store/project.manifest", "{ broken");
    hutest::writeFile(scratch + "case2/app/project.manifest", release("1.0.0").manifestText());
    Updater u(scratch + "case2/app/project.manifest", scratch + "case2/store");
    EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "1.0.0");
    EXPECT_FALSE(std::filesystem::exists(scratch + "case2/store/project.manifest"));
}

// A cached release whose manifest was cut, does not parse, or names one
// group past the limit of "groupVersions" (as earlier builds stored a
// manifest naming one group millions of times, read at every start) is set
// aside with its files: the next update installs over the shipped release,
// and no file of the unreadable release shadows one of the new release.
TEST_F(UpdateTest, AnUnreadableCachedManifestTakesItsFilesAlong)
{
    Release cached = release("1.5", {plain("a.txt", "a15"), plain("b.txt", "b15"), plain("c.txt", "c15")});
    const std::string full = cached.manifestText();
    cached.extra = ",\n    \"groupVersions\": {";
    for (size_t i = 0; i <= engine::extension::kMaxManifestGroups; ++i)
        cached.extra += std::string(i ? "," : "") + "\n        \"g\": \"1\"";
    cached.extra += "\n    }";
    struct Case {
        const char* what;
        std::string manifest;
    } cases[] = {{"cut", full.substr(0, full.size() / 2)},
                 {"garbage", "{ broken"},
                 {"empty", ""},
                 {"groups past the limit", cached.manifestText()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hutest::waitForWorkers();
        std::filesystem::remove_all(scratch + "store");
        std::filesystem::remove_all(scratch + "store_temp");
        write("app/project.manifest", release("1.0", {plain("a.txt", "a1"), plain("b.txt", "b1")}).manifestText());
        write("app/a.txt", "a1");
        write("app/b.txt", "b1");
        write("store/project.manifest", c.manifest);
        for (const std::string name : {"a.txt", "b.txt", "c.txt"})
            write("store/" + name, name.substr(0, 1) + "15");
        serve(release("2.0", {plain("a.txt", "a2"), plain("b.txt", "b1"), plain("c.txt", "c2")}));
        files->setSearchPaths({scratch + "app/"});
        {
            Updater u(shipped, storage);
            EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "1.0");
            u.manager->update();
            ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
            EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_CURRENT);
            EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
        }
        files->purgeCachedEntries();
        for (const auto& [name, contents] : std::map<std::string, std::string>{{"a.txt", "a2"}, {"b.txt", "b1"}, {"c.txt", "c2"}})
            EXPECT_EQ(files->getStringFromFile(name), contents) << name;
        auto tree = hutest::treeOf(storage);
        tree.erase("project.manifest");
        EXPECT_EQ(tree, (std::map<std::string, std::string>{{"a.txt", "a2"}, {"c.txt", "c2"}}));
        // The next start reads the new release too.
        Updater again(shipped, storage);
        EXPECT_EQ(again.manager->getLocalManifest()->getVersion(), "2.0");
        files->setSearchPaths(savedSearchPaths);
    }
}

// A cached release whose storage lost one of its files (a cache purge by
// the system, a user's cleaner) is not served on: as the manager starts, a
// worker finds the file missing, storage is set aside on disk and the
// shipped release serves. An update asked for at once waits for that, so
// the next release, which keeps the file as the lost one had it, fetches it
// again; a game started later finds the shipped release in force. A file
// the shipped release holds alike, and an archive (extracted, never kept),
// are not looked for in storage.
TEST_F(UpdateTest, AReleaseWhoseStorageLostAFileIsSetAside)
{
    const std::string pack = hutest::makeZip(scratch, {"z/", "z/inner.txt=z15"});
    struct Case {
        const char* what;
        const char* lost;   // deleted from storage, if any
        bool relaunch;      // a first manager finds it, a second one updates
    } cases[] = {
        {"nothing lost", nullptr, false},
        {"a file lost, the update asked for at once", "b.txt", false},
        {"a file lost, the next launch", "b.txt", true},
    };
    // A release this small is checked as the manager is made; a large one
    // (the limit lowered to 0 here) on a worker.
    const size_t checkedBefore = engine::extension::hotupdate::gStorageCheckedAtOnceBelow;
    for (size_t checkedAtOnceBelow : {size_t(4096), size_t(0)})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (checkedAtOnceBelow ? ", checked at once" : ", checked on a worker"));
        engine::extension::hotupdate::gStorageCheckedAtOnceBelow = checkedAtOnceBelow;
        hutest::waitForWorkers();
        std::filesystem::remove_all(scratch + "store");
        std::filesystem::remove_all(scratch + "store_temp");
        write("app/project.manifest",
              release("1.0", {plain("a.txt", "a1"), plain("b.txt", "b1"), plain("k.txt", "k1")}).manifestText());
        for (const std::string name : {"a.txt", "b.txt", "k.txt"})
            write("app/" + name, name.substr(0, 1) + "1");
        const Asset archive{"pack", "pack.zip", pack, true, ""};
        // 1.5 keeps k.txt as shipped: storage never held it.
        write("store/project.manifest",
              release("1.5", {plain("a.txt", "a15"), plain("b.txt", "b15"), plain("k.txt", "k1"), archive})
                      .manifestText());
        write("store/a.txt", "a15");
        write("store/b.txt", "b15");
        write("store/z/inner.txt", "z15");
        if (c.lost)
            std::filesystem::remove(storage + c.lost);
        serve(release("2.0", {plain("a.txt", "a2"), plain("b.txt", "b15"), plain("k.txt", "k1"), archive}));
        files->setSearchPaths({scratch + "app/"});
        if (c.relaunch) {
            Updater first(shipped, storage);
            if (checkedAtOnceBelow) {
                // Right after new: the release in force is the one that
                // stays, and reads give its files.
                EXPECT_EQ(first.manager->getLocalManifest()->getVersion(), "1.0");
                EXPECT_EQ(files->getStringFromFile("a.txt"), "a1");
            }
            ASSERT_TRUE(hutest::pumpUntil([&] { return first.manager->getLocalManifest()->getVersion() == "1.0"; }));
            EXPECT_FALSE(std::filesystem::exists(storage + "project.manifest"));
            EXPECT_EQ(first.manager->getLocalManifest()->getManifestRoot(), scratch + "app/");
            files->purgeCachedEntries();
            EXPECT_EQ(files->getStringFromFile("a.txt"), "a1");
        }
        server->clearLog();
        {
            Updater u(shipped, storage);
            if (c.relaunch) {
                EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "1.0");
            }
            u.manager->update();
            ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
            EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_CURRENT);
            EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
        }
        const std::vector<std::string> fetched = assetRequests();
        EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "b.txt"), c.lost ? 1 : 0);
        files->purgeCachedEntries();
        for (const auto& [name, contents] :
             std::map<std::string, std::string>{{"a.txt", "a2"}, {"b.txt", "b15"}, {"k.txt", "k1"}, {"z/inner.txt", "z15"}})
            EXPECT_EQ(files->getStringFromFile(name), contents) << name;
        auto tree = hutest::treeOf(storage);
        tree.erase("project.manifest");
        EXPECT_EQ(tree, (std::map<std::string, std::string>{{"a.txt", "a2"}, {"b.txt", "b15"}, {"z/inner.txt", "z15"}}));
        files->setSearchPaths(savedSearchPaths);
    }
    // A script's own remote manifest, handed over at once, is compared with
    // the release the check leaves in force (on a worker: a large release).
    engine::extension::hotupdate::gStorageCheckedAtOnceBelow = 0;
    hutest::waitForWorkers();
    std::filesystem::remove_all(scratch + "store");
    std::filesystem::remove_all(scratch + "store_temp");
    write("store/project.manifest", release("1.5", {plain("a.txt", "a15"), plain("b.txt", "b15")}).manifestText());
    write("store/a.txt", "a15");
    Updater u(shipped, storage);
    auto* remote = new engine::extension::Manifest(release("2.0", {plain("a.txt", "a2"), plain("b.txt", "b15")}).manifestText(), storage);
    EXPECT_TRUE(u.manager->loadRemoteManifest(remote));
    EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "1.0");
    EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_OUTDATED);
    remote->dropRef();
    files->setSearchPaths(savedSearchPaths);
    engine::extension::hotupdate::gStorageCheckedAtOnceBelow = checkedBefore;
}

// Storage a commit filled keeps the sizes of the files the commit put there
// (its record, beside the update's own files): as the manager is made, a
// file of another size than installed (emptied, cut short: a cleaner, a
// power cut) counts as lost, as a missing one does: storage is set aside and
// the shipped release serves until an update fetches the release whole. An
// archive's extracted files are checked too, and a file cut while the game
// runs is caught at the next launch even after an update that keeps it. The
// manifests' own sizes are wrong here and decide nothing: storage that lost
// nothing stays. Checked at once, and on a worker.
TEST_F(UpdateTest, AStorageFileOfAnotherSizeThanInstalledIsLost)
{
    const std::string pack = hutest::makeZip(scratch, {"z/", "z/inner.txt=z20"});
    // Every "size" of a manifest says 3.
    auto wrongSizes = [](std::string text) {
        return std::regex_replace(text, std::regex("\"size\": [0-9]+"), "\"size\": 3");
    };
    auto cut = [](const std::string& file) { std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2); };
    struct Case {
        const char* what;
        std::function<void(const std::string& store)> spoil; // before the next launch
        bool keptByAnUpdate;                                 // spoiled as 3.0 is committed over 2.0
        const char* version;                                 // in force at the next launch
    };
    const Case cases[] = {
        {"nothing changed", nullptr, false, "2.0"},
        {"a file emptied", [](const std::string& s) { std::filesystem::resize_file(s + "b.txt", 0); }, false, "1.0"},
        {"a file cut", [&](const std::string& s) { cut(s + "b.txt"); }, false, "1.0"},
        {"an archive's file cut", [&](const std::string& s) { cut(s + "z/inner.txt"); }, false, "1.0"},
        {"a file cut, then an update that keeps it", [&](const std::string& s) { cut(s + "b.txt"); }, true, "1.0"},
    };
    const uint64_t atOnceBefore = engine::extension::hotupdate::gStoredCheckedAtOnceBelow;
    for (const uint64_t atOnceBelow : {atOnceBefore, uint64_t(0)})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (atOnceBelow ? ", checked at once" : ", checked on a worker"));
        engine::extension::hotupdate::gStoredCheckedAtOnceBelow = atOnceBelow;
        hutest::waitForWorkers();
        std::filesystem::remove_all(storage);
        std::filesystem::remove_all(temp);
        write("app/project.manifest",
              release("1.0", {plain("a.txt", "a1"), plain("b.txt", "b1"), plain("k.txt", "k1")}).manifestText());
        for (const std::string name : {"a.txt", "b.txt", "k.txt"})
            write("app/" + name, name.substr(0, 1) + "1");
        const Asset archive{"pack", "pack.zip", pack, true, ""};
        Release second = release("2.0", {plain("a.txt", "a2"), plain("b.txt", "b2"), plain("k.txt", "k1"), archive});
        write("served/project.manifest", wrongSizes(second.manifestText()));
        for (const Asset& a : second.assets)
            write("served/pkg/" + a.path, a.contents);
        {
            Updater u(shipped, storage);
            u.manager->update();
            ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
            ASSERT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
        }
        files->setSearchPaths(savedSearchPaths);
        if (c.keptByAnUpdate) {
            Release third = release("3.0", {plain("a.txt", "a3"), plain("b.txt", "b2"), plain("k.txt", "k1"), archive});
            write("served/project.manifest", wrongSizes(third.manifestText()));
            write("served/pkg/a.txt", "a3");
            Updater u(shipped, storage);
            // Cut once the launch's check is over.
            hutest::waitForWorkers();
            hutest::pumpOnce();
            ASSERT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
            c.spoil(storage);
            u.manager->update();
            ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
            ASSERT_EQ(u.manager->getLocalManifest()->getVersion(), "3.0");
            files->setSearchPaths(savedSearchPaths);
        } else if (c.spoil) {
            c.spoil(storage);
        }
        files->setSearchPaths({scratch + "app/"});
        Updater next(shipped, storage);
        // The worker's check, then its outcome on the main thread.
        hutest::waitForWorkers();
        hutest::pumpOnce();
        EXPECT_EQ(next.manager->getLocalManifest()->getVersion(), c.version);
        files->purgeCachedEntries();
        EXPECT_EQ(files->getStringFromFile("b.txt"), std::string(c.version) == "1.0" ? "b1" : "b2");
        files->setSearchPaths(savedSearchPaths);
    }
    engine::extension::hotupdate::gStoredCheckedAtOnceBelow = atOnceBefore;
}

// An update whose commit failed for a file storage lost (event 9) leaves
// its record, every asset fetched. The next launch sets storage aside (the
// file lost, or storage's manifest no longer read) and the shipped release
// serves; the next update then fetches the release whole from the server
// and installs it, rather than resuming a record planned against the
// release set aside (whose files the commit would miss). Checked at once,
// and on a worker.
TEST_F(UpdateTest, AfterStorageIsSetAsideTheNextUpdateFetchesTheReleaseWhole)
{
    using Event = EventAssetsManagerEx;
    struct Case {
        const char* what;
        bool spoilManifest; // storage's manifest damaged too
    };
    const size_t atOnceBefore = engine::extension::hotupdate::gStorageCheckedAtOnceBelow;
    for (const size_t atOnceBelow : {atOnceBefore, size_t(0)})
    for (const Case& c : {Case{"a file lost", false}, Case{"a file lost, storage's manifest unreadable", true}}) {
        SCOPED_TRACE(std::string(c.what) + (atOnceBelow ? ", checked at once" : ", checked on a worker"));
        engine::extension::hotupdate::gStorageCheckedAtOnceBelow = atOnceBelow;
        hutest::waitForWorkers();
        std::filesystem::remove_all(storage);
        std::filesystem::remove_all(temp);
        write("app/project.manifest",
              release("1.0", {plain("a.txt", "a1"), plain("b.txt", "b1"), plain("k.txt", "k1")}).manifestText());
        for (const std::string name : {"a.txt", "b.txt", "k.txt"})
            write("app/" + name, name.substr(0, 1) + "1");
        installRelease(release("2.0", {plain("a.txt", "a2"), plain("b.txt", "b2"), plain("k.txt", "k1")}));
        // 3.0 keeps 2.0's b.txt, which storage loses once the launch's
        // check is over: the commit fails for it.
        serve(release("3.0", {plain("a.txt", "a3"), plain("b.txt", "b2"), plain("k.txt", "k1"), plain("c.txt", "c3")}));
        {
            Updater failing(shipped, storage);
            hutest::waitForWorkers();
            hutest::pumpOnce();
            ASSERT_EQ(failing.manager->getLocalManifest()->getVersion(), "2.0");
            std::filesystem::remove(storage + "b.txt");
            failing.manager->update();
            ASSERT_TRUE(hutest::pumpUntil([&] { return failing.ended(); }));
            ASSERT_EQ(failing.codes().back(), Event::EVENT_FINISHED_WITH_FAILURES);
        }
        files->setSearchPaths({scratch + "app/"});
        if (c.spoilManifest)
            write("store/project.manifest", "{\"version\": ");
        server->clearLog();
        Updater next(shipped, storage);
        next.manager->update();
        ASSERT_TRUE(hutest::pumpUntil([&] { return next.ended(); }));
        EXPECT_EQ(next.codes().back(), Event::EVENT_ALL_DONE);
        EXPECT_FALSE(next.saw(Event::EVENT_ASSET_FAILED));
        const std::vector<std::string> fetched = assetRequests();
        EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()),
                  (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
        auto tree = hutest::treeOf(storage);
        tree.erase("project.manifest");
        EXPECT_EQ(tree, (std::map<std::string, std::string>{{"a.txt", "a3"}, {"b.txt", "b2"}, {"c.txt", "c3"}}));
        files->purgeCachedEntries();
        for (const auto& [name, contents] :
             std::map<std::string, std::string>{{"a.txt", "a3"}, {"b.txt", "b2"}, {"c.txt", "c3"}, {"k.txt", "k1"}})
            EXPECT_EQ(files->getStringFromFile(name), contents) << name;
        files->setSearchPaths(savedSearchPaths);
    }
    engine::extension::hotupdate::gStorageCheckedAtOnceBelow = atOnceBefore;
}

TEST_F(UpdateTest, RefusedVerificationThenDownloadFailedAssets)
{
    write("app/project.manifest", release("1.0").manifestText());
    serve(release("2.0", {plain("a.txt", "a"), plain("b.txt", "b"), plain("c.txt", "c")}));
    Updater u(shipped, storage);
    int refusals = 0;
    std::vector<std::string> verified;
    u.manager->setVerifyCallback([&](const std::string& path, ManifestAsset asset) {
        verified.push_back(asset.path);
        EXPECT_EQ(path, temp + asset.path);
        EXPECT_EQ(hutest::readFile(path), asset.path.substr(0, 1));
        return !(asset.path == "b.txt" && refusals++ == 0);
    });
    u.manager->update();
    ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
    const Seen* failed = u.last(EventAssetsManagerEx::EVENT_ASSET_FAILED);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->assetId, "b.txt");
    EXPECT_EQ(failed->message, "Asset file verification failed after downloaded");
    EXPECT_EQ(failed->errorCode, 0);
    EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
    EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_BROKEN);
    EXPECT_FALSE(std::filesystem::exists(storage + "a.txt")) << "nothing moves while an asset is missing";
    engine::extension::hotupdate::waitForRecordWrites(temp + "project.manifest.temp");
    engine::extension::Manifest record(temp + "project.manifest.temp");
    ASSERT_TRUE(record.isLoaded());
    EXPECT_TRUE(record.isUpdating());
    EXPECT_EQ(record.assetMap()->at("a.txt").downloadState, ManifestAsset::ASSET_DOWNLOADED);
    EXPECT_EQ(record.assetMap()->at("b.txt").downloadState, ManifestAsset::ASSET_NOT_STARTED);
    EXPECT_EQ(record.assetMap()->at("c.txt").downloadState, ManifestAsset::ASSET_DOWNLOADED);

    server->clearLog();
    u.events.clear();
    u.manager->downloadFailedAssets();
    ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
    EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_ALL_DONE);
    EXPECT_EQ(assetRequests(), (std::vector<std::string>{"b.txt"}));
    auto tree = hutest::treeOf(storage);
    EXPECT_EQ(tree["a.txt"], "a");
    EXPECT_EQ(tree["b.txt"], "b");
    EXPECT_EQ(tree["c.txt"], "c");
}

// The record is written by a worker, small or large (a release of three
// assets with 600 KiB of an unknown member stops the frames as long as one of
// thousands of assets), and its bytes reach the disk before it takes the
// record's name: renamed over the old record without, a power cut can leave
// the name on an empty file (xfs), and the update would start afresh. That
// holds for every file that takes the record's name, the remote manifest
// too: downloaded over the record, it took the name unsynchronised, on the
// downloader's thread. It lands whole, with what was fetched (b.txt is
// refused once, so the record stays).
TEST_F(UpdateTest, TheRecordIsWrittenByAWorkerItsBytesSyncedFirst)
{
    struct Case {
        const char* what;
        size_t unknownBytes;
    };
    for (const Case& c : {Case{"small", 16}, Case{"three assets, 600 KiB", 600 << 10}}) {
        SCOPED_TRACE(c.what);
        hutest::waitForWorkers();
        std::filesystem::remove_all(storage);
        std::filesystem::remove_all(temp);
        write("app/project.manifest", release("1.0").manifestText());
        Release served = release("2.0", {plain("a.txt", "a"), plain("b.txt", "b"), plain("c.txt", "c")});
        const std::string notes = "\"notes\": \"" + std::string(c.unknownBytes, 'n') + "\"";
        served.extra = ",\n" + notes;
        serve(served);
        FileWatch watch;
        watch.storage = temp;
        gFileWatch = &watch;
        Updater u(shipped, storage);
        bool refused = false;
        u.manager->setVerifyCallback([&](const std::string&, ManifestAsset asset) {
            const bool refuse = asset.path == "b.txt" && !refused;
            refused = refused || refuse;
            return !refuse;
        });
        u.manager->update();
        const bool ended = hutest::pumpUntil([&] { return u.ended(); });
        engine::extension::hotupdate::waitForRecordWrites(temp + "project.manifest.temp");
        gFileWatch = nullptr;
        ASSERT_TRUE(ended);
        EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
        size_t writes = 0;
        bool synced = false;
        for (const FileWatch::Step& step : watch.steps) {
            if (step.what == "sync") {
                synced = synced || step.target.rfind(temp + ".hotupdate/", 0) == 0;
            } else if (step.target == temp + "project.manifest.temp") {
                ++writes;
                EXPECT_FALSE(step.onMain);
                EXPECT_TRUE(synced) << "write " << writes << " was not synchronised before its rename";
                synced = false;
            }
        }
        EXPECT_GE(writes, 1u);
        const std::string text = hutest::readFile(temp + "project.manifest.temp");
        EXPECT_NE(text.find(notes), std::string::npos);
        Manifest record(temp + "project.manifest.temp");
        ASSERT_TRUE(record.isLoaded());
        EXPECT_TRUE(record.isUpdating());
        EXPECT_EQ(record.assetMap()->at("a.txt").downloadState, ManifestAsset::ASSET_DOWNLOADED);
        EXPECT_EQ(record.assetMap()->at("b.txt").downloadState, ManifestAsset::ASSET_NOT_STARTED);
        EXPECT_EQ(record.assetMap()->at("c.txt").downloadState, ManifestAsset::ASSET_DOWNLOADED);
    }
}

// The record is written beside itself first: an asset of that name would
// be written over (and renamed away) by every write of the record, so it
// fails, and the rest of the release is fetched.
TEST_F(UpdateTest, AnAssetNamedAsTheRecordBeingWrittenFails)
{
    write("app/project.manifest", release("1.0").manifestText());
    serve(release("2.0", {plain("a.txt", "a"), plain(".project.manifest.temp.writing", "w")}));
    Updater u(shipped, storage);
    u.manager->update();
    ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
    EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
    const Seen* failed = u.last(EventAssetsManagerEx::EVENT_ASSET_FAILED);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->assetId, ".project.manifest.temp.writing");
    EXPECT_EQ(failed->message, "Refused path (used by the updater itself): .project.manifest.temp.writing");
    EXPECT_EQ(assetRequests(), (std::vector<std::string>{"a.txt"}));
    engine::extension::hotupdate::waitForRecordWrites(temp + "project.manifest.temp");
    Manifest record(temp + "project.manifest.temp");
    ASSERT_TRUE(record.isLoaded());
    EXPECT_EQ(record.assetMap()->at("a.txt").downloadState, ManifestAsset::ASSET_DOWNLOADED);
}

// A worker writing a record holds nothing the main thread waits for: asked
// for the next write while the worker is still writing one (held there by
// the test), the main thread goes on, and the newest write lands. Before,
// the worker wrote under the lock that asking takes: 30 MB of record, a
// frame gap for every asset.
TEST_F(UpdateTest, AskingForARecordWriteNeverWaitsForOneUnderWay)
{
    std::filesystem::create_directories(scratch + "r");
    const std::string record = scratch + "r/project.manifest.temp";
    Manifest m(release("2.0", {plain("a.txt", "a"), plain("b.txt", "b")}).manifestText(), scratch + "r/");
    ASSERT_TRUE(m.isLoaded());
    std::promise<void> inside, asked;
    std::shared_future<void> mayGoOn = asked.get_future().share();
    bool heldTooLong = false;
    FileWatch watch;
    watch.storage = scratch + "r/";
    // The first write is held at its first rename (its text written)
    // until the main thread has asked for the next one. A main thread that
    // cannot ask (the lock held meanwhile) is given up on after a minute.
    bool first = true;
    watch.onRename = [&](const std::string&) {
        if (!first)
            return;
        first = false;
        inside.set_value();
        heldTooLong = mayGoOn.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
    };
    gFileWatch = &watch;
    engine::extension::hotupdate::writeRecordLater(record, m.writing());
    inside.get_future().wait();
    m.setAssetState("a.txt", ManifestAsset::ASSET_DOWNLOADED);
    engine::extension::hotupdate::writeRecordLater(record, m.writing());
    asked.set_value();
    engine::extension::hotupdate::waitForRecordWrites(record);
    gFileWatch = nullptr;
    EXPECT_FALSE(heldTooLong) << "the main thread waited for the write under way";
    Manifest back(record);
    ASSERT_TRUE(back.isLoaded());
    EXPECT_EQ(back.assetMap()->at("a.txt").downloadState, ManifestAsset::ASSET_DOWNLOADED);
    EXPECT_FALSE(std::filesystem::exists(scratch + "r/.project.manifest.temp.later"));
}

// A write of the record that fails says why in its log line (here the work
// folder it is first written in is a file).
TEST_F(UpdateTest, ARecordWriteThatFailsSaysWhy)
{
    hutest::writeFile(scratch + "r/.hotupdate", "in the way");
    const std::string record = scratch + "r/project.manifest.temp";
    Manifest m(release("2.0").manifestText(), scratch + "r/");
    ASSERT_TRUE(m.isLoaded());
    testing::internal::CaptureStdout();
    engine::extension::hotupdate::writeRecordLater(record, m.writing());
    engine::extension::hotupdate::waitForRecordWrites(record);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("AssetsManagerEx: cannot write " + record + ": " + std::strerror(ENOTDIR) + "\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(record));
}

// A served release 2.0 whose assets are given as JSON members (the path is
// the key; each file served holds the key).
std::string releaseText(const Release& base, const std::string& assets)
{
    return "{\"version\": \"2.0\", \"packageUrl\": \"" + base.packageUrl + "\", \"remoteManifestUrl\": \"" +
           base.manifestUrl + "\", \"remoteVersionUrl\": \"" + base.versionUrl + "\", \"assets\": " + assets + "}\n";
}

std::string assetMember(const std::string& key, const std::string& md5Member)
{
    return "\"" + key + "\": {\"path\": \"" + key + "\"" + (md5Member.empty() ? "" : ", \"md5\": " + md5Member) + "}";
}

// Without a verify callback each download is checked against the manifest's
// md5 (hex digits in either case); an asset whose md5 is absent, empty or
// null installs unchecked, with one log line naming it.
TEST_F(UpdateTest, WithoutVerifyCallbackTheManifestMd5Decides)
{
    write("app/project.manifest", release("1.0").manifestText());
    std::string upper = hutest::md5Of("upper.txt");
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const std::vector<std::string> members = {
        assetMember("good.txt", "\"" + hutest::md5Of("good.txt") + "\""),
        assetMember("bad.txt", "\"" + hutest::md5Of("what the manifest promised") + "\""),
        assetMember("upper.txt", "\"" + upper + "\""),
        assetMember("absent.txt", ""),
        assetMember("empty.txt", "\"\""),
        assetMember("null.txt", "null"),
    };
    std::string assets;
    for (const std::string& m : members)
        assets += (assets.empty() ? "{" : ", ") + m;
    write("served/project.manifest", releaseText(release("2.0"), assets + "}"));
    write("served/version.manifest", "{\"version\": \"2.0\"}");
    for (const char* key : {"good.txt", "bad.txt", "upper.txt", "absent.txt", "empty.txt", "null.txt"})
        write(std::string("served/pkg/") + key, key);
    Updater u(shipped, storage);
    testing::internal::CaptureStdout();
    u.manager->update();
    const bool ended = hutest::pumpUntil([&] { return u.ended(); });
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << log;
    EXPECT_EQ(u.assetsWith(EventAssetsManagerEx::EVENT_ASSET_FAILED), (std::set<std::string>{"bad.txt"}));
    EXPECT_EQ(u.assetsWith(EventAssetsManagerEx::EVENT_ASSET_DONE),
              (std::set<std::string>{"good.txt", "upper.txt", "absent.txt", "empty.txt", "null.txt"}));
    for (const char* key : {"good.txt", "bad.txt", "upper.txt", "absent.txt", "empty.txt", "null.txt"}) {
        const std::string line = std::string("asset \"") + key + "\" installed without a check";
        const size_t first = log.find(line);
        const bool unchecked = std::string(key) == "absent.txt" || std::string(key) == "empty.txt" ||
                               std::string(key) == "null.txt";
        EXPECT_EQ(first != std::string::npos, unchecked) << key << "\n" << log;
        if (unchecked) {
            EXPECT_EQ(log.find(line, first + 1), std::string::npos) << key << ": one line";
        }
    }
}

// A remote release that cannot be checked or is no list of assets is refused
// whole, as a release with an unusable entry is: event 2 naming what is
// wrong, nothing downloaded, the release in force (and its files) kept, also
// when a script hands it to loadRemoteManifest. Such an md5 (given, but not
// 32 hex digits) is the script's to judge when a verify callback is set; a
// release without "assets" is read as the empty release it says it is.
TEST_F(UpdateTest, ReleasesThatCannotBeCheckedOrListNoAssetsAreRefused)
{
    const std::string good = assetMember("good.txt", "\"" + hutest::md5Of("good.txt") + "\"");
    struct Case {
        const char* name;
        std::string assets; // the "assets" member's value; empty: no member
        const char* named;  // in event 2's message; null: not refused
        bool verifyCallback = false;
    };
    const std::string hex31 = hutest::md5Of("x").substr(1), hex33 = hutest::md5Of("x") + "0";
    const Case cases[] = {
        {"md5 of 31 digits", "{" + good + ", " + assetMember("x.txt", "\"" + hex31 + "\"") + "}",
         "asset \"x.txt\": its md5 is not 32 hexadecimal digits"},
        {"md5 of 33 digits", "{" + good + ", " + assetMember("x.txt", "\"" + hex33 + "\"") + "}",
         "asset \"x.txt\": its md5 is not 32 hexadecimal digits"},
        {"md5 of 32 letters", "{" + good + ", " + assetMember("x.txt", "\"" + std::string(32, 'z') + "\"") + "}",
         "asset \"x.txt\": its md5 is not 32 hexadecimal digits"},
        {"md5 a number", "{" + good + ", " + assetMember("x.txt", "7") + "}",
         "asset \"x.txt\": its md5 is not 32 hexadecimal digits"},
        {"md5 of 31 digits, verified by the script", "{" + good + ", " + assetMember("x.txt", "\"" + hex31 + "\"") + "}",
         nullptr, true},
        {"assets null", "null", "The remote manifest's \"assets\" is not an object"},
        {"assets an array", "[" + good.substr(good.find(':') + 2) + "]", "The remote manifest's \"assets\" is not an object"},
        {"assets a text", "\"assets\"", "The remote manifest's \"assets\" is not an object"},
        {"no assets", "", nullptr},
    };
    write("served/version.manifest", "{\"version\": \"2.0\"}");
    write("served/pkg/good.txt", "good.txt");
    write("served/pkg/x.txt", "x.txt");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string base = scratch + "case" + std::to_string(i) + "/";
        // Release 1.5 in storage, with a file of its own.
        hutest::writeFile(base + "app/project.manifest", release("1.0").manifestText());
        hutest::writeFile(base + "store/project.manifest", release("1.5", {plain("mine.txt", "mine")}).manifestText());
        hutest::writeFile(base + "store/mine.txt", "mine");
        std::string text = releaseText(release("2.0"), c.assets.empty() ? "{}" : c.assets);
        if (c.assets.empty())
            text.replace(text.find(", \"assets\": {}"), 14, "");
        write("served/project.manifest", text);
        server->clearLog();
        Updater u(base + "app/project.manifest", base + "store");
        if (c.verifyCallback)
            u.manager->setVerifyCallback([](const std::string&, ManifestAsset) { return true; });
        u.manager->update();
        ASSERT_TRUE(hutest::pumpUntil(
            [&] { return u.ended() || u.saw(EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE); }));
        if (!c.named) {
            EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_CURRENT);
            EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
            EXPECT_EQ(std::filesystem::exists(base + "store/x.txt"), c.verifyCallback);
            continue;
        }
        hutest::pumpOnce();
        EXPECT_EQ(u.codes(), (std::vector<int>{3, 2}));
        const Seen* unreadable = u.last(EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE);
        ASSERT_NE(unreadable, nullptr);
        EXPECT_NE(unreadable->message.find(c.named), std::string::npos) << unreadable->message;
        EXPECT_TRUE(assetRequests().empty());
        EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_IDLE);
        EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "1.5");
        EXPECT_EQ(hutest::readFile(base + "store/mine.txt"), "mine");

        engine::extension::Manifest scripted(text, base + "store_temp/");
        ASSERT_TRUE(scripted.isLoaded());
        EXPECT_FALSE(u.manager->loadRemoteManifest(&scripted));
        EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_IDLE);
    }
}

TEST_F(UpdateTest, AnArchiveThatDoesNotExtractFailsItsAsset)
{
    write("app/project.manifest", release("1.0").manifestText());
    serve(release("2.0", {plain("fine.txt", "fine"), Asset{"pack", "sub/pack.zip", "PK not a zip", true, ""}}));
    Updater u(shipped, storage);
    u.manager->update();
    ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
    const std::string message = "Unable to decompress file " + temp + "sub/pack.zip";
    std::vector<int> codes = u.codes();
    auto unzip = std::find(codes.begin(), codes.end(), EventAssetsManagerEx::EVENT_UNZIP_FAILED);
    ASSERT_NE(unzip, codes.end());
    ASSERT_NE(unzip + 1, codes.end());
    EXPECT_EQ(*(unzip + 1), EventAssetsManagerEx::EVENT_ASSET_FAILED);
    const Seen* unzipEvent = u.last(EventAssetsManagerEx::EVENT_UNZIP_FAILED);
    const Seen* assetEvent = u.last(EventAssetsManagerEx::EVENT_ASSET_FAILED);
    ASSERT_NE(unzipEvent, nullptr);
    ASSERT_NE(assetEvent, nullptr);
    EXPECT_EQ(unzipEvent->assetId, "");
    EXPECT_EQ(unzipEvent->message, message);
    EXPECT_EQ(assetEvent->assetId, "pack");
    EXPECT_EQ(assetEvent->message, message);
    EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_BROKEN);
    EXPECT_FALSE(std::filesystem::exists(temp + "sub/pack.zip"));
    // Nothing of its extraction is left, not even an empty folder of
    // extractions.
    EXPECT_FALSE(std::filesystem::exists(temp + ".hotupdate/extract"));
}

TEST_F(UpdateTest, HostileReleasesChangeNothingOutsideTheirFolders)
{
    write("outside/sentinel.txt", "untouched");
    const auto outsideBefore = hutest::treeOf(scratch + "outside");
    struct Case {
        const char* name;
        std::function<void(Release& remote, const std::string& base)> build;
        int finalState;
        std::set<std::string> failed; // assets that must fail
        // Runs when the transfer starts (the temporary folder is laid out).
        std::function<void(const std::string& base)> onStart = nullptr;
    };
    const std::string outside = scratch + "outside/";
    std::vector<Case> cases = {
        {"zip-slip",
         [&](Release& r, const std::string&) {
             r.assets = {Asset{"pack", "pack.zip",
                               hutest::makeZip(scratch, {"ok.txt=ok", "../../outside/evil.txt=evil"}), true, ""}};
         },
         AssetsManagerEx::STATE_BROKEN, {"pack"}},
        {"absolute-entry",
         [&](Release& r, const std::string&) {
             r.assets = {Asset{"pack", "pack.zip", hutest::makeZip(scratch, {outside + "abs.txt=evil"}), true, ""}};
         },
         AssetsManagerEx::STATE_BROKEN, {"pack"}},
        {"link-in-temp",
         [&](Release& r, const std::string&) {
             r.assets = {plain("linked/x.txt", "through the link"), plain("fine.txt", "fine")};
         },
         AssetsManagerEx::STATE_BROKEN, {"linked/x.txt"},
         [&](const std::string& base) { std::filesystem::create_directory_symlink(outside, base + "store_temp/linked"); }},
        // A link in storage where the archive's contents go is never gone
        // through: the release's real folder takes its place.
        {"link-in-zip-path",
         [&](Release& r, const std::string&) {
             r.assets = {Asset{"pack", "zips/pack.zip", hutest::makeZip(scratch, {"out/evil.txt=evil"}), true, ""}};
         },
         AssetsManagerEx::STATE_CURRENT, {},
         [&](const std::string& base) {
             std::filesystem::create_directories(base + "store/zips");
             std::filesystem::create_directory_symlink(outside, base + "store/zips/out");
         }},
        // A link where the updater extracts archives.
        {"link-at-work-folder",
         [&](Release& r, const std::string&) {
             r.assets = {Asset{"pack", "pack.zip", hutest::makeZip(scratch, {"evil.txt=evil"}), true, ""}};
         },
         AssetsManagerEx::STATE_BROKEN, {"pack"},
         [&](const std::string& base) {
             // The worker writing the update's record may have made the
             // folder already: the link takes its place.
             const std::string work = base + "store_temp/.hotupdate";
             std::error_code error;
             for (int tries = 0; tries < 100 && !std::filesystem::is_symlink(work, error); ++tries) {
                 std::filesystem::remove_all(work, error);
                 std::filesystem::create_directory_symlink(outside, work, error);
             }
             EXPECT_TRUE(std::filesystem::is_symlink(work, error)) << work;
         }},
        {"manifest-entries",
         [&](Release& r, const std::string&) {
             r.assets = {plain("fine.txt", "fine"), Asset{"@manifest", "x.txt", "x", false, ""},
                         Asset{"up", "../up.txt", "up", false, ""},
                         Asset{"abs", outside + "abs.txt", "abs", false, ""}};
             r.extra = ",\n\"searchPaths\": [\"../..\", \"" + outside + "\", \"ok\"]";
         },
         AssetsManagerEx::STATE_IDLE, {}}, // refused whole
        {"file-url",
         [&](Release& r, const std::string&) {
             r.packageUrl = "file://" + outside;
             r.assets = {plain("sentinel.txt", "untouched")};
         },
         AssetsManagerEx::STATE_BROKEN, {"sentinel.txt"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string base = scratch + "hostile" + std::to_string(i) + "/";
        const std::string served = "hostile" + std::to_string(i) + ".manifest";
        Release local = release("1.0");
        local.versionUrl.clear();
        local.manifestUrl = url(served);
        hutest::writeFile(base + "app/project.manifest", local.manifestText());
        Release remote = release("2.0");
        c.build(remote, base);
        write("served/" + served, remote.manifestText());
        for (const Asset& a : remote.assets)
            if (a.path.find("..") == std::string::npos && a.path[0] != '/')
                write("served/pkg/" + a.path, a.contents);
        server->clearLog();
        Updater u(base + "app/project.manifest", base + "store");
        if (c.onStart) {
            u.hook = [&](const Seen& s) {
                if (s.code == EventAssetsManagerEx::EVENT_PROGRESS && !s.message.empty())
                    c.onStart(base);
            };
        }
        u.manager->update();
        ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended() || u.saw(EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE); }));
        EXPECT_EQ(u.manager->getState(), c.finalState);
        EXPECT_EQ(u.assetsWith(EventAssetsManagerEx::EVENT_ASSET_FAILED), c.failed);
        for (const std::string& requested : assetRequests())
            EXPECT_TRUE(requested == "fine.txt" || requested.find("pack.zip") != std::string::npos) << requested;
        for (const std::string& path : files->getSearchPaths())
            EXPECT_EQ(path.find(outside), std::string::npos) << path;
        EXPECT_EQ(hutest::treeOf(scratch + "outside"), outsideBefore);
    }
    // Only the test's own folders exist beside the outside one.
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "served" || name == "outside" || name.rfind("hostile", 0) == 0) << name;
    }
}

// A remote manifest with an entry the updater cannot use (no path, an
// unsafe one, a reserved key) is not the release it describes: the update
// fails with event 2 naming the entry, downloads nothing and leaves the local
// release in force, so the next check still finds the release newer. A
// script's own remote manifest of that kind is refused too, and a record of
// an update under way that lost an entry is not resumed from. A local
// (cached) manifest with such an entry stays the release in force.
TEST_F(UpdateTest, AReleaseWithAnEntryThatCannotBeUsedIsRefusedWhole)
{
    auto remoteText = [this](const std::string& entry, bool updating = false) {
        return "{\"version\": \"2.0\", \"packageUrl\": \"" + url("pkg/") + "\", \"remoteManifestUrl\": \"" +
               url("project.manifest") + "\", \"remoteVersionUrl\": \"" + url("version.manifest") +
               "\",\n\"assets\": {\"keep.txt\": {\"path\": \"keep.txt\", \"md5\": \"" + hutest::md5Of("kept") +
               "\"},\n" + entry + "}" + (updating ? ", \"updating\": true" : "") + "}\n";
    };
    const std::string good = "\"a.txt\": {\"path\": \"a.txt\", \"md5\": \"" + hutest::md5Of("a") + "\"}";
    struct Case {
        const char* what;
        std::string entry;
        const char* named;
    };
    const Case cases[] = {
        {"no path", "\"a.txt\": {\"md5\": \"" + hutest::md5Of("a") + "\"}", "asset \"a.txt\""},
        {"a path leaving the folder", "\"a.txt\": {\"path\": \"../a.txt\", \"md5\": \"0\"}", "asset \"a.txt\""},
        {"a reserved key", "\"@a\": {\"path\": \"a.txt\", \"md5\": \"0\"}", "asset \"@a\""},
    };
    write("served/version.manifest", "{\"version\": \"2.0\"}");
    write("served/pkg/keep.txt", "kept");
    write("served/pkg/a.txt", "a");
    write("app/project.manifest", release("1.0").manifestText());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("served/project.manifest", remoteText(c.entry));
        server->clearLog();
        {
            Updater u(shipped, storage);
            u.manager->update();
            ASSERT_TRUE(hutest::pumpUntil([&] { return u.saw(EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE); }));
            hutest::pumpOnce();
            EXPECT_EQ(u.codes(), (std::vector<int>{3, 2}));
            const std::string message = u.last(EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE)->message;
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
            EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_IDLE);
            EXPECT_TRUE(assetRequests().empty());
            EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "1.0");

            engine::extension::Manifest scripted(remoteText(c.entry), temp);
            EXPECT_FALSE(u.manager->loadRemoteManifest(&scripted));
            EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_IDLE);
        }
        EXPECT_FALSE(std::filesystem::exists(storage + "project.manifest"));
        EXPECT_FALSE(std::filesystem::exists(storage + "keep.txt"));
        Updater next(shipped, storage);
        next.manager->checkUpdate();
        ASSERT_TRUE(hutest::pumpUntil([&] { return !next.codes().empty(); }));
        EXPECT_EQ(next.codes(), std::vector<int>{EventAssetsManagerEx::EVENT_NEWER_VERSION});
    }

    // The record of an interrupted update of 2.0 that could not read one of
    // its entries; the server's manifest of 2.0 is whole.
    write("served/project.manifest", remoteText(good));
    write("store_temp/project.manifest.temp", remoteText(cases[0].entry, true));
    write("store_temp/keep.txt", "kept");
    {
        Updater u(shipped, storage);
        u.manager->update();
        ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
        EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_CURRENT);
        EXPECT_FALSE(u.manager->isResuming());
        EXPECT_EQ(hutest::readFile(storage + "a.txt"), "a");
        EXPECT_EQ(hutest::readFile(storage + "keep.txt"), "kept");
    }

    // Installed, a release whose manifest has such an entry stays in force
    // (deleting it would lose the release), and the entry's file is left.
    write("store/project.manifest", "{\"version\": \"3.0\", \"assets\": {\"@old\": {\"path\": \"old.txt\"}}}");
    write("store/old.txt", "old");
    Updater cached(shipped, storage);
    EXPECT_EQ(cached.manager->getLocalManifest()->getVersion(), "3.0");
    EXPECT_EQ(hutest::readFile(storage + "old.txt"), "old");
}

// Links in storage are never gone through, nor kept: where the release puts
// a file the file takes the link's place, and one it does not use goes with
// the replaced release. What they point at stays as it was.
TEST_F(UpdateTest, ALinkInStorageIsNeverGoneThroughNorKept)
{
    write("outside/target.txt", "untouched");
    write("app/project.manifest", release("1.0").manifestText());
    std::filesystem::create_directories(storage);
    std::filesystem::create_symlink(scratch + "outside/target.txt", storage + "victim.txt");
    std::filesystem::create_symlink(scratch + "outside", storage + "elsewhere");
    serve(release("2.0", {plain("victim.txt", "replacement"), plain("other.txt", "other")}));
    Updater u(shipped, storage);
    u.manager->update();
    ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
    EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_CURRENT);
    EXPECT_EQ(hutest::readFile(scratch + "outside/target.txt"), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(storage + "victim.txt"));
    EXPECT_EQ(hutest::readFile(storage + "victim.txt"), "replacement");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(storage + "elsewhere")));
    hutest::waitForWorkers();
    EXPECT_EQ(hutest::treeOf(scratch + "outside"), (std::map<std::string, std::string>{{"target.txt", "untouched"}}));
}

TEST_F(UpdateTest, AReleaseWithTheSameAssetsOnlyMovesItsManifest)
{
    const std::vector<Asset> assets = {plain("a.txt", "a"), plain("b.txt", "b")};
    write("app/project.manifest", release("1.0", assets).manifestText());
    serve(release("2.0", assets));
    Updater u(shipped, storage);
    u.manager->update();
    ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
    EXPECT_EQ(u.codes(), (std::vector<int>{3, 3, 8}));
    EXPECT_TRUE(assetRequests().empty());
    EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_CURRENT);
    EXPECT_TRUE(std::filesystem::exists(storage + "project.manifest"));
    EXPECT_FALSE(std::filesystem::exists(temp));

    // Once current, update only ends the request: no event.
    u.events.clear();
    u.manager->update();
    hutest::pumpOnce();
    EXPECT_TRUE(u.events.empty());
    u.manager->checkUpdate();
    EXPECT_EQ(u.codes(), (std::vector<int>{4}));
}

// A folder new to storage moves whole when everything in it belongs to the
// release; one holding anything else (an orphan left by a killed download)
// moves file by file, and the orphan stays behind.
TEST_F(UpdateTest, OnlyTheReleaseReachesStorage)
{
    write("app/project.manifest", release("1.0").manifestText());
    serve(release("2.0", {plain("clean/a.txt", "a"), plain("clean/deep/b.txt", "b"), plain("mixed/c.txt", "c"),
                          plain(".top", "top")}));
    write("store_temp/mixed/.c.txt.Xa1b2c.part", "orphan");
    write("store_temp/mixed/sub/.stray", "stray");
    Updater u(shipped, storage);
    u.manager->update();
    ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
    EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_CURRENT);
    auto tree = hutest::treeOf(storage);
    tree.erase("project.manifest");
    EXPECT_EQ(tree, (std::map<std::string, std::string>{
                        {"clean/a.txt", "a"}, {"clean/deep/b.txt", "b"}, {"mixed/c.txt", "c"}, {".top", "top"}}));
    EXPECT_FALSE(std::filesystem::exists(temp));
}

// Asset paths written with "." parts or doubled slashes name the files a
// listing gives without them: the file the release changes is replaced, the
// one it keeps stays, the one it drops goes, and the next launch's check
// finds them as installed.
TEST_F(UpdateTest, PathsWithDotsAndDoubledSlashesNameTheirFiles)
{
    write("app/project.manifest", release("1.0").manifestText());
    write("store/project.manifest", release("1.5", {Asset{"a", "./a.txt", "a15", false, ""},
                                                    Asset{"k", "d//k.txt", "k15", false, ""},
                                                    Asset{"g", "./gone.txt", "g15", false, ""}})
                                            .manifestText());
    write("store/a.txt", "a15");
    write("store/d/k.txt", "k15");
    write("store/gone.txt", "g15");
    serve(release("2.0", {Asset{"a", "./a.txt", "a20", false, ""}, Asset{"k", "d//k.txt", "k15", false, ""}}));
    {
        Updater u(shipped, storage);
        u.manager->update();
        ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
        EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_CURRENT);
    }
    auto tree = hutest::treeOf(storage);
    tree.erase("project.manifest");
    EXPECT_EQ(tree, (std::map<std::string, std::string>{{"a.txt", "a20"}, {"d/k.txt", "k15"}}));
    files->setSearchPaths(savedSearchPaths);
    Updater next(shipped, storage);
    hutest::waitForWorkers();
    hutest::pumpOnce();
    EXPECT_EQ(next.manager->getLocalManifest()->getVersion(), "2.0");
}

// The commit builds the release beside storage (its links, its manifest) on
// a worker: a release of tens of thousands of assets would otherwise stop
// the frames for a second. The main thread only exchanges the two folders
// and moves the temporary folder aside; events still come in order, on the
// main thread. With new files, and with only a new manifest.
TEST_F(UpdateTest, TheCommitIsBuiltOffTheMainThread)
{
    const std::vector<Asset> assets = {plain("a.txt", "a"), plain("d/b.txt", "b")};
    struct Case {
        const char* what;
        std::vector<Asset> shippedAssets;
    };
    for (const Case& c : {Case{"new files", {}}, Case{"same files", assets}}) {
        SCOPED_TRACE(c.what);
        hutest::waitForWorkers();
        std::filesystem::remove_all(storage);
        std::filesystem::remove_all(temp);
        write("app/project.manifest", release("1.0", c.shippedAssets).manifestText());
        serve(release("2.0", assets));
        FileWatch watch;
        watch.storage = storage;
        watch.next = temp + ".hotupdate/next/";
        gFileWatch = &watch;
        Updater u(shipped, storage);
        u.manager->update();
        const bool ended = hutest::pumpUntil([&] { return u.ended(); });
        gFileWatch = nullptr;
        ASSERT_TRUE(ended);
        EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_CURRENT);
        EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_ALL_DONE);
        const Seen* done = u.last(EventAssetsManagerEx::EVENT_ALL_DONE);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->stateAtEvent, AssetsManagerEx::STATE_CURRENT);
        std::set<std::string> built;
        std::vector<std::string> onMain;
        for (const FileWatch::Step& step : watch.steps) {
            if (step.onMain)
                onMain.push_back(step.what + " " + step.target);
            else if (step.target.rfind(watch.next, 0) == 0)
                built.insert(step.target.substr(watch.next.size()));
        }
        EXPECT_EQ(built.count("a.txt"), c.shippedAssets.empty() ? 1u : 0u);
        EXPECT_TRUE(built.count(".hotupdate/stored"));
        ASSERT_EQ(onMain.size(), 2u);
        EXPECT_EQ(onMain[0], "exchange " + temp + ".hotupdate/next");
        EXPECT_EQ(onMain[1].rfind("rename " + storage + ".hotupdate/discarded/", 0), 0u) << onMain[1];
        EXPECT_EQ(hutest::treeOf(storage).count("a.txt"), c.shippedAssets.empty() ? 1u : 0u);
    }
}

// A release served in a content coding (its version file, manifest and
// assets stored compressed, as object stores and CDNs serve them) updates
// as a plain one does: the manifest loads and every asset passes its md5.
// A manifest or an asset whose compressed stream stops before its end fails
// its transfer with the downloader's reason (event 1; events 7, then 9), and
// nothing of it reaches storage.
TEST_F(UpdateTest, ACodedReleaseUpdatesAndACutStreamFails)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
    std::vector<Asset> assets;
    for (int i = 0; i < 12; ++i)
        assets.push_back(plain("a/" + std::to_string(i) + ".txt", std::string(5000 + i, static_cast<char>('a' + i))));
    assets.push_back(Asset{"pack", "res/pack.zip", hutest::makeZip(scratch, {"z.txt=zed"}), true, ""});
    // The manifest, the version file and the assets, each served with the
    // given options.
    auto coded = [&](const std::string& version, const std::string& manifest, const std::string& assetOptions) {
        Release r = release(version, assets);
        r.manifestUrl = url("project.manifest?" + manifest);
        r.versionUrl = url("version.manifest?coding=gzip");
        r.packageUrl = base + "/q/" + assetOptions + "/pkg/";
        return r;
    };
    const struct {
        const char* what;
        std::string manifest;
        std::string assets;
        int failedWith; // 0: the update succeeds
    } cases[] = {
        {"gzip", "coding=gzip", "coding=gzip", 0},
        {"deflate", "coding=deflate", "coding=deflate", 0},
        {"a cut manifest", "coding=gzip&cut=half", "coding=gzip", EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED},
        {"cut assets", "coding=gzip", "coding=gzip&cut=half", EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string store = scratch + "store" + std::to_string(n++) + "/";
        write("app/project.manifest", coded("1.0", c.manifest, c.assets).manifestText(false));
        serve(coded("2.0", c.manifest, c.assets));
        Updater u(shipped, store);
        u.manager->update();
        ASSERT_TRUE(hutest::pumpUntil([&] {
            return u.ended() || u.saw(EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED) ||
                   u.saw(EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE);
        }));
        EXPECT_FALSE(u.saw(EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE));
        auto tree = hutest::treeOf(store);
        if (!c.failedWith) {
            EXPECT_TRUE(u.saw(EventAssetsManagerEx::EVENT_ALL_DONE));
            EXPECT_FALSE(u.saw(EventAssetsManagerEx::EVENT_ASSET_FAILED));
            EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
            for (const Asset& a : assets) {
                if (!a.compressed) {
                    EXPECT_TRUE(tree[a.path] == a.contents) << a.path;
                }
            }
            EXPECT_EQ(tree["res/z.txt"], "zed");
            continue;
        }
        EXPECT_TRUE(u.saw(c.failedWith));
        const int failure = c.failedWith == EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED
                                ? EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED
                                : EventAssetsManagerEx::EVENT_ASSET_FAILED;
        const Seen* failed = u.last(failure);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->errorCode, -3);
        EXPECT_NE(failed->message.find("ends inside its gzip stream"), std::string::npos) << failed->message;
        EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "1.0");
        for (const Asset& a : assets)
            EXPECT_EQ(tree.count(a.path), 0u) << a.path;
        if (failure == EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED) {
            EXPECT_FALSE(std::filesystem::exists(store.substr(0, store.size() - 1) + "_temp/project.manifest.temp"));
        }
    }
}

namespace {

// Entries of a folder of /proc (but "." and "..").
size_t entriesOf(const std::string& folder, const std::function<bool(const std::string&)>& counts = nullptr)
{
    size_t count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.' && (!counts || counts(entry->d_name));
        closedir(dir);
    }
    return count;
}

std::string threadName(const std::string& task)
{
    std::string name;
    std::getline(std::ifstream("/proc/self/task/" + task + "/comm"), name);
    return name;
}

// The threads this program started (they keep its name; the GL driver and
// GLib name theirs) and its open descriptors.
size_t programThreads()
{
    static const std::string program = threadName(std::to_string(getpid()));
    return entriesOf("/proc/self/task", [](const std::string& task) { return threadName(task) == program; });
}

size_t openDescriptors()
{
    return entriesOf("/proc/self/fd");
}

} // namespace

// Managers that have ended, each kept (as a script object the collector has
// not reached yet): up to date, failed (no manifest to fetch) and installed,
// in turn. Once its end is reported a manager holds no thread nor
// connection: after the first rounds (which start what the process keeps,
// a pool's workers), threads and descriptors stay where they were.
TEST_F(UpdateTest, AManagerThatHasEndedHoldsNoThreadNorConnection)
{
    write("app/project.manifest", release("1.0", {plain("a.txt", "1.0")}).manifestText());
    std::string version = "1.0";
    std::vector<std::unique_ptr<Updater>> ended;
    size_t threads = 0, descriptors = 0;
    for (int round = 0; round < 36; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int kind = round % 3;
        if (kind == 2)
            version = "1." + std::to_string(round);
        Release served = release(version, {plain("a.txt", version)});
        serve(served);
        if (kind == 1) {
            std::filesystem::remove(scratch + "served/project.manifest");
            std::filesystem::remove(scratch + "served/version.manifest");
        }
        ended.push_back(std::make_unique<Updater>(shipped, storage));
        Updater& u = *ended.back();
        u.manager->update();
        const int end = kind == 0 ? EventAssetsManagerEx::EVENT_NOTHING_NEWER
                                  : kind == 1 ? EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED
                                              : EventAssetsManagerEx::EVENT_ALL_DONE;
        ASSERT_TRUE(hutest::pumpUntil([&] { return u.saw(end) || u.ended(); }));
        ASSERT_TRUE(u.saw(end)) << u.events.back().code << " " << u.events.back().message;
        // What the commit moved aside is deleted by a worker.
        hutest::waitForWorkers();
        if (round == 5) {
            threads = programThreads();
            descriptors = openDescriptors();
        }
    }
    EXPECT_LE(programThreads(), threads);
    EXPECT_LE(openDescriptors(), descriptors);
    EXPECT_EQ(hutest::readFile(storage + "a.txt"), version);
}

// A storage folder reached through a link (a launcher moved it) is followed
// as the reads follow it: its files are listed where the link leads and the
// release takes that folder's place, the link kept, so every file the new
// release keeps from the old one is there. Listed through the link itself
// (a link is never gone through) it showed nothing, and the built folder,
// holding only the fetched files, took the link's place: event 8 with a
// short release. A folder the link leads to on another file system cannot
// take the release's place in one step: the commit fails with its reason.
TEST_F(UpdateTest, ALinkedStorageFolderIsFollowedAsTheReadsFollowIt)
{
    const std::string real = scratch + "moved/store";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, scratch + "store");
    write("app/project.manifest", release("1.0").manifestText());
    installRelease(release("2.0", {plain("keep.txt", "k"), plain("d/keep.txt", "dk"), plain("change.txt", "c2")}));
    serve(release("3.0", {plain("keep.txt", "k"), plain("d/keep.txt", "dk"), plain("change.txt", "c3"),
                          plain("new.txt", "n3")}));
    {
        Updater u(shipped, storage);
        u.manager->update();
        ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
        EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_ALL_DONE);
        files->purgeCachedEntries();
        EXPECT_EQ(files->getStringFromFile("keep.txt"), "k");
        EXPECT_EQ(files->getStringFromFile("d/keep.txt"), "dk");
        EXPECT_EQ(files->getStringFromFile("change.txt"), "c3");
    }
    hutest::waitForWorkers();
    EXPECT_TRUE(std::filesystem::is_symlink(scratch + "store"));
    auto tree = hutest::treeOf(real);
    EXPECT_EQ(tree.count("project.manifest"), 1u);
    tree.erase("project.manifest");
    EXPECT_EQ(tree, (std::map<std::string, std::string>{
                            {"keep.txt", "k"}, {"d/keep.txt", "dk"}, {"change.txt", "c3"}, {"new.txt", "n3"}}));
    // The next launch finds the release whole (its record of sizes agrees).
    files->setSearchPaths(savedSearchPaths);
    {
        Updater next(shipped, storage);
        hutest::waitForWorkers();
        hutest::pumpOnce();
        EXPECT_EQ(next.manager->getLocalManifest()->getVersion(), "3.0");
    }

    // Storage through a link to another file system.
    struct stat here, shm;
    if (::stat(scratch.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system (/dev/shm) to lead the link to";
    char pattern[] = "/dev/shm/hotupdate_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string elsewhere = pattern;
    std::filesystem::create_directory_symlink(elsewhere, scratch + "far");
    files->setSearchPaths(savedSearchPaths);
    {
        Updater u(shipped, scratch + "far");
        u.manager->update();
        const bool ended = hutest::pumpUntil([&] { return u.ended(); });
        hutest::waitForWorkers();
        const std::string left = hutest::treeOf(elsewhere).empty() ? "" : "storage changed";
        const bool built = std::filesystem::exists(scratch + "far_temp/.hotupdate/next");
        std::filesystem::remove_all(elsewhere);
        ASSERT_TRUE(ended);
        ASSERT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
        const std::string message = u.last(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES)->message;
        EXPECT_EQ(message.rfind("Unable to install the update into " + scratch + "far/: the storage folder " +
                                        elsewhere + " is not on the file system of ",
                                0),
                  0u)
            << message;
        EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "1.0");
        EXPECT_EQ(left, "");
        EXPECT_FALSE(built);
    }
}

// A commit whose listing of storage fails (too many open files, a folder it
// cannot read, an I/O error while reading one) builds nothing: event 9 says
// why, naming the folder that failed, storage holds the release it held,
// nothing is left of the release built beside it; once storage can be
// listed, trying again installs the release whole. It once took what it had
// listed for the whole folder and installed a release without the files it
// missed.
TEST_F(UpdateTest, AStorageListingThatFailsFailsTheCommit)
{
    const struct {
        const char* what;
        std::string folder; // relative to storage
        int error;
        bool whileReading;
    } cases[] = {
        {"too many open files", "", EMFILE, false},
        {"a folder that cannot be read", "d", EACCES, false},
        {"an I/O error while reading", "d", EIO, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hutest::waitForWorkers();
        std::filesystem::remove_all(storage);
        std::filesystem::remove_all(temp);
        files->setSearchPaths(savedSearchPaths);
        write("app/project.manifest", release("1.0").manifestText());
        installRelease(release("2.0", {plain("keep.txt", "k"), plain("d/keep.txt", "dk"), plain("change.txt", "c2")}));
        const auto before = hutest::treeOf(storage);
        serve(release("3.0", {plain("keep.txt", "k"), plain("d/keep.txt", "dk"), plain("change.txt", "c3")}));
        Updater u(shipped, storage);
        ListingFault fault{c.folder.empty() ? storage.substr(0, storage.size() - 1) : storage + c.folder, c.error,
                           c.whileReading};
        gListingFault = &fault;
        u.manager->update();
        const bool ended = hutest::pumpUntil([&] { return u.ended(); });
        gListingFault = nullptr;
        ASSERT_TRUE(ended);
        ASSERT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
        EXPECT_FALSE(u.saw(EventAssetsManagerEx::EVENT_ALL_DONE));
        const std::string message = u.last(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES)->message;
        // The folder that could not be listed is named.
        const std::string unlisted = c.folder.empty() ? storage : storage + c.folder + "/";
        EXPECT_EQ(message, "Unable to install the update into " + storage + ": cannot list " + unlisted + ": " +
                                   std::strerror(c.error));
        EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_BROKEN);
        EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
        hutest::waitForWorkers();
        EXPECT_EQ(hutest::treeOf(storage), before);
        EXPECT_FALSE(std::filesystem::exists(temp + ".hotupdate/next"));

        u.events.clear();
        u.manager->downloadFailedAssets();
        ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
        EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_ALL_DONE);
        auto tree = hutest::treeOf(storage);
        tree.erase("project.manifest");
        EXPECT_EQ(tree, (std::map<std::string, std::string>{
                                {"keep.txt", "k"}, {"d/keep.txt", "dk"}, {"change.txt", "c3"}}));
    }
}

// A file of the release in storage that goes while the next release is
// built (a cleaner, another process) fails the commit with a reason naming
// it, not with a bare event 9, and nothing built is left.
TEST_F(UpdateTest, AFileThatGoesUnderTheBuildFailsItWithItsReason)
{
    write("app/project.manifest", release("1.0").manifestText());
    installRelease(release("2.0", {plain("keep.txt", "k"), plain("d/keep.txt", "dk"), plain("change.txt", "c2")}));
    serve(release("3.0", {plain("keep.txt", "k"), plain("d/keep.txt", "dk"), plain("change.txt", "c3")}));
    Updater u(shipped, storage);
    FileWatch watch;
    watch.next = temp + ".hotupdate/next/";
    std::atomic<bool> removed{false};
    watch.onLink = [&](const std::string&) {
        if (!removed.exchange(true)) {
            ::unlink((storage + "keep.txt").c_str());
            ::unlink((storage + "d/keep.txt").c_str());
        }
    };
    gFileWatch = &watch;
    u.manager->update();
    const bool ended = hutest::pumpUntil([&] { return u.ended(); });
    gFileWatch = nullptr;
    ASSERT_TRUE(ended);
    ASSERT_TRUE(removed);
    ASSERT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
    const std::string message = u.last(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES)->message;
    EXPECT_EQ(message.rfind("Unable to install the update into " + storage + ": " + storage, 0), 0u) << message;
    EXPECT_NE(message.find("keep.txt, a file of the release in storage, "), std::string::npos) << message;
    EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
    hutest::waitForWorkers();
    EXPECT_FALSE(std::filesystem::exists(temp + ".hotupdate/next"));
    EXPECT_EQ(hutest::treeOf(storage)["change.txt"], "c2");
}

// While the next release is built from storage, storage is the update's: a
// change the game makes there (a file written, removed or renamed, a folder
// made, a download put there, also through a link to storage) is refused at
// its call, so nothing answered true is undone by the switch; changes
// elsewhere go through, and once the release is in place the game's changes
// land in it. What the game wrote before the build is carried into the new
// release. Made during the build and answered true, they went with the
// replaced folder.
TEST_F(UpdateTest, GameChangesToStorageDuringTheBuildAreRefusedNotUndone)
{
    write("app/project.manifest", release("1.0").manifestText());
    installRelease(release("2.0", {plain("keep.txt", "k"), plain("change.txt", "c2")}));
    ASSERT_TRUE(files->createDirectory(storage + "save") && files->createDirectory(storage + "dl"));
    ASSERT_TRUE(files->writeStringToFile("saved before", storage + "save/a.txt"));
    std::filesystem::create_directory_symlink(storage, scratch + "alias");
    write("served/dl.bin", "downloaded");
    serve(release("3.0", {plain("keep.txt", "k"), plain("change.txt", "c3")}));
    files->setSearchPaths(savedSearchPaths);

    // A download of the game's into storage, held by the server until the
    // build is under way.
    engine::network::Downloader downloader;
    std::promise<std::string> downloadEnded;
    downloader.setOnFileTaskSuccess([&](const engine::network::DownloadTask&) { downloadEnded.set_value("done"); });
    downloader.setOnTaskError([&](const engine::network::DownloadTask&, int, int, const std::string& text) {
        downloadEnded.set_value(text);
    });
    std::shared_future<std::string> download = downloadEnded.get_future().share();
    ASSERT_TRUE(downloader.createDownloadFileTask(url("dl.bin?gate=dl"), storage + "dl/dl.bin", "dl"));

    Updater u(shipped, storage);
    std::map<std::string, bool> answers;
    std::string downloadAnswer;
    FileWatch watch;
    watch.next = temp + ".hotupdate/next/";
    std::atomic<bool> tried{false};
    // On the commit's worker, as it links its first file: the build is
    // under way. The main thread goes on meanwhile (the download reports
    // there).
    watch.onLink = [&](const std::string&) {
        if (tried.exchange(true))
            return;
        answers["write"] = files->writeStringToFile("during", storage + "save/b.txt");
        answers["write through a link"] = files->writeStringToFile("during", scratch + "alias/save/l.txt");
        answers["remove"] = files->removeFile(storage + "save/a.txt");
        answers["rename"] = files->renameFile(storage + "save/a.txt", storage + "save/c.txt");
        answers["make a folder"] = files->createDirectory(storage + "made");
        answers["remove a folder"] = files->removeDirectory(storage + "save/");
        answers["write elsewhere"] = files->writeStringToFile("during", scratch + "elsewhere.txt");
        server->release("dl");
        const auto answered = download.wait_for(std::chrono::seconds(240));
        downloadAnswer = answered == std::future_status::ready ? download.get() : "no answer";
    };
    gFileWatch = &watch;
    u.manager->update();
    const bool ended = hutest::pumpUntil([&] { return u.ended(); });
    gFileWatch = nullptr;
    ASSERT_TRUE(ended);
    ASSERT_TRUE(tried);
    EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_ALL_DONE);
    EXPECT_EQ(answers, (std::map<std::string, bool>{{"write", false},
                                                    {"write through a link", false},
                                                    {"remove", false},
                                                    {"rename", false},
                                                    {"make a folder", false},
                                                    {"remove a folder", false},
                                                    {"write elsewhere", true}}));
    EXPECT_NE(downloadAnswer.find("cannot put the download at " + storage + "dl/dl.bin: an update is replacing the folder"),
              std::string::npos)
        << downloadAnswer;
    hutest::waitForWorkers();
    auto tree = hutest::treeOf(storage);
    tree.erase("project.manifest");
    EXPECT_EQ(tree, (std::map<std::string, std::string>{
                            {"keep.txt", "k"}, {"change.txt", "c3"}, {"save/a.txt", "saved before"}}));
    EXPECT_FALSE(std::filesystem::exists(storage + "made"));
    // Storage is the game's again.
    EXPECT_TRUE(files->writeStringToFile("after", storage + "save/b.txt"));
    EXPECT_TRUE(files->removeFile(storage + "save/a.txt"));
    EXPECT_EQ(hutest::readFile(storage + "save/b.txt"), "after");
    EXPECT_FALSE(std::filesystem::exists(storage + "save/a.txt"));
}

// A download of the game's into storage whose file is begun while the next
// release is built (after the build listed storage) fails at once with the
// refusal, and nothing of it is left in storage. Its partial file was made in
// the folder the switch replaced: finishing after the switch, the download
// failed with "cannot put the download at ...: No such file or directory".
TEST_F(UpdateTest, ADownloadBegunDuringTheBuildIsRefused)
{
    write("app/project.manifest", release("1.0").manifestText());
    installRelease(release("2.0", {plain("keep.txt", "k")}));
    ASSERT_TRUE(files->createDirectory(storage + "dl"));
    write("served/dl.bin", downloadtest::patternBytes(64 << 10, 7));
    serve(release("3.0", {plain("keep.txt", "k"), plain("change.txt", "c3")}));
    files->setSearchPaths(savedSearchPaths);

    // Its answer held until the build is under way, its body's end until the
    // release is in place.
    struct Answer {
        int code = 0;
        int internal = 0;
        std::string text;
    };
    engine::network::Downloader downloader;
    std::promise<Answer> downloadEnded;
    downloader.setOnFileTaskSuccess([&](const engine::network::DownloadTask&) { downloadEnded.set_value({0, 0, "done"}); });
    downloader.setOnTaskError([&](const engine::network::DownloadTask&, int code, int internal, const std::string& text) {
        downloadEnded.set_value({code, internal, text});
    });
    std::shared_future<Answer> download = downloadEnded.get_future().share();
    ASSERT_TRUE(downloader.createDownloadFileTask(url("dl.bin?gate=dl&hold=1024&holdgate=dl-end"), storage + "dl/dl.bin",
                                                  "dl"));
    auto partialMade = [&] {
        for (const std::string& name : downloadtest::listFolder(storage + "dl"))
            if (name.rfind(".dl.bin.", 0) == 0)
                return true;
        return false;
    };

    Updater u(shipped, storage);
    FileWatch watch;
    watch.next = temp + ".hotupdate/next/";
    std::atomic<bool> begun{false};
    // On the commit's worker, as it links its first file (storage listed):
    // the download's body begins, and the build goes on once its file is
    // made or it has failed.
    watch.onLink = [&](const std::string&) {
        if (begun.exchange(true))
            return;
        server->release("dl");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (!partialMade() && download.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline) {
        }
    };
    gFileWatch = &watch;
    u.manager->update();
    const bool ended = hutest::pumpUntil([&] { return u.ended(); });
    gFileWatch = nullptr;
    ASSERT_TRUE(ended);
    ASSERT_TRUE(begun);
    EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_ALL_DONE);
    server->release("dl-end");
    ASSERT_TRUE(hutest::pumpUntil(
            [&] { return download.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const Answer answer = download.get();
    EXPECT_EQ(answer.code, engine::network::DOWNLOAD_ERROR_FILE_COPY);
    EXPECT_EQ(answer.internal, EBUSY);
    EXPECT_EQ(answer.text.rfind("Downloader: cannot put the download at " + storage +
                                        "dl/dl.bin: an update is replacing the folder ",
                                0),
              0u)
        << answer.text;
    hutest::waitForWorkers();
    EXPECT_EQ(downloadtest::listFolder(storage + "dl"), std::vector<std::string>{});
}

// A game writing and removing its own files in storage all through an
// update: every write answered true is in storage at the end with its
// bytes, every removal answered true stays done, whatever moment the build
// and the switch fell in.
TEST_F(UpdateTest, WhatTheGameChangedInStorageDuringAnUpdateStaysChanged)
{
    write("app/project.manifest", release("1.0").manifestText());
    std::vector<Asset> assets;
    for (int i = 0; i < 200; ++i)
        assets.push_back(plain("r/" + std::to_string(i) + ".txt", std::string(100 + i, 'r')));
    serve(release("2.0", assets));
    for (int i = 0; i < 64; ++i)
        hutest::writeFile(storage + "old/" + std::to_string(i), "old");
    Updater u(shipped, storage);
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<std::string, std::string> written;
    std::set<std::string> removed;
    std::thread game([&] {
        for (int i = 0; !stop; ++i) {
            const std::string name = "new/" + std::to_string(i);
            const std::string text = "game " + std::to_string(i);
            if (files->writeStringToFile(text, storage + name)) {
                std::lock_guard<std::mutex> guard(mutex);
                written[name] = text;
            }
            const std::string old = "old/" + std::to_string(i / 8);
            if (i % 8 == 0 && i < 64 * 8 && files->removeFile(storage + old)) {
                std::lock_guard<std::mutex> guard(mutex);
                removed.insert(old);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    ASSERT_TRUE(files->createDirectory(storage + "new"));
    u.manager->update();
    const bool ended = hutest::pumpUntil([&] { return u.ended(); });
    stop = true;
    game.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_ALL_DONE);
    hutest::waitForWorkers();
    const auto tree = hutest::treeOf(storage);
    for (const auto& entry : written) {
        auto found = tree.find(entry.first);
        EXPECT_TRUE(found != tree.end() && found->second == entry.second) << entry.first << " was undone";
    }
    for (const std::string& name : removed)
        EXPECT_EQ(tree.count(name), 0u) << name << " came back";
}
