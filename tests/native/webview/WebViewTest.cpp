// The web view over WPE WebKit in the web helper, against the loopback
// fixture server and files on the disk: the navigation decision (the game's
// scheme, the owner's refusal, page-initiated navigations), finished and
// failed loads, history, pages from files, text and bytes, scripts and
// their results, frames and touches, the file: rule, and the helper's
// failures (killed, hung, a page that never returns, a crashed web
// process), which end the views' loads and never the test's own loop.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../app/AppTestSupport.h"
#include "../network/NetworkTestSupport.h"
#include "WebProcessTree.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/FileUtilsApple.h"
#include "platform/linux/UIWebView.h"
#include "platform/linux/WebHelper.h"
#include "scripting/js-bindings/auto/jsb_webview_auto.h"
#include "ui/WebView.h"
#include "ui/WebViewImpl.h"

namespace {

// A page with a red box over a blue background, and a button whose click
// sends the game its scheme URL with a query.
const char* kButtonPage =
    "<html><head><title>Board</title></head>"
    "<body style='margin:0;background:#0000ff'>"
    "<div id=box style='position:absolute;left:20px;top:10px;width:60px;height:40px;background:#ff0000'"
    " onclick=\"location.href='mygame://pressed?who=box&n=1'\"></div>"
    "<form action='mygame://form'><input type=hidden name=q value='a b'>"
    "<button style='position:absolute;left:0;top:52px;width:20px;height:8px;border:0;padding:0'></button>"
    "</form><a target=_blank href='mygame://window?w=1'"
    " style='position:absolute;left:80px;top:52px;width:20px;height:8px;display:block'></a></body></html>";

// How long the helper and its pages may go without answering in tests that
// do not hang them: a helper starting under heavy load can take seconds,
// and a page of 16 MiB half a minute.
constexpr double kPatientSeconds = apptest::kEventDeadlineSeconds;

class WebViewTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        // Limits no load reaches; the failure test shortens them itself.
        WebHelper::setHangSeconds(kPatientSeconds, kPatientSeconds);
        start("");
        view = new engine::WebView();
        view->setOnDidFinishLoading([this](engine::WebView*, const std::string& url) { events.push_back("finish " + url); });
        view->setOnDidFailLoading([this](engine::WebView*, const std::string& url) { events.push_back("fail " + url); });
        view->setOnJSCallback([this](engine::WebView*, const std::string& url) { events.push_back("js " + url); });
    }
    void TearDown() override
    {
        if (view)
            view->dropRef();
        view = nullptr;
        apptest::AppTest::TearDown();
    }
    bool waitForEvents(size_t n, double seconds = apptest::kEventDeadlineSeconds)
    {
        return apptest::pumpUntil([&] { return events.size() >= n; }, seconds);
    }
    UIWebView* platformView() { return view->impl()->wrapper()->uiWebView(); }
    // The page's answer to a script (ok false when it threw or went).
    std::string evaluate(const std::string& script, bool* ok = nullptr)
    {
        bool done = false, succeeded = false;
        std::string result;
        platformView()->evaluateJavaScript(script, [&](bool good, const std::string& text) {
            done = true;
            succeeded = good;
            result = text;
        });
        EXPECT_TRUE(apptest::pumpUntil([&] { return done; })) << script;
        if (ok)
            *ok = succeeded;
        return result;
    }
    // Loads the page given as text and waits for its end.
    void showPage(const std::string& html, const std::string& base = "")
    {
        const size_t before = events.size();
        view->loadHTMLString(html, base);
        ASSERT_TRUE(waitForEvents(before + 1));
        ASSERT_EQ(events.back().rfind("finish ", 0), 0u) << events.back();
    }

    engine::WebView* view = nullptr;
    std::vector<std::string> events;
};

