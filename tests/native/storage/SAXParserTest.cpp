// SAX parser: event order and content on hand-written documents, on a
// property list written by Python's plistlib, and on malformed XML.
#include "platform/SAXParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Records every event as a line: "<name a=1>", "</name>", or the text in
// double quotes.
class Recorder : public engine::SAXDelegator {
public:
    // Keeps the parser so that each callback can check that its context argument is that same
    // parser.
    explicit Recorder(engine::SAXParser* parser) : parser(parser) {}

    void onElementStart(engine::SAXParser* context, const char* name, const char** attributes) override
    {
        EXPECT_EQ(context, parser);
        std::string line = std::string("<") + name;
        // The attribute array is null-terminated and holds name and value pairs. If a value is
        // null, the ASSERT_NE returns from this callback before the line is pushed, so that
        // element's start event is missing.
        for (const char** a = attributes; *a != nullptr; a += 2) {
            ASSERT_NE(a[1], nullptr) << "attribute without value";
            line += std::string(" ") + a[0] + "=" + a[1];
        }
        // For example, <a z="1" b='two' m=""/> is recorded as "<a z=1 b=two m=>". Values are
        // written without quotes, so an empty value ends in a bare "=".
        events.push_back(line + ">");
    }
    void onElementEnd(engine::SAXParser* context, const char* name) override
    {
        EXPECT_EQ(context, parser);
        events.push_back(std::string("</") + name + ">");
    }
    void onText(engine::SAXParser* context, const char* text, int32_t length) override
    {
        EXPECT_EQ(context, parser);
        // The text is copied by its length alone and is not read up to a terminator, so text that
        // is not null-terminated is recorded exactly.
        events.push_back("\"" + std::string(text, static_cast<size_t>(length)) + "\"");
    }

    engine::SAXParser* parser;
    std::vector<std::string> events;
};

struct Parse {
    bool ok;
    std::vector<std::string> events;
};

// Each call makes a new parser, initialises it for UTF-8, attaches a recorder and parses. It
// returns the result and every event recorded, including any events from before a failure.
Parse parse(const std::string& xml)
{
    engine::SAXParser parser;
    Recorder recorder(&parser);
    EXPECT_TRUE(parser.init("UTF-8"));
    parser.attachDelegate(&recorder);
    // An exact-size heap copy: a read past the given length shows under ASan.
    std::vector<char> bytes(xml.begin(), xml.end());
    // The length is the string's size, so the empty-document case parses zero bytes.
    bool ok = parser.parseBuffer(bytes.data(), bytes.size());
    return {ok, recorder.events};
}

// True for a quoted text event that holds only spaces, tabs, CRs or LFs. For "\" \n\t\"" (size 5),
// the search from index 1 first stops at the closing quote, at 4 == size-1. For "\"x\"", it stops
// at 1, so the event is not blank. For "\"\"", it stops at 1 == size-1, so an empty text also
// counts as blank.
bool isBlank(const std::string& event)
{
    return event.size() >= 2 && event.front() == '"' && event.find_first_not_of(" \t\r\n", 1) == event.size() - 1;
}

using Events = std::vector<std::string>;

