// The manifest model: reading the file format (with its defaults and the
// refusal of unsafe entries), version comparison, diff, resume units, search
// paths and the write-back of in-place edits.
#include "HotUpdateTestSupport.h"

#include <algorithm>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/AsyncTaskPool.h"
#include "hotupdate/Manifest.h"
#include "hotupdate/ManifestShape.h"
#include "hotupdate/RecordWrites.h"
#include "platform/linux/FreshPages.h"

using engine::extension::AssetChange;
using engine::extension::AssetEntry;
using engine::extension::Manifest;
using engine::extension::ManifestAsset;
using engine::extension::ManifestWriting;
using engine::extension::ManifestShape;
using engine::extension::TransferUnitMap;
using engine::extension::VersionCompareHandle;

namespace {

// A manifest made from text, with one reference held by the pointer.
struct Held {
    explicit Held(const std::string& json, const std::string& root = "R/") : m(new Manifest(json, root)) {}
    ~Held() { m->dropRef(); }
    Manifest* operator->() const { return m; }
    Manifest* m;
};

const AssetEntry* assetOf(const Manifest* m, const std::string& key)
{
    auto it = m->assetMap()->find(key);
    return it == m->assetMap()->end() ? nullptr : &it->second;
}

} // namespace

TEST(ManifestVersion, ComparisonTable)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"1.2", "1.2.0.0", 0},
        {"1.10", "1.9", 1},
        {"1.9", "1.10", -1},
        {"1.2.3.4.5", "1.2.3.4", 0},
        {"", "0", 0},
        {"   ", "0.0.0.0", 0},
        {"ver2", "1.0", 1},   // no number: byte-wise
        {"1.0", "ver2", -1},
        {" 2.0", "1.5", 1},   // leading blanks are skipped
        {"-1", "0", -1},
        {"1.x", "1", 0},      // reading stops at the first mismatch
        {"1. 5", "1.5", 0},   // blanks before a number are skipped
        {"99999999999", "2147483647", 0}, // saturated, not wrapped
        {"2.0.0.1", "2.0.0.0", 1},
    };
    for (const Case& c : cases) {
        int r = Manifest::compareVersionText(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST(ManifestVersion, HandleReplacesTheBuiltInComparison)
{
    Held newer(R"({"version": "2.0"})");
    Held older(R"({"version": "1.0"})");
    VersionCompareHandle alwaysEqual = [](const std::string&, const std::string&) { return 0; };
    EXPECT_TRUE(older->versionAtLeast(newer.m, &alwaysEqual));
    EXPECT_FALSE(newer->versionAbove(older.m, &alwaysEqual));

    std::string seenMine, seenTheirs;
    VersionCompareHandle recording = [&](const std::string& mine, const std::string& theirs) {
        seenMine = mine;
        seenTheirs = theirs;
        return -1;
    };
    EXPECT_FALSE(newer->versionAtLeast(older.m, &recording));
    EXPECT_EQ(seenMine, "2.0");
    EXPECT_EQ(seenTheirs, "1.0");

    VersionCompareHandle empty;
    EXPECT_TRUE(newer->versionAbove(older.m, &empty));
    EXPECT_TRUE(newer->versionAbove(older.m, nullptr));
    EXPECT_FALSE(older->versionAbove(older.m, nullptr));
}

TEST(ManifestVersion, SameVersionsComparesVersionAndGroupsInOrder)
{
    Held base(R"({"version": "1", "groupVersions": {"a": "1", "b": "2"}, "assets": {"x": {"path": "x"}}})");
    Held otherAssets(R"({"version": "1", "groupVersions": {"a": "1", "b": "2"}, "assets": {}})");
    Held otherGroupVersion(R"({"version": "1", "groupVersions": {"a": "1", "b": "3"}})");
    Held otherOrder(R"({"version": "1", "groupVersions": {"b": "2", "a": "1"}})");
    Held otherVersion(R"({"version": "2", "groupVersions": {"a": "1", "b": "2"}})");
    EXPECT_TRUE(base->sameVersions(otherAssets.m));
    EXPECT_FALSE(base->sameVersions(otherGroupVersion.m));
    EXPECT_FALSE(base->sameVersions(otherOrder.m));
    EXPECT_FALSE(base->sameVersions(otherVersion.m));
    // Groups decide only that: a release that raises a group alone is not
    // newer.
    EXPECT_TRUE(base->versionAtLeast(otherGroupVersion.m, nullptr));
    EXPECT_FALSE(otherGroupVersion->versionAbove(base.m, nullptr));
}

// "groupVersions" is read as a JSON object reads: each name once, in its
// first place, with its last member's version; the kept document (and the
// file written from it) holds each name once too. Past kMaxManifestGroups
// members (a repeated name counted each time, over every "groupVersions" of
// the root) the text does not load, from text or from a file either way.
TEST_F(HotUpdateTest, GroupVersionsKeepOneMemberPerNameWithinTheLimit)
{
    const size_t limit = engine::extension::kMaxManifestGroups;
    // `count` members named group-<i> (all group-0 with `sameName`); with
    // `repeatFirst` the last one names group-0 again, with the version L.
    auto members = [](size_t count, bool repeatFirst, bool sameName) {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            const bool last = i + 1 == count;
            const std::string name = sameName || (repeatFirst && last) ? "group-0" : "group-" + std::to_string(i);
            const std::string version = repeatFirst && last ? "L" : std::to_string(i);
            text += std::string(i ? ",\n\"" : "\"") + name + "\": \"" + version + "\"";
        }
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"at the limit, the first name again last",
         "{\"version\": \"1\", \"groupVersions\": {" + members(limit, true, false) + "}, \"assets\": {}}", true},
        {"one member past it", "{\"groupVersions\": {" + members(limit + 1, false, false) + "}, \"assets\": {}}",
         false},
        {"one name past it", "{\"groupVersions\": {" + members(limit + 1, false, true) + "}, \"assets\": {}}", false},
        {"two objects past it together",
         "{\"groupVersions\": {" + members(limit / 2 + 1, false, false) + "}, \"groupVersions\": {" +
                 members(limit / 2, false, false) + "}, \"assets\": {}}",
         false},
    };
    for (const Case& c : cases) {
        const std::string path = write("groups.manifest", c.text);
        Held fromText(c.text);
        Held fromFile("");
        fromFile->parseFile(path);
        Held asRecords("");
        asRecords->parseFileAsRecords(path);
        for (const Held* m : {&fromText, &fromFile, &asRecords}) {
            SCOPED_TRACE(std::string(c.name) +
                         (m == &fromText ? ", from text" : m == &fromFile ? ", from a file" : ", as records"));
            ASSERT_EQ((*m)->isLoaded(), c.loads);
            if (!c.loads) {
                EXPECT_NE((*m)->readRefusal().find("\"groupVersions\" has more than 100000 members"), std::string::npos)
                    << (*m)->readRefusal();
                continue;
            }
            EXPECT_EQ((*m)->readRefusal(), "");
            ASSERT_EQ((*m)->getGroups().size(), limit - 1);
            EXPECT_EQ((*m)->getGroups()[0], "group-0");
            EXPECT_EQ(*(*m)->getGroupVersion("group-0"), "L");
            EXPECT_EQ(*(*m)->getGroupVersion("group-12345"), "12345");
            EXPECT_TRUE((*m)->sameVersions(fromText.m));
        }
    }

    // Written back, read either way, each name is there once with its last version.
    const std::string repeated =
            write("repeated.manifest", R"({"version": "1", "groupVersions": {"a": "1", "b": 2, "a": "9", "a": "10"},)"
                                       R"( "assets": {"x": {"path": "x"}}})");
    Held whole("");
    whole->parseFile(repeated);
    Held records("");
    records->parseFileAsRecords(repeated);
    for (const Held* m : {&whole, &records}) {
        SCOPED_TRACE(m == &whole ? "whole" : "records");
        ASSERT_TRUE((*m)->writeToFile(scratch + "written.manifest"));
        const std::string text = hutest::readFile(scratch + "written.manifest");
        EXPECT_NE(text.find("\"groupVersions\": {\n        \"a\": \"10\",\n        \"b\": 2\n    },"), std::string::npos)
            << text;
        Held back("");
        back->parseFile(scratch + "written.manifest");
        EXPECT_EQ(back->getGroups(), (Manifest::GroupList{"a", "b"}));
        EXPECT_EQ(*back->getGroupVersion("a"), "10");
        EXPECT_EQ(*back->getGroupVersion("b"), "0");
    }
    // Text added to a loaded manifest gives a name it lists its new version.
    whole->parseJSONString(R"({"groupVersions": {"c": "3", "b": "4"}})", "R/");
    EXPECT_EQ(whole->getGroups(), (Manifest::GroupList{"a", "b", "c"}));
    EXPECT_EQ(*whole->getGroupVersion("b"), "4");
}

