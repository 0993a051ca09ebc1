// The URL splitter, the Socket.IO frames the client writes and the parsers
// of what servers send, as tables.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "network/ParsedUrl.h"
#include "network/SocketIOFrames.h"
#include "network/SocketIOPacket.h"

using engine::network::ParsedUrl;
using engine::network::SocketIOPacket;
namespace sio = engine::network::socketio;

namespace {

// Flattens every field into one string, so one EXPECT_EQ checks them all and its failure message
// lists each field. False flags are left out and empty fields show as "name=".
std::string describe(const ParsedUrl& u)
{
    return std::string(u.valid ? "valid" : "invalid") + (u.secure ? " secure" : "") + " scheme=" + u.scheme +
           " user=" + u.user + " password=" + u.password + " host=" + u.host + " bareHost=" + u.bareHost +
           (u.hasAuthority ? " hasAuthority" : "") + " port=" + std::to_string(u.port) + " authority=" + u.authority +
           " pqf=" + u.pathQueryFragment + " path=" + u.path + " query=" + u.query + " fragment=" + u.fragment;
}

TEST(ParsedUrl, Table)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ws://10.1.2.3:3000/chat?x=1#top",
         "valid scheme=ws user= password= host=10.1.2.3 bareHost=10.1.2.3 hasAuthority port=3000 "
         "authority=10.1.2.3:3000 pqf=/chat?x=1#top path=/chat query=x=1 fragment=top"},
        {"WSS://10.1.2.3",
         "valid secure scheme=wss user= password= host=10.1.2.3 bareHost=10.1.2.3 hasAuthority port=0 "
         "authority=10.1.2.3 pqf= path= query= fragment="},
        {"HTTPS://10.1.2.3:443/",
         "valid secure scheme=https user= password= host=10.1.2.3 bareHost=10.1.2.3 hasAuthority port=443 "
         "authority=10.1.2.3:443 pqf=/ path=/ query= fragment="},
        {"10.1.2.3:3000/chat",
         "valid scheme= user= password= host=10.1.2.3 bareHost=10.1.2.3 hasAuthority port=3000 "
         "authority=10.1.2.3:3000 pqf=/chat path=/chat query= fragment="},
        {"http://[::1]:8080/a",
         "valid scheme=http user= password= host=[::1] bareHost=::1 hasAuthority port=8080 "
         "authority=[::1]:8080 pqf=/a path=/a query= fragment="},
        {"http://me:secret@h:1/",
         "valid scheme=http user=me password=secret host=h bareHost=h hasAuthority port=1 "
         "authority=me:secret@h:1 pqf=/ path=/ query= fragment="},
        {"http://me@h/",
         "valid scheme=http user=me password= host=h bareHost=h hasAuthority port=0 authority=me@h pqf=/ path=/ "
         "query= fragment="},
        {"http://h:/x",
         "valid scheme=http user= password= host=h bareHost=h hasAuthority port=0 authority=h pqf=/x path=/x "
         "query= fragment="},
        {"http://h:70000",
         "valid scheme=http user= password= host=h bareHost=h hasAuthority port=4464 authority=h:4464 pqf= path= "
         "query= fragment="},
        // Without "://" the text is all authority and path: "mailto" is a user.
        {"mailto:a@b?subject=x",
         "valid scheme= user=mailto password=a host=b bareHost=b hasAuthority port=0 authority=mailto:a@b "
         "pqf=?subject=x path= query=subject=x fragment="},
    };
    // The streamed input labels any failure, since the expected text alone does not show which row
    // it came from.
    for (const auto& c : cases)
        EXPECT_EQ(describe(ParsedUrl::parse(c.first)), c.second) << c.first;

    // Every malformed input must equal a default-constructed ParsedUrl, with no field partly
    // filled. The inputs are empty text, a port with letters, an unclosed bracket, a scheme
    // starting with a digit, and a line break in the fragment.
    for (const char* bad : {"", "http://h:80ab/", "http://[::1/", "1http://h/", "http://h/#a\nb"})
        EXPECT_EQ(describe(ParsedUrl::parse(bad)), describe(ParsedUrl())) << bad;
}

