// The file service against a scratch tree: resolution order and cache,
// aliases, bundle rules, reads and writes, zip members, directories and
// path utilities.
#include "TestSupport.h"

#include "base/ZipUtils.h"
#include "platform/linux/FreshPages.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <cstdlib>
#include <cstring>

using engine::FileUtils;
using engine::FileUtilsApple;
using filetest::FilesTest;
using filetest::readFile;
using filetest::run;
using filetest::writeFile;

namespace {

// Records every candidate the search tries, in order.
class RecordingFileUtils : public FileUtilsApple {
public:
    // Mutable because the overridden joinAndCheckPath is const; each candidate is appended in the
    // order the search tries it, and tests clear it before each lookup they inspect.
    mutable std::vector<std::string> tried;

protected:
    // Records directory plus filename before delegating, so every candidate is logged whether or
    // not it exists, and the base class result is returned unchanged.
    std::string joinAndCheckPath(const std::string& directory, const std::string& filename) const override {
        tried.push_back(directory + filename);
        return FileUtilsApple::joinAndCheckPath(directory, filename);
    }
};

// Takes a file part by part through a room of a few bytes.
class SmallRoomSink : public engine::PartSink {
public:
    std::string got;
    size_t parts = 0;
    // Hands out the same 5-byte array on every call, so a 15-byte file must arrive as three parts,
    // each copied out by wrote before the next room call.
    char* room(size_t* length) override {
        *length = sizeof(_room);
        return _room;
    }
    // Copies the bytes out at once because the next room call hands back the same array; parts
    // counts these calls.
    void wrote(size_t length) override {
        got.append(_room, length);
        ++parts;
    }

private:
    char _room[5];
};

// Gives the parts it holds, then (when told to) fails.
class ListSource : public engine::PartSource {
public:
    // failsAtEnd only decides what complete() reports; the source still hands out all its parts
    // first.
    ListSource(std::vector<std::string> parts, bool failsAtEnd) : _parts(std::move(parts)), _fails(failsAtEnd) {}
    // Returns the parts in order, then nullptr with length 0. An empty part still gives a non-null
    // pointer with length 0, so only the pointer marks the end.
    const char* next(size_t* length) override {
        if (_next == _parts.size()) {
            *length = 0;
            return nullptr;
        }
        *length = _parts[_next].size();
        return _parts[_next++].data();
    }
    bool complete() const override { return !_fails; }

private:
    std::vector<std::string> _parts;
    size_t _next = 0;
    bool _fails;
};

// Raw readdir order, "." and ".." included; the listing test builds its expected result from this
// because listFiles is expected to keep the same order.
std::vector<std::string> readdirOrder(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = readdir(d)) {
        names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

} // namespace

// With resolutions {"hd"}, each search path is tried first with "hd/" and then bare, path by path.
// The root entry appended to the search list adds more candidates after these, so only the first
// four are compared.
TEST_F(FilesTest, SearchTriesPathsThenResolutionsInOrder) {
    auto* recording = new RecordingFileUtils();
    installFresh(recording);
    recording->setSearchPaths({path("a"), path("b")});
    recording->setSearchResolutionsOrder({"hd"});
    // Nothing exists yet, so every candidate misses and the whole try sequence lands in tried.
    EXPECT_EQ(recording->fullPathForFilename("x.png"), "");
    ASSERT_GE(recording->tried.size(), 4u);
    std::vector<std::string> firstFour(recording->tried.begin(), recording->tried.begin() + 4);
    EXPECT_EQ(firstFour, (std::vector<std::string>{path("a/hd/x.png"), path("a/x.png"), path("b/hd/x.png"),
                                                   path("b/x.png")}));

    // The name's own directory sits between the search path and the resolution.
    recording->tried.clear();
    // The name's directory is joined before the resolution: "a/" + "img/" + "hd/" + "x.png".
    recording->fullPathForFilename("img/x.png");
    EXPECT_EQ(recording->tried.front(), path("a/img/hd/x.png"));

    // The search path wins over the resolution.
    writeFile(path("b/hd/x.png"), "b");
    writeFile(path("a/x.png"), "a");
    // Both b/hd/x.png and a/x.png exist; the first search path outranks the resolution. The
    // earlier miss for "x.png" was not cached, or this lookup would still be empty.
    EXPECT_EQ(recording->fullPathForFilename("x.png"), path("a/x.png"));

    // A name longer than any path is not looked for under any search path.
    recording->tried.clear();
    // PATH_MAX characters cannot fit in a path buffer with its terminator; tried staying empty
    // shows the length is refused before any candidate is joined.
    const std::string tooLong(PATH_MAX, 'n');
    EXPECT_EQ(recording->fullPathForFilename(tooLong), "");
    EXPECT_FALSE(recording->isFileExist(tooLong));
    EXPECT_TRUE(recording->tried.empty());
}

TEST_F(FilesTest, SearchListsAreBuiltUnderTheRoot) {
    fu->setDefaultResourceRootPath("/root");
    fu->setSearchPaths({"a", "/abs"});
    // Relative entries get the root prefix and a trailing slash, absolute ones only the slash, and
    // the root itself is appended last; the originals are kept as given.
    EXPECT_EQ(fu->getSearchPaths(), (std::vector<std::string>{"/root/a/", "/abs/", "/root/"}));
    EXPECT_EQ(fu->getOriginalSearchPaths(), (std::vector<std::string>{"a", "/abs"}));
    // When the list already holds the root, it is not appended a second time.
    fu->setSearchPaths({"/root/"});
    EXPECT_EQ(fu->getSearchPaths(), (std::vector<std::string>{"/root/"}));

    // A new root rebuilds the relative entries.
    fu->setSearchPaths({"a", "/abs"});
    // Changing the root rebuilds the list from the original entries, so "a" moves from /root to
    // /other.
    fu->setDefaultResourceRootPath("/other");
    EXPECT_EQ(fu->getSearchPaths(), (std::vector<std::string>{"/other/a/", "/abs/", "/other/"}));

    fu->addSearchPath("front", true);
    // A front insert goes before everything; a plain add goes after the appended root entry.
    fu->addSearchPath("back");
    EXPECT_EQ(fu->getSearchPaths(),
              (std::vector<std::string>{"/other/front/", "/other/a/", "/abs/", "/other/", "/other/back/"}));

    fu->setSearchResolutionsOrder({"hd"});
    // Each resolution gets a trailing slash and "" is appended for the bare directory; when "" is
    // already given, as in the next call, its position is kept and it is not added again.
    EXPECT_EQ(fu->getSearchResolutionsOrder(), (std::vector<std::string>{"hd/", ""}));
    fu->setSearchResolutionsOrder({"", "hd"});
    EXPECT_EQ(fu->getSearchResolutionsOrder(), (std::vector<std::string>{"", "hd/"}));
    fu->addSearchResolutionsOrder("sd", true);
    EXPECT_EQ(fu->getSearchResolutionsOrder(), (std::vector<std::string>{"sd/", "", "hd/"}));
}

TEST_F(FilesTest, CacheSurvivesAddSearchPathAndIsEmptiedByPurge) {
    writeFile(path("b/x.png"), "b");
    writeFile(path("a/x.png"), "a");
    fu->setSearchPaths({path("b")});
    EXPECT_EQ(fu->fullPathForFilename("x.png"), path("b/x.png"));

    // Adding a search path leaves cached answers alone, so x.png still resolves to b until the
    // purge.
    fu->addSearchPath(path("a"), true);
    EXPECT_EQ(fu->fullPathForFilename("x.png"), path("b/x.png"));
    fu->purgeCachedEntries();
    EXPECT_EQ(fu->fullPathForFilename("x.png"), path("a/x.png"));

    // Even after the file is gone the cached answer stands until a purge.
    std::filesystem::remove(path("a/x.png"));
    // The cache is not checked against the disk: the removed file is still reported.
    EXPECT_EQ(fu->fullPathForFilename("x.png"), path("a/x.png"));
    // Setting the search paths again empties the cache; with a/x.png gone the lookup falls through
    // to b.
    fu->setSearchPaths(fu->getOriginalSearchPaths());
    EXPECT_EQ(fu->fullPathForFilename("x.png"), path("b/x.png"));
}

TEST_F(FilesTest, EmptyAndAbsoluteNames) {
    EXPECT_EQ(fu->fullPathForFilename(""), "");
    // Absolute names are normalized and returned without checking that the file exists.
    EXPECT_EQ(fu->fullPathForFilename("/no/such/./dir/../file"), "/no/such/file");
    EXPECT_FALSE(fu->isFileExist("/no/such/file"));
    writeFile(path("f.txt"), "x");
    EXPECT_TRUE(fu->isFileExist(path("./f.txt")));
    EXPECT_FALSE(fu->isPopupNotify());
    fu->setPopupNotify(true);
    EXPECT_TRUE(fu->isPopupNotify());
    // Left at its default so later checks see the initial state.
    fu->setPopupNotify(false);
}

// The table pins a single-pass normalizer. Overlapping "/./" collapse only once ("a/././b" gives
// "a/./b"). A "../" removes the component before it only when a slash precedes that component, so
// "ab/../c" and the leading "x" in "x/../b" stay. Nothing climbs above "/", and ".." inside a name
// is not a step.
TEST_F(FilesTest, NormalizePathTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a/./b", "a/b"},
        {"a/././b", "a/./b"},
        {"a/b/.", "a/b"},
        {"a/b/../c", "a/c"},
        {"/ab/../c", "/c"},
        {"x/a/../../b", "x/../b"},
        {"ab/../c", "ab/../c"},
        {"/../a", "/../a"},
        {"/r/a/b/../../c", "/r/c"},
        {"a/b..c/d", "a/b..c/d"},      // ".." inside a name is not a step up
        {"a/b/c../../d", "a/b/d"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileUtils::normalizePath(c.in), c.out) << c.in;
    }
}