TEST(ManifestFormat, KeysAndTheirDefaults)
{
    Held m(R"({
        "version": "1.0.3", "engineVersion": "e1", "remoteManifestUrl": "http://h/p.manifest",
        "remoteVersionUrl": "http://h/v.manifest", "packageUrl": "http://h/pkg",
        "groupVersions": {"a": "1", "b": 2, "a": "9"},
        "searchPaths": ["res", "src/", 5],
        "unknown": {"kept": true},
        "assets": {
            "only-path": {"path": "a.png", "size": 12.5},
            "full": {"path": "b.png", "md5": "m", "compressed": true, "size": 1024, "downloadState": 1},
            "text-size": {"path": "c", "size": "1024", "compressed": "yes", "md5": 7},
            "too-big": {"path": "d", "size": 3000000000, "md5": null},
            "exponent": {"path": "e", "size": 1e3, "downloadState": 2.0, "md5": ""},
            "digest": {"path": "f", "md5": "0123456789ABCDEFabcdef0123456789"}
        }
    })");
    ASSERT_TRUE(m->isLoaded());
    EXPECT_TRUE(m->isVersionLoaded());
    EXPECT_EQ(m->getVersion(), "1.0.3");
    EXPECT_EQ(m->getEngineVersion(), "e1");
    EXPECT_EQ(m->getManifestFileUrl(), "http://h/p.manifest");
    EXPECT_EQ(m->getVersionFileUrl(), "http://h/v.manifest");
    EXPECT_EQ(m->getPackageUrl(), "http://h/pkg/");
    EXPECT_EQ(m->getManifestRoot(), "R/");
    EXPECT_EQ(m->getGroups(), (Manifest::GroupList{"a", "b"}));
    ASSERT_NE(m->getGroupVersion("a"), nullptr);
    EXPECT_EQ(*m->getGroupVersion("a"), "9");
    EXPECT_EQ(*m->getGroupVersion("b"), "0");
    EXPECT_EQ(m->getGroupVersion("c"), nullptr);
    EXPECT_EQ(m->getSearchPaths(), (std::vector<std::string>{"R/", "R/src/", "R/res/"}));

    // An md5 that is given but is no digest cannot be checked against.
    struct Expect {
        const char* key;
        const char* md5;
        bool compressed;
        float size;
        int state;
        bool md5Unusable;
    } expected[] = {
        {"only-path", "", false, 0, ManifestAsset::ASSET_UNTRACKED, false},
        {"full", "m", true, 1024, ManifestAsset::ASSET_DOWNLOADING, true},
        {"text-size", "", false, 0, ManifestAsset::ASSET_UNTRACKED, true},
        {"too-big", "", false, 0, ManifestAsset::ASSET_UNTRACKED, false},
        {"exponent", "", false, 0, ManifestAsset::ASSET_UNTRACKED, false},
        {"digest", "0123456789ABCDEFabcdef0123456789", false, 0, ManifestAsset::ASSET_UNTRACKED, false},
    };
    ASSERT_EQ(m->assetMap()->size(), 6u);
    for (const Expect& e : expected) {
        const AssetEntry* a = assetOf(m.m, e.key);
        ASSERT_NE(a, nullptr) << e.key;
        EXPECT_EQ(a->md5, e.md5) << e.key;
        EXPECT_EQ(a->compressed, e.compressed) << e.key;
        EXPECT_EQ(a->size, e.size) << e.key;
        EXPECT_EQ(a->downloadState, e.state) << e.key;
        EXPECT_EQ(a->md5Unusable, e.md5Unusable) << e.key;
    }
}

TEST(ManifestFormat, PackageUrlGetsOneTrailingSlash)
{
    struct Case {
        const char* json;
        const char* url;
    } cases[] = {
        {R"({"packageUrl": "pkg"})", "pkg/"},
        {R"({"packageUrl": "pkg/"})", "pkg/"},
        {R"({"packageUrl": ""})", ""},
        {R"({"packageUrl": 5})", ""},
        {R"({})", ""},
    };
    for (const Case& c : cases) {
        Held m(c.json);
        EXPECT_TRUE(m->isLoaded()) << c.json;
        EXPECT_EQ(m->getPackageUrl(), c.url) << c.json;
    }
}

TEST(ManifestFormat, UnusableTextLeavesTheManifestUnloaded)
{
    for (const char* text : {"", "[1, 2]", "\"text\"", "{\"version\": ", "{} junk", "{}\n{}", "not json"}) {
        Held m(text);
        EXPECT_FALSE(m->isLoaded()) << text;
        EXPECT_FALSE(m->isVersionLoaded()) << text;
    }
    Held withNul(std::string("{\"version\": \"1\"}\0{", 18));
    EXPECT_FALSE(withNul->isLoaded());
    // A control byte in a text is refused wherever it falls in the text's
    // memory (at each offset of a 16-byte block).
    for (char control = 0x1a; control <= 0x1f; ++control) {
        for (size_t shift = 0; shift < 32; ++shift) {
            const std::string text = "{\"version\": \"1\", \"pad\": \"" + std::string(shift, 'x') + control + "\"}";
            Held m(text);
            EXPECT_FALSE(m->isLoaded()) << int(control) << " " << shift;
        }
    }
}

// The version of a shipped manifest beside a cached one is read through a
// small buffer: the same texts load as a full read would take, across the
// buffer's edges too.
TEST_F(HotUpdateTest, PeekedVersionsOfFilesThatWouldLoad)
{
    const std::string padded = "{\"version\": \"3\", \"pad\": \"" + std::string(64 * 1024 - 27, 'x') + "\"}";
    ASSERT_EQ(padded.size(), 64u * 1024);
    struct Case {
        std::string text;
        bool loads;
        const char* version;
    } cases[] = {
        {R"({"version": "1.2", "assets": {}})", true, "1.2"},
        {R"({"assets": {"v": {"version": "9"}}})", true, ""},
        {"{\"version\": \"2\"}\n \t", true, "2"},
        {padded, true, "3"},
        {padded + "\n", true, "3"},
        {padded + "x", false, ""},
        {"", false, ""},
        {"[1]", false, ""},
        {"{} junk", false, ""},
        {std::string("{\"version\": \"1\"}\0 ", 18), false, ""},
        {"{\"a\": " + std::string(100, '[') + std::string(100, ']') + "}", false, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = scratch + "m" + std::to_string(i) + ".manifest";
        hutest::writeFile(path, cases[i].text);
        std::string version = "unset";
        EXPECT_EQ(Manifest::peekVersion(path, &version), cases[i].loads) << i;
        if (cases[i].loads) {
            EXPECT_EQ(version, cases[i].version) << i;
        }
        EXPECT_EQ(Held(cases[i].text)->isLoaded(), cases[i].loads) << i;
    }
    std::string version;
    EXPECT_FALSE(Manifest::peekVersion(scratch + "missing.manifest", &version));
    EXPECT_FALSE(Manifest::peekVersion(scratch, &version));
}

namespace {

// The quick check of a text (given the zero padding a read text has).
ManifestShape shapeOf(const std::string& text, std::string* version)
{
    const std::string padded = text + std::string(16, '\0');
    return engine::extension::checkManifestShape(padded.data(), text.size(), version);
}

// The text with one to three bytes changed, added or removed at random,
// each new byte one of the alphabet's.
std::string editedAtRandom(std::string text, const std::string& alphabet, std::mt19937& random)
{
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
        const size_t at = random() % text.size();
        const char c = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
        case 0:
            text[at] = c;
            break;
        case 1:
            text.insert(at, 1, c);
            break;
        default:
            text.erase(at, 1);
            break;
        }
    }
    return text;
}

} // namespace

