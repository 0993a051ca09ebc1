// The hot updater on a disk of its own (a small loop-mounted file system,
// tests/native/support/LoopDisk.h; skipped without the rights to mount one):
// an update that runs out of room gives the room back and says so, and the
// player can save after it; the game hears of a new release only once it
// would survive a power cut, and an update cut by one during its transfer
// resumes from its record. Power cuts are emulated: the process killed and
// the disk taken at once as the device holds it, repaired and booted.
#include "UpdateTestSupport.h"
#include "../support/LoopDisk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/EventAssetsManagerEx.h"
#include "hotupdate/Manifest.h"
#include "hotupdate/RecordWrites.h"

using engine::extension::AssetsManagerEx;
using engine::extension::EventAssetsManagerEx;
using engine::extension::Manifest;
using engine::extension::ManifestAsset;
using hutest::Asset;
using hutest::Child;
using hutest::plain;
using hutest::Release;
using hutest::Updater;
using testsupport::LoopDisk;

namespace {

// Bytes that differ from file to file (and do not compress).
std::string noise(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// Takes the disk's free room but `leave` bytes (as near as the file system
// allows: never more), in one file. True once the room left is no more than
// `leave`, or none is left for a file's bytes.
bool fill(const LoopDisk& disk, const std::string& path, uint64_t leave)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const uint64_t free = disk.freeBytes();
    if (free > leave + (1u << 20))
        ::posix_fallocate(fd, 0, static_cast<off_t>(free - leave - (1u << 20)));
    // The rest a block at a time, down to the room left.
    const std::string block(4096, 'f');
    bool reached = false;
    for (;;) {
        if (disk.freeBytes() <= leave) {
            reached = true;
            break;
        }
        if (::write(fd, block.data(), block.size()) < 0) {
            reached = errno == ENOSPC || errno == EDQUOT;
            break;
        }
    }
    ::fsync(fd);
    ::close(fd);
    return reached;
}

// Regular files below a folder.
size_t filesBelow(const std::string& folder)
{
    size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        count += it->is_regular_file() && !it->is_symlink();
    return count;
}

} // namespace

// An update on a disk of its own: the writable folder (where storage and
// the list of commits live) on it, the shipped release beside the test.
class DiskTest : public UpdateTest {
protected:
    void useDisk(const LoopDisk& disk)
    {
        writable = disk.path() + "/w/";
        std::filesystem::create_directories(writable);
        ::sync();
        // The folder the test began with, not a disk of an earlier case:
        // the tests after this one must find their own.
        if (ownWritable.empty())
            ownWritable = files->getWritablePath();
        files->setWritablePath(writable);
        storage = writable + "store/";
        temp = writable + "store_temp/";
    }
    void TearDown() override
    {
        if (!ownWritable.empty())
            files->setWritablePath(ownWritable);
        UpdateTest::TearDown();
    }

    std::vector<Asset> assets(int count, size_t size) const
    {
        std::vector<Asset> list;
        for (int i = 0; i < count; ++i)
            list.push_back(plain("a/" + std::to_string(i) + ".bin", noise(size, static_cast<unsigned>(i))));
        return list;
    }
    void expectRelease(const std::vector<Asset>& list) const
    {
        auto tree = hutest::treeOf(storage);
        tree.erase("project.manifest");
        std::map<std::string, std::string> expected;
        for (const Asset& a : list)
            expected[a.path] = a.contents;
        EXPECT_TRUE(tree == expected) << tree.size() << " files in storage, " << expected.size() << " expected";
    }
    // The player saves (1 MiB) and it is there.
    void expectASave() const
    {
        const std::string save = noise(1 << 20, 99);
        EXPECT_TRUE(files->writeStringToFile(save, writable + "save.bin"));
        EXPECT_TRUE(hutest::readFile(writable + "save.bin") == save);
    }

    std::string writable;
    std::string ownWritable;
};