// The hand-written matcher agrees with the three regular expressions run by
// an ECMAScript engine, on many short texts made of the characters that
// matter to them.
TEST(ParsedUrl, AgreesWithTheRegularExpressions)
{
    // Splits into scheme, the part before any '?' or '#', an optional query and an optional
    // fragment. ECMAScript's '.' does not match a line break, so a fragment containing one fails
    // the whole match.
    const std::regex whole(R"(([a-zA-Z][a-zA-Z0-9+.-]*):([^?#]*)(?:\?([^#]*))?(?:#(.*))?)");
    // A hierarchical part starting with "//" has an authority running up to the next '/', and
    // everything after it is the path. Without "//" the whole part is taken as the path.
    const std::regex hier(R"(//([^/]*)(/.*)?)");
    // Optional "user[:password]@", then a bracketed host or a host without '[' or ':', then an
    // optional port of zero or more digits. An empty port therefore matches and counts as 0.
    const std::regex authority(R"((?:([^@:]*)(?::([^@]*))?@)?(\[[^\]]*\]|[^\[:]*)(?::(\d*))?)");
    auto reference = [&](const std::string& url) {
        ParsedUrl r;
        // Empty text stays a default, invalid ParsedUrl, like the parser's "" row in the table
        // above.
        if (url.empty())
            return r;
        std::string text = url;
        // Text without "://" gets a placeholder scheme so the same expression applies, while
        // scheme stays empty. That is why "mailto:a@b" reads "mailto" as a user.
        bool given = text.find("://") != std::string::npos;
        if (!given)
            text = "abc://" + text;
        std::smatch m1, m2, m3;
        if (!std::regex_match(text, m1, whole))
            return ParsedUrl();
        std::string h = m1[2].str();
        if (given) {
            r.scheme = m1[1].str();
            // The scheme is lowercased before the secure check, so "WSS" and "HTTPS" count as
            // secure.
            for (char& ch : r.scheme)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            r.secure = r.scheme == "https" || r.scheme == "wss";
        }
        if (std::regex_match(h, m2, hier)) {
            std::string a = m2[1].str();
            if (!std::regex_match(a, m3, authority))
                return ParsedUrl();
            r.hasAuthority = true;
            r.user = m3[1].str();
            r.password = m3[2].str();
            r.host = m3[3].str();
            uint32_t port = 0;
            // Each digit step is masked to 16 bits, which keeps the value congruent to the full
            // number mod 65536. For "70000" the steps are 7, 70, 700, 7000, then 70000 & 0xFFFF =
            // 4464.
            for (char ch : m3[4].str())
                port = (port * 10 + static_cast<uint32_t>(ch - '0')) & 0xFFFF;
            r.port = static_cast<uint16_t>(port);
            r.path = m2[2].str();
        } else {
            r.path = h;
        }
        r.query = m1[3].str();
        r.fragment = m1[4].str();
        r.valid = true;
        return r;
    };
    // Letters, a digit and every separator the three expressions look at, plus a line break, so
    // short random texts reach each branch.
    const std::string alphabet = "ab1:/@[]?#.\n";
    // A fixed seed gives the same 20000 inputs on every run, so a failing URL can be reproduced.
    std::mt19937 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        std::string url = (i % 2 ? "ws://" : "");
        size_t length = random() % 10;
        for (size_t k = 0; k < length; ++k)
            url += alphabet[random() % alphabet.size()];
        ParsedUrl expected = reference(url);
        ParsedUrl got = ParsedUrl::parse(url);
        // ASSERT stops the test at the first validity mismatch instead of flooding the output with
        // later ones.
        ASSERT_EQ(got.valid, expected.valid) << url;
        if (!got.valid)
            continue;
        // Only fields the reference fills are compared. bareHost, authority, pathQueryFragment and
        // secure are left out, and the fields are joined with '|' so one message shows them all.
        EXPECT_EQ(got.scheme + "|" + got.user + "|" + got.password + "|" + got.host + "|" +
                      std::to_string(got.port) + "|" + got.path + "|" + got.query + "|" + got.fragment +
                      (got.hasAuthority ? "|a" : "|"),
                  expected.scheme + "|" + expected.user + "|" + expected.password + "|" + expected.host + "|" +
                      std::to_string(expected.port) + "|" + expected.path + "|" + expected.query + "|" +
                      expected.fragment + (expected.hasAuthority ? "|a" : "|"))
            << url;
    }
}