// The quick check of a shipped manifest's shape answers Plain only for texts
// the parser accepts, with the version the parser reads; the rest it leaves
// to the parser. Then random edits of a manifest: whatever the check
// accepts, the parser accepts the same.
TEST(ManifestShapeCheck, AcceptsOnlyWhatTheParserAccepts)
{
    const std::string deep64 = "{\"a\": " + std::string(63, '[') + std::string(63, ']') + "}";
    const std::string deep65 = "{\"a\": " + std::string(64, '[') + std::string(64, ']') + "}";
    struct Case {
        std::string text;
        bool plain;
        const char* version;
    } cases[] = {
        {R"({"version": "1.2", "assets": {"a": {"path": "a/b.png", "md5": "ab", "size": 12, "compressed": true}}})",
         true, "1.2"},
        {" \r\n\t{}\n", true, ""},
        {R"({"assets": {"v": {"version": "9"}}, "list": [1, -0, 0.5, -12.25, true, false, null, [], {}]})", true, ""},
        {R"({"version": 3, "version": "4"})", true, ""},
        {R"({"a": "x\"y\\z\/\b\f\n\r\t", "version": "5"})", true, "5"},
        {R"({"version": "h\u00e9"})", false, ""},
        {R"({"ver\u0073ion": "6"})", false, ""},
        {R"({"version": "6\n"})", false, ""},
        {"{\"a\": \"tab\there\"}", false, ""},
        {R"({"a": "\x"})", false, ""},
        {R"({"a": 1e5})", false, ""},
        {R"({"a": 123456789012345678})", true, ""},
        {R"({"a": 1234567890123456789})", false, ""},
        {R"({"a": 0.123456789012345678})", true, ""},
        {R"({"a": 0.1234567890123456789})", false, ""},
        {R"({"a": 01})", false, ""},
        {R"({"a": 1.})", false, ""},
        {R"({"a": -})", false, ""},
        {R"({"a": .5})", false, ""},
        {R"({"a": tru})", false, ""},
        {R"({"a": nulll})", false, ""},
        {R"({"a": [1,]})", false, ""},
        {R"({"a": 1,})", false, ""},
        {R"({"a" 1})", false, ""},
        {R"({"a": 1 "b": 2})", false, ""},
        {R"({"a": [1}})", false, ""},
        {R"({"a": {"b": 1]})", false, ""},
        {R"({"a": 1}})", false, ""},
        {R"({"a": 1)", false, ""},
        {R"({"a": "open)", false, ""},
        {"{} x", false, ""},
        {"{}\v", false, ""},
        {std::string("{\"a\": \"n\0l\"}", 12), false, ""},
        {std::string("{\"a\": 1}\0", 9), false, ""},
        {"[1]", false, ""},
        {"\xEF\xBB\xBF{}", false, ""},
        {"{\"a\": \"\xC3\xA9\xFF\"}", true, ""},
        {deep64, true, ""},
        {deep65, false, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string version = "unset";
        const ManifestShape shape = shapeOf(cases[i].text, &version);
        EXPECT_EQ(shape == ManifestShape::Plain, cases[i].plain) << i;
        if (shape == ManifestShape::Plain) {
            Held parsed(cases[i].text);
            EXPECT_TRUE(parsed->isLoaded()) << i;
            EXPECT_EQ(version, cases[i].version) << i;
            EXPECT_EQ(version, parsed->getVersion()) << i;
        }
    }

    const std::string base =
            R"({"version": "2.0.1", "packageUrl": "http://h/p\/q", "searchPaths": ["res", "a b"],)"
            R"( "assets": {"res/a.png": {"path": "res/a.png", "md5": "0123456789abcdef0123456789abcdef",)"
            R"( "size": 1024, "compressed": false}, "b": {"path": "b", "md5": null, "size": -1.5}},)"
            R"( "groupVersions": {"1": "1.0"}, "flags": [true, false, null, [0, {}]]})";
    const std::string alphabet = "{}[]\",:\\/ 0123456789.-+eEtrufalsnvio\t\n\x01\x7f";
    std::mt19937 random(11);
    int plain = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string text = editedAtRandom(base, alphabet, random);
        std::string version;
        if (shapeOf(text, &version) != ManifestShape::Plain)
            continue;
        ++plain;
        Held parsed(text);
        ASSERT_TRUE(parsed->isLoaded()) << text;
        EXPECT_EQ(version, parsed->getVersion()) << text;
    }
    // Many edits keep the shape (a changed letter or digit): the comparison
    // above has run on them.
    EXPECT_GT(plain, 100);
}

namespace {

// A text arriving in steps into a buffer that held another (a block handed
// on from an earlier read): each wait brings the bytes asked for, and at
// least `step` more, up to `stop` (a file that ended early).
class ArrivalOverDecoy : public engine::extension::TextArrival {
public:
    ArrivalOverDecoy(const std::string& text, const std::string& decoy, size_t step, size_t stop)
        : _text(text), _buffer(std::max(text.size(), decoy.size()) + 16, '\0'), _step(step), _stop(stop)
    {
        std::copy(decoy.begin(), decoy.end(), _buffer.begin());
        std::fill(_buffer.begin() + static_cast<std::ptrdiff_t>(text.size()), _buffer.end(), '\0');
    }
    const char* bytes() const { return _buffer.data(); }

    size_t waitFor(size_t n) override
    {
        const size_t to = std::min({std::max(n, _arrived + _step), _text.size(), _stop});
        if (to > _arrived)
            std::copy(_text.begin() + static_cast<std::ptrdiff_t>(_arrived), _text.begin() + static_cast<std::ptrdiff_t>(to),
                      _buffer.begin() + static_cast<std::ptrdiff_t>(_arrived));
        _arrived = std::max(_arrived, to);
        return _arrived;
    }

private:
    std::string _text;
    std::string _buffer;
    size_t _step;
    size_t _stop;
    size_t _arrived = 0;
};

} // namespace

// The check of a text still arriving reads only bytes that have arrived:
// over what an earlier text left in its memory, it answers as for the
// whole text, or leaves it to the parser when a token ran past what had
// arrived (longer than the walk waits ahead); never with the earlier
// text's version or shape.
TEST(ManifestShapeCheck, ReadsOnlyBytesThatHaveArrived)
{
    const std::string pad(70 * 1024, 'x');
    std::string shortPads;
    for (int i = 0; i < 1000; ++i)
        shortPads += (i ? ", \"" : "[\"") + std::string(100, 'y') + "\"";
    shortPads += "]";
    const std::string list = R"("assets": {"a": {"path": "a", "md5": "0123456789abcdef0123456789abcdef"}})";
    struct Case {
        const char* label;
        std::string text;
        std::string decoy; // what the memory held
    } cases[] = {
        {"short tokens", "{\"version\": \"2\", " + list + ", \"pad\": " + shortPads + "}",
         "{\"version\": \"9\", " + list + ", \"pad\": " + shortPads + "}"},
        {"a long string before the version", "{\"pad\": \"" + pad + "\", \"version\": \"2\"}",
         "{\"pad\": \"" + pad + "\", \"version\": \"9\"}"},
        {"a long version", "{\"version\": \"2" + pad + "\", " + list + "}",
         "{\"version\": \"9" + pad + "\", " + list + "}"},
        {"the decoy closes early", "{\"pad\": \"" + pad + "\", \"version\": \"2\", \"x\": [1,]}",
         "{\"pad\": \"" + pad + "\"}" + std::string(40, ' ')},
        {"not plain, the decoy plain", "{\"version\": \"2\", \"a\": 1e5, \"pad\": \"" + pad + "\"}",
         "{\"version\": \"2\", \"a\": 15., \"pad\": \"" + pad + "\"}"},
    };
    for (const Case& c : cases) {
        std::string whole;
        const ManifestShape wholeShape = shapeOf(c.text, &whole);
        for (size_t step : {1, 7, 4096, 64 * 1024, 1 << 20}) {
            for (size_t stop : {c.text.size(), c.text.size() - 1, c.text.size() / 2}) {
                SCOPED_TRACE(std::string(c.label) + " step " + std::to_string(step) + " stop " + std::to_string(stop));
                ArrivalOverDecoy arrival(c.text, c.decoy, step, stop);
                std::string version = "unset";
                const ManifestShape shape =
                        engine::extension::checkManifestShape(arrival.bytes(), c.text.size(), &version, &arrival);
                if (stop < c.text.size()) {
                    EXPECT_EQ(shape, ManifestShape::Unsure);
                    continue;
                }
                if (shape == ManifestShape::Plain) {
                    EXPECT_EQ(wholeShape, ManifestShape::Plain);
                    EXPECT_EQ(version, whole);
                }
                // Tokens within the walk's margin are waited for whole.
                if (std::string(c.label) == "short tokens") {
                    EXPECT_EQ(shape, wholeShape);
                }
            }
        }
    }
}