TEST_F(WebViewTest, LoadsFinishAndFailWithTheirUrls)
{
    nettest::FixtureServer server;
    ASSERT_GT(server.port(), 0);
    const std::string closed = "http://127.0.0.1:" + std::to_string(webtest::closedPort()) + "/x";
    struct Case {
        std::string url;
        std::string expected;
        std::string text; // the page's text, when it loads
    } cases[] = {
        {server.url("/status/200"), "finish " + server.url("/status/200"), "status 200 page"},
        // An error status still loads its page, as a browser's view does.
        {server.url("/status/404"), "finish " + server.url("/status/404"), "status 404 page"},
        // Redirects end on the last page.
        {server.url("/redirect/2"), "finish " + server.url("/redirect/0"), "redirected"},
        // A closed port, and one WebKit never contacts.
        {closed, "fail " + closed, ""},
        {"http://127.0.0.1:1/x", "fail http://127.0.0.1:1/x", ""},
        // Schemes a web view cannot show fail with the URL.
        {"ftp://127.0.0.1/file", "fail ftp://127.0.0.1/file", ""},
        // What cannot be shown is refused, never saved to the disk.
        {server.url("/bytes"), "fail " + server.url("/bytes"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        events.clear();
        view->loadURL(c.url);
        ASSERT_TRUE(waitForEvents(1));
        EXPECT_EQ(events[0], c.expected);
        if (!c.text.empty()) {
            EXPECT_EQ(evaluate("document.body.innerText"), c.text);
            EXPECT_EQ(platformView()->request().URL.absoluteString, c.expected.substr(7));
        }
    }

    // A self-signed certificate is not trusted.
    nettest::ScratchFolder certs;
    nettest::FixtureServer tls({"--tls", certs.path()});
    ASSERT_GT(tls.port(), 0);
    events.clear();
    view->loadURL(tls.url("/status/200", "https"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "fail " + tls.url("/status/200", "https"));
}

TEST_F(WebViewTest, TheGamesSchemeIsInterceptedUndecodedAndOthersDecideByTheOwner)
{
    nettest::ScratchFolder pages;
    std::ofstream(pages.path() + "/timer.html")
        << "<script>setTimeout(function () { location.href = 'mygame://timer?t=2'; }, 50);</script>";
    std::ofstream(pages.path() + "/onward.html")
        << "<script>setTimeout(function () { location.href = '/status/202'; }, 50);</script>";
    nettest::FixtureServer server({"--files", pages.path()});
    view->setJavascriptInterfaceScheme("mygame");
    view->loadURL("mygame://close?x=1&y=%20a");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events, (std::vector<std::string>{"js mygame://close?x=1&y=%20a"}));
    // Case matters: MyGame is another scheme, and one no page can show.
    events.clear();
    view->loadURL("MyGame://x");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0].rfind("fail ", 0), 0u) << events[0];

    // A redirect to the game's scheme reaches the game, and stops there.
    events.clear();
    view->loadURL(server.url("/goto?to=mygame%3A%2F%2Ffrom-server%3Fa%3D1"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "js mygame://from-server?a=1");

    // A page's own script and its timers navigate through the decision too
    // (forms, submitted by a touch, in FramesShowThePageAndTouchesReachIt).
    std::vector<std::string> asked;
    view->setOnShouldStartLoading([&](engine::WebView*, const std::string& url) {
        asked.push_back(url);
        return true;
    });
    events.clear();
    view->loadURL(server.url("/file/timer.html"));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (std::vector<std::string>{"finish " + server.url("/file/timer.html"), "js mygame://timer?t=2"}));
    // (The game's scheme is the game's before any owner is asked.)
    EXPECT_EQ(asked, (std::vector<std::string>{server.url("/file/timer.html")}));

    // Without a script-scheme callback the navigation is still refused.
    view->setOnJSCallback(nullptr);
    events.clear();
    view->loadURL("mygame://again");
    view->loadURL(server.url("/status/201"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events, (std::vector<std::string>{"finish " + server.url("/status/201")}));

    // The owner refuses: nothing loads, a page's own navigation included;
    // cleared, navigations proceed.
    asked.clear();
    view->setOnShouldStartLoading([&](engine::WebView*, const std::string& url) {
        asked.push_back(url);
        return url.find("/status/") == std::string::npos;
    });
    events.clear();
    view->loadURL(server.url("/status/200"));
    EXPECT_EQ(asked, (std::vector<std::string>{server.url("/status/200")}));
    view->loadURL(server.url("/file/onward.html"));
    EXPECT_TRUE(apptest::pumpUntil([&] { return asked.size() >= 3; }));
    EXPECT_EQ(asked.back(), server.url("/status/202"));
    EXPECT_EQ(events, (std::vector<std::string>{"finish " + server.url("/file/onward.html")}));
    view->setOnShouldStartLoading(nullptr);
    view->loadURL(server.url("/status/200"));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[1], "finish " + server.url("/status/200"));
}