TEST_F(FilesTest, LookupDictionaryRenamesRequestedFiles) {
    writeFile(path("b.png"), "b");
    fu->setSearchPaths({root});
    engine::ValueDict aliases{{"a.png", engine::Value("b.png")}};
    // "a.png" maps to "b.png" before the search; fullPathFromRelativeFile applies the same alias
    // and joins it to the relative file's directory without checking that "dir/b.png" exists.
    fu->replaceFilenameAliases(aliases);
    EXPECT_EQ(fu->fullPathForFilename("a.png"), path("b.png"));
    EXPECT_EQ(fu->fullPathFromRelativeFile("a.png", "dir/main.js"), "dir/b.png");

    // From a lookup file: only version 1 is installed.
    engine::ValueDict file{
        {"metadata", engine::Value(engine::ValueDict{{"version", engine::Value(1)}})},
        {"filenames", engine::Value(engine::ValueDict{{"c.png", engine::Value("b.png")}})},
    };
    ASSERT_TRUE(fu->writeToFile(file, path("lookup.plist")));
    // The lookup file is found by relative name through the search paths, and its dictionary
    // replaces the earlier aliases, so "a.png" no longer resolves.
    fu->loadFilenameLookupDictionaryFromFile("lookup.plist");
    EXPECT_EQ(fu->fullPathForFilename("c.png"), path("b.png"));
    EXPECT_EQ(fu->fullPathForFilename("a.png"), "");

    file["metadata"] = engine::Value(engine::ValueDict{{"version", engine::Value(2)}});
    file["filenames"] = engine::Value(engine::ValueDict{{"d.png", engine::Value("b.png")}});
    ASSERT_TRUE(fu->writeToFile(file, path("lookup2.plist")));
    // A version other than 1 is not installed and the previous dictionary stays, so "d.png" misses
    // while "c.png" still maps.
    fu->loadFilenameLookupDictionaryFromFile("lookup2.plist");
    EXPECT_EQ(fu->fullPathForFilename("d.png"), "");
    EXPECT_EQ(fu->fullPathForFilename("c.png"), path("b.png"));

    // A file whose "filenames" is not a dictionary is ignored.
    file["metadata"] = engine::Value(engine::ValueDict{{"version", engine::Value(1)}});
    file["filenames"] = engine::Value("oops");
    ASSERT_TRUE(fu->writeToFile(file, path("lookup3.plist")));
    // A non-dictionary "filenames" is ignored in the same way, leaving "c.png" mapped.
    fu->loadFilenameLookupDictionaryFromFile("lookup3.plist");
    EXPECT_EQ(fu->fullPathForFilename("c.png"), path("b.png"));
}