// A manifest file checked through a window of memory a fraction of its size
// answers as the whole text does: texts whose tokens are all shorter than
// what the walk waits ahead answer the same, across the window's slides,
// whatever random edits made of them; a longer token may leave the text to
// the parser, never with another answer.
TEST_F(HotUpdateTest, AWindowedCheckAnswersAsTheWholeText)
{
    std::string base = "{\"version\": \"4.2\", \"assets\": {";
    for (int k = 0; k < 3000; ++k) {
        const std::string key = "res/d" + std::to_string(k % 7) + "/a" + std::to_string(k) + ".png";
        base += (k ? ",\n\"" : "\"") + key + "\": {\"path\": \"" + key +
                "\", \"md5\": \"0123456789abcdef0123456789abcdef\", \"size\": " + std::to_string(k) + "}";
    }
    base += "}, \"tail\": [1, -0.5, true, false, null, \"x\\ny\"]}";
    ASSERT_GT(base.size(), 300u * 1024);
    const std::string pad(70 * 1024, 'x');
    const std::string lastVersion = base.substr(0, base.size() - 1) + ", \"version\": \"9\"}";
    struct Case {
        const char* label;
        std::string text;
        bool exact; // every token within the margin
    } cases[] = {
        {"plain", base, true},
        {"trailing blanks", base + " \n\t\r\n", true},
        {"cut inside the last string", lastVersion.substr(0, lastVersion.size() - 2), true},
        {"cut after the last member", lastVersion.substr(0, lastVersion.size() - 1), true},
        {"junk after the root", base + " {}", true},
        {"an escape the check leaves", base.substr(0, base.size() - 1) + ", \"e\": \"\\u0041\"}", true},
        // Blanks past a window's end: between members, and after the root
        // (then junk, or the file's end).
        {"blanks across a slide", "{\"a\": 1," + std::string(140 * 1024, ' ') + "\"version\": \"2\"}", false},
        {"blanks after the root, then junk", base + std::string(140 * 1024, ' ') + "x", true},
        {"blanks after the root", base + std::string(140 * 1024, '\n'), false},
        {"a long string at a slide", "{\"pad\": \"" + pad + "\", \"version\": \"2\", \"rest\": " + base + "}", false},
        {"a long version", "{\"version\": \"" + pad + "\", \"rest\": " + base + "}", false},
    };
    const std::string path = scratch + "window.manifest";
    for (const Case& c : cases) {
        std::string whole = "unset";
        const bool wholePlain = shapeOf(c.text, &whole) == ManifestShape::Plain;
        for (size_t window : {size_t(0), size_t(128) << 10, size_t(200) << 10, size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.label) + " window " + std::to_string(window));
            hutest::writeFile(path, c.text);
            std::string version = "unset";
            const bool plain = Manifest::peekPlainVersion(path, &version, window);
            if (c.exact) {
                EXPECT_EQ(plain, wholePlain);
            } else if (plain) {
                EXPECT_TRUE(wholePlain);
            }
            if (plain) {
                EXPECT_EQ(version, whole);
            }
        }
    }

    // Random edits, each checked through windows that slide at different
    // places.
    const std::string alphabet = "{}[]\",:\\ 0123456789.-eEtrufalsn\t\n\x01";
    std::mt19937 random(5);
    int plain = 0;
    for (int round = 0; round < 200; ++round) {
        const std::string text = editedAtRandom(base, alphabet, random);
        std::string whole = "unset";
        const bool wholePlain = shapeOf(text, &whole) == ManifestShape::Plain;
        plain += wholePlain;
        hutest::writeFile(path, text);
        for (size_t window : {size_t(128) << 10, size_t(150) << 10}) {
            std::string version = "unset";
            ASSERT_EQ(Manifest::peekPlainVersion(path, &version, window), wholePlain) << round << " " << window;
            if (wholePlain) {
                EXPECT_EQ(version, whole) << round;
            }
        }
    }
    EXPECT_GT(plain, 20);

    std::string version;
    hutest::writeFile(path, "");
    EXPECT_FALSE(Manifest::peekPlainVersion(path, &version));
    EXPECT_FALSE(Manifest::peekPlainVersion(scratch + "missing.manifest", &version));
    EXPECT_FALSE(Manifest::peekPlainVersion(scratch, &version));
}

TEST(ManifestDiff, AddedDeletedModifiedAndUnchanged)
{
    Held older(R"({"assets": {"x": {"path": "x", "md5": "1"}, "y": {"path": "y", "md5": "2"},
                              "w": {"path": "w", "md5": "5", "size": 1}}})");
    Held newer(R"({"assets": {"y": {"path": "y2", "md5": "3"}, "z": {"path": "z", "md5": "4"},
                              "w": {"path": "w-moved", "md5": "5", "size": 2, "compressed": true}}})");
    auto changes = older->diffAssets(newer.m);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes.at("x").kind, AssetChange::CHANGE_DELETED);
    EXPECT_EQ(changes.at("x").asset.md5, "1");
    EXPECT_EQ(changes.at("y").kind, AssetChange::CHANGE_MODIFIED);
    EXPECT_EQ(changes.at("y").asset.path, "y2");
    EXPECT_EQ(changes.at("z").kind, AssetChange::CHANGE_ADDED);
    EXPECT_EQ(changes.at("z").asset.md5, "4");
    EXPECT_EQ(changes.count("w"), 0u);
    EXPECT_TRUE(older->diffAssets(older.m).empty());
}

TEST(ManifestResume, UnitsForUnfinishedAssetsOnly)
{
    Held m(R"({"packageUrl": "http://h/pkg", "assets": {
        "s0": {"path": "a/0", "downloadState": 0, "size": 10},
        "s1": {"path": "a/1", "downloadState": 1},
        "s2": {"path": "a/2", "downloadState": 2},
        "s3": {"path": "a/3", "downloadState": 3},
        "none": {"path": "a/n"},
        "s7": {"path": "a/7", "downloadState": 7},
        "kept": {"path": "a/k", "downloadState": 0}}})",
           "/store_temp/");
    TransferUnitMap units;
    units["kept"] = {"old-url", "old-target", "kept", 1};
    m->collectResumeUnits(&units);
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units.at("s0").sourceUrl, "http://h/pkg/a/0");
    EXPECT_EQ(units.at("s0").targetPath, "/store_temp/a/0");
    EXPECT_EQ(units.at("s0").unitId, "s0");
    EXPECT_EQ(units.at("s0").expectedSize, 10);
    EXPECT_EQ(units.count("s1"), 1u);
    EXPECT_EQ(units.count("s7"), 1u);
    EXPECT_EQ(units.at("kept").sourceUrl, "old-url");
}

TEST_F(HotUpdateTest, InstallSearchPathsPutsTheManifestFirst)
{
    files->setSearchPaths({"/base/"});
    Held m(R"({"searchPaths": ["p1", "p2/"]})", scratch);
    m->installSearchPaths();
    std::vector<std::string> once = files->getSearchPaths();
    std::vector<std::string> expectedOnce = {scratch + "p1/", scratch + "p2/", scratch, "/base/"};
    ASSERT_GE(once.size(), expectedOnce.size());
    EXPECT_EQ(std::vector<std::string>(once.begin(), once.begin() + 4), expectedOnce);

    m->installSearchPaths();
    std::vector<std::string> twice = files->getSearchPaths();
    std::vector<std::string> expectedTwice = {scratch + "p1/", scratch + "p2/", scratch + "p1/", scratch + "p2/",
                                              scratch, "/base/"};
    ASSERT_GE(twice.size(), expectedTwice.size());
    EXPECT_EQ(std::vector<std::string>(twice.begin(), twice.begin() + 6), expectedTwice);
}

TEST_F(HotUpdateTest, ParseFileSetsTheRootFromTheDirectoryOnly)
{
    const std::string path = write("sub/project.manifest", R"({"version": "1", "assets": {}})");
    Manifest fromPath(path);
    EXPECT_TRUE(fromPath.isLoaded());
    EXPECT_EQ(fromPath.getManifestRoot(), scratch + "sub/");

    files->setSearchPaths({scratch + "sub/"});
    Manifest bare;
    bare.parseJSONString(R"({"version": "0"})", "KEEP/");
    bare.parseFile("project.manifest");
    EXPECT_TRUE(bare.isLoaded());
    EXPECT_EQ(bare.getVersion(), "1");
    EXPECT_EQ(bare.getManifestRoot(), "KEEP/");
}

TEST_F(HotUpdateTest, FailedRereadsLeaveNoStaleContent)
{
    const std::string good = write("good.manifest", R"({"version": "3", "assets": {"a": {"path": "a"}}})");
    const std::string junk = write("junk.manifest", "{\"version\": \"4\"");
    Manifest m(good);
    ASSERT_TRUE(m.isLoaded());

    m.parseFile(scratch + "missing.manifest");
    EXPECT_FALSE(m.isLoaded());
    EXPECT_FALSE(m.isVersionLoaded());
    EXPECT_EQ(m.getVersion(), "");
    EXPECT_TRUE(m.assetMap()->empty());

    // A version file that does not parse reports no version, not the one of
    // the document read before.
    m.parseFile(good);
    m.parseVersionOnly(junk);
    EXPECT_FALSE(m.isVersionLoaded());
    EXPECT_EQ(m.getVersion(), "");

    Manifest versionOnly;
    versionOnly.parseVersionOnly(write("version.manifest", R"({"version": "5", "assets": {"a": {"path": "a"}}})"));
    EXPECT_TRUE(versionOnly.isVersionLoaded());
    EXPECT_FALSE(versionOnly.isLoaded());
    EXPECT_EQ(versionOnly.getVersion(), "5");
    EXPECT_TRUE(versionOnly.assetMap()->empty());
}