TEST(SocketIOPacket, FrameTable)
{
    struct Case {
        const char* type;
        const char* endpoint;
        const char* name;
        std::vector<std::string> args;
        // Expected frames for each framing; a null frame1x means the row is checked only in 0.9
        // framing.
        const char* frame09;
        const char* frame1x;
    };
    const std::vector<Case> cases = {
        {"heartbeat", "", "", {}, "2:::", "2"},
        {"heartbeat", "/chat", "", {}, "2:::", "2"},
        {"connect", "/chat", "", {}, "1::/chat:", "40/chat,"},
        {"connect", "/", "", {}, "1:::", "40"},
        {"message", "/", "", {"hi"}, "3:::hi", nullptr},
        {"message", "/chat", "", {"hi"}, "3::/chat:hi", nullptr},
        {"message", "/", "", {"a:\"b\":c"}, "3:::a:\"b\":c", nullptr},
        {"event", "/", "news", {"x"}, "5:::{\"name\":\"news\",\"args\":[\"x\"]}", "42[\"news\",\"x\"]"},
        {"event", "/chat", "news", {"x"}, "5::/chat:{\"name\":\"news\",\"args\":[\"x\"]}", "42/chat,[\"news\",\"x\"]"},
        {"event", "/", "news", {""}, "5:::{\"name\":\"news\",\"args\":[\"\"]}", "42[\"news\",\"\"]"},
        {"event", "/chat", "news", {}, "5::/chat:{\"name\":\"news\",\"args\":[]}", "42/chat,[\"news\"]"},
        {"event", "", "n", {"q\"b\\l\n{\"a\":1}"}, "5:::{\"name\":\"n\",\"args\":[\"q\\\"b\\\\l\\n{\\\"a\\\":1}\"]}",
         "42[\"n\",\"q\\\"b\\\\l\\n{\\\"a\\\":1}\"]"},
        {"event", "", "n", {std::string("a\0b", 3)}, "5:::{\"name\":\"n\",\"args\":[\"a\\u0000b\"]}",
         "42[\"n\",\"a\\u0000b\"]"},
    };
    for (const Case& c : cases) {
        for (auto framing : {SocketIOPacket::Framing::FRAMING_0_9, SocketIOPacket::Framing::FRAMING_1_X}) {
            const char* want = framing == SocketIOPacket::Framing::FRAMING_0_9 ? c.frame09 : c.frame1x;
            if (!want)
                continue;
            // The packet is built from its type name and framing, then given endpoint, event name
            // and arguments before frameText() is read.
            auto packet = SocketIOPacket::makeForVersion(c.type, framing);
            packet->setEndpoint(c.endpoint);
            packet->setEventName(c.name);
            for (const std::string& a : c.args)
                packet->addArg(a);
            EXPECT_EQ(packet->frameText(), want) << c.type << " " << c.endpoint;
        }
    }
    // Type numbers differ by framing: connect is 1 in 0.9 and 40 in 1.x; upgrade is 5 in 1.x.
    EXPECT_EQ(SocketIOPacket::makeForVersion("connect", SocketIOPacket::Framing::FRAMING_0_9)->typeNumber(), 1);
    EXPECT_EQ(SocketIOPacket::makeForVersion("connect", SocketIOPacket::Framing::FRAMING_1_X)->typeNumber(), 40);
    EXPECT_EQ(SocketIOPacket::makeForVersion("upgrade", SocketIOPacket::Framing::FRAMING_1_X)->typeNumber(), 5);
}

