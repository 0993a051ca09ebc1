// The web view against the loopback fixture server and files on the disk:
// the navigation decision (the game's scheme, the owner's refusal), finished
// and failed loads, history, the base-URL rule, what has no effect before the
// platform view exists, and frames in pixels.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../app/AppTestSupport.h"
#include "../network/NetworkTestSupport.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/FileUtilsApple.h"
#include "scripting/js-bindings/auto/jsb_webview_auto.h"
#include "ui/WebView.h"
#include "ui/WebViewImpl.h"

namespace {

// The threads of this process, as the kernel counts them.
int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

class WebViewTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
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
    // Turns the run loop until n events arrived (or a short while passed).
    bool waitForEvents(size_t n, double seconds = 10.0)
    {
        return apptest::pumpUntil([&] { return events.size() >= n; }, seconds);
    }
    UIWebView* platformView() { return view->impl()->wrapper()->uiWebView(); }

    engine::WebView* view = nullptr;
    std::vector<std::string> events;
};

TEST_F(WebViewTest, LoadsFinishAndFailWithTheirUrls)
{
    nettest::FixtureServer server;
    ASSERT_GT(server.port(), 0);
    struct Case {
        std::string url;
        std::string expected;
    } cases[] = {
        {server.url("/status/200"), "finish " + server.url("/status/200")},
        // An error status still loads its page, as a browser's view does.
        {server.url("/status/404"), "finish " + server.url("/status/404")},
        // Redirects end on the last page.
        {server.url("/redirect/2"), "finish " + server.url("/redirect/0")},
        // Port 1 on loopback is closed on any test machine.
        {"http://127.0.0.1:1/x", "fail http://127.0.0.1:1/x"},
        // Schemes a web view cannot fetch fail with the URL.
        {"ftp://127.0.0.1/file", "fail ftp://127.0.0.1/file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        events.clear();
        view->loadURL(c.url);
        ASSERT_TRUE(waitForEvents(1));
        EXPECT_EQ(events[0], c.expected);
    }
    EXPECT_NE(platformView()->pageBytes().find("redirected"), std::string::npos);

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
    nettest::FixtureServer server;
    view->setJavascriptInterfaceScheme("mygame");
    view->loadURL("mygame://close?x=1&y=%20a");
    ASSERT_TRUE(waitForEvents(1, 0.5));
    EXPECT_EQ(events, (std::vector<std::string>{"js mygame://close?x=1&y=%20a"}));
    // Case matters: MyGame is another scheme (and not one a view can fetch).
    events.clear();
    view->loadURL("MyGame://x");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "fail MyGame://x");

    // A redirect to the game's scheme reaches the game too, and stops there.
    events.clear();
    view->loadURL(server.url("/goto?to=mygame%3A%2F%2Ffrom-server"));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "js mygame://from-server");
    apptest::pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(events.size(), 1u);

    // Without a script-scheme callback the navigation is still refused.
    view->setOnJSCallback(nullptr);
    events.clear();
    view->loadURL("mygame://again");
    apptest::pumpUntil([] { return false; }, 0.2);
    EXPECT_TRUE(events.empty());

    // The owner refuses: nothing loads; cleared, navigations proceed.
    std::vector<std::string> asked;
    view->setOnShouldStartLoading([&](engine::WebView*, const std::string& url) {
        asked.push_back(url);
        return false;
    });
    view->loadURL(server.url("/status/200"));
    apptest::pumpUntil([] { return false; }, 0.3);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(asked, (std::vector<std::string>{server.url("/status/200")}));
    view->setOnShouldStartLoading(nullptr);
    view->loadURL(server.url("/status/200"));
    ASSERT_TRUE(waitForEvents(1));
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
}

TEST_F(WebViewTest, PagesFromFilesTextAndBytes)
{
    nettest::ScratchFolder folder;
    auto* files = dynamic_cast<engine::FileUtilsApple*>(engine::FileUtils::getInstance());
    ASSERT_NE(files, nullptr);
    const std::string bundle = files->getBundlePath();

    std::ofstream(folder.path() + "/help page.html") << "<p>help</p>";
    files->addSearchPath(folder.path());
    view->loadFile("help page.html");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "finish file://" + folder.path() + "/help%20page.html");
    EXPECT_EQ(platformView()->pageBytes(), "<p>help</p>");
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
    };
    for (const Base& b : bases)
        EXPECT_EQ(UIWebViewWrapper::baseURLFor(b.given).absoluteString, b.expected) << b.given;
    events.clear();
    view->loadHTMLString("<b>hi</b>", "/var/a b");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "finish /var/a%20b/");
    EXPECT_EQ(platformView()->pageBytes(), "<b>hi</b>");

    engine::Data bytes;
    bytes.copyBytes(reinterpret_cast<const unsigned char*>("raw\0bytes"), 9);
    events.clear();
    view->loadData(bytes, "application/octet-stream", "utf-8", "/base");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(platformView()->pageBytes(), std::string("raw\0bytes", 9));

    // Script text is recorded (there is no page script engine).
    view->evaluateJS("document.title");
    EXPECT_EQ(platformView()->evaluatedScripts().back(), "document.title");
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
    apptest::pumpUntil([] { return false; }, 0.8);
    EXPECT_TRUE(events.empty());
}

// Pages from the network cannot reach the disk: a server's redirect to a
// file: URL fails instead of loading the file. And only regular files of
// at most the page limit are read (a device or a pipe would never end).
TEST_F(WebViewTest, TheNetworkCannotLeadToLocalFilesAndFilePagesAreBounded)
{
    nettest::FixtureServer server;
    nettest::ScratchFolder folder;
    const std::string secret = folder.path() + "/secret.html";
    std::ofstream(secret) << "<p>secret</p>";
    const std::string fileUrl = "file://" + secret;
    events.clear();
    view->loadURL(server.url("/goto?to=" + fileUrl)); // the folder's name needs no escaping
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "fail " + fileUrl);
    EXPECT_EQ(platformView()->pageBytes().find("secret"), std::string::npos);

    // Loaded by the game itself, the same file is a page.
    events.clear();
    view->loadURL(fileUrl);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0], "finish " + fileUrl);

    const std::string big = folder.path() + "/big.html", pipe = folder.path() + "/pipe";
    std::ofstream(big).put('x');
    ASSERT_EQ(truncate(big.c_str(), (off_t(64) << 20) + 1), 0); // sparse: one byte over the limit
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {big, pipe}) {
        SCOPED_TRACE(path);
        events.clear();
        view->loadURL("file://" + path);
        ASSERT_TRUE(waitForEvents(1, 5.0));
        EXPECT_EQ(events[0], "fail file://" + path);
    }
}

// A load that is replaced, stopped or whose view goes stops its transfer:
// a page that never ends does not keep its thread and connection.
TEST_F(WebViewTest, AbandonedTransfersEnd)
{
    nettest::FixtureServer server;
    const int before = threadCount();
    view->loadURL(server.url("/endless"));
    ASSERT_TRUE(apptest::pumpUntil([&] { return threadCount() > before; }, 2.0));
    view->dropRef();
    view = nullptr;
    EXPECT_TRUE(apptest::pumpUntil([&] { return threadCount() <= before; }, 4.0));
    EXPECT_TRUE(events.empty());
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
    app->script.clear();
    app->relaunch();
    ASSERT_TRUE(apptest::pumpUntil([&] { return app->launches == 2; }));
    apptest::pumpUntil([] { return false; }, 0.1);
    EXPECT_EQ(pagesShown(), 0u);
}

} // namespace
