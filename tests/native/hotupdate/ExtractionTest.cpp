// Extraction of zip assets: what a well-formed archive gives, and the
// archives that must fail without writing outside their folder (climbing,
// absolute or overlong names, links in the way, bombs past the limits,
// damaged data).
#include "UpdateTestSupport.h"

#include "hotupdate/AssetsManagerEx.h"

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
