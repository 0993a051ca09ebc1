// Property lists: reading what plistlib wrote (XML and binary), and writing
// XML property lists that plistlib reads back equal.
#include "TestSupport.h"

#include "platform/linux/PropertyList.h"

using engine::Value;
using engine::ValueDict;
using engine::ValueList;
using filetest::FilesTest;
using filetest::readFile;
using filetest::run;
using filetest::writeFile;

namespace {

const std::string kTool = std::string(ENGINE_FIXTURES_DIR) + "/files/plist_tool.py";

// Each PlistTest starts from FilesTest's scratch directory and fresh file service, then has the
// Python tool's "make" mode write the sample property lists into that directory; a non-zero exit
// is a fatal failure in SetUp, so gtest skips the test body.
class PlistTest : public FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        ASSERT_EQ(run({"/usr/bin/python3", kTool, "make", root}), 0);
    }
    // True only when the tool's "check" mode exits with status 0 for this file and the named
    // expected case ("dict" or "list"); a failure to run the tool (-1) or any other status gives
    // false.
    bool plistlibReads(const std::string& file, const std::string& expectedCase) {
        return run({"/usr/bin/python3", kTool, "check", file, expectedCase}) == 0;
    }
};

// Expects the eleven entries of the tool's sample, so the XML file, the binary file and the
// in-memory read share one set of expectations. The date and data entries must come back present
// but of type Empty, which is why the count stays at 11.
void expectSample(const ValueDict& d) {
    ASSERT_EQ(d.size(), 11u);
    EXPECT_EQ(d.at("int").type(), Value::Type::Int);
    EXPECT_EQ(d.at("int").intValue(), 42);
    EXPECT_EQ(d.at("negative").intValue(), -7);
    EXPECT_EQ(d.at("big").type(), Value::Type::Int);
    EXPECT_EQ(d.at("big").intValue(), 5); // low 32 bits of 2^40 + 5
    EXPECT_EQ(d.at("real").type(), Value::Type::Double);
    EXPECT_EQ(d.at("real").doubleValue(), 1.5);
    EXPECT_EQ(d.at("yes").type(), Value::Type::Bool);
    EXPECT_TRUE(d.at("yes").boolValue());
    EXPECT_EQ(d.at("no").type(), Value::Type::Bool);
    EXPECT_FALSE(d.at("no").boolValue());
    EXPECT_EQ(d.at("text").type(), Value::Type::String);
    EXPECT_EQ(d.at("text").stringValue(), "h\xc3\xa9llo <&> \xe4\xb8\x96\xe7\x95\x8c");
    EXPECT_EQ(d.at("date").type(), Value::Type::Empty);
    EXPECT_EQ(d.at("data").type(), Value::Type::Empty);

    // The list's fourth element is itself a list, and only its first element, a true bool, is
    // checked.
    ASSERT_EQ(d.at("list").type(), Value::Type::List);
    const ValueList& list = d.at("list").listRef();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].intValue(), 1);
    EXPECT_EQ(list[1].stringValue(), "two");
    EXPECT_EQ(list[2].doubleValue(), 3.5);
    ASSERT_EQ(list[3].type(), Value::Type::List);
    EXPECT_TRUE(list[3].listRef().at(0).boolValue());

    ASSERT_EQ(d.at("dict").type(), Value::Type::Dict);
    const ValueDict& inner = d.at("dict").dictRef();
    EXPECT_EQ(inner.at("n").intValue(), 0);
    EXPECT_EQ(inner.at("nested").dictRef().at("k").stringValue(), "v");
}

} // namespace

// Both encodings are read through the file path; the binary bytes are then read again through the
// in-memory entry point, whose length parameter is an int.
TEST_F(PlistTest, ReadsXmlAndBinaryFromPlistlib) {
    for (const char* name : {"sample.xml.plist", "sample.bin.plist"}) {
        SCOPED_TRACE(name);
        expectSample(fu->getValueMapFromFile(path(name)));
    }
    std::string bytes = readFile(path("sample.bin.plist"));
    expectSample(fu->getValueMapFromData(bytes.data(), int(bytes.size())));

    // This file's root is an array, so it needs the vector reader; its element 2 is a dict and
    // element 3 a list.
    ValueList list = fu->getValueVectorFromFile(path("list.bin.plist"));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].stringValue(), "a");
    EXPECT_EQ(list[2].dictRef().at("k").type(), Value::Type::Bool);
    EXPECT_EQ(list[3].listRef().at(0).doubleValue(), 2.25);
}