// Out of room while it fetches (the disk had less room than the release
// takes), or while it builds the release (the disk filled up as the last
// file arrived): the update stops with event 9 naming the lack of room,
// what it fetched is deleted (the player can save at once), nothing is left
// of the release it was building, the release in force stays; once room is
// made, trying again installs the release whole. It kept everything it had
// fetched, the disk stayed full, the next try could not even store its
// manifest, and a half-built release stayed beside storage.
TEST_F(DiskTest, AnUpdateOutOfRoomGivesItsRoomBack)
{
    const struct {
        const char* what;
        bool whileBuilding;
    } cases[] = {{"out of room while fetching", false}, {"out of room while building the release", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(LoopDisk::Options{64, LoopDisk::Kind::Ext4, ""});
        if (!disk.usable())
            GTEST_SKIP() << disk.why();
        useDisk(disk);
        write("app/project.manifest", release("1.0").manifestText());
        const std::vector<Asset> list = assets(24, 512 << 10);
        serve(release("2.0", list));
        const std::string filler = disk.path() + "/filler";
        // 12 MiB to fetch: 4 MiB of room, or room enough until the last file.
        if (!c.whileBuilding) {
            ASSERT_TRUE(fill(disk, filler, 4 << 20));
        }
        {
            Updater u(shipped, storage);
            bool filled = !c.whileBuilding;
            u.hook = [&](const hutest::Seen& seen) {
                if (filled || seen.code != EventAssetsManagerEx::EVENT_ASSET_DONE ||
                    u.manager->getDownloadedFiles() != u.manager->getTotalFiles())
                    return;
                // The record's writes asked so far land first (none is asked
                // after the last file): nothing frees room once the disk is
                // full.
                engine::extension::hotupdate::waitForRecordWrites(temp + "project.manifest.temp");
                filled = fill(disk, filler, 0);
            };
            u.manager->update();
            ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
            ASSERT_TRUE(filled);
            ASSERT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES);
            EXPECT_EQ(u.manager->getState(), AssetsManagerEx::STATE_BROKEN);
            const std::string message = u.last(EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES)->message;
            EXPECT_EQ(message.rfind(std::string("The update stopped for lack of room on the disk (") +
                                            std::strerror(ENOSPC) + "): the ",
                                    0),
                      0u)
                << message;
            EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "1.0");
            EXPECT_EQ(filesBelow(temp), 0u);
            EXPECT_FALSE(std::filesystem::exists(temp + ".hotupdate/next"));
            EXPECT_EQ(filesBelow(storage), 0u);
            // What it took is back: the room there was before it (all of
            // it when the disk filled up under the build).
            EXPECT_GE(disk.freeBytes(), c.whileBuilding ? uint64_t(11) << 20 : uint64_t(3) << 20);
            expectASave();

            // Room made: the release installs whole.
            ASSERT_TRUE(std::filesystem::remove(filler));
            u.events.clear();
            u.manager->downloadFailedAssets();
            ASSERT_TRUE(hutest::pumpUntil([&] { return u.ended(); }));
            EXPECT_EQ(u.codes().back(), EventAssetsManagerEx::EVENT_ALL_DONE);
            EXPECT_EQ(u.manager->getLocalManifest()->getVersion(), "2.0");
        }
        hutest::waitForWorkers();
        expectRelease(list);
        files->setSearchPaths(savedSearchPaths);
    }
}

// What an update left in its temporary folder (killed while the disk was
// full) goes when the next try cannot even store the remote manifest: event
// 1 names the lack of room, and the player can save after it.
TEST_F(DiskTest, ANextTryWithoutRoomForItsManifestGivesTheRoomBack)
{
    LoopDisk disk(LoopDisk::Options{64, LoopDisk::Kind::Ext4, ""});
    if (!disk.usable())
        GTEST_SKIP() << disk.why();
    useDisk(disk);
    write("app/project.manifest", release("1.0").manifestText());
    const std::vector<Asset> list = assets(8, 1 << 20);
    Release served = release("2.0", list);
    serve(served);
    // The record of an update under way and what it had fetched.
    std::string record = served.manifestText();
    record.insert(record.rfind('}'), ",\n\"updating\": true\n");
    hutest::writeFile(temp + "project.manifest.temp", record);
    for (size_t i = 0; i < 6; ++i)
        hutest::writeFile(temp + list[i].path, list[i].contents);
    ASSERT_TRUE(fill(disk, disk.path() + "/filler", 0));
    Updater u(shipped, storage);
    u.manager->update();
    ASSERT_TRUE(hutest::pumpUntil([&] { return u.saw(EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED); }));
    const hutest::Seen* failed = u.last(EventAssetsManagerEx::EVENT_MANIFEST_FETCH_FAILED);
    EXPECT_EQ(failed->assetId, "@manifest");
    EXPECT_NE(failed->message.find(std::strerror(ENOSPC)), std::string::npos) << failed->message;
    EXPECT_EQ(filesBelow(temp), 0u);
    EXPECT_GE(disk.freeBytes(), uint64_t(5) << 20);
    expectASave();
}