TEST(SocketIOFrames, HandshakeReplies)
{
    struct Case {
        std::string body;
        bool v1x;
        const char* session;
        int heartbeat;
        bool connects;
        int64_t silenceMs;  // how long the server may say nothing
    };
    // 0.9 bodies are colon-separated, and a non-numeric heartbeat field gives 0 for both timings.
    // In 1.x, heartbeatSeconds is pingInterval/1000 rounded down, so 900 gives 0. silenceLimitMs
    // is pingInterval plus pingTimeout: 25000+60000 gives 85000, and a missing or non-numeric
    // pingTimeout gives 0. A trailing "2:40" packet after the open packet sets
    // connectsDefaultEndpoint.
    const std::vector<Case> cases = {
        {"4d4f185e96a7b:15:10:websocket,xhr-polling", false, "4d4f185e96a7b", 15, false, 15000},
        {"abc", false, "", 0, false, 0},
        {"abc:", false, "abc", 0, false, 0},
        {"abc:x7:10:ws", false, "abc", 0, false, 0},
        {"97:0{\"sid\":\"Xy_z\",\"upgrades\":[\"websocket\"],\"pingInterval\":25000,\"pingTimeout\":60000}2:40", true,
         "Xy_z", 25, true, 85000},
        {"0{\"sid\":\"s\",\"upgrades\":[\"websocket\"],\"pingInterval\":900,\"pingTimeout\":60000}", true, "s", 0,
         false, 60900},
        // The ping timeout is found by name, wherever it stands.
        {"0{\"sid\":\"s\",\"upgrades\":[],\"pingInterval\":1000,\"x\":1,\"pingTimeout\":500}", true, "s", 1, false, 1500},
        {"0{\"sid\":\"s\",\"upgrades\":[],\"pingInterval\":1000}", true, "s", 0, false, 0},
        {"0{\"sid\":\"s\",\"upgrades\":[],\"pingInterval\":1000,\"pingTimeout\":x}", true, "s", 1, false, 0},
        {"}", true, "", 0, false, 0},
        {"{", false, "", 0, false, 0},
        {"{\"sid\":1}", true, "", 0, false, 0},
        {"{:,}", true, "", 0, false, 0},
        {"{\"sid\":\"s\",\"u\":[]}", true, "s", 0, false, 0},
    };
    for (const Case& c : cases) {
        // Every field of the reply is checked for each body, so a row also pins the defaults left
        // by a failed parse.
        sio::HandshakeReply r = sio::parseHandshakeReply(c.body);
        EXPECT_EQ(r.framing == SocketIOPacket::Framing::FRAMING_1_X, c.v1x) << c.body;
        EXPECT_EQ(r.sessionId, c.session) << c.body;
        EXPECT_EQ(r.heartbeatSeconds, c.heartbeat) << c.body;
        EXPECT_EQ(r.connectsDefaultEndpoint, c.connects) << c.body;
        EXPECT_EQ(r.silenceLimitMs, c.silenceMs) << c.body;
    }
}