// A script's window.open opens in the view itself: the game's scheme, the
// owner's decision and the file rule see it as any navigation.
TEST_F(WebViewTest, WindowOpenNavigatesTheViewThroughTheDecision)
{
    nettest::ScratchFolder pages;
    std::ofstream(pages.path() + "/first.html") << "<p>first</p>";
    std::ofstream(pages.path() + "/second.html") << "<p>second</p>";
    nettest::FixtureServer server({"--files", pages.path()});
    view->setJavascriptInterfaceScheme("mygame");
    std::vector<std::string> asked;
    view->setOnShouldStartLoading([&](engine::WebView*, const std::string& url) {
        asked.push_back(url);
        return url.find("refused") == std::string::npos;
    });
    view->loadURL(server.url("/file/first.html"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "finish " + server.url("/file/first.html"));

    events.clear();
    evaluate("window.open('mygame://opened?w=2'); 0");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "js mygame://opened?w=2");

    // Refused by the owner: the page stays.
    asked.clear();
    evaluate("window.open('refused.html'); 0");
    ASSERT_TRUE(apptest::pumpUntil([&] { return !asked.empty(); }));
    EXPECT_EQ(asked[0], server.url("/file/refused.html"));
    EXPECT_EQ(evaluate("document.body.innerText"), "first");

    // A relative URL, from a script run by a timer (no touch).
    evaluate("setTimeout(function () { window.open('second.html'); }, 0); 0");
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[1], "finish " + server.url("/file/second.html"));
    EXPECT_EQ(asked.back(), server.url("/file/second.html"));
    EXPECT_EQ(evaluate("document.body.innerText"), "second");

    // A page from the network opens no local file.
    events.clear();
    const std::string fileUrl = "file://" + pages.path() + "/first.html";
    evaluate("window.open('" + fileUrl + "'); 0");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "fail " + fileUrl);
    EXPECT_EQ(evaluate("document.body.innerText"), "second");
}

TEST_F(WebViewTest, HistoryGoesBackAndForward)
{
    nettest::FixtureServer server;
    EXPECT_FALSE(view->canGoBack());
    const std::string first = server.url("/status/200"), second = server.url("/status/201");
    view->loadURL(first);
    ASSERT_TRUE(waitForEvents(1));
    view->loadURL(second);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_TRUE(view->canGoBack());
    EXPECT_FALSE(view->canGoForward());
    view->goBack();
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events[2], "finish " + first);
    EXPECT_FALSE(view->canGoBack());
    EXPECT_TRUE(view->canGoForward());
    view->goForward();
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(events[3], "finish " + second);
    view->reload();
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_EQ(events[4], "finish " + second);
}