TEST_F(HotUpdateTest, WriteBackKeepsEveryKeyAndReadsBackTheSame)
{
    const std::string source = write("out/project.manifest", R"({
        "packageUrl": "http://h/pkg/",
        "custom": {"nested": [1, 2.5, {"x": null}], "text": "a\u0000b"},
        "version": "1.2",
        "groupVersions": {"g": "1"},
        "assets": {
            "a": {"path": "a.png", "md5": "m1", "size": 12.5},
            "b": {"path": "b.png", "md5": "m2", "downloadState": "odd"},
            "c": {"path": "c.zip", "compressed": true, "size": 9, "downloadState": 0}
        },
        "searchPaths": ["res"]
    })");
    Manifest m(source);
    ASSERT_TRUE(m.isLoaded());
    m.setUpdating(true);
    m.setAssetState("a", ManifestAsset::ASSET_DOWNLOADING);
    m.setAssetState("b", ManifestAsset::ASSET_DOWNLOADED);
    m.setAssetState("c", ManifestAsset::ASSET_DOWNLOADED);
    m.setAssetState("missing", ManifestAsset::ASSET_DOWNLOADED);
    EXPECT_EQ(m.assetMap()->count("missing"), 0u);

    const std::string out = scratch + "out/project.manifest.temp";
    ASSERT_TRUE(m.writeToFile(out));
    std::string text = hutest::readFile(out);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\n    \"custom\": {\n        \"nested\": ["), std::string::npos) << text;
    // "updating" was not in the file: appended as the last root member.
    EXPECT_NE(text.find("\"searchPaths\": [\n        \"res\"\n    ],\n    \"updating\": true\n}\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("missing"), std::string::npos);
    EXPECT_EQ(text.find("odd"), std::string::npos) << "a mistyped state is replaced, not shadowed";
    // No scratch file of the write is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch + "out"), {}), 2);

    Manifest back(out);
    ASSERT_TRUE(back.isLoaded());
    EXPECT_TRUE(back.isUpdating());
    EXPECT_EQ(back.getVersion(), m.getVersion());
    EXPECT_EQ(back.getPackageUrl(), m.getPackageUrl());
    EXPECT_EQ(back.getGroups(), m.getGroups());
    EXPECT_EQ(back.getSearchPaths(), m.getSearchPaths());
    ASSERT_EQ(back.assetMap()->size(), m.assetMap()->size());
    for (const auto& entry : *m.assetMap()) {
        const AssetEntry* again = assetOf(&back, std::string(entry.first));
        ASSERT_NE(again, nullptr) << entry.first;
        EXPECT_EQ(again->md5, entry.second.md5);
        EXPECT_EQ(again->path, entry.second.path);
        EXPECT_EQ(again->compressed, entry.second.compressed);
        EXPECT_EQ(again->size, entry.second.size);
        EXPECT_EQ(again->downloadState, entry.second.downloadState) << entry.first;
    }
    // Written twice, the text is identical (a stable layout).
    ASSERT_TRUE(back.writeToFile(out + "2"));
    EXPECT_EQ(hutest::readFile(out + "2"), text);

    // setUpdating on a manifest that never loaded changes nothing.
    Manifest empty;
    empty.setUpdating(true);
    EXPECT_FALSE(empty.isUpdating());
    EXPECT_FALSE(empty.writeToFile(scratch + "no-such-dir/x"));
}

TEST(ManifestSafety, UnsafeEntriesAreSkippedAndTheRestLoads)
{
    const std::string longPath(600, 'a');
    struct Case {
        std::string key;
        std::string pathJson; // the "path" value as JSON text
    } refused[] = {
        {"climb", R"("../x")"},
        {"climb-inside", R"("a/../../x")"},
        {"dotdot-only", R"("..")"},
        {"absolute", R"("/etc/passwd")"},
        {"backslash", R"("a\\..\\b")"},
        {"nul", R"("a\u0000b")"},
        {"long", "\"" + longPath + "\""},
        {"empty", R"("")"},
        {"root-itself", R"("./")"},
        {"no-path", "null"},
        {"@manifest", R"("fine.txt")"},
        {"@version", R"("fine2.txt")"},
        // A lone surrogate, high or low, in a key or a path.
        {R"(\ud800x)", R"("fine3.txt")"},
        {R"(high\uDBFF)", R"("fine4.txt")"},
        {R"(low\udc00x)", R"("fine5.txt")"},
        {"high-in-path", R"("a\ud800b")"},
        {"high-then-text", R"("a\ud800\u0041")"},
    };
    std::string json = R"({"assets": {"ok": {"path": "dir/./ok..txt"}, "not-object": 5, )"
                       R"("pair\ud83d\ude00": {"path": "pair\ud83d\ude00"}, "escaped\\ud800": {"path": "e.txt"})";
    for (const Case& c : refused)
        json += ", \"" + c.key + "\": {\"path\": " + c.pathJson + "}";
    json += R"(}, "searchPaths": ["../up", "/abs", "a/../..", "c\\d", "", "good/"]})";

    Held m(json, "/store/");
    ASSERT_TRUE(m->isLoaded());
    EXPECT_NE(assetOf(m.m, "ok"), nullptr);
    // A surrogate pair is a character; an escaped backslash before "ud800" no escape.
    ASSERT_NE(assetOf(m.m, "pair\xF0\x9F\x98\x80"), nullptr);
    EXPECT_EQ(assetOf(m.m, "pair\xF0\x9F\x98\x80")->path, "pair\xF0\x9F\x98\x80");
    ASSERT_NE(assetOf(m.m, "escaped\\ud800"), nullptr);
    for (const Case& c : refused)
        EXPECT_EQ(assetOf(m.m, c.key), nullptr) << c.key;
    EXPECT_EQ(assetOf(m.m, "not-object"), nullptr);
    EXPECT_EQ(m->getSearchPaths(), (std::vector<std::string>{"/store/", "/store/good/", "/store/"}));
    // Counted with the first named: 18 assets and 4 search paths.
    EXPECT_EQ(m->refusedEntries(), 22);
    EXPECT_EQ(m->firstRefusal(), "asset \"not-object\": its path is not a plain relative path");
    // A read that resets the manifest starts the count again.
    m->parseFile("/no/such/file");
    EXPECT_EQ(m->refusedEntries(), 0);
}

TEST(ManifestSafety, DuplicateKeysKeepTheFirstRecordEverywhere)
{
    Held m(R"({"version": "1", "version": "2",
               "assets": {"k": {"path": "first", "md5": "1"}, "k": {"path": "second", "md5": "2"},
                          "bad": {"path": "../x"}, "bad": {"path": "fine"}}})");
    ASSERT_TRUE(m->isLoaded());
    EXPECT_EQ(m->getVersion(), "1");
    ASSERT_NE(assetOf(m.m, "k"), nullptr);
    EXPECT_EQ(assetOf(m.m, "k")->path, "first");
    // The first record of a key decides: a refused first entry is not
    // replaced by a later one.
    EXPECT_EQ(assetOf(m.m, "bad"), nullptr);
}

// The asset records point into the text they were read from: a snapshot
// keeps its records (and their texts) after the manifest is read again and
// freed, text parsed over a loaded manifest adds records without losing the
// earlier ones, and edits reach the document for records of either text.
// The document written after an edit of a served release keeps the records'
// texts when a later read drops the records.
TEST_F(HotUpdateTest, AssetRecordsKeepTheirTextsAlive)
{
    const std::string first = write("first.manifest", R"({"assets": {"a": {"path": "a\u002etxt", "md5": "m1"}}})");
    auto* m = new Manifest(first);
    std::shared_ptr<const engine::extension::AssetMap> snapshot = m->assetSnapshot();
    m->parseFile(write("second.manifest", R"({"assets": {"b": {"path": "b.txt"}}})"));
    m->dropRef();
    ASSERT_EQ(snapshot->size(), 1u);
    EXPECT_EQ(snapshot->begin()->first, "a");
    EXPECT_EQ(snapshot->at("a").path, "a.txt");
    EXPECT_EQ(snapshot->at("a").toAsset().md5, "m1");

    Manifest added(R"({"assets": {"a": {"path": "a.txt"}, "b": {"path": "b.txt"}}})", "R/");
    added.parseJSONString(R"({"assets": {"b": {"path": "other"}, "c": {"path": "c.txt"}}})", "R/");
    ASSERT_EQ(added.assetMap()->size(), 3u);
    EXPECT_EQ(added.assetMap()->at("b").path, "b.txt");
    added.setAssetState("a", ManifestAsset::ASSET_DOWNLOADED);
    added.setAssetState("c", ManifestAsset::ASSET_DOWNLOADING);
    EXPECT_EQ(added.assetMap()->at("a").downloadState, ManifestAsset::ASSET_DOWNLOADED);
    // The kept document is the last text: its "c" changes, and its "a" is
    // not there to change.
    ASSERT_TRUE(added.writeToFile(scratch + "added.manifest"));
    Manifest back(scratch + "added.manifest");
    EXPECT_EQ(back.assetMap()->count("a"), 0u);
    EXPECT_EQ(back.assetMap()->at("c").downloadState, ManifestAsset::ASSET_DOWNLOADING);
    EXPECT_EQ(back.assetMap()->at("b").downloadState, ManifestAsset::ASSET_UNTRACKED);

    Manifest served;
    served.parseFileAsRecords(write("served.manifest", R"({"version": "1", "assets": {"key-of-some-length": )"
                                                       R"({"path": "path/of/some/length.png", "md5": "m"}}, "z": 1})"));
    served.setAssetState("key-of-some-length", ManifestAsset::ASSET_DOWNLOADING);
    served.parseFile(scratch + "missing.manifest");
    ASSERT_FALSE(served.isLoaded());
    ASSERT_TRUE(served.writeToFile(scratch + "served-written.manifest"));
    Manifest written(scratch + "served-written.manifest");
    ASSERT_EQ(written.assetMap()->size(), 1u);
    EXPECT_EQ(written.assetMap()->begin()->first, "key-of-some-length");
    EXPECT_EQ(written.assetMap()->begin()->second.path, "path/of/some/length.png");
    EXPECT_EQ(written.assetMap()->begin()->second.downloadState, ManifestAsset::ASSET_DOWNLOADING);
}