TEST(SocketIOFrames, IncomingFrames)
{
    using K = sio::Frame::Kind;
    struct Case {
        bool v1x;
        std::string text;
        K kind;
        const char* endpoint;
        const char* name;
        const char* data;
    };
    // 0.9 connect and disconnect frames carry the endpoint as data, and an empty endpoint reads as
    // "/". An event's data is the contents of its argument array without brackets. A name that
    // cannot be decoded leaves name empty and data holding the raw text. "4212" skips the
    // acknowledgement id 12. In 1.x, "2probe" asks for the reply "3probe" and "3probe" for "5".
    // Unparseable text is Disconnect in 0.9 ("x") but Ignored in 1.x ("x2").
    const std::vector<Case> cases = {
        {false, "1::/chat", K::Connect, "/chat", "", "/chat"},
        {false, "1::", K::Connect, "/", "", ""},
        {false, "0::/chat", K::Disconnect, "/chat", "", "/chat"},
        {false, "3:::hi:there", K::Message, "/", "", "hi:there"},
        {false, "4::/chat:{\"a\":1}", K::Json, "/chat", "", "{\"a\":1}"},
        {false, "5:::{\"name\":\"news\",\"args\":[{\"a\":1}]}", K::Event, "/", "news", "{\"a\":1}"},
        {false, "5::/chat:{\"name\":\"n\",\"args\":[\"q\\\"\",2]}", K::Event, "/chat", "n", "\"q\\\"\",2"},
        {false, "5:::{\"name\":\"x\"}", K::Event, "/", "x", ""},
        {false, "5::/chat:{\"name\":\"say \\\"hi\\\"\"}", K::Event, "/chat", "say \"hi\"", ""},
        {false, "5:::{\"name\":\"a,b:c\",\"args\":[\"x\"]}", K::Event, "/", "a,b:c", "\"x\""},
        {false, "5:::{\"name\":\"x\",\"args\":[]}", K::Event, "/", "x", ""},
        {false, "5:::{\"name\":\"unterminated}", K::Event, "/", "", "{\"name\":\"unterminated}"},
        {false, "5:::,:", K::Event, "/", "", ",:"},
        {false, "5:::a:,", K::Event, "/", "", ""},
        {false, "7:::boom", K::Error, "/", "", "boom"},
        {false, "2::", K::Ignored, "/", "", ""},
        {false, "8::", K::Ignored, "/", "", ""},
        {false, "x", K::Disconnect, "/", "", ""},
        {false, "", K::Ignored, "/", "", ""},
        {true, "42/chat,[\"news\",\"x\"]", K::Event, "/chat", "news", "\"x\""},
        {true, "42[\"message\",\"hi\",{\"a\":1}]", K::Event, "/", "message", "\"hi\",{\"a\":1}"},
        {true, "42[\"only\"]", K::Event, "/", "only", ""},
        {true, "42[\"say \\\"hi\\\"\",\"x\"]", K::Event, "/", "say \"hi\"", "\"x\""},
        {true, "42/chat,[\"a\\\\\",1]", K::Event, "/chat", "a\\", "1"},
        {true, "42[\"\\u00e9\"]", K::Event, "/", "\xC3\xA9", ""},
        {true, "4212[\"x\",1]", K::Event, "/", "x", "1"},
        {true, "42[\"bad \\q\",1]", K::Event, "/", "", "[\"bad \\q\",1]"},
        {true, "42[1,2]", K::Event, "/", "", "[1,2]"},
        {true, "42[\"unterminated", K::Event, "/", "", "[\"unterminated"},
        {true, "40", K::Connect, "/", "", ""},
        {true, "40/chat", K::Connect, "/chat", "", ""},
        {true, "40/chat,", K::Connect, "/chat", "", ""},
        {true, "41/chat", K::Disconnect, "/chat", "", ""},
        {true, "44/chat,\"bad\"", K::Error, "/chat", "", "\"bad\""},
        {true, "43[1]", K::Ignored, "/", "", ""},
        {true, "4", K::Ignored, "/", "", ""},
        {true, "2probe", K::Reply, "/", "", "3probe"},
        {true, "2", K::Reply, "/", "", "3"},
        {true, "3probe", K::Reply, "/", "", "5"},
        {true, "3", K::Ignored, "/", "", ""},
        {true, "6", K::Ignored, "/", "", ""},
        {true, "42/a[", K::Event, "/a", "", ""},
        {true, "x2", K::Ignored, "/", "", ""},
    };
    for (const Case& c : cases) {
        // The same table runs through both parsers; each row's flag picks the framing it belongs
        // to.
        sio::Frame f = c.v1x ? sio::parseFrame1x(c.text) : sio::parseFrame09(c.text);
        // Kind is cast to int so a mismatch prints as numbers.
        EXPECT_EQ(static_cast<int>(f.kind), static_cast<int>(c.kind)) << c.text;
        EXPECT_EQ(f.endpoint, c.endpoint) << c.text;
        EXPECT_EQ(f.name, c.name) << c.text;
        EXPECT_EQ(f.data, c.data) << c.text;
    }
}

} // namespace