TEST_F(WebViewTest, PagesFromFilesTextAndBytesRunTheirScripts)
{
    nettest::ScratchFolder folder;
    auto* files = dynamic_cast<engine::FileUtilsApple*>(engine::FileUtils::getInstance());
    ASSERT_NE(files, nullptr);
    const std::string bundle = files->getBundlePath();

    std::ofstream(folder.path() + "/help page.html") << "<p>help</p><script>document.title = 'from ' + 'script';</script>";
    // The file service outlives the test: its search paths and the names it
    // found go back as they were, or a repeated run finds the old folder.
    const std::vector<std::string> searchPaths = files->getSearchPaths();
    struct Restore {
        engine::FileUtilsApple* files;
        std::vector<std::string> paths;
        ~Restore()
        {
            files->setSearchPaths(paths);
            files->purgeCachedEntries();
        }
    } restore{files, searchPaths};
    files->addSearchPath(folder.path());
    view->loadFile("help page.html");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "finish file://" + folder.path() + "/help%20page.html");
    EXPECT_EQ(evaluate("document.body.innerText"), "help");
    EXPECT_EQ(evaluate("document.title"), "from script");
    // A name the file service cannot find loads nothing.
    view->loadFile("no-such-page.html");
    apptest::pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(events.size(), 1u);

    // The base URL of a text page follows the base-URL rule.
    struct Base {
        std::string given, expected;
    } bases[] = {
        {"", bundle + "/"},
        {"/var/a b", "/var/a%20b/"},
        {"a/b/", bundle + "/a/b/"},
        {"res/help page", bundle + "/res/help%20page/"},
        {"file:///y/", "file:///y/"},
        {"http://127.0.0.1:1/a b", "http://127.0.0.1:1/a b"},
    };
    for (const Base& b : bases)
        EXPECT_EQ(UIWebViewWrapper::baseURLFor(b.given).absoluteString, b.expected) << b.given;
    events.clear();
    view->loadHTMLString("<b>hi</b>", "/var/a b");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "finish /var/a%20b/");
    EXPECT_EQ(evaluate("document.body.innerText"), "hi");
    EXPECT_EQ(evaluate("location.href"), "file:///var/a%20b/");

    engine::Data bytes;
    bytes.copyBytes(reinterpret_cast<const unsigned char*>("raw\0bytes"), 9);
    events.clear();
    view->loadData(bytes, "text/plain", "utf-8", "/base");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "finish /base/");
    EXPECT_EQ(evaluate("document.body.innerText.length"), "9");

    // Scripts answer with text; one that throws answers nothing.
    bool ok = false;
    EXPECT_EQ(evaluate("[1, 2].map(function (n) { return n * 2; }).join()", &ok), "2,4");
    EXPECT_TRUE(ok);
    evaluate("throw new Error('no')", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(evaluate("undefined", &ok), "");
    EXPECT_TRUE(ok);
}

// A page wider than its view is zoomed out to the view's width while the
// flag is on, and shows at its own size again when it goes off.
TEST_F(WebViewTest, ScalesPageToFitZoomsWidePagesOut)
{
    const float scale = app->view()->contentScaleFactor();
    view->setFrame(0, 0, 300 * scale, 200 * scale);
    view->setScalesPageToFit(true);
    showPage("<body style='margin:0'><div style='width:900px;height:10px'></div></body>");
    // The page lays out 900 CSS pixels across once it is zoomed to fit.
    EXPECT_TRUE(apptest::pumpUntil([&] { return evaluate("window.innerWidth") == "900"; }))
        << evaluate("window.innerWidth");
    view->setScalesPageToFit(false);
    EXPECT_TRUE(apptest::pumpUntil([&] { return evaluate("window.innerWidth") == "300"; }))
        << evaluate("window.innerWidth");
}

