// Extraction of zip assets: what a well-formed archive gives, and the
// archives that must fail without writing outside their folder (climbing,
// absolute or overlong names, links in the way, bombs past the limits,
// damaged data); in an update, refused archives and manifests past the
// limits.
#include "UpdateTestSupport.h"

#include <set>

#include "hotupdate/AssetsManagerEx.h"
#include "hotupdate/EventAssetsManagerEx.h"

using engine::extension::AssetsManagerEx;

TEST_F(HotUpdateTest, ExtractionResultsByArchive)
{
    write("outside/target.txt", "untouched");
    const std::string longName(600, 'n');
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        bool ok;
        std::map<std::string, std::string> files; // expected below the folder (archive removed)
    } cases[] = {
        {"plain", {"d/", "d/e/", "d/a.txt=hi", "b.txt=bee", "empty="}, true,
         {{"d/a.txt", "hi"}, {"b.txt", "bee"}, {"empty", ""}}},
        {"climbing", {"ok.txt=ok", "../escape.txt=evil"}, false, {{"ok.txt", "ok"}}},
        {"climbing-inside", {"a/../../escape.txt=evil"}, false, {}},
        {"absolute", {"/tmp/escape.txt=evil"}, false, {}},
        {"backslash", {"a\\..\\..\\escape.txt=evil"}, false, {}},
        {"overlong", {longName + "=x"}, false, {}},
        {"over-itself", {"pack.zip=not an archive"}, false, {}},
        {"bomb", {"zeros@1048576"}, false, {}},
        {"many-entries", {"1=1", "2=2", "3=3", "4=4", "5=5", "6=6", "7=7", "8=8", "9=9"}, false, {}},
        {"link-in-the-way", {"link.txt=evil"}, false, {}},
    };
    AssetsManagerEx::setExtractionLimits(8, 64 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = scratch + c.name + "/";
        std::filesystem::create_directories(folder);
        if (std::string(c.name) == "link-in-the-way")
            std::filesystem::create_symlink(scratch + "outside/target.txt", folder + "link.txt");
        hutest::writeFile(folder + "pack.zip", hutest::makeZip(scratch, c.entries));
        EXPECT_EQ(AssetsManagerEx::unzipArchive(folder + "pack.zip"), c.ok);
        std::filesystem::remove(folder + "pack.zip");
        EXPECT_EQ(hutest::treeOf(folder), c.files);
    }
    AssetsManagerEx::setExtractionLimits(65536, 2ull << 30);
    EXPECT_TRUE(std::filesystem::is_directory(scratch + "plain/d/e"));
    EXPECT_EQ(hutest::readFile(scratch + "outside/target.txt"), "untouched");
    EXPECT_FALSE(std::filesystem::exists(scratch + "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/escape.txt"));

    // Damaged data: a flipped byte in the stored file fails its check.
    std::string pack = hutest::makeZip(scratch, {"data:4000"});
    pack[pack.size() / 2] ^= 0x55;
    hutest::writeFile(scratch + "damaged/pack.zip", pack);
    EXPECT_FALSE(AssetsManagerEx::unzipArchive(scratch + "damaged/pack.zip"));
    hutest::writeFile(scratch + "junk/pack.zip", "PK\x03\x04 not really");
    EXPECT_FALSE(AssetsManagerEx::unzipArchive(scratch + "junk/pack.zip"));
    EXPECT_FALSE(AssetsManagerEx::unzipArchive(scratch + "missing/pack.zip"));
    EXPECT_FALSE(AssetsManagerEx::unzipArchive("pack.zip"));
}