// Asking for the other root type, a missing file (by full path or by a bare relative name) and
// every broken byte string must all give an empty container, with no other sign of failure visible
// to the caller.
TEST_F(PlistTest, WrongRootsAndGarbageGiveEmptyContainers) {
    EXPECT_TRUE(fu->getValueMapFromFile(path("list.bin.plist")).empty());
    EXPECT_TRUE(fu->getValueVectorFromFile(path("sample.xml.plist")).empty());
    EXPECT_TRUE(fu->getValueMapFromFile(path("missing.plist")).empty());
    EXPECT_TRUE(fu->getValueVectorFromFile("missing.plist").empty());

    std::string xml = readFile(path("sample.xml.plist"));
    std::string bin = readFile(path("sample.bin.plist"));
    // The cases are zero bytes, plain text, the binary magic alone, the first half of the XML
    // sample, the binary sample without its last 10 bytes (which cuts into the 32-byte trailer a
    // binary property list ends with), and 64 zero bytes.
    const std::string broken[] = {
        "", "garbage", "bplist00", xml.substr(0, xml.size() / 2), bin.substr(0, bin.size() - 10),
        std::string(64, '\0'),
    };
    for (const std::string& bytes : broken) {
        EXPECT_TRUE(fu->getValueMapFromData(bytes.data(), int(bytes.size())).empty());
    }
}

// Writing prunes Empty values from the caller's tree in place. After the write the top-level
// "gone" and the inner "empty" are expected to be gone, "deeper" is expected to remain as an empty
// dict after losing its only entry, and the list is expected to go from 4 elements to 3.
TEST_F(PlistTest, WrittenDictionaryReadsBackEqualInPlistlib) {
    ValueDict deeper{{"gone", Value()}};
    ValueDict inner{{"inner", Value(2.5)}, {"deeper", Value(deeper)}, {"empty", Value()}};
    ValueDict dict{
        {"int", Value(-3)},
        {"unsigned", Value(4294967295u)},
        {"byte", Value((unsigned char)7)},
        {"float", Value(1.5f)},
        {"double", Value(0.1)},
        {"bool", Value(true)},
        {"text", Value("h\xc3\xa9llo <&>")},
        {"list", Value(ValueList{Value(1), Value("x"), Value(ValueList{Value(false), Value()}), Value()})},
        {"dict", Value(inner)},
        {"gone", Value()},
    };
    std::string file = path("out.plist");
    ASSERT_TRUE(fu->writeToFile(dict, file));
    EXPECT_TRUE(plistlibReads(file, "dict"));

    // The empty entries were pruned from the caller's dictionary too.
    EXPECT_EQ(dict.count("gone"), 0u);
    EXPECT_EQ(dict.at("dict").dictRef().count("empty"), 0u);
    EXPECT_TRUE(dict.at("dict").dictRef().at("deeper").dictRef().empty());
    EXPECT_EQ(dict.at("list").listRef().size(), 3u);

    // And the runtime reads its own file back.
    ValueDict back = fu->getValueMapFromFile(file);
    // 4294967295 is all 32 bits set, so the int Value reads back as -1; this is the same
    // low-32-bit view that turns "big" into 5 in the sample.
    EXPECT_EQ(back.at("unsigned").intValue(), -1);
    EXPECT_EQ(back.at("text").stringValue(), "h\xc3\xa9llo <&>");
}

// Four elements of four kinds: string, int, dict and list. The runtime's own reader is expected to
// count all four back.
TEST_F(PlistTest, WrittenListReadsBackEqualInPlistlib) {
    ValueList list{Value("a"), Value(2), Value(ValueDict{{"k", Value("v")}}), Value(ValueList{Value(0.25)})};
    std::string file = path("list.plist");
    ASSERT_TRUE(fu->writeValueVectorToFile(list, file));
    EXPECT_TRUE(plistlibReads(file, "list"));
    EXPECT_EQ(fu->getValueVectorFromFile(file).size(), 4u);
}