// The game hears of the new release (event 8) only once the switch would
// survive a power cut: the power going in the frame of event 8 boots the new
// release, whole (first updates; ext4 with its journal committed every 30
// seconds, as a phone's may be; the switch made by two renames; xfs). The
// exchange reached the disk only when a worker synchronised it later, and
// such a cut booted the old release after the game was told of the new.
TEST_F(DiskTest, APowerCutAtEventEightBootsTheNewRelease)
{
    const struct {
        const char* what;
        LoopDisk::Kind kind;
        uint64_t sizeMiB;
        const char* mountOptions;
        bool twoRenames;
    } cases[] = {
        {"ext4", LoopDisk::Kind::Ext4, 64, "commit=30", false},
        {"ext4, two renames", LoopDisk::Kind::Ext4, 64, "commit=30", true},
        {"xfs", LoopDisk::Kind::Xfs, 320, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopDisk disk(LoopDisk::Options{c.sizeMiB, c.kind, c.mountOptions});
        if (!disk.usable())
            GTEST_SKIP() << disk.why();
        useDisk(disk);
        write("app/project.manifest", release("1.0").manifestText());
        const std::vector<Asset> list = assets(12, 4096);
        serve(release("2.0", list));
        {
            std::vector<std::string> env;
            if (c.twoRenames)
                env.push_back("HOTUPDATE_NO_EXCHANGE=1");
            Child child(shipped, storage.substr(0, storage.size() - 1), 4, env, writable.substr(0, writable.size() - 1));
            std::string line;
            bool told = false;
            while (!told && child.readLine(&line))
                told = line.rfind("EVENT 8 ", 0) == 0;
            ASSERT_TRUE(told) << child.output;
            ASSERT_TRUE(disk.cutPower(child.pid()));
            child.finish();
        }
        ASSERT_TRUE(disk.boot());
        {
            Updater next(shipped, storage);
            hutest::waitForWorkers();
            hutest::pumpOnce();
            EXPECT_EQ(next.manager->getLocalManifest()->getVersion(), "2.0");
        }
        hutest::waitForWorkers();
        expectRelease(list);
        files->setSearchPaths(savedSearchPaths);
    }
}

// A power cut in the middle of the transfer, on xfs: the record of the
// update the disk kept reads whole (its bytes were synchronised before it
// took the record's name), and the next run resumes from it. Written and
// renamed over the old record without, it read empty after the cut (xfs
// does not flush a file renamed over another), and the update started
// afresh. The cut comes once a second write of the record has landed: its
// synchronisation flushed the log with the first one's rename in it.
TEST_F(DiskTest, APowerCutDuringTheTransferOnXfsResumes)
{
    LoopDisk disk(LoopDisk::Options{320, LoopDisk::Kind::Xfs, ""});
    if (!disk.usable())
        GTEST_SKIP() << disk.why();
    useDisk(disk);
    write("app/project.manifest", release("1.0").manifestText());
    const std::vector<Asset> list = assets(40, 2048);
    serve(release("2.0", list));
    const std::string record = temp + "project.manifest.temp";
    // Files the record marks fetched; -1 when there is no record of an
    // update under way.
    auto recordedDone = [&] {
        Manifest m(record);
        if (!m.isLoaded() || !m.isUpdating())
            return -1;
        int done = 0;
        for (const auto& entry : *m.assetMap())
            done += entry.second.downloadState == ManifestAsset::ASSET_DOWNLOADED;
        return done;
    };
    {
        // The child stops (its main thread held) as it is handed its 31st
        // file; the record's writes asked before then still land, the first
        // before the transfer starts.
        Child child(shipped, storage.substr(0, storage.size() - 1), 4,
                    {"HOTUPDATE_STALL_AFTER=30", "HOTUPDATE_SHOW_RECORD=1"}, writable.substr(0, writable.size() - 1));
        std::string line;
        bool stalled = false;
        int written = 0;
        while ((!stalled || written < 2) && child.readLine(&line)) {
            stalled = stalled || line == "STALLED";
            written += line == "RECORD";
        }
        ASSERT_TRUE(stalled && written >= 2) << child.output;
        ASSERT_TRUE(disk.cutPower(child.pid()));
        child.finish();
    }
    ASSERT_TRUE(disk.boot());
    EXPECT_GE(recordedDone(), 0) << "no record of the update";
    Child second(shipped, storage.substr(0, storage.size() - 1), 4, {}, writable.substr(0, writable.size() - 1));
    ASSERT_EQ(second.finish(), 0) << second.output;
    EXPECT_NE(second.output.find("Resuming from previous unfinished update, "), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("DONE 12"), std::string::npos) << second.output;
    hutest::waitForWorkers();
    expectRelease(list);
}
