// The cookie list: RFC 6265 lookups, merging by (domain, path, name),
// refusal of records that could not be written back, and the file.
#include "NetworkTestSupport.h"

#include <algorithm>

#include "network/CookieFileStore.h"

using engine::network::CookieFileStore;
using engine::network::CookieRecord;

namespace {

// A fixed current time in Unix seconds, so expiry checks do not depend on the clock.
constexpr int64_t kNow = 1700000000;

// Each record's value is "v-" followed by its name, so expected file lines can be written out by
// hand. The default expiry "0" passes the lookups at kNow and is written to the file as it is.
CookieRecord cookie(const std::string& domain, const std::string& name, bool subdomains = true,
                    const std::string& path = "/", bool secure = false, const std::string& expiry = "0")
{
    CookieRecord r;
    r.domain = domain;
    r.includeSubdomains = subdomains;
    r.path = path;
    r.secure = secure;
    r.name = name;
    r.value = "v-" + name;
    r.expiry = expiry;
    return r;
}

TEST(CookieFileStore, LookupFollowsTheCookieRules)
{
    CookieFileStore store("unused");
    // An empty list finds nothing.
    EXPECT_EQ(store.findForUrl("http://example.com/", kNow), nullptr);

    ASSERT_TRUE(store.merge(cookie("example.com", "hostonly", false)));
    // A leading dot with subdomains allowed matches the domain itself and every host below it.
    ASSERT_TRUE(store.merge(cookie(".games.example.com", "parent", true)));
    ASSERT_TRUE(store.merge(cookie("secure.test", "secret", true, "/", true)));
    ASSERT_TRUE(store.merge(cookie("paths.test", "scoped", true, "/api")));
    ASSERT_TRUE(store.merge(cookie("old.test", "expired", true, "/", false, std::to_string(kNow - 1))));
    ASSERT_TRUE(store.merge(cookie("old.test", "fresh", true, "/", false, std::to_string(kNow + 60))));
    ASSERT_TRUE(store.merge(cookie("first.test", "general")));
    ASSERT_TRUE(store.merge(cookie("deep.first.test", "specific")));

    struct Case {
        const char* url;
        const char* name; // null: no cookie
    };
    // Host matching ignores case, and paths match only whole segments: "/api" serves "/api/v1" but
    // not "/apiv1". When several records match, the first one in list order is returned.
    const Case cases[] = {
        {"http://example.com/x", "hostonly"},
        {"http://EXAMPLE.com/", "hostonly"},
        {"http://www.example.com/", nullptr},               // host-only: not for subdomains
        {"http://evil.test/?example.com", nullptr},         // the domain in the query is no match
        {"http://notexample.com/", nullptr},
        {"http://games.example.com/", "parent"},
        {"http://a.b.games.example.com/", "parent"},
        {"http://secure.test/", nullptr},                   // secure cookies only over https
        {"https://secure.test/", "secret"},
        {"http://paths.test/api", "scoped"},
        {"http://paths.test/api/v1", "scoped"},
        {"http://paths.test/apiv1", nullptr},
        {"http://paths.test/", nullptr},
        {"http://old.test/", "fresh"},                      // the expired one is skipped
        {"http://deep.first.test/", "general"},             // earlier in the list wins
        {"not a url", nullptr},
    };
    for (const Case& c : cases) {
        const CookieRecord* found = store.findForUrl(c.url, kNow);
        if (!c.name)
            EXPECT_EQ(found, nullptr) << c.url << " found " << (found ? found->name : "");
        else
            EXPECT_TRUE(found && found->name == c.name) << c.url << " found " << (found ? found->name : "none");
    }
}

// Records that share domain, path and name replace each other in place; any other difference adds
// a record.
TEST(CookieFileStore, MergeKeepsOneRecordPerKeyAndRefusesUnwritableFields)
{
    CookieFileStore store("unused");
    ASSERT_TRUE(store.merge(cookie("a.test", "one")));
    ASSERT_TRUE(store.merge(cookie("a.test", "two")));           // other name: a second record
    ASSERT_TRUE(store.merge(cookie("a.test", "one", true, "/x"))); // other path: a third
    CookieRecord replaced = cookie("a.test", "one");
    replaced.value = "new";
    ASSERT_TRUE(store.merge(replaced));
    ASSERT_EQ(store.cookies().size(), 3u);
    // The replacement keeps the first record's position.
    EXPECT_EQ(store.cookies()[0].value, "new");

    CookieRecord bad = cookie("a.test", "x");
    // Each pair sets one field, through a member pointer, to a value a tab-separated line could
    // not hold (tab, line breaks, NUL). The others are an empty domain and an expiry that is empty
    // or not a number.
    const std::vector<std::pair<std::string CookieRecord::*, std::string>> refusals = {
        {&CookieRecord::value, "a\tb"},     {&CookieRecord::value, "a\nb"},     {&CookieRecord::name, "a\rb"},
        {&CookieRecord::path, "/\n"},       {&CookieRecord::domain, ""},        {&CookieRecord::expiry, "soon"},
        {&CookieRecord::value, std::string("a\0b", 3)}, {&CookieRecord::expiry, ""},
    };
    for (const auto& refusal : refusals) {
        CookieRecord r = bad;
        r.*(refusal.first) = refusal.second;
        EXPECT_FALSE(store.merge(r)) << refusal.second;
    }
    // Refused merges leave the list unchanged.
    EXPECT_EQ(store.cookies().size(), 3u);
}

// First the file of an empty store is checked. Then each line is checked: domain, subdomain flag,
// path, secure flag, expiry, name and value, separated by tabs.
TEST(CookieFileStore, WritesTheNetscapeFormat)
{
    nettest::ScratchFolder folder;
    const std::string path = folder.path() + "/cookies.txt";
    CookieFileStore store(path);
    ASSERT_TRUE(store.writeFile());
    const std::string header = nettest::readFile(path);
    // The empty store writes the header alone: five lines, the last one blank.
    EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 5);
    EXPECT_EQ(header.rfind("# Netscape HTTP Cookie File\n", 0), 0u);
    EXPECT_EQ(header.substr(header.size() - 2), "\n\n");

    store.merge(cookie("a.test", "session"));
    store.merge(cookie("b.test", "kept", false, "/p", true, "4102444800"));
    // An expiry of 1 has long passed, and this record is left out of the file.
    store.merge(cookie("c.test", "gone", true, "/", false, "1"));
    ASSERT_TRUE(store.writeFile());
    const std::string text = nettest::readFile(path);
    EXPECT_EQ(text.substr(header.size()),
              "a.test\tTRUE\t/\tFALSE\t0\tsession\tv-session\n"
              "b.test\tFALSE\t/p\tTRUE\t4102444800\tkept\tv-kept\n");

    CookieFileStore nowhere(folder.path() + "/missing/dir/cookies.txt");
    // Writing fails when the file's folder does not exist.
    EXPECT_FALSE(nowhere.writeFile());
}

} // namespace