TEST_F(WebViewTest, NothingHappensBeforeThePlatformViewExists)
{
    engine::Data bytes;
    bytes.copyBytes(reinterpret_cast<const unsigned char*>("x"), 1);
    view->loadData(bytes, "text/plain", "utf-8", "");
    view->setVisible(false);
    view->setBounces(false);
    view->goBack();
    view->reload();
    view->stopLoading();
    EXPECT_EQ(platformView(), nullptr);
    EXPECT_FALSE(view->canGoBack());
    EXPECT_FALSE(view->canGoForward());
    apptest::pumpUntil([] { return false; }, 0.2);
    EXPECT_TRUE(events.empty());

    // Frames are in GL-view pixels; the platform view is made visible.
    EngineGLView* glView = app->view();
    const float scale = glView->contentScaleFactor();
    view->setFrame(100, 200, 300, 400);
    ASSERT_NE(platformView(), nullptr);
    EXPECT_FALSE(platformView()->isHidden());
    EXPECT_EQ(platformView()->frame().x, 100 / scale);
    EXPECT_EQ(platformView()->frame().height, 400 / scale);
    EXPECT_EQ(platformView()->superview(), glView);
    view->setVisible(false);
    EXPECT_TRUE(platformView()->isHidden());
}

// A view destroyed while its page loads reports nothing afterwards.
TEST_F(WebViewTest, DestroyedViewHearsNothing)
{
    nettest::FixtureServer server;
    view->loadURL(server.url("/slow/300"));
    view->dropRef();
    view = nullptr;
    apptest::pumpUntil([] { return false; }, 1.0);
    EXPECT_TRUE(events.empty());
}

// Pages from the network cannot reach the disk: neither a server's redirect
// nor the page's own script leads to a file: URL.
TEST_F(WebViewTest, TheNetworkCannotLeadToLocalFiles)
{
    nettest::FixtureServer server;
    nettest::ScratchFolder folder;
    const std::string secret = folder.path() + "/secret.html";
    std::ofstream(secret) << "<p>secret</p>";
    const std::string fileUrl = "file://" + secret;
    view->loadURL(server.url("/goto?to=" + fileUrl)); // the folder's name needs no escaping
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "fail " + fileUrl);

    // WebKit refuses a network page's own way to the disk without a word.
    events.clear();
    view->loadURL(server.url("/status/200"));
    ASSERT_TRUE(waitForEvents(1));
    evaluate("location.href = '" + fileUrl + "'");
    apptest::pumpUntil([] { return false; }, 0.5);
    EXPECT_EQ(evaluate("location.href"), server.url("/status/200"));

    // Loaded by the game itself, the same file is a page.
    events.clear();
    view->loadURL(fileUrl);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "finish " + fileUrl);
    EXPECT_EQ(evaluate("document.body.innerText"), "secret");
}

// The page's frames reach the runtime: the box is where the page put it,
// at the render scale, and a touch on it is the page's click.
TEST_F(WebViewTest, FramesShowThePageAndTouchesReachIt)
{
    view->setJavascriptInterfaceScheme("mygame");
    view->setFrame(0, 0, 100 * app->view()->contentScaleFactor(), 60 * app->view()->contentScaleFactor());
    showPage(kButtonPage);
    UIWebView::FramePixels frame;
    // The first frames may come before the page painted.
    auto pixelAt = [&](int x, int y) -> uint32_t {
        if (!platformView()->currentFrame(&frame) || x >= frame.width || y >= frame.height)
            return 0;
        const uint8_t* p = frame.bgra + size_t(y) * size_t(frame.stride) + size_t(x) * 4;
        return uint32_t(p[2]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8 | p[3];
    };
    ASSERT_TRUE(apptest::pumpUntil([&] { return pixelAt(5, 5) == 0x0000ffffu; })) << std::hex << pixelAt(5, 5);
    const int scale = frame.width / 100;
    EXPECT_GE(scale, 1);
    EXPECT_EQ(frame.height, 60 * scale);
    EXPECT_EQ(pixelAt(50 * scale, 30 * scale), 0xff0000ffu);
    EXPECT_EQ(pixelAt(90 * scale, 5 * scale), 0x0000ffffu);
    // An opaque page is drawn as one, without blending.
    EXPECT_TRUE(frame.opaque);
    EXPECT_TRUE(platformView()->currentFrame(&frame) && frame.opaque);

    events.clear();
    platformView()->touch(webhelper::TouchPhase::Began, 7, 50, 30);
    platformView()->touch(webhelper::TouchPhase::Ended, 7, 50, 30);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "js mygame://pressed?who=box&n=1");
    EXPECT_EQ(evaluate("document.title"), "Board");
    // A form submitted by a touch on its button.
    platformView()->touch(webhelper::TouchPhase::Began, 1, 10, 56);
    platformView()->touch(webhelper::TouchPhase::Ended, 1, 10, 56);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[1], "js mygame://form?q=a+b");
    // A link to a new window opens in the view itself: decided all the same.
    platformView()->touch(webhelper::TouchPhase::Began, 2, 90, 56);
    platformView()->touch(webhelper::TouchPhase::Ended, 2, 90, 56);
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events[2], "js mygame://window?w=1");
}

