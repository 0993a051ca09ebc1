// jsb.PlistParser: plists written by Python's plistlib read back to the
// values plistlib reads, documents the reader cannot represent give null,
// and the class's instance and reports.
#include <fstream>
#include <sstream>

#include "EngineBindingTestSupport.h"

namespace {

// Reads a fixture whole as bytes; if the file cannot be opened the result is an empty string,
// which the caller in the first test treats as a failure.
std::string readFixture(const std::string& name)
{
    std::ifstream in(std::string(ENGINE_FIXTURES_DIR) + "/jsb_engine/plist/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PlistBindingTest : public EngineBindingTest {
protected:
    // The reader's result for the text, as JSON text ("null" for null).
    std::string parseToJson(const std::string& plist)
    {
        // The plist travels through a global rather than being spliced into script source, so
        // quotes, backslashes and newlines in it need no escaping.
        engine->globalObject()->writeProperty("plistText", se::Value(plist));
        return js("JSON.stringify(jsb.PlistParser.getInstance().parse(plistText))");
    }
    std::string plist(const std::string& body)
    {
        // Wraps a body in the XML declaration and the plist element, so each case spells out only
        // its root value.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
    }
};

TEST_F(PlistBindingTest, ReadsWhatPlistlibReads)
{
    for (const char* name : {"nested", "strings", "root_array", "empty_dict"}) {
        std::string expected = readFixture(std::string(name) + ".json");
        // An empty expected text means the fixture was not read; stopping here names that fixture
        // instead of failing later in JSON.parse.
        ASSERT_FALSE(expected.empty()) << name;
        engine->globalObject()->writeProperty("expectedJson", se::Value(expected));
        // Parsing and re-stringifying the expected JSON gives it the same spacing as
        // JSON.stringify of the reader's result, so only values and key order are compared.
        EXPECT_EQ(parseToJson(readFixture(std::string(name) + ".plist")), js("JSON.stringify(JSON.parse(expectedJson))"))
            << name;
    }
}

TEST_F(PlistBindingTest, ValuesAndUnrepresentableDocuments)
{
    struct Case {
        std::string plist;
        // Expected JSON text; "null" for documents the reader cannot represent.
        const char* json;
    } cases[] = {
        {plist("<dict><key>a</key><integer>1</integer><key>b</key><array><string>x</string><true/></array></dict>"),
         R"({"a":1,"b":["x",true]})"},
        {plist("<dict>\n\t<key>n</key>\n\t<real> 2.5 </real>\n</dict>"), R"({"n":2.5})"},
        {plist("<array><false/><string></string></array>"), R"([false,""])"},
        {plist("<dict><key>d</key><date>2024-01-01T00:00:00Z</date></dict>"), "null"},
        {plist("<dict><key>d</key><data>AAEC</data></dict>"), "null"},
        // Number text may not add members to the result.
        {plist("<dict><key>a</key><integer>1,\"b\":2</integer></dict>"), "null"},
        {plist("<array><integer>0x10</integer></array>"), "null"},
        {plist("<array><real>inf</real></array>"), "null"},
        {"", "null"},
        {"not xml at all", "null"},
        {plist("<dict><key>a</key>"), "null"},
    };
    // On failure each case reports its own plist text.
    for (const Case& c : cases)
        EXPECT_EQ(parseToJson(c.plist), c.json) << c.plist;
}

TEST_F(PlistBindingTest, TwoParsesAreIndependent)
{
    EXPECT_EQ(parseToJson(plist("<dict><key>first</key><string>1</string></dict>")), R"({"first":"1"})");
    // The second result holds only its own document: nothing from the "first" key carries over
    // between calls on the shared instance.
    EXPECT_EQ(parseToJson(plist("<array><string>2</string></array>")), R"(["2"])");
}

TEST_F(PlistBindingTest, OneInstancePerEngineRun)
{
    EXPECT_EQ(js("jsb.PlistParser.getInstance() === jsb.PlistParser.getInstance()"), "true");
    EXPECT_EQ(js("jsb.PlistParser.getInstance().init('UTF-8')"), "true");
    // parse does not depend on its this object (other than a prototype).
    EXPECT_EQ(js("JSON.stringify(jsb.PlistParser.getInstance().parse.call({}, '<plist><array/></plist>'))"), "[]");
    // On the bare prototype, parse answers undefined, while on the plain object above it still
    // parses.
    EXPECT_EQ(js("jsb.PlistParser.prototype.parse('<plist><array/></plist>')"), "undefined");
    js("jsb.PlistParser.getInstance().marker = 1");
    // After the restart, getInstance must answer a fresh object, so the marker set in the previous
    // run is gone.
    restart();
    EXPECT_EQ(js("typeof jsb.PlistParser.getInstance().marker"), "undefined");
}

TEST_F(PlistBindingTest, WrongCountsReport)
{
    std::string err;
    // With no argument the call answers undefined, and its report goes to the error text captured
    // in err.
    EXPECT_EQ(jsErr("jsb.PlistParser.getInstance().parse()", &err), "undefined");
    EXPECT_NE(err.find("): js_PlistParser_parse : wrong number of arguments: 0, was expecting 1\n"), std::string::npos)
        << err;
    // The failure report names the manual binding file as the location of the failed invoke.
    EXPECT_NE(err.find("[ERROR] Failed to invoke js_PlistParser_parse, location: "
                       "scripting/js-bindings/manual/jsb_engine_manual.cpp:"),
              std::string::npos)
        << err;

    EXPECT_EQ(jsErr("jsb.PlistParser.getInstance().init()", &err), "undefined");
    // init's report comes from the generated binding file and names js_engine_SAXParser_init, not
    // a PlistParser function.
    EXPECT_NE(err.find("[ERROR] (scripting/js-bindings/auto/jsb_engine_auto.cpp, "), std::string::npos) << err;
    EXPECT_NE(err.find("): wrong number of arguments: 0, was expecting 1\n[ERROR] Failed to invoke "
                       "js_engine_SAXParser_init, location: scripting/js-bindings/auto/jsb_engine_auto.cpp:"),
              std::string::npos)
        << err;
}

} // namespace