TEST_F(FilesTest, BundleResolvesRelativeNamesInsideItOnly) {
    writeFile(path("bundle/main.js"), "main");
    writeFile(path("bundle/img/a.png"), "a");
    writeFile(path("outside.txt"), "secret");
    fu->setBundlePath(path("bundle/"));
    // The trailing slash given to setBundlePath is dropped from the stored path.
    EXPECT_EQ(fu->getBundlePath(), path("bundle"));

    EXPECT_EQ(fu->fullPathForFilename("main.js"), path("bundle/main.js"));
    EXPECT_EQ(fu->fullPathForFilename("img/a.png"), path("bundle/img/a.png"));
    // "x/../img/" is looked for in img/.
    EXPECT_EQ(fu->fullPathForFilename("x/../img/a.png"), path("bundle/img/a.png"));
    EXPECT_TRUE(fu->isFileExist("img/a.png"));
    EXPECT_TRUE(fu->isDirectoryExist("img"));
    // Nothing outside the bundle is reachable by a relative name.
    EXPECT_EQ(fu->fullPathForFilename("../outside.txt"), "");
    // Escapes are refused after normalization too: "img/../../outside.txt" still climbs out and is
    // not found.
    EXPECT_EQ(fu->fullPathForFilename("img/../../outside.txt"), "");
    EXPECT_FALSE(fu->isFileExist("../outside.txt"));
    EXPECT_EQ(fu->getStringFromFile("main.js"), "main");

    // Search paths under a relative root are bundle subdirectories too.
    fu->setSearchPaths({"img"});
    // With a bundle set, the relative search path "img" is taken inside the bundle.
    EXPECT_EQ(fu->fullPathForFilename("a.png"), path("bundle/img/a.png"));
}