// The helper's failures end the loads of its views, never the caller: a
// killed helper, a hung one, a page whose script never returns and a page
// whose web process crashed each end in a load failure, and the next load
// works again.
TEST_F(WebViewTest, HelperAndPageFailuresEndInLoadFailures)
{
    nettest::ScratchFolder pages;
    std::ofstream(pages.path() + "/loop.html") << "<p>loop</p><script>for (;;) {}</script>";
    nettest::FixtureServer server({"--files", pages.path()});
    const std::string page = server.url("/status/200"), loop = server.url("/file/loop.html");
    WebHelper& helper = WebHelper::shared();
    // The limits are shortened only while a failure is caused, so that a
    // helper or a page slow under load is not taken for a hung one. A
    // page's limit goes to each helper as it starts: the case that needs a
    // short one gets a helper of its own, and the next load a patient one.
    auto restartHelper = [&](double pageSeconds) {
        WebHelper::setHangSeconds(kPatientSeconds, pageSeconds);
        helper.stop(); // the page shown fails at once
    };
    int turns = 0;
    auto failureWhile = [&](const std::function<void()>& cause, bool writing) {
        events.clear();
        cause();
        turns = 0;
        // The run loop keeps turning while the failure is found out; the
        // game may go on writing to the helper now and then, which the
        // socket takes while it has room.
        const bool ended = apptest::pumpUntil(
            [&] {
                if (++turns % 2000 == 0 && writing)
                    view->evaluateJS("0");
                return !events.empty();
            });
        EXPECT_TRUE(ended);
        return ended ? events[0] : std::string();
    };
    auto loadAgain = [&] {
        events.clear();
        view->loadURL(page);
        EXPECT_TRUE(waitForEvents(1));
        EXPECT_EQ(events.empty() ? "" : events[0], "finish " + page);
    };

    view->loadURL(page);
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_TRUE(helper.running());

    struct Case {
        const char* name;
        std::function<void()> cause;
        std::string expected;
        bool writing = false;
        // Found by a limit (the helper's, or the page's when it has one of
        // its own): the test's loop turns all that time. A killed process
        // may be seen gone at the next turn.
        bool watched = true;
        double pageSeconds = kPatientSeconds;
    } cases[] = {
        {"killed helper", [&] { kill(helper.pid(), SIGKILL); }, "fail " + page, false, false},
        {"hung helper", [&] { kill(helper.pid(), SIGSTOP); }, "fail " + page, true},
        {"script that never returns", [&] { view->loadURL(loop); }, "fail " + loop, false, true, 2.0},
        {"crashed web process",
         [&] {
             const std::vector<pid_t> web = webtest::webProcessesOf(helper.pid());
             ASSERT_FALSE(web.empty());
             for (pid_t pid : web)
                 kill(pid, SIGKILL);
         },
         "fail " + page, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pageSeconds != kPatientSeconds)
            restartHelper(c.pageSeconds);
        const pid_t before = helper.pid();
        WebHelper::setHangSeconds(4.0, c.pageSeconds);
        EXPECT_EQ(failureWhile(c.cause, c.writing), c.expected);
        if (c.watched) {
            EXPECT_GT(turns, 10);
        }
        if (c.pageSeconds != kPatientSeconds)
            restartHelper(kPatientSeconds);
        WebHelper::setHangSeconds(kPatientSeconds, kPatientSeconds);
        loadAgain();
        if (std::string(c.name).find("helper") != std::string::npos) {
            EXPECT_NE(helper.pid(), before);
            EXPECT_FALSE(webtest::processExists(before));
        }
    }
}

