// percentEncodedUrl: what each part of a URL encodes, what it keeps as
// written, and that encoding twice changes nothing.
#include "base/UrlEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

struct Case {
    std::string url;
    std::string sent;
};

TEST(UrlEncodingTest, EncodesEachPartWithItsSet) {
    for (const Case& c : {
             // Text in the query and path as UTF-8 bytes, each encoded; a space as %20.
             Case{"http://127.0.0.1:8080/q?name=\xE7\x8E\xA9\xE5\xAE\xB6&who=John Smith",
                  "http://127.0.0.1:8080/q?name=%E7%8E%A9%E5%AE%B6&who=John%20Smith"},
             Case{"https://h/\xC3\xA9t\xC3\xA9 2/a b.png", "https://h/%C3%A9t%C3%A9%202/a%20b.png"},
             // The path set: " \"#<>?^`{}" (a "?" or "#" there starts the next part).
             Case{"http://h/a\"<>^`{}|[]!$&'()*+,;=:@~", "http://h/a%22%3C%3E%5E%60%7B%7D|[]!$&'()*+,;=:@~"},
             // The query set: " \"#<>", and "'" for special schemes only; "?" and "/" stay.
             Case{"http://h/p?a='1'&b=\"<x>\"&c=^`{}|/?", "http://h/p?a=%271%27&b=%22%3Cx%3E%22&c=^`{}|/?"},
             Case{"git://h/p?a='1'", "git://h/p?a='1'"},
             // The fragment set: " \"<>`"; a second "#" is part of it.
             Case{"http://h/p#top 1\"<>`'#2", "http://h/p#top%201%22%3C%3E%60'#2"},
             // Controls and DEL inside a URL; NUL too.
             Case{std::string("http://h/a\x01\x7F?b\x1F", 15) + std::string(1, '\0') + "c",
                  "http://h/a%01%7F?b%1F%00c"},
             // Userinfo: its own set, the last "@" ends it, the first ":" splits it.
             Case{"ftp://us er:p@ss:w;rd@h/x", "ftp://us%20er:p%40ss%3Aw%3Brd@h/x"},
             // Already encoded, and a lone "%": kept as written.
             Case{"http://h/a%20b%E7?q=%2F%zz&r=100%", "http://h/a%20b%E7?q=%2F%zz&r=100%"},
             // Scheme, host and port as written, a non-ASCII host too.
             Case{"HTTP://[::1]:80/x y", "HTTP://[::1]:80/x%20y"},
             Case{"wss://\xE4\xBE\x8B.test/s?t=a b", "wss://\xE4\xBE\x8B.test/s?t=a%20b"},
             Case{"http://h", "http://h"},
             Case{"http://h?a b", "http://h?a%20b"},
             // Relative URLs (files of the game) as http ones.
             Case{"data/my file.json?v='3'", "data/my%20file.json?v=%273%27"},
             Case{"12345", "12345"},
             Case{"file:///tmp/a b", "file:///tmp/a%20b"},
             // A path that is no path: only controls and non-ASCII bytes.
             Case{"mailto:a b<c>@h", "mailto:a b<c>@h"},
             Case{"data:text/plain,\xC3\xA9 x", "data:text/plain,%C3%A9 x"},
             // Ends trimmed of controls and spaces; tabs and line breaks dropped.
             Case{" \t http://h/a\tb\nc\r d?e\nf \r\n", "http://h/abc%20d?ef"},
             Case{"", ""},
             Case{"   ", ""},
         }) {
        EXPECT_EQ(percentEncodedUrl(c.url), c.sent) << '"' << c.url << '"';
        EXPECT_EQ(percentEncodedUrl(c.sent), c.sent) << "encoded again: \"" << c.sent << '"';
    }
}

TEST(UrlEncodingTest, EveryByteOutsidePrintableAsciiIsEncoded) {
    std::string path = "http://h/";
    for (int c = 0; c < 256; ++c)
        path.push_back(static_cast<char>(c));
    const std::string sent = percentEncodedUrl(path);
    for (char c : sent)
        EXPECT_TRUE(c > 0x20 && c < 0x7F) << static_cast<int>(static_cast<unsigned char>(c));
}

} // namespace
} // namespace engine