// The same records in the same order.
void expectSameRecords(const Manifest& mine, const Manifest& theirs, const std::string& label)
{
    ASSERT_EQ(mine.assetMap()->size(), theirs.assetMap()->size()) << label;
    auto other = theirs.assetMap()->begin();
    for (const auto& entry : *mine.assetMap()) {
        EXPECT_EQ(entry.first, other->first) << label;
        EXPECT_EQ(entry.second.md5, other->second.md5) << label << " " << entry.first;
        EXPECT_EQ(entry.second.path, other->second.path) << label << " " << entry.first;
        EXPECT_EQ(entry.second.compressed, other->second.compressed) << label << " " << entry.first;
        EXPECT_EQ(entry.second.size, other->second.size) << label << " " << entry.first;
        EXPECT_EQ(entry.second.downloadState, other->second.downloadState) << label << " " << entry.first;
        EXPECT_EQ(entry.second.md5Unusable, other->second.md5Unusable) << label << " " << entry.first;
        ++other;
    }
}

// Reads the file as a release that serves (records made while parsing) and
// as a whole document, and expects the same answers: keys, records in order,
// refusals and their log lines, the malformed cases. With writeBack, the
// records are edited and written, and read back with the edit.
void expectRecordsAsWhole(const std::string& path, const std::string& label, bool writeBack)
{
    // Both log the same lines of the file, in their own order (the whole
    // document reads its assets when first asked): a file refused whole
    // names none of its entries as skipped.
    const auto sortedLines = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    ::testing::internal::CaptureStdout();
    Manifest whole(path);
    if (whole.isLoaded())
        whole.assetMap();
    const std::string wholeLog = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    Manifest records;
    records.parseFileAsRecords(path);
    EXPECT_EQ(sortedLines(::testing::internal::GetCapturedStdout()), sortedLines(wholeLog)) << label;
    ASSERT_EQ(records.isLoaded(), whole.isLoaded()) << label;
    if (!whole.isLoaded())
        return;
    EXPECT_EQ(records.getVersion(), whole.getVersion()) << label;
    EXPECT_EQ(records.getPackageUrl(), whole.getPackageUrl()) << label;
    EXPECT_EQ(records.getGroups(), whole.getGroups()) << label;
    EXPECT_EQ(records.getSearchPaths(), whole.getSearchPaths()) << label;
    EXPECT_EQ(records.assetListMalformed(), whole.assetListMalformed()) << label;
    EXPECT_EQ(records.refusedEntries(), whole.refusedEntries()) << label;
    EXPECT_EQ(records.firstRefusal(), whole.firstRefusal()) << label;
    expectSameRecords(records, whole, label);
    EXPECT_EQ(records.assetMap()->count("later"), 0u) << label;

    // Edited and written, the records come back with the edit.
    if (!writeBack || records.assetMap()->empty())
        return;
    const std::string key(records.assetMap()->begin()->first);
    records.setUpdating(true);
    records.setAssetState(key, ManifestAsset::ASSET_DOWNLOADING);
    const std::string out = path + ".written";
    ASSERT_TRUE(records.writeToFile(out)) << label;
    Manifest back(out);
    ASSERT_TRUE(back.isLoaded()) << label;
    EXPECT_TRUE(back.isUpdating()) << label;
    EXPECT_EQ(back.getVersion(), whole.getVersion()) << label;
    EXPECT_EQ(back.getPackageUrl(), whole.getPackageUrl()) << label;
    EXPECT_EQ(back.getGroups(), whole.getGroups()) << label;
    EXPECT_EQ(back.getSearchPaths(), whole.getSearchPaths()) << label;
    expectSameRecords(back, records, label);
    EXPECT_EQ(back.assetMap()->at(key).downloadState, ManifestAsset::ASSET_DOWNLOADING) << label;
}