TEST(SAXParser, ReportsEventsInDocumentOrder)
{
    struct Case {
        const char* name;
        std::string xml;
        Events expected;
    } cases[] = {
        {"root with one text", "<a>hello</a>", {"<a>", "\"hello\"", "</a>"}},
        {"nesting and siblings", "<r><x><y/></x><z>t</z></r>",
         {"<r>", "<x>", "<y>", "</y>", "</x>", "<z>", "\"t\"", "</z>", "</r>"}},
        {"attributes in document order", "<a z=\"1\" b='two' m=\"\"/>", {"<a z=1 b=two m=>", "</a>"}},
        {"entities replaced", "<a k=\"&quot;&amp;\">&amp;&lt;&gt;&#65;&#x42;&apos;</a>",
         {"<a k=\"&>", "\"&<>AB'\"", "</a>"}},
        {"whitespace kept", "<a>\n\t<b> </b>\n</a>", {"<a>", "\"\n\t\"", "<b>", "\" \"", "</b>", "\"\n\"", "</a>"}},
        {"blank runs split by a comment, beside markup with '>' in quotes", "<a q='>'> <!-- c -->\t<b/>\r\n</a>",
         {"<a q=>>", "\" \"", "\"\t\"", "<b>", "</b>", "\"\n\"", "</a>"}},
        {"declaration and comment ignored, CDATA is text", "<?xml version=\"1.0\"?><!-- c --><a><![CDATA[<x>]]></a>",
         {"<a>", "\"<x>\"", "</a>"}},
        {"UTF-8 text", "<a>caf\xC3\xA9 \xF0\x9F\x8E\xAE</a>", {"<a>", "\"caf\xC3\xA9 \xF0\x9F\x8E\xAE\"", "</a>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parse result = parse(c.xml);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.events, c.expected);
    }
}

// "<a>x</a>" is exactly 8 bytes, so the call must succeed without touching "<broken" after it.
// This parser is used without init().
TEST(SAXParser, ReadsOnlyTheGivenLength)
{
    engine::SAXParser parser;
    Recorder recorder(&parser);
    parser.attachDelegate(&recorder);
    const char text[] = "<a>x</a><broken";
    EXPECT_TRUE(parser.parseBuffer(text, 8));
    EXPECT_EQ(recorder.events, (Events{"<a>", "\"x\"", "</a>"}));

    // The same parser again: nothing of the first parse is kept.
    recorder.events.clear();
    EXPECT_TRUE(parser.parseBuffer("<b/>", 4));
    EXPECT_EQ(recorder.events, (Events{"<b>", "</b>"}));
}

TEST(SAXParser, PlistWrittenByPlistlib)
{
    std::ifstream in(ENGINE_FIXTURES_DIR "/storage/sample.plist", std::ios::binary);
    ASSERT_TRUE(in) << "missing fixture sample.plist";
    std::stringstream content;
    content << in.rdbuf();

    Parse result = parse(content.str());
    ASSERT_TRUE(result.ok);

    // Indentation arrives as text between the elements.
    ASSERT_GE(result.events.size(), 3u);
    // Event 1 is the line break after <plist …>, and event 3 is the break and tab before the first
    // <key>, which follows <dict>.
    EXPECT_EQ(result.events[1], "\"\n\"");
    EXPECT_EQ(result.events[3], "\"\n\t\"");

    // Drop the indentation; the one blank string value is checked in place.
    Events meaningful;
    // Every blank text event is dropped from the comparison. A blank event that directly follows
    // "<string>" must also equal " \n\t".
    for (size_t i = 0; i < result.events.size(); ++i) {
        if (!isBlank(result.events[i])) {
            meaningful.push_back(result.events[i]);
        } else if (i > 0 && result.events[i - 1] == "<string>") {
            EXPECT_EQ(result.events[i], "\" \n\t\"");
        }
    }
    // The "blank" string's value was filtered out as blank, so its "<string>" is followed directly
    // by "</string>".
    Events expected = {
        "<plist version=1.0>", "<dict>",
        "<key>", "\"a\"", "</key>", "<integer>", "\"1\"", "</integer>",
        "<key>", "\"b\"", "</key>", "<array>", "<string>", "\"x\"", "</string>", "<true>", "</true>", "</array>",
        "<key>", "\"quote\"", "</key>", "<string>", "\"say \"hi\" \\ back\nline <&>\"", "</string>",
        "<key>", "\"unicode\"", "</key>",
        "<string>", "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE\"", "</string>",
        "<key>", "\"real\"", "</key>", "<real>", "\"2.5\"", "</real>",
        "<key>", "\"empty\"", "</key>", "<dict>", "</dict>",
        "<key>", "\"no\"", "</key>", "<false>", "</false>",
        "<key>", "\"blank\"", "</key>", "<string>",
        "</string>", "</dict>", "</plist>",
    };
    EXPECT_EQ(meaningful, expected);
}

TEST(SAXParser, MalformedXmlFailsWithoutEvents)
{
    std::string deep;
    // Two hundred nested <d> start tags are never closed.
    for (int i = 0; i < 200; ++i) deep += "<d>";
    const std::string cases[] = {
        "",
        "not xml at all",
        "<a><b></a>",
        "<a>unfinished",
        "<a x=\"1\" x=\"2\"/>",
        "<plist><dict><key>k</key><string>v</string>",
        deep,
    };
    // Every case must fail and report nothing, including "<a><b></a>", where element starts come
    // before the error.
    for (const std::string& xml : cases) {
        SCOPED_TRACE(xml);
        Parse result = parse(xml);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.events.empty());
    }
}

TEST(SAXParser, RefusesToParseWithoutDelegate)
{
    engine::SAXParser parser;
    // parseBuffer answers false when no delegate is attached. Here init() is not called either.
    EXPECT_FALSE(parser.parseBuffer("<a/>", 4));
}

} // namespace