// A bundle's data can arrive by hot update: neither its lookup dictionary
// nor its links may lead a relative name out of it.
TEST_F(FilesTest, BundleDataCannotLeadNamesOutOfTheBundle) {
    writeFile(path("bundle/main.js"), "main");
    writeFile(path("bundle/img/a.png"), "a");
    writeFile(path("outside.js"), "secret");
    std::filesystem::create_directories(path("outside-dir"));
    writeFile(path("outside-dir/b.png"), "b");
    // An absolute link to a file outside the bundle, a link to a directory outside it, and a
    // relative link to a file inside it.
    std::filesystem::create_symlink(path("outside.js"), path("bundle/linked.js"));
    std::filesystem::create_symlink(path("outside-dir"), path("bundle/linkdir"));
    std::filesystem::create_symlink("img/a.png", path("bundle/inner.png"));
    fu->setBundlePath(path("bundle"));

    // Links that lead outside are not found; a link within the bundle is.
    EXPECT_EQ(fu->fullPathForFilename("linked.js"), "");
    EXPECT_EQ(fu->fullPathForFilename("linkdir/b.png"), "");
    EXPECT_EQ(fu->getStringFromFile("linked.js"), "");
    // The link inside the bundle is found, and the link's own path is returned, not its target.
    EXPECT_EQ(fu->fullPathForFilename("inner.png"), path("bundle/inner.png"));

    // Alias targets must be names inside the bundle.
    engine::ValueDict file{
        {"metadata", engine::Value(engine::ValueDict{{"version", engine::Value(1)}})},
        {"filenames", engine::Value(engine::ValueDict{{"x.js", engine::Value(path("outside.js"))},
                                                      {"y.js", engine::Value("../outside.js")},
                                                      {"z.js", engine::Value("img/../../outside.js")},
                                                      {"ok.png", engine::Value("img/a.png")}})},
    };
    ASSERT_TRUE(fu->writeToFile(file, path("bundle/lookup.plist")));
    // stdout is captured to check the count the loader prints: the absolute target,
    // "../outside.js" and "img/../../outside.js" are dropped, while the alias to img/a.png is
    // kept.
    testing::internal::CaptureStdout();
    fu->loadFilenameLookupDictionaryFromFile("lookup.plist");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("3 filename alias(es) ignored"), std::string::npos);
    for (const char* name : {"x.js", "y.js", "z.js"})
        EXPECT_EQ(fu->fullPathForFilename(name), "") << name;
    EXPECT_EQ(fu->fullPathForFilename("ok.png"), path("bundle/img/a.png"));
}