// Each failing write targets a file that already holds "previous". After every failure the old
// contents must remain, and no file whose name starts with "target.plist." may exist in the
// scratch directory.
TEST_F(PlistTest, UnwritableTreesFailAndLeaveTheTargetAlone) {
    std::string file = path("target.plist");
    writeFile(file, "previous");

    ValueList withEmpty{Value(1), Value()};
    EXPECT_FALSE(fu->writeValueVectorToFile(withEmpty, file));

    ValueDict withIntDict{{"a", Value(1)}, {"m", Value(engine::ValueIntDict{{1, Value(2)}})}};
    EXPECT_FALSE(fu->writeToFile(withIntDict, file));

    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this value cannot be written as XML
    // text.
    ValueDict badText{{"s", Value(std::string("\xff\xfe"))}};
    EXPECT_FALSE(fu->writeToFile(badText, file));
    // 0xC0 is never valid in UTF-8, so a bad key must fail just as a bad value does.
    ValueDict badKey{{std::string("k\xc0"), Value(1)}};
    EXPECT_FALSE(fu->writeToFile(badKey, file));
    // The UTF-8 is valid, but U+0001 is not allowed in XML 1.0 text, so the write must still fail.
    ValueDict controlChar{{"s", Value(std::string("a\x01"))}};
    EXPECT_FALSE(fu->writeToFile(controlChar, file));

    ValueDict fine{{"a", Value(1)}};
    // This write fails only because the parent directory does not exist. It targets a different
    // path, so the "previous" check below is unaffected by it.
    EXPECT_FALSE(fu->writeToFile(fine, path("no/such/dir/x.plist")));

    EXPECT_EQ(readFile(file), "previous");
    // No temporary file is left behind.
    size_t entries = 0;
    // rfind(prefix, 0) looks only at position 0, so it acts as a starts-with test on each file
    // name.
    for (const auto& e : std::filesystem::directory_iterator(root)) {
        entries += e.path().filename().string().rfind("target.plist.", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(entries, 0u);
}

namespace {

// A binary property list of `count` arrays, array i holding `refsEach`
// references to array i + 1 (the last one empty).
std::string nestedBinaryPlist(uint32_t count, int refsEach) {
    // Appends v in big-endian order, most significant byte first; for example, 258 appends 00 00
    // 01 02.
    auto be32 = [](std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += char((v >> shift) & 0xFF);
        }
    };
    // Objects begin right after the 8-byte header. For count 3 and refsEach 2, object 0 sits at
    // offset 8 (0xA2 plus refs 1,1), object 1 at 17 (0xA2 plus refs 2,2), object 2 at 26 (0xA0),
    // and the offset table starts at 27.
    std::string out = "bplist00";
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < count; ++i) {
        offsets.push_back(uint32_t(out.size()));
        bool last = i + 1 == count;
        // The array marker keeps its length in the low nibble, so refsEach must stay at or below
        // 15; here it is only ever 1 or 2.
        out += char(0xA0 | (last ? 0 : refsEach));
        // Each reference is 4 bytes wide, matching the object-reference size of 4 written into the
        // trailer.
        for (int r = 0; !last && r < refsEach; ++r) {
            be32(out, i + 1);
        }
    }
    uint32_t table = uint32_t(out.size());
    for (uint32_t offset : offsets) {
        be32(out, offset);
    }
    // This builds the 32-byte trailer: 6 unused bytes, offset size 4 and reference size 4, then
    // three 64-bit big-endian values. Those values are the object count, top object 0 and the
    // offset-table position, each written as a high word and a low word.
    out += std::string(6, '\0') + char(4) + char(4);
    for (uint64_t v : {uint64_t(count), uint64_t(0), uint64_t(table)}) {
        be32(out, uint32_t(v >> 32));
        be32(out, uint32_t(v));
    }
    return out;
}

// Each level adds a comment and an escaped string that both read like an <array> tag, so only real
// elements may count toward the depth. The root array holds exactly one child, which gives a root
// size of 1 when the file is accepted.
std::string nestedXmlPlist(int depth) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>";
    for (int i = 0; i < depth; ++i) {
        xml += "<array><!-- <array> --><string>&lt;array&gt;</string>";
    }
    for (int i = 0; i < depth; ++i) {
        xml += "</array>";
    }
    return xml + "</array></plist>";
}

} // namespace

// The parser builds and frees its trees recursively: nesting that would run
// it out of stack, and shared children that would expand into billions of
// nodes, are refused before it sees the bytes.
TEST_F(PlistTest, HostileShapesAreRefusedWithoutCrashing) {
    // With refsEach 2, node i is reached along 2^i paths, so expanding the shares gives 2^count -
    // 1 nodes. That makes count 16 about 2^16 nodes and count 60 about 2^60. An accepted 16-level
    // root still has just its 2 references.
    struct Case {
        const char* what;
        std::string bytes;
        size_t rootSize; // 0: refused
    } cases[] = {
        {"xml, 100 levels", nestedXmlPlist(100), 1},
        {"xml, 300000 levels", nestedXmlPlist(300000), 0},
        {"binary, 100 levels", nestedBinaryPlist(100, 1), 1},
        {"binary, 300000 levels", nestedBinaryPlist(300000, 1), 0},
        {"binary, 2^16 nodes shared", nestedBinaryPlist(16, 2), 2},
        {"binary, 2^60 nodes shared", nestedBinaryPlist(60, 2), 0},
    };
    for (const Case& c : cases) {
        writeFile(path("hostile.plist"), c.bytes);
        EXPECT_EQ(fu->getValueVectorFromFile(path("hostile.plist")).size(), c.rootSize) << c.what;
    }
}