// In an update, each archive extracts into a folder of its own that is kept
// only whole: one refused past its own limit or past the update's leaves
// nothing extracted behind, and nothing moves into storage.
TEST_F(UpdateTest, RefusedArchivesLeaveNothingExtracted)
{
    AssetsManagerEx::setExtractionLimits(65536, 64 * 1024, 100 * 1024);
    write("app/project.manifest", release("1.0").manifestText());
    // The bomb writes its first entry whole before the second one breaks the
    // limit; of the two good archives, whichever extracts second breaks the
    // update's limit.
    serve(release("2.0", {hutest::Asset{"bomb", "bomb.zip", hutest::makeZip(scratch, {"a@40000", "b@40000"}), true, ""},
                          hutest::Asset{"p1", "p1/pack.zip", hutest::makeZip(scratch, {"one@51200"}), true, ""},
                          hutest::Asset{"p2", "p2/pack.zip", hutest::makeZip(scratch, {"two@61440"}), true, ""},
                          hutest::Asset{"plain", "plain.txt", "plain", false, ""}}));
    auto* manager = new AssetsManagerEx(shipped, storage);
    std::set<std::string> failed, unzipFailed;
    bool ended = false;
    manager->setEventCallback([&](engine::extension::EventAssetsManagerEx* e) {
        if (e->getEventCode() == engine::extension::EventAssetsManagerEx::EVENT_ASSET_FAILED)
            failed.insert(e->getAssetId());
        if (e->getEventCode() == engine::extension::EventAssetsManagerEx::EVENT_UNZIP_FAILED)
            unzipFailed.insert(e->getMessage());
        ended = ended || e->getEventCode() == engine::extension::EventAssetsManagerEx::EVENT_FINISHED_WITH_FAILURES;
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        failed.clear();
        ended = false;
        if (attempt == 0)
            manager->update();
        else
            manager->downloadFailedAssets();
        ASSERT_TRUE(hutest::pumpUntil([&] { return ended; }));
        EXPECT_EQ(manager->getState(), AssetsManagerEx::STATE_BROKEN);
        EXPECT_EQ(failed.count("bomb"), 1u);
        if (attempt == 0) {
            EXPECT_EQ(failed.size(), 2u);
            EXPECT_EQ(failed.count("p1") + failed.count("p2"), 1u);
        }
        // Of the refused archives nothing is left: neither their entries nor
        // the archives themselves.
        for (const auto& entry : hutest::treeOf(temp)) {
            EXPECT_TRUE(entry.first.find("/a") == std::string::npos && entry.first.find("/b") == std::string::npos)
                << entry.first;
            EXPECT_EQ(entry.first.find(".zip"), std::string::npos) << entry.first;
            for (const std::string& key : failed)
                EXPECT_EQ(entry.first.find(hutest::md5Of(key)), std::string::npos) << entry.first;
        }
        EXPECT_FALSE(std::filesystem::exists(storage + "plain.txt"));
        EXPECT_FALSE(std::filesystem::exists(storage + "project.manifest"));
    }
    EXPECT_EQ(unzipFailed.count("Unable to decompress file " + temp + "bomb.zip"), 1u);
    manager->dropRef();
    AssetsManagerEx::setExtractionLimits(65536, 2ull << 30, 4ull << 30);
}

// A remote manifest past the size or asset limit, one whose "groupVersions"
// is past its limit (32,000,000 bytes naming one group 4,000,000 times,
// under the size limit), one that would be stored larger than the size
// limit (the manager writes it indented), and one that arrived cut short (a
// Content-Length short of the body, a body without a length that stops) or
// is no JSON are refused before any download, with a failure event that
// says why. Nothing of them stays on disk, then or at a later launch (also
// when a kill left one in the record's place before it was read, as an
// earlier version downloaded it there), and the record of an interrupted
// update stays as it was.
TEST_F(UpdateTest, RefusedOrCutManifestsSayWhyAndLeaveNothing)
{
    std::vector<hutest::Asset> assets;
    for (int i = 0; i < 5; ++i)
        assets.push_back(hutest::Asset{"a" + std::to_string(i), "a" + std::to_string(i), "x", false, ""});
    const hutest::Release plain = release("2.0", assets);
    const size_t plainSize = plain.manifestText().size();
    hutest::Release groups = plain;
    const size_t groupsSize = 32000000;
    groups.extra = ",\n\"groupVersions\": {\"g\": \"1\"";
    while (plainSize + groups.extra.size() + 8 + 1 <= groupsSize)
        groups.extra += ",\"g\":\"1\"";
    groups.extra += std::string(groupsSize - plainSize - groups.extra.size() - 1, ' ') + "}";
    ASSERT_EQ(groups.manifestText().size(), groupsSize);
    const std::string cutAt = std::to_string(plainSize / 2);
    struct Case {
        const char* name;
        const hutest::Release& served;
        std::string query; // on the manifest's URL
        uint64_t maxBytes;
        uint64_t maxAssets;
        std::string reason;
    } cases[] = {{"assets", plain, "", 1 << 20, 3, "lists 5 assets, more than the 3 allowed"},
                 {"bytes", plain, "", 200, 1000, "bytes, more than the 200 allowed"},
                 {"groups", groups, "", 32ull << 20, 100000, "its \"groupVersions\" has more than 100000 members"},
                 {"stored", plain, "", plainSize, 1000, "would be stored as "},
                 {"length short of the body", plain, "?lie=-40", 1 << 20, 1000,
                  "The remote manifest ends before its JSON does, after " + std::to_string(plainSize - 40) +
                          " bytes: it was cut short"},
                 {"cut without a length", plain, "?nolength=1&cut=" + cutAt, 1 << 20, 1000,
                  "The remote manifest ends before its JSON does, after " + cutAt + " bytes"},
                 {"not JSON", plain, "?junk", 1 << 20, 1000, "The remote manifest is not JSON: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.served);
        if (c.query == "?junk")
            write("served/project.manifest", "{\"version\": \"2.0\", \"assets\": {} ]\n");
        AssetsManagerEx::setManifestLimits(c.maxBytes, c.maxAssets);
        const std::string base = scratch + c.name + "/";
        const std::string record = base + "store_temp/project.manifest.temp";
        hutest::Release local = release("1.0");
        // Past the size limit the version file is refused too.
        if (std::string(c.name) != "bytes")
            local.versionUrl.clear();
        local.manifestUrl += c.query == "?junk" ? "" : c.query;
        hutest::writeFile(base + "app/project.manifest", local.manifestText());
        // An update to 1.9 interrupted: its record is in the temporary folder.
        hutest::Release interrupted = release("1.9");
        interrupted.extra = ",\n\"updating\": true";
        hutest::writeFile(record, interrupted.manifestText());
        auto* manager = new AssetsManagerEx(base + "app/project.manifest", base + "store");
        std::vector<std::pair<int, std::string>> events;
        bool refusedAtEvent = false;
        manager->setEventCallback([&](engine::extension::EventAssetsManagerEx* e) {
            if (e->getEventCode() != engine::extension::EventAssetsManagerEx::EVENT_PROGRESS)
                events.emplace_back(e->getEventCode(), e->getMessage());
            refusedAtEvent = hutest::readFile(record).find("\"2.0\"") != std::string::npos;
        });
        server->clearLog();
        manager->update();
        ASSERT_TRUE(hutest::pumpUntil([&] { return !events.empty(); }));
        hutest::pumpOnce();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, engine::extension::EventAssetsManagerEx::EVENT_MANIFEST_UNREADABLE);
        EXPECT_NE(events[0].second.find(c.reason), std::string::npos) << events[0].second;
        EXPECT_EQ(manager->getState(), AssetsManagerEx::STATE_IDLE);
        EXPECT_TRUE(assetRequests().empty());
        EXPECT_FALSE(std::filesystem::exists(base + "store/project.manifest"));
        // At the event the refused manifest is gone, the record is as it
        // was (the manifest is never downloaded over it), and nothing else
        // is there.
        EXPECT_FALSE(refusedAtEvent);
        manager->dropRef();
        auto left = hutest::treeOf(base + "store_temp");
        EXPECT_EQ(left.size(), 1u);
        EXPECT_NE(left["project.manifest.temp"].find("\"1.9\""), std::string::npos);

        // Without that record, nothing at all; at a later launch neither,
        // nor when a kill left the refused manifest there unread (a record
        // this small is read by the constructor).
        std::filesystem::remove(record);
        const std::string refused = hutest::readFile(scratch + "served/project.manifest");
        for (bool killed : {false, true}) {
            if (killed && refused.size() >= (1u << 20))
                continue;
            if (killed)
                hutest::writeFile(record, refused);
            auto* later = new AssetsManagerEx(base + "app/project.manifest", base + "store");
            EXPECT_TRUE(hutest::treeOf(base + "store_temp").empty()) << killed;
            later->dropRef();
        }
    }
    AssetsManagerEx::setManifestLimits(32ull << 20, 100000);
}