// A large page loads, and the helper that took it stays (its transfer and
// the main thread's time with it are no silence).
TEST_F(WebViewTest, ALargePageLoadsAndTheHelperStays)
{
    WebHelper& helper = WebHelper::shared();
    showPage("<p>small</p>");
    const pid_t pid = helper.pid();
    std::string page = "<!--";
    page.append(engine::WebView::kMaxTextBytes / 4, 'x');
    page += "--><p id=end>end</p>";
    showPage(page);
    EXPECT_EQ(helper.pid(), pid);
    EXPECT_EQ(evaluate("document.getElementById('end').textContent"), "end");
}

// Views opened and closed, a few at a time, leave no helper and no web
// process behind.
TEST_F(WebViewTest, ClosedViewsLeaveNoProcessBehind)
{
    view->dropRef();
    view = nullptr;
    WebHelper& helper = WebHelper::shared();
    webtest::ProcessWatch watch;
    int finished = 0;
    for (int round = 0; round < 10; ++round) {
        std::vector<engine::WebView*> open;
        for (int i = 0; i < 5; ++i) {
            auto* v = new engine::WebView();
            v->setOnDidFinishLoading([&](engine::WebView*, const std::string&) { ++finished; });
            v->loadHTMLString("<p>view " + std::to_string(round * 5 + i) + "</p>", "");
            open.push_back(v);
        }
        ASSERT_TRUE(apptest::pumpUntil([&] { return finished == (round + 1) * 5; })) << finished;
        watch.note(helper.pid());
        for (engine::WebView* v : open)
            v->dropRef();
    }
    EXPECT_TRUE(apptest::pumpUntil([&] { return !helper.running() && !watch.anyAlive(); }))
        << "still running: " << watch.describeAlive();
}

// A restart of the scripts takes down the pages of the old scripts, also
// one whose callback refers to its own view (the function keeps the view's
// object alive while the scripts run).
class WebViewScriptTest : public apptest::AppTest {
protected:
    size_t pagesShown()
    {
        size_t n = 0;
        for (const auto& record : app->view()->subviews())
            n += record.kind == "webView" ? 1 : 0;
        return n;
    }
};

TEST_F(WebViewScriptTest, ARestartTakesDownThePagesOfTheOldScripts)
{
    app = new apptest::TestApplication();
    app->afterEngineLaunch = [](se::Object* global) { register_webview_class(global); };
    app->script = "var v = new jsb.WebView(); var finished = 0;"
                  "v.setOnDidFinishLoading(function () { finished++; v.setVisible(true); });"
                  "v.loadHTMLString('<p>page</p>');";
    app->beginRunning();
    ASSERT_TRUE(apptest::pumpUntil([&] { return app->launches == 1 && evalText("finished") == "1"; }));
    EXPECT_EQ(pagesShown(), 1u);
    EXPECT_EQ(WebHelper::shared().viewCount(), 1u);
    app->script.clear();
    app->relaunch();
    ASSERT_TRUE(apptest::pumpUntil([&] { return app->launches == 2; }));
    EXPECT_TRUE(apptest::pumpUntil([&] { return pagesShown() == 0 && WebHelper::shared().viewCount() == 0; }))
        << pagesShown() << " pages, " << WebHelper::shared().viewCount() << " views";
}

} // namespace