// XML lists are read in one pass: the forms property-list writers use,
// and the malformed ones, which give nothing.
TEST_F(PlistTest, XmlFormsAndRefusals) {
    // The prolog carries the DOCTYPE that property-list writers emit, and the reader has to skip
    // it.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
    // Wraps body in a dict and reads it with readDictionary, reporting success through ok;
    // whatever was read is returned even when the read fails.
    auto dictOf = [&](const std::string& body, bool* ok) {
        engine::ValueDict dict;
        const std::string xml = head + "<dict>" + body + "</dict></plist>\n";
        *ok = engine::plist::readDictionary(xml.data(), xml.size(), &dict);
        return dict;
    };
    bool ok = false;
    // This one body covers a named entity, hex and decimal character references, CDATA, a comment,
    // a whitespace-only string, self-closing empty elements, a duplicated key, and integers in
    // several spellings.
    ValueDict d = dictOf("<key>a &amp; b</key><string>&lt;&#x4E16;&#30028;&gt; <![CDATA[<raw>]]></string>"
                         "<!-- a comment --><key>spaces</key><string>   </string>"
                         "<key>empty</key><string/><key>n</key><integer>-5</integer>"
                         "<key>big</key><integer>4294967297</integer><key>r</key><real>2.5</real>"
                         "<key>t</key><true/><key>f</key><false/><key>e</key><dict/><key>l</key><array/>"
                         "<key>dup</key><string>first</string><key>dup</key><string>last</string>"
                         "<key>z8</key><integer>08</integer><key>z10</key><integer> 010 </integer>"
                         "<key>x</key><integer>0x1F</integer><key>nz</key><integer>-010</integer>",
                         &ok);
    ASSERT_TRUE(ok);
    // The CDATA content "<raw>" is kept literally, while the entities and character references
    // around it are decoded.
    EXPECT_EQ(d.at("a & b").stringValue(), "<\xE4\xB8\x96\xE7\x95\x8C> <raw>");
    // Whitespace-only text is kept as it is, not trimmed to an empty string.
    EXPECT_EQ(d.at("spaces").stringValue(), "   ");
    EXPECT_EQ(d.at("empty").stringValue(), "");
    EXPECT_EQ(d.at("n").intValue(), -5);
    // 4294967297 is 2^32 + 1, so keeping the low 32 bits gives 1.
    EXPECT_EQ(d.at("big").intValue(), 1);
    EXPECT_EQ(d.at("r").doubleValue(), 2.5);
    EXPECT_TRUE(d.at("t").boolValue());
    EXPECT_FALSE(d.at("f").boolValue());
    EXPECT_TRUE(d.at("e").dictRef().empty());
    EXPECT_TRUE(d.at("l").listRef().empty());
    // When a key appears twice, the later value replaces the earlier one.
    EXPECT_EQ(d.at("dup").stringValue(), "last");
    // Integers are decimal whatever their leading zeros; "0x" marks hex.
    EXPECT_EQ(d.at("z8").intValue(), 8);
    // The spaces around " 010 " are ignored, and the leading zero does not switch to octal.
    EXPECT_EQ(d.at("z10").intValue(), 10);
    // 0x1F is 1 × 16 + 15 = 31.
    EXPECT_EQ(d.at("x").intValue(), 31);
    // The minus sign applies to the decimal digits after the leading zero, so -010 reads as -10.
    EXPECT_EQ(d.at("nz").intValue(), -10);

    // Each body must make the whole read fail, even when valid entries come before the error.
    const char* refused[] = {
        "<key>a</key>",                              // key without a value
        "<string>no key</string>",                   // value without a key
        "<key>a</key><string>x</strin>",             // mismatched end tag
        "<key>a</key><unknown/>",                    // not a property-list element
        "<key>a</key><string>&bogus;</string>",      // unknown entity
        "<key>a</key><array><string>x</string></dict>",
        "<key>a</key><string>x<b/></string>",        // element inside text
    };
    for (const char* body : refused) {
        dictOf(body, &ok);
        EXPECT_FALSE(ok) << body;
    }
}

// A dictionary of a hundred thousand keys reads whole (the time per key is
// measured by bench_plist_read).
TEST_F(PlistTest, LargeDictionaryReadsWhole) {
    // There is no XML declaration or DOCTYPE, so a bare <plist> root must be accepted too.
    std::string xml = "<plist version=\"1.0\"><dict>";
    for (int i = 0; i < 100000; ++i)
        xml += "<key>k" + std::to_string(i) + "</key><integer>" + std::to_string(i) + "</integer>";
    xml += "</dict></plist>";
    engine::ValueDict dict;
    ASSERT_TRUE(engine::plist::readDictionary(xml.data(), xml.size(), &dict));
    ASSERT_EQ(dict.size(), 100000u);
    // Key k99999 is the last one written; finding its value shows the read did not stop early.
    EXPECT_EQ(dict.at("k99999").intValue(), 99999);
}