// A release read with its records made during the parse answers as the same
// file read into a whole document: texts whose asset list is in the common
// shape (plain texts, numbers and literals, which a quick scan reads) and
// texts that leave it (escapes, nested values, errors), then random edits
// of a list in the common shape. Written back after an edit, each reads back
// the same.
TEST_F(HotUpdateTest, RecordsMadeWhileParsingAnswerAsTheWholeDocument)
{
    const std::string deepInAsset =
        "{\"assets\": {\"a\": {\"path\": \"a\", \"x\": " + std::string(70, '[') + std::string(70, ']') + "}}}";
    const std::string texts[] = {
        R"({"version": "1.0.3", "packageUrl": "http://h/pkg", "groupVersions": {"a": "1", "b": 2},
            "searchPaths": ["res", "../up", 5], "unknown": {"assets": {"x": {"path": "no"}}},
            "assets": {
                "only-path": {"path": "a.png", "size": 12.5},
                "full": {"path": "b.png", "md5": "m", "compressed": true, "size": 1024, "downloadState": 1},
                "typed": {"path": "c", "size": "1024", "compressed": "yes", "md5": 7, "downloadState": 2.0},
                "big": {"path": "d", "size": 3000000000, "md5": null, "downloadState": -5},
                "edge": {"path": "e", "size": 2147483647, "downloadState": -2147483648},
                "nested": {"md5": {"x": ["0123456789abcdef0123456789abcdef"]}, "path": "f", "size": [1],
                           "compressed": {}, "meta": {"path": "../no", "md5": "z"}, "path": "second"},
                "digest": {"path": "g\u002ftxt", "md5": "0123456789ABCDEFabcdef0123456789", "md5": "again"},
                "array": ["path", "h"], "number": 5, "null": null,
                "k": {"path": "first"}, "k": {"path": "second"},
                "bad": {"path": "../x"}, "bad": {"path": "fine"},
                "@reserved": {"path": "r"}, "": {"path": "empty-key"}
            },
            "assets": {"later": {"path": "ignored"}}})",
        // The same kinds of members, every one in the common shape.
        R"({"version": "1.0.4", "packageUrl": "http://h/pkg", "groupVersions": {"a": "1", "b": 2},
            "searchPaths": ["res", "../up", 5], "unknown": {"assets": {"x": {"path": "no"}}},
            "assets" : {
                "only-path": {"path": "a.png", "size": 12.5},
                "full": {"path": "b.png", "md5": "m", "compressed": true, "size": 1024, "downloadState": 1},
                "typed": {"path": "c", "size": "1024", "compressed": "yes", "md5": 7, "downloadState": 2.0},
                "big": {"path": "d", "size": 3000000000, "md5": null, "downloadState": -5},
                "edge": {"path": "e", "size": 2147483647, "downloadState": -2147483648},
                "over": {"path": "e2", "size": 2147483648, "downloadState": -2147483649, "compressed": false},
                "zero": {"path": "z", "size": -0, "md5": false, "downloadState": 0.0},
                "digest": {"path": "g", "md5": "0123456789ABCDEFabcdef0123456789", "md5": "again", "path": "2"},
                "not-digest": {"path": "h", "md5": "0123456789abcdef0123456789abcdeg", "size": 123456789012345678},
                "empty": {}, "blank"	:	{ } ,
                "k": {"path": "first"}, "k": {"path": "second"},
                "bad": {"path": "../x"}, "bad": {"path": "fine"},
                "@reserved": {"path": "r"}, "": {"path": "empty-key"}, "p": {"path": ""}
            },
            "assets": {"later": {"path": "ignored"}}})",
        R"({"version": "2", "assets": "none", "searchPaths": ["s"]})",
        R"({"assets": [{"path": "a"}], "assets": {"b": {"path": "b"}}})",
        R"({"version": "3", "assets": {}})",
        R"({"assets": {"a": {"path": "a"}}} junk)",
        R"({"assets": {"@a": {"path": "a"}}, "after": tru})",
        R"({"assets": {"a": {"path": "a"})",
        R"({"assets": {"@x": {"path": "x"}, "b": {"path": "../b"}, "c": {"path": "c"})",
        // Refused entries, then what only the parser reads: each is named once.
        R"({"assets": {"@a": {"path": "a"}, "b": {"path": "../b"}, "c": {"path": "c\u0041"}}})",
        R"({"assets": {"@a": {"path": "a"}, "b": {"p\u0061th": "../b"}}, "version": "1"})",
        R"({"assets": {"@a": {"path": "a"}, "b": {"path": "b", "size": 1e3}}})",
        R"({"assets": {"@a": {"path": "a"}, "b\"": {"path": "b"}, "c": 5}})",
        R"({"p\u0061ckageUrl": "x", "assets": {"a": {"path": "a"}}})",
        R"({"\u0061ssets": {"a": {"path": "a"}}, "assets": {"b": {"path": "b"}}})",
        R"({"v": 1e2, "assets": {"a": {"path": "a"}}})",
        // Escapes in names that are no field's, and texts the parser alone
        // reads after a list in the common shape.
        R"({"a"b": 1, "assets": {"x": {"pa	th": "q", "path": "p", "md\/5": 1}}, "c\d": 2})",
        R"({"assets": {"a": {"path": "a"}}, "deep": )" + std::string(70, '[') + std::string(70, ']') + "}",
        R"({"assets": {"a": {"path": "a"}})",
        // Control bytes in texts, which the parser takes or refuses by value.
        "{\"assets\": {\"a\": {\"path\": \"a\"}}, \"b\x1f\": 1}",
        "{\"assets\": {\"a\": {\"path\": \"a\"}}, \"b\x01\": 1}",
        "{\"c\x1e\": 1, \"assets\": {\"a\x1f\": {\"path\": \"a\x1a\"}}}",
        deepInAsset,
        R"([{"assets": {}}])",
    };
    for (size_t i = 0; i < std::size(texts); ++i)
        expectRecordsAsWhole(write("r" + std::to_string(i) + "/project.manifest", texts[i]), std::to_string(i), true);

    // More records than the scan holds back before they join the index.
    const std::string base =
            R"({"version": "2.0.1", "searchPaths": ["res"], "assets": {)"
            R"("res/a.png": {"path": "res/a.png", "md5": "0123456789abcdef0123456789abcdef", "size": 1024,)"
            R"( "compressed": false}, "b": {"path": "b", "md5": null, "size": -15, "downloadState": 2},)"
            R"( "c": {"md5": "fedcba98765432100123456789ABCDEF", "path": "c/d", "compressed": true, "size": 7},)"
            R"( "e": {"path": "e", "downloadState": 1, "size": 0.5}, "f": {"path": "f"}, "g": {"path": "g"},)"
            R"( "h": {"path": "h", "size": 1}, "i": {"path": "i"}, "j": {"path": "j", "md5": "ab"}, "b": {"path": "k"},)"
            R"( "l": {"path": "l"}}, "groupVersions": {"1": "1.0"}})";
    const std::string alphabet = "{}[]\",:\\/ 0123456789.-+eEtrufalsnvio@\t\n\x01\x1a";
    std::mt19937 random(17);
    int plain = 0;
    for (int round = 0; round < 1500; ++round) {
        const std::string text = editedAtRandom(base, alphabet, random);
        std::string version;
        plain += shapeOf(text, &version) == ManifestShape::Plain;
        expectRecordsAsWhole(write("edited/project.manifest", text), text, false);
        if (HasFailure())
            break;
    }
    // Many edits keep the text in the common shape (a changed letter or
    // digit), which is where the quick scan may read the list.
    EXPECT_GT(plain, 100);

    // Lists large enough to be filed in the index behind the scan: keys met
    // again in the same hand-over as their first record, in later ones and
    // last; refused keys, one with an earlier record not handed over yet,
    // and records right after a refusal; lists with more records than their
    // block was made for, whose block moves in the middle, once with fewer
    // records than the index grows at and once with more. Every record is
    // found by its key.
    struct List {
        size_t count;
        const char* fields; // after each record's path
        bool refusals;
    };
    const char* const longFields = R"(, "md5": "0123456789abcdef0123456789abcdef", "size": 123456, "compressed": false)";
    const List lists[] = {
            {11000, longFields, true},
            {11000, longFields, false},
            {15000, R"(, "md5": "0123456789abcdef0123456789abcdef")", false},
            {60000, "", false},
    };
    for (const List& list : lists) {
        const size_t count = list.count;
        std::string text = R"({"version": "9", "assets": {)";
        for (size_t i = 0; i < count; ++i) {
            std::string key = "k" + std::to_string(i);
            std::string path = "p" + std::to_string(i);
            const std::map<size_t, std::pair<std::string, std::string>> special = {
                    {5, {"k3", "again"}},        {1030, {"k1000", "again"}}, {1500, {"k1501", "p1500"}},
                    {2000, {"k1999", "../up"}},  {2004, {"k2002", "again"}}, {3000, {"x", "../x"}},
                    {3001, {"x", "fine"}},       {4000, {"@r", "r"}},        {20000, {"k5000", "again"}},
                    {count - 1, {"k0", "last"}},
            };
            const bool refusal = i == 2000 || i == 3000 || i == 3001 || i == 4000;
            const auto found = special.find(i);
            if (found != special.end() && (list.refusals || !refusal))
                std::tie(key, path) = found->second;
            text += (i ? ", \"" : "\"") + key + R"(": {"path": ")" + path + "\"" + list.fields + "}";
        }
        text += "}}";
        ASSERT_GT(text.size(), size_t(1) << 20);
        const std::string label = std::to_string(count) + (list.refusals ? " records with refusals" : " records");
        expectRecordsAsWhole(write("behind/project.manifest", text), label, false);
        Manifest read;
        read.parseFileAsRecords(scratch + "behind/project.manifest");
        const size_t repeats = 5 + (count > 20000);
        EXPECT_EQ(read.assetMap()->size(), count - repeats - (list.refusals ? 4 : 0)) << label;
        EXPECT_EQ(read.assetMap()->at("k1000").path, "p1000");
        EXPECT_EQ(read.assetMap()->at("k1501").path, "p1500");
        EXPECT_EQ(read.assetMap()->at("k2002").path, "p2002");
        for (const auto& entry : *read.assetMap())
            ASSERT_EQ(&*read.assetMap()->find(entry.first), &entry) << label << ": " << entry.first;
    }

    // A text read into the memory a longer or a shorter one was checked in
    // ends where its file does.
    const std::string small = write("small.manifest", R"({"version": "1", "assets": {"a": {"path": "a"}}})");
    const std::string large = write("large.manifest", "{\"version\": \"2\", \"assets\": {\"b\": {\"path\": \"b\"}}, \"pad\": \"" +
                                                          std::string(100000, 'x') + "\"}");
    const std::pair<std::string, std::string> orders[] = {{large, small}, {small, large}};
    for (const auto& order : orders) {
        engine::extension::ManifestTextBuffer spare;
        std::string version;
        ASSERT_TRUE(Manifest::peekVersion(order.first, &version, &spare));
        Manifest read;
        read.parseFileAsRecords(order.second, &spare);
        ASSERT_TRUE(read.isLoaded()) << order.second;
        EXPECT_EQ(read.getVersion(), order.second == small ? "1" : "2");
        EXPECT_EQ(read.assetMap()->size(), 1u);
    }
}

// A release read with its records made as its text arrives takes no record
// from bytes that had not arrived: over the memory of an earlier text (the
// same shape, other versions and digests), records longer than the scan
// waits ahead for, and short ones, read as the whole document has them.
// A release read to serve keeps the root members a manifest reads and none
// of the others, whatever they hold (names of read members inside them too):
// a stored release of a million unknown keys would otherwise hold 60 MB of
// document at every start. Its groups stay readable after its text is
// replaced by a later read.
TEST_F(HotUpdateTest, AReleaseReadToServeKeepsOnlyTheMembersAManifestReads)
{
    const std::string path = write("serve/project.manifest", R"({"notes": "x", "version": "2",
        "extra": {"version": "9", "assets": {"y": {"path": "y"}}, "deep": [[1, {"a": []}]]}, "n": 1,
        "assets": {"a": {"path": "a", "md5": "0123456789abcdef0123456789abcdef"}}, "list": [1, [2]],
        "groupVersions": {"g": "1", "h": 2}, "t": true, "searchPaths": ["s"], "z": null, "packageUrl": "http://p"})");
    Manifest records;
    records.parseFileAsRecords(path);
    ASSERT_TRUE(records.isLoaded());
    EXPECT_EQ(records.getVersion(), "2");
    EXPECT_EQ(records.getPackageUrl(), "http://p/");
    EXPECT_EQ(records.getGroups(), (Manifest::GroupList{"g", "h"}));
    EXPECT_EQ(records.assetMap()->size(), 1u);
    ASSERT_TRUE(records.writeToFile(scratch + "serve/written"));
    const std::string written = hutest::readFile(scratch + "serve/written");
    for (const char* gone : {"notes", "extra", "\"y\"", "deep", "\"n\"", "list", "\"t\"", "\"z\""})
        EXPECT_EQ(written.find(gone), std::string::npos) << gone << " in " << written;
    Manifest back(scratch + "serve/written");
    ASSERT_TRUE(back.isLoaded());
    EXPECT_EQ(back.getVersion(), "2");
    EXPECT_EQ(back.getGroups(), records.getGroups());
    EXPECT_EQ(back.getSearchPaths(), records.getSearchPaths());
    EXPECT_EQ(back.assetMap()->at("a").path, "a");

    records.parseJSONString(R"({"groupVersions": {"i": "3", "g": "4"}})", "R/");
    EXPECT_EQ(records.getGroups(), (Manifest::GroupList{"g", "h", "i"}));
    EXPECT_EQ(*records.getGroupVersion("g"), "4");
    EXPECT_EQ(*records.getGroupVersion("h"), "0");
}