// Relative paths given to writes and file operations land in the writable
// folder, never the process's current folder, and cannot climb out of it.
TEST_F(FilesTest, RelativeWritesLandInTheWritableFolder) {
    // Relative write targets are taken under this folder; the folder is created separately here.
    fu->setWritablePath(path("writable/"));
    std::filesystem::create_directories(path("writable"));
    ASSERT_TRUE(fu->writeStringToFile("saved", "save.txt"));
    EXPECT_EQ(readFile(path("writable/save.txt")), "saved");
    // Checked against the process's current directory, which must not receive the file.
    EXPECT_FALSE(std::filesystem::exists("save.txt"));
    ASSERT_TRUE(fu->createDirectory("sub/dir"));
    EXPECT_TRUE(std::filesystem::is_directory(path("writable/sub/dir")));
    // Both names of the two-argument rename resolve in the writable folder.
    ASSERT_TRUE(fu->renameFile("save.txt", "sub/save.txt"));
    EXPECT_EQ(readFile(path("writable/sub/save.txt")), "saved");
    EXPECT_TRUE(fu->removeFile("sub/save.txt"));
    // Both a direct "../" and one reached by normalization are refused, and nothing is created
    // outside.
    EXPECT_FALSE(fu->writeStringToFile("x", "../escaped.txt"));
    EXPECT_FALSE(fu->writeStringToFile("x", "sub/../../escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(path("escaped.txt")));
    // Absolute paths are what they say.
    ASSERT_TRUE(fu->writeStringToFile("abs", path("absolute.txt")));
    EXPECT_EQ(readFile(path("absolute.txt")), "abs");
}

TEST_F(FilesTest, ReadsReportStatus) {
    writeFile(path("empty.bin"), "");
    writeFile(path("data.bin"), std::string("a\0b", 3));
    fu->setSearchPaths({root});

    // Pre-filled so the check shows reading an empty file clears the buffer rather than leaving
    // old bytes.
    std::string text = "junk";
    engine::ResizableBufferAdapter<std::string> textBuffer(&text);
    EXPECT_EQ(fu->readIntoBuffer("empty.bin", &textBuffer), FileUtils::Status::OK);
    EXPECT_TRUE(text.empty());

    engine::Data data;
    engine::ResizableBufferAdapter<engine::Data> dataBuffer(&data);
    EXPECT_EQ(fu->readIntoBuffer("missing.bin", &dataBuffer), FileUtils::Status::NotExists);
    EXPECT_TRUE(data.hasNoBytes());
    // An empty name is reported as NotExists, not as an open failure.
    EXPECT_EQ(fu->readIntoBuffer("", &dataBuffer), FileUtils::Status::NotExists);
    EXPECT_EQ(fu->readIntoBuffer("data.bin", &dataBuffer), FileUtils::Status::OK);
    ASSERT_EQ(data.byteCount(), 3);
    EXPECT_EQ(std::memcmp(data.bytes(), "a\0b", 3), 0);
    // A directory, as anything that is not a regular file, is refused when
    // opened.
    std::filesystem::create_directories(path("dir"));
    // A directory reports OpenFailed, distinct from NotExists for a missing name.
    EXPECT_EQ(fu->readIntoBuffer(path("dir"), &dataBuffer), FileUtils::Status::OpenFailed);

    // Embedded NUL bytes survive in the string result; a missing file gives an empty string.
    EXPECT_EQ(fu->getStringFromFile("data.bin"), std::string("a\0b", 3));
    EXPECT_EQ(fu->getStringFromFile("missing.bin"), "");
    EXPECT_EQ(fu->getDataFromFile("data.bin").byteCount(), 3);

    // Part by part: the same resolution and status codes, the same bytes.
    const struct {
        const char* name;
        FileUtils::Status status;
        std::string bytes;
    } partCases[] = {
        {"data.bin", FileUtils::Status::OK, std::string("a\0b", 3)},
        {"empty.bin", FileUtils::Status::OK, ""},
        {"missing.bin", FileUtils::Status::NotExists, ""},
        {"", FileUtils::Status::NotExists, ""},
        {"dir", FileUtils::Status::OpenFailed, ""},
    };
    // 12 + 3 = 15 bytes through the 5-byte room of SmallRoomSink gives exactly three parts.
    writeFile(path("long.txt"), std::string(12, 'x') + "end");
    for (const auto& c : partCases) {
        SCOPED_TRACE(c.name);
        SmallRoomSink sink;
        // The directory case is passed as an absolute path, as in the readIntoBuffer check above;
        // the other names resolve through the search paths.
        EXPECT_EQ(fu->readInParts(c.name == std::string("dir") ? path("dir") : c.name, &sink), c.status);
        EXPECT_EQ(sink.got, c.bytes);
    }
    SmallRoomSink sink;
    EXPECT_EQ(fu->readInParts("long.txt", &sink), FileUtils::Status::OK);
    EXPECT_EQ(sink.got, std::string(12, 'x') + "end");
    EXPECT_EQ(sink.parts, 3u);

    // Starts at -1 so the checks prove the call writes the size, including 0 for a missing file.
    int64_t size = -1;
    unsigned char* block = fu->readIntoMallocBuffer("data.bin", "rb", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 3);
    free(block);
    EXPECT_EQ(fu->readIntoMallocBuffer("missing.bin", "rb", &size), nullptr);
    EXPECT_EQ(size, 0);
}

// A large file arrives from its start, read in pieces beside the caller:
// each wait answers bytes that are the file's, the whole read is the file,
// memory prepared meanwhile keeps its bytes, and a file cut short while it
// is read fails with the bytes that did arrive.
TEST_F(FilesTest, LargeReadsArriveFromTheStartAndWhole) {
    // 9 MiB plus 123 bytes, so the size is not a round multiple of a piece.
    std::string bytes(9 * 1024 * 1024 + 123, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Each byte depends on its offset, so misplaced or repeated pieces show up in the
        // comparisons.
        bytes[i] = static_cast<char>(i * 131 + i / 4093);
    }
    writeFile(path("large.bin"), bytes);
    fu->setSearchPaths({root});

    engine::Data data;
    engine::ResizableBufferAdapter<engine::Data> dataBuffer(&data);
    ASSERT_EQ(fu->readIntoBuffer("large.bin", &dataBuffer), FileUtils::Status::OK);
    ASSERT_EQ(data.byteCount(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(std::memcmp(data.bytes(), bytes.data(), bytes.size()), 0);

    std::string text;
    engine::ResizableBufferAdapter<std::string> textBuffer(&text);
    // This memory is handed to prepare during the read; at the end every byte must still be 'p'.
    std::vector<char> prepared(6 * 1024 * 1024 + 5, 'p');
    {
        engine::FileReading reading;
        ASSERT_EQ(fu->startReading("large.bin", &textBuffer, &reading), FileUtils::Status::OK);
        reading.prepare(prepared.data(), prepared.size());
        size_t last = 0;
        // Wants run 1, 1003, 4009, ... growing by times three plus 1000 until past twice the size,
        // so the last waits ask beyond the end. Each wait must reach at least min(want, size),
        // never go backwards, and match the file's leading bytes.
        for (size_t want = 1; want < bytes.size() * 2; want = want * 3 + 1000) {
            const size_t arrived = reading.waitFor(want);
            EXPECT_GE(arrived, std::min(want, bytes.size()));
            EXPECT_GE(arrived, last);
            EXPECT_EQ(text.compare(0, arrived, bytes, 0, arrived), 0) << arrived;
            last = arrived;
        }
        EXPECT_EQ(reading.finish(), FileUtils::Status::OK);
    }
    EXPECT_EQ(text, bytes);
    EXPECT_EQ(std::count(prepared.begin(), prepared.end(), 'p'), static_cast<std::ptrdiff_t>(prepared.size()));

    // Pieces read only as they are waited for: the file is cut between two.
    struct SmallPieces {
        // Sets 4096-byte pieces for the duration of the scope; the destructor restores 0, and
        // unique_ptr lets the test end it before the final check.
        SmallPieces() { engine::PieceWork::setPiecesForTesting(4096); }
        ~SmallPieces() { engine::PieceWork::setPiecesForTesting(0); }
    };
    auto smallPieces = std::make_unique<SmallPieces>();
    writeFile(path("cut.bin"), bytes.substr(0, 100000));
    {
        engine::FileReading reading;
        ASSERT_EQ(fu->startReading("cut.bin", &textBuffer, &reading), FileUtils::Status::OK);
        // 5000 bytes need two 4096-byte pieces, so 8192 arrive and the rest of the 100000 is not
        // read yet.
        EXPECT_EQ(reading.waitFor(5000), 8192u);
        // The file is cut to 10000 bytes between pieces, while the reading is still open.
        ASSERT_EQ(truncate(path("cut.bin").c_str(), 10000), 0);
        // Only the 10000 bytes the file still holds can arrive, and finish then reports the read
        // as failed.
        EXPECT_EQ(reading.waitFor(100000), 10000u);
        EXPECT_EQ(reading.finish(), FileUtils::Status::ReadFailed);
    }
    smallPieces.reset();
    // The shared text buffer holds exactly the bytes that arrived, replacing the previous read's
    // contents.
    EXPECT_EQ(text, bytes.substr(0, 10000));

    engine::FileReading unstarted;
    EXPECT_EQ(fu->startReading("missing.bin", &textBuffer, &unstarted), FileUtils::Status::NotExists);
    // A reading whose start failed is inert: waits answer 0 and finish reports ReadFailed.
    EXPECT_EQ(unstarted.waitFor(10), 0u);
    EXPECT_EQ(unstarted.finish(), FileUtils::Status::ReadFailed);
}

TEST_F(FilesTest, WritesAreHonest) {
    // An empty string still creates the file, with size 0.
    EXPECT_TRUE(fu->writeStringToFile("", path("empty.txt")));
    EXPECT_TRUE(std::filesystem::exists(path("empty.txt")));
    EXPECT_EQ(std::filesystem::file_size(path("empty.txt")), 0u);

    EXPECT_TRUE(fu->writeStringToFile("hello", path("hello.txt")));
    EXPECT_EQ(readFile(path("hello.txt")), "hello");

    engine::Data data;
    data.copyBytes(reinterpret_cast<const unsigned char*>("x\0y"), 3);
    EXPECT_TRUE(fu->writeDataToFile(data, path("data.bin")));
    EXPECT_EQ(readFile(path("data.bin")), std::string("x\0y", 3));

    // Missing parent directories are not created by a write.
    EXPECT_FALSE(fu->writeStringToFile("x", path("no/such/dir/f.txt")));
    // A full device is a failed write, not a silent truncation.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(fu->writeStringToFile(std::string(1 << 16, 'x'), "/dev/full"));
        ListSource full({std::string(1 << 16, 'x')}, false);
        EXPECT_FALSE(fu->writePartsToFile(&full, "/dev/full"));
    }

    // Part by part: the parts in order, a new or truncated file, and false
    // for a source that fails, a path that cannot be opened and one that
    // leaves the writable folder.
    ListSource parts({"he", "", "llo", std::string("\0!", 2)}, false);
    EXPECT_TRUE(fu->writePartsToFile(&parts, path("hello.txt")));
    EXPECT_EQ(readFile(path("hello.txt")), std::string("hello\0!", 7));
    ListSource none({}, false);
    // A source with no parts still truncates the existing file to zero bytes.
    EXPECT_TRUE(fu->writePartsToFile(&none, path("hello.txt")));
    EXPECT_EQ(std::filesystem::file_size(path("hello.txt")), 0u);
    ListSource failing({"part"}, true);
    // The source gives its one part and then reports incomplete, which must make the write false;
    // what remains on disk is not checked.
    EXPECT_FALSE(fu->writePartsToFile(&failing, path("failed.txt")));
    ListSource unopened({"x"}, false);
    EXPECT_FALSE(fu->writePartsToFile(&unopened, path("no/such/dir/f.txt")));
    fu->setWritablePath(path("writable/"));
    std::filesystem::create_directories(path("writable"));
    ListSource escaping({"x"}, false);
    // Once a writable folder is set, a relative target that climbs out of it is refused, while a
    // plain relative name lands inside it.
    EXPECT_FALSE(fu->writePartsToFile(&escaping, "../escaped.txt"));
    ListSource relative({"saved"}, false);
    EXPECT_TRUE(fu->writePartsToFile(&relative, "saved.txt"));
    EXPECT_EQ(readFile(path("writable/saved.txt")), "saved");
}

TEST_F(FilesTest, ReadZipMemberFromZipTool) {
    writeFile(path("src/a.txt"), "alpha");
    writeFile(path("src/dir/b.txt"), std::string(100000, 'b'));
    writeFile(path("src/empty.txt"), "");
    // The zip tool runs inside src and writes the archive one level up, so member names are
    // relative to src.
    ASSERT_EQ(run({"zip", "-q", "-r", "../archive.zip", "a.txt", "dir", "empty.txt"}, path("src")), 0);

    int64_t size = -1;
    unsigned char* block = fu->readZipMember(path("archive.zip"), "a.txt", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size_t(size)), "alpha");
    free(block);

    block = fu->readZipMember(path("archive.zip"), "dir/b.txt", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size_t(size)), std::string(100000, 'b'));
    free(block);

    // An empty member still returns a non-null block with size 0, which is then freed.
    block = fu->readZipMember(path("archive.zip"), "empty.txt", &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 0);
    free(block);

    struct Miss {
        std::string archive;
        std::string member;
    } misses[] = {
        {path("archive.zip"), "A.txt"},      // names are case-sensitive
        {path("archive.zip"), "missing"},
        {path("src/a.txt"), "a.txt"},        // not an archive
        {path("none.zip"), "a.txt"},
        {"", "a.txt"},
    };
    // size is reset to -1 before each miss so each call is shown to set it to 0.
    for (const Miss& m : misses) {
        size = -1;
        EXPECT_EQ(fu->readZipMember(m.archive, m.member, &size), nullptr) << m.archive << " " << m.member;
        EXPECT_EQ(size, 0);
    }

    // A member that inflates past the inflate cap is not read into memory.
    engine::Unpacker::setMaxInflatedBytes(50000);
    EXPECT_EQ(fu->readZipMember(path("archive.zip"), "dir/b.txt", &size), nullptr);
    EXPECT_EQ(size, 0);
    engine::Unpacker::setMaxInflatedBytes(0);

    // A damaged member is reported, not handed out with wrong bytes.
    std::string zip = readFile(path("archive.zip"));
    // The first occurrence of the name in the archive bytes is the member's entry; the offset past
    // it is taken as lying inside the member's stored data.
    size_t at = zip.find("dir/b.txt");
    ASSERT_NE(at, std::string::npos);
    size_t dataStart = at + strlen("dir/b.txt") + 40; // inside the deflated data
    // XOR with 0x55 changes that byte, so the member no longer decodes to its original bytes and
    // must come back null with size 0.
    zip[dataStart] = char(zip[dataStart] ^ 0x55);
    writeFile(path("damaged.zip"), zip);
    EXPECT_EQ(fu->readZipMember(path("damaged.zip"), "dir/b.txt", &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(FilesTest, ListingOrderAndForms) {
    writeFile(path("top/f"), "f");
    writeFile(path("top/d/inner"), "i");
    writeFile(path("top/d/.hidden"), "h");
    std::filesystem::create_directories(path("top/d/e"));

    std::vector<std::string> expected;
    for (const std::string& name : readdirOrder(path("top"))) {
        // top holds only "f" and the directory "d", so ".", ".." and "d" take the trailing slash
        // that listFiles gives directories.
        bool isDir = name == "." || name == ".." || name == "d";
        expected.push_back(path("top/") + name + (isDir ? "/" : ""));
    }
    EXPECT_EQ(fu->listFiles(path("top")), expected);
    // Four entries: ".", "..", "d" and "f"; what is inside d is not listed.
    EXPECT_EQ(expected.size(), 4u);
    // Extra trailing slashes give a single slash between directory and name.
    EXPECT_EQ(fu->listFiles(path("top//")), expected);
    EXPECT_TRUE(fu->listFiles(path("missing")).empty());

    std::vector<std::string> all;
    fu->listFilesRecursively(path("top"), &all);
    auto at = [&](const std::string& p) { return std::find(all.begin(), all.end(), p) - all.begin(); };
    // Four entries: d/, d/inner, d/e/ and f. The "/." check below shows ".", ".." and the dot file
    // .hidden are all left out.
    EXPECT_EQ(all.size(), 4u);
    // Each directory comes before the entries inside it.
    EXPECT_LT(at(path("top/d/")), at(path("top/d/inner")));
    EXPECT_LT(at(path("top/d/")), at(path("top/d/e/")));
    EXPECT_LT(at(path("top/f")), std::ptrdiff_t(all.size()));
    for (const std::string& p : all) {
        EXPECT_EQ(p.find("/."), std::string::npos) << p;
    }

    // Relative names resolve through the search paths.
    fu->setSearchPaths({root});
    // A relative directory name resolves through the search paths and lists with absolute entries,
    // the same as before.
    EXPECT_EQ(fu->listFiles("top"), expected);
}

TEST_F(FilesTest, RecursiveListingSurvivesALinkLoop) {
    writeFile(path("top/d/inner"), "i");
    // top/d/loop points back to top, so descending into it would repeat the tree.
    std::filesystem::create_directory_symlink("..", path("top/d/loop"));
    std::vector<std::string> all;
    fu->listFilesRecursively(path("top"), &all);
    EXPECT_NE(std::find(all.begin(), all.end(), path("top/d/loop/")), all.end());
    // The link is listed as a directory, but its contents are not walked.
    EXPECT_EQ(std::find(all.begin(), all.end(), path("top/d/loop/d/")), all.end());
}

TEST_F(FilesTest, RenameForms) {
    writeFile(path("x/a"), "1");
    // The three-argument form joins the directory with each name by plain concatenation; here the
    // directory ends in a slash.
    EXPECT_TRUE(fu->renameFile(path("x/"), "a", "b"));
    EXPECT_EQ(readFile(path("x/b")), "1");
    EXPECT_FALSE(std::filesystem::exists(path("x/a")));

    // No separator is added: "<dir>" + "a" names a sibling of the directory.
    writeFile(path("xa"), "2");
    // Without the slash, path("x") + "a" names xa beside x, and it becomes xb.
    EXPECT_TRUE(fu->renameFile(path("x"), "a", "b"));
    EXPECT_EQ(readFile(path("xb")), "2");

    EXPECT_TRUE(fu->renameFile(path("xb"), path("x/moved")));
    EXPECT_FALSE(fu->renameFile(path("nothing"), path("x/other")));
    EXPECT_TRUE(fu->removeFile(path("x/moved")));
    // Removing a file that is already gone reports false.
    EXPECT_FALSE(fu->removeFile(path("x/moved")));
}

TEST_F(FilesTest, ExtensionDirectoryAndSizeTables) {
    struct {
        const char* in;
        const char* ext;
    } extensions[] = {
        {"a/b.PNG", ".png"}, {"a.b/c", ".b/c"}, {"noext", ""}, {"x.tar.GZ", ".gz"}, {".hidden", ".hidden"},
    };
    for (const auto& c : extensions) {
        EXPECT_EQ(fu->getFileExtension(c.in), c.ext) << c.in;
    }
    struct {
        const char* in;
        const char* dir;
    } dirs[] = {
        {"a/./b/c.png", "a/b"}, {"/c.png", ""}, {"c.png", ""}, {"/a/c.png", "/a"}, {"a/b/../c/d.js", "a/c"},
    };
    for (const auto& c : dirs) {
        EXPECT_EQ(FileUtils::getFileDir(c.in), c.dir) << c.in;
    }

    writeFile(path("five.bin"), "12345");
    fu->setSearchPaths({root});
    EXPECT_EQ(fu->getFileSize("five.bin"), 5);
    EXPECT_EQ(fu->getFileSize(path("five.bin")), 5);
    EXPECT_EQ(fu->getFileSize("missing.bin"), 0);
    // A missing relative name gives 0, a missing absolute path -1.
    EXPECT_EQ(fu->getFileSize(path("missing.bin")), -1);
}

TEST_F(FilesTest, DirectoriesAreCreatedFoundAndRemoved) {
    EXPECT_TRUE(fu->createDirectory(path("n1/n2/n3")));
    EXPECT_TRUE(fu->isDirectoryExist(path("n1/n2/n3")));
    // Creating an existing directory, with or without a trailing slash, reports success.
    EXPECT_TRUE(fu->createDirectory(path("n1/n2/n3/")));
    writeFile(path("plain"), "x");
    // Fails when a regular file stands where a parent directory should be, and a regular file is
    // not reported as a directory.
    EXPECT_FALSE(fu->createDirectory(path("plain/sub")));
    EXPECT_FALSE(fu->isDirectoryExist(path("plain")));

    // Relative directories resolve through the search paths and are cached.
    fu->setSearchPaths({root});
    EXPECT_TRUE(fu->isDirectoryExist("n1/n2"));
    EXPECT_FALSE(fu->isDirectoryExist("n9"));

    writeFile(path("n1/n2/n3/f"), "f");
    // Removes the directory tree with its contents; a second removal and an empty path both report
    // false.
    EXPECT_TRUE(fu->removeDirectory(path("n1")));
    EXPECT_FALSE(std::filesystem::exists(path("n1")));
    EXPECT_FALSE(fu->removeDirectory(path("n1")));
    EXPECT_FALSE(fu->removeDirectory(""));
}

TEST_F(FilesTest, WritablePath) {
    fu->setWritablePath("/some/where");
    // An explicit writable path is returned as given, with no trailing slash added.
    EXPECT_EQ(fu->getWritablePath(), "/some/where");

    fu->setWritablePath("");
    // The value is copied into saved at once, because setenv may invalidate the pointer that
    // getenv returned.
    const char* old = getenv("XDG_DATA_HOME");
    std::string saved = old != nullptr ? old : "";
    setenv("XDG_DATA_HOME", path("xdg").c_str(), 1);
    // The program's file name, read from /proc/self/exe, forms the last part of the default
    // folder.
    std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    // With the path cleared, the default is XDG_DATA_HOME, then the program name and a trailing
    // slash, and the next check shows the folder is created.
    EXPECT_EQ(fu->getWritablePath(), path("xdg/") + program + "/");
    EXPECT_TRUE(std::filesystem::is_directory(path("xdg/") + program));
    // Restores the caller's environment: the saved value if one existed, otherwise the variable is
    // removed.
    if (old != nullptr) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}