TEST_F(HotUpdateTest, RecordsAreMadeOnlyFromBytesThatHaveArrived)
{
    struct SmallPieces {
        SmallPieces() { engine::PieceWork::setPiecesForTesting(4096); }
        ~SmallPieces() { engine::PieceWork::setPiecesForTesting(0); }
    } smallPieces;
    // 1,000 records, whose sizes start with the version's digit; one's note
    // is given as written (it may close itself and open other members).
    // Records read from a decoy's bytes would keep its sizes, whatever
    // bytes their texts see once the whole file is there.
    const auto release = [](char version, char digit, int noted, const std::string& note) {
        std::string text = std::string("{\"version\": \"") + version + "\", \"assets\": {";
        for (int i = 0; i < 1000; ++i) {
            text += (i ? ", \"" : "\"") + std::to_string(i) + "\": {\"path\": \"p/" + std::to_string(i) +
                    "\", \"note\": \"" + (i == noted ? note : std::string(100, 'n')) + "\", \"md5\": \"" +
                    std::string(32, digit) + "\", \"size\": " + version + std::to_string(1000 + i) + "}";
        }
        return text + "}, \"searchPaths\": [\"s" + version + "\"]}";
    };
    const size_t longNote = 70 * 1024;
    const std::string split = std::string(longNote / 2, 'n') + "\", \"x\": \"" + std::string(longNote / 2 - 9, 'n');
    const struct {
        int noted;
        std::string note;
        std::string decoyNote; // the same length, with short texts only
    } cases[] = {
        {500, std::string(100, 'n'), std::string(100, 'n')},
        {500, std::string(longNote, 'n'), split},
        {999, std::string(longNote, 'n'), split},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.noted) + " " + std::to_string(c.note.size()));
        const std::string path = write("arriving/project.manifest", release('1', 'a', c.noted, c.note));
        const std::string decoy =
                write("decoy.manifest", release('9', 'b', c.noted, c.decoyNote) + std::string(100, ' '));
        engine::extension::ManifestTextBuffer spare;
        std::string version;
        ASSERT_TRUE(Manifest::peekVersion(decoy, &version, &spare));
        ASSERT_EQ(version, "9");
        Manifest records;
        records.parseFileAsRecords(path, &spare);
        Manifest whole(path);
        ASSERT_TRUE(records.isLoaded());
        EXPECT_EQ(records.getVersion(), "1");
        EXPECT_EQ(records.getSearchPaths(), whole.getSearchPaths());
        expectSameRecords(records, whole, "arriving");
        EXPECT_EQ(records.assetMap()->at("500").md5, std::string(32, 'a'));
        EXPECT_EQ(records.assetMap()->at("999").md5, std::string(32, 'a'));
        EXPECT_EQ(records.assetMap()->at("999").size, 11999);
    }
}

TEST(ManifestSafety, DeepNestingAndJunkAreRefusedWhole)
{
    auto nested = [](int depth) {
        std::string inner(depth - 1, '[');
        inner += std::string(depth - 1, ']');
        return "{\"version\": \"1\", \"deep\": " + inner + "}";
    };
    EXPECT_TRUE(Held(nested(engine::extension::kMaxManifestDepth))->isLoaded());
    EXPECT_FALSE(Held(nested(engine::extension::kMaxManifestDepth + 1))->isLoaded());
    EXPECT_FALSE(Held(nested(200000))->isLoaded());
    std::string unclosed = "{\"a\": " + std::string(1000000, '[');
    EXPECT_FALSE(Held(unclosed)->isLoaded());

    std::mt19937 random(7);
    std::string junk(4 << 20, '\0');
    for (char& c : junk)
        c = static_cast<char>(random());
    junk[0] = '{';
    EXPECT_FALSE(Held(junk)->isLoaded());
}

// The update's record is written on a worker while the manifest goes on: a
// writing writes the manifest as it stood when taken, whatever the manifest
// does after (states, its mark, a new read, its end).
TEST_F(HotUpdateTest, AWritingIsTheManifestAsItStoodWhenTaken)
{
    for (bool asRecords : {false, true}) {
        SCOPED_TRACE(asRecords ? "records made as it was parsed" : "records made from the document");
        const std::string source =
            write("w/project.manifest", R"({"version": "1", "assets": {"a": {"path": "a.png", "md5": "m1"}, )"
                                        R"("b": {"path": "b.png", "md5": "m2", "downloadState": 2}}, "z": [1]})");
        auto* m = new Manifest();
        if (asRecords)
            m->parseFileAsRecords(source);
        else
            m->parseFile(source);
        ASSERT_TRUE(m->isLoaded());
        m->setUpdating(true);
        m->setAssetState("a", ManifestAsset::ASSET_DOWNLOADING);
        ASSERT_TRUE(m->writeToFile(scratch + "w/then"));
        std::shared_ptr<const ManifestWriting> writing = m->writing();
        m->setAssetState("a", ManifestAsset::ASSET_DOWNLOADED);
        m->setAssetState("b", ManifestAsset::ASSET_NOT_STARTED);
        m->setUpdating(false);
        std::shared_ptr<const ManifestWriting> later = m->writing();
        m->parseFile(write("w/other.manifest", R"({"version": "2", "assets": {"c": {"path": "c.png"}}})"));
        ASSERT_TRUE(m->isLoaded());
        m->dropRef();

        const std::string then = hutest::readFile(scratch + "w/then");
        EXPECT_EQ(writing->text(), then);
        EXPECT_EQ(writing->size(), then.size());
        ASSERT_TRUE(writing->writeToFile(scratch + "w/again"));
        EXPECT_EQ(hutest::readFile(scratch + "w/again"), then);
        Manifest back(scratch + "w/then");
        ASSERT_TRUE(back.isLoaded());
        EXPECT_TRUE(back.isUpdating());
        EXPECT_EQ(back.assetMap()->at("a").downloadState, ManifestAsset::ASSET_DOWNLOADING);
        EXPECT_EQ(back.assetMap()->at("b").downloadState, ManifestAsset::ASSET_DOWNLOADED);

        ASSERT_TRUE(later->writeToFile(scratch + "w/later"));
        Manifest after(scratch + "w/later");
        ASSERT_TRUE(after.isLoaded());
        EXPECT_FALSE(after.isUpdating());
        EXPECT_EQ(after.getVersion(), "1");
        EXPECT_EQ(after.assetMap()->at("a").downloadState, ManifestAsset::ASSET_DOWNLOADED);
        EXPECT_EQ(after.assetMap()->at("b").downloadState, ManifestAsset::ASSET_NOT_STARTED);
    }
}

// Writes of a record land in the order asked (the newest is what stays), and
// none lands once the record's writes are cancelled (its folder removed, a
// download into it): the worker is held while they are asked.
TEST_F(HotUpdateTest, RecordWritesLandInOrderAndNeverAfterACancel)
{
    using namespace engine::extension::hotupdate;
    engine::AsyncTaskPool* pool = engine::AsyncTaskPool::shared();
    ASSERT_NE(pool, nullptr);
    auto holdWorker = [pool] {
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> opened = gate->get_future().share();
        pool->submit(engine::AsyncTaskPool::TaskType::TASK_IO, [](void*) {}, nullptr, [opened] { opened.wait(); });
        return gate;
    };
    Manifest m(write("r/project.manifest", R"({"version": "1", "assets": {"a": {"path": "a.png"}}})"));
    ASSERT_TRUE(m.isLoaded());
    const std::string record = scratch + "r/project.manifest.temp";

    auto gate = holdWorker();
    m.setAssetState("a", ManifestAsset::ASSET_NOT_STARTED);
    writeRecordLater(record, m.writing());
    m.setAssetState("a", ManifestAsset::ASSET_DOWNLOADED);
    std::shared_ptr<const ManifestWriting> newest = m.writing();
    writeRecordLater(record, newest);
    m.setAssetState("a", ManifestAsset::ASSET_DOWNLOADING);
    gate->set_value();
    waitForRecordWrites(record);
    EXPECT_EQ(hutest::readFile(record), newest->text());

    gate = holdWorker();
    writeRecordLater(record, m.writing());
    cancelRecordWrites(record);
    std::filesystem::remove(record);
    gate->set_value();
    waitForRecordWrites(record);
    EXPECT_FALSE(std::filesystem::exists(record));

    // Asked again after a cancel, a write lands.
    gate = holdWorker();
    writeRecordLater(record, m.writing());
    gate->set_value();
    waitForRecordWrites(record);
    Manifest back(record);
    ASSERT_TRUE(back.isLoaded());
    EXPECT_EQ(back.assetMap()->at("a").downloadState, ManifestAsset::ASSET_DOWNLOADING);
}
