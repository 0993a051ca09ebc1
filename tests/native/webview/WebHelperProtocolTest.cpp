// The web helper's protocol and the runtime's guard against its helper:
// messages and their fields survive the socket whole (descriptors too),
// malformed input is caught rather than read past, and a helper that speaks
// another protocol, sends garbage or exits at once fails the view's load
// with its URL while the caller carries on.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../app/AppTestSupport.h"
#include "../network/NetworkTestSupport.h"
#include "platform/linux/UIWebView.h"
#include "platform/linux/WebHelper.h"
#include "platform/linux/WebHelperProtocol.h"

namespace {

using webhelper::Channel;
using webhelper::Message;
using webhelper::Reader;
using webhelper::Writer;

TEST(WebHelperProtocol, FieldsReadBackAndShortPayloadsFail)
{
    const std::string text("a\0b", 3);
    const std::string message = Writer().u8(7).u32(0xdeadbeef).i32(-5).f32(1.5f).str(text).str("").finish(
        Message::Evaluate, 42);
    ASSERT_EQ(message.size(), webhelper::kHeaderBytes + 1 + 4 + 4 + 4 + 7 + 4);
    const std::string payload = message.substr(webhelper::kHeaderBytes);
    Reader r(payload.data(), payload.size());
    EXPECT_EQ(r.u8(), 7);
    EXPECT_EQ(r.u32(), 0xdeadbeefu);
    EXPECT_EQ(r.i32(), -5);
    EXPECT_EQ(r.f32(), 1.5f);
    EXPECT_EQ(r.str(), text);
    EXPECT_EQ(r.str(), "");
    EXPECT_TRUE(r.complete());

    // Every shorter payload fails somewhere, and never reads past its end.
    for (size_t n = 0; n < payload.size(); ++n) {
        const std::string cut = payload.substr(0, n);
        Reader c(cut.data(), cut.size());
        c.u8(), c.u32(), c.i32(), c.f32(), c.str(), c.str();
        EXPECT_FALSE(c.complete()) << n;
    }
    // A string that claims more than there is.
    const std::string liar = Writer().u32(1000).finish(Message::LoadURL, 1).substr(webhelper::kHeaderBytes) + "abc";
    Reader l(liar.data(), liar.size());
    EXPECT_EQ(l.str(), "");
    EXPECT_TRUE(l.failed());
    // Trailing bytes are not a complete read either.
    const std::string extra = payload + "x";
    Reader e(extra.data(), extra.size());
    e.u8(), e.u32(), e.i32(), e.f32(), e.str(), e.str();
    EXPECT_FALSE(e.complete());
}

struct Pair {
    Pair()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
        a = std::make_unique<Channel>(fds[0]);
        b = std::make_unique<Channel>(fds[1]);
    }
    // Moves everything queued on a to b.
    Channel::ReadResult pump(std::vector<webhelper::Incoming>& got)
    {
        Channel::ReadResult result = Channel::ReadResult::Ok;
        for (int i = 0; i < 100000 && (a->hasPending() || i == 0); ++i) {
            EXPECT_TRUE(a->flush());
            result = b->receive(got);
            if (result != Channel::ReadResult::Ok)
                break;
        }
        return result;
    }
    std::unique_ptr<Channel> a, b;
};

TEST(WebHelperProtocol, MessagesAndDescriptorsCrossWhole)
{
    Pair pair;
    const std::string big(3 << 20, 'x');
    const int memfd = memfd_create("frames", MFD_CLOEXEC);
    ASSERT_GE(memfd, 0);
    ASSERT_EQ(write(memfd, "pixels", 6), 6);
    pair.a->send(Writer().str("first").finish(Message::Finished, 1));
    pair.a->send(Writer().u32(3).finish(Message::FrameBuffer, 2), memfd);
    close(memfd); // the channel keeps its own copy until sent
    pair.a->send(Writer().str(big).finish(Message::LoadHTML, 3));
    std::vector<webhelper::Incoming> got;
    ASSERT_EQ(pair.pump(got), Channel::ReadResult::Ok);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, Message::Finished);
    EXPECT_EQ(got[1].type, Message::FrameBuffer);
    EXPECT_EQ(got[1].view, 2u);
    EXPECT_EQ(got[2].payload.size(), 4 + big.size());
    EXPECT_EQ(got[0].fd, -1);
    EXPECT_EQ(got[2].fd, -1);
    const int passed = got[1].takeFd();
    ASSERT_GE(passed, 0);
    char back[6] = {};
    EXPECT_EQ(pread(passed, back, 6, 0), 6);
    EXPECT_EQ(std::string(back, 6), "pixels");
    close(passed);
}

// The helper counts as hung only after an owed answer stayed away, with
// nothing moving, for the limit of time in which this side listened.
TEST(WebHelperWatch, OnlySilenceWhileListeningCountsAsHanging)
{
    constexpr int64_t kSecond = 1000000, kTick = 250000, kLimit = 2 * kSecond;
    // Ticks every quarter second from `from` to `to`; the first time the
    // watch finds the helper hung, or -1.
    auto tickUntil = [&](WebHelperWatch& watch, int64_t from, int64_t to, const std::function<void(int64_t)>& each) {
        for (int64_t t = from; t <= to; t += kTick) {
            if (each)
                each(t);
            if (watch.hung(t))
                return t;
        }
        return int64_t(-1);
    };
    {
        SCOPED_TRACE("silence while listening");
        WebHelperWatch watch;
        watch.setLimit(kLimit);
        tickUntil(watch, 0, kSecond, nullptr);
        watch.expectAnswer(kSecond);
        const int64_t at = tickUntil(watch, kSecond + kTick, 10 * kSecond, nullptr);
        EXPECT_GT(at, kSecond + kLimit);
        EXPECT_LE(at, kSecond + kLimit + kTick);
    }
    {
        SCOPED_TRACE("this side stalled longer than the limit, the answer unread");
        WebHelperWatch watch;
        watch.setLimit(kLimit);
        tickUntil(watch, 0, kSecond, nullptr);
        watch.expectAnswer(kSecond);
        // The next tick comes ten seconds late: the wait starts again there.
        EXPECT_FALSE(watch.hung(11 * kSecond));
        watch.answered();
        EXPECT_EQ(tickUntil(watch, 11 * kSecond + kTick, 20 * kSecond, nullptr), -1);
        // Unanswered after a stall, it is hung one limit after the stall.
        watch.expectAnswer(20 * kSecond);
        EXPECT_FALSE(watch.hung(30 * kSecond));
        const int64_t at = tickUntil(watch, 30 * kSecond + kTick, 40 * kSecond, nullptr);
        EXPECT_GT(at, 30 * kSecond + kLimit);
        EXPECT_LE(at, 30 * kSecond + kLimit + kTick);
    }
    {
        SCOPED_TRACE("a long transfer keeps moving");
        WebHelperWatch watch;
        watch.setLimit(kLimit);
        watch.expectAnswer(0);
        EXPECT_EQ(tickUntil(watch, kTick, 10 * kSecond, [&](int64_t t) { watch.heard(t); }), -1);
        const int64_t at = tickUntil(watch, 10 * kSecond + kTick, 20 * kSecond, nullptr);
        EXPECT_GT(at, 10 * kSecond + kLimit);
    }
    {
        SCOPED_TRACE("writes into a socket with room, the helper reading nothing");
        WebHelperWatch watch;
        watch.setLimit(kLimit);
        watch.expectAnswer(0);
        const int64_t at = tickUntil(watch, kTick, 10 * kSecond, [&](int64_t t) { watch.flushed(t, 40, 0); });
        EXPECT_GT(at, kLimit);
        EXPECT_LE(at, kLimit + kTick);
    }
    {
        SCOPED_TRACE("a large message the helper takes part by part");
        WebHelperWatch watch;
        watch.setLimit(kLimit);
        watch.expectAnswer(0);
        size_t waiting = size_t(64) << 20;
        EXPECT_EQ(tickUntil(watch, kTick, 10 * kSecond,
                            [&](int64_t t) {
                                watch.flushed(t, waiting, waiting - 65536);
                                waiting -= 65536;
                            }),
                  -1);
        // Then the socket stays full.
        const int64_t at = tickUntil(watch, 10 * kSecond + kTick, 20 * kSecond,
                                     [&](int64_t t) { watch.flushed(t, waiting, waiting); });
        EXPECT_GT(at, 10 * kSecond + kLimit);
        EXPECT_LE(at, 10 * kSecond + kLimit + kTick);
    }
    {
        SCOPED_TRACE("nothing owed");
        WebHelperWatch watch;
        watch.setLimit(kLimit);
        EXPECT_EQ(tickUntil(watch, 0, 10 * kSecond, nullptr), -1);
    }
}

TEST(WebHelperProtocol, OversizedHeadersAndClosedPeersAreReported)
{
    {
        Pair pair;
        std::string header = Writer().finish(Message::Finished, 1);
        header[0] = header[1] = header[2] = header[3] = '\xff'; // 4 GiB announced
        pair.a->send(header);
        std::vector<webhelper::Incoming> got;
        EXPECT_EQ(pair.pump(got), Channel::ReadResult::Broken);
        EXPECT_TRUE(got.empty());
    }
    {
        Pair pair;
        pair.a->send(Writer().str("last").finish(Message::Finished, 1));
        pair.a->flush();
        pair.a.reset();
        std::vector<webhelper::Incoming> got;
        EXPECT_EQ(pair.b->receive(got), Channel::ReadResult::Closed);
        EXPECT_EQ(got.size(), 1u); // what came before the end is kept
    }
}

// A stand-in helper that does one wrong thing on its socket (descriptor 3).
class FakeHelperTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        start("");
        WebHelper::shared().stop(); // no helper left from an earlier test
    }
    void TearDown() override
    {
        WebHelper::shared().stop();
        WebHelper::setExecutablePath("");
        apptest::AppTest::TearDown();
    }
    std::string fake(const std::string& body)
    {
        const std::string path = folder.path() + "/fake-helper.py";
        std::ofstream(path) << "#!/usr/bin/python3\nimport os, struct, sys, time\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    nettest::ScratchFolder folder;
};

TEST_F(FakeHelperTest, AHelperThatMisbehavesFailsTheLoadNotTheCaller)
{
    const std::string hello = "def send(t, v, p): os.write(3, struct.pack('<IHHI', len(p), t, 0, v) + p)\n";
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"another version", hello + "send(1, 0, struct.pack('<II', 0x50485657, 99))\ntime.sleep(30)"},
        {"not a hello", hello + "send(5, 1, b'')\ntime.sleep(30)"},
        {"garbage", "os.write(3, b'\\xff' * 64)\ntime.sleep(30)"},
        {"exits at once", "sys.exit(0)"},
        {"a malformed message for the view",
         hello + "send(1, 0, struct.pack('<II', 0x50485657, 1))\n"
                 "view = struct.unpack('<I', os.read(3, 65536)[8:12])[0]\n"
                 "send(5, view, struct.pack('<I', 500))\ntime.sleep(30)"},
        // Frames in a file it could cut short under the runtime's mapping;
        // otherwise a helper in good health (it answers the pings).
        {"a frame buffer that is not sealed",
         hello + "import array, socket\n"
                 "send(1, 0, struct.pack('<II', 0x50485657, 1))\n"
                 "view = struct.unpack('<I', os.read(3, 65536)[8:12])[0]\n"
                 "fd = os.memfd_create('frames')\nos.ftruncate(fd, 8)\n"
                 "p = struct.pack('<IIII', 1, 1, 1, 4)\n"
                 "link = socket.socket(fileno=3)\n"
                 "link.sendmsg([struct.pack('<IHHI', len(p), 9, 1, view) + p],\n"
                 "    [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array('i', [fd]))])\n"
                 "got = b''\n"
                 "while True:\n"
                 "    more = link.recv(65536)\n"
                 "    if not more: sys.exit(0)\n"
                 "    got += more\n"
                 "    while len(got) >= 12 and len(got) >= 12 + struct.unpack('<I', got[:4])[0]:\n"
                 "        n, t = struct.unpack('<IH', got[:6])\n"
                 "        if t == 116: send(2, 0, got[12:16])\n"
                 "        got = got[12 + n:]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebHelper::setExecutablePath(fake(c.body));
        UIWebView view;
        struct Delegate : UIWebViewDelegate {
            std::vector<std::string> failed;
            void didFailLoadWithError(UIWebView*, const NSError& error) override
            {
                failed.push_back(error.failingURLString);
            }
        } delegate;
        view.setDelegate(&delegate);
        view.loadRequest(NSURLRequest{NSURL::URLWithString("http://127.0.0.1/page")});
        EXPECT_TRUE(apptest::pumpUntil([&] { return !delegate.failed.empty(); }));
        EXPECT_EQ(delegate.failed, (std::vector<std::string>{"http://127.0.0.1/page"}));
        EXPECT_FALSE(view.isLive());
        EXPECT_FALSE(WebHelper::shared().running());
    }
}

// A view told of its helper's end may close the other views: they are not
// told afterwards (they are gone), and the next load starts a new helper.
TEST_F(FakeHelperTest, AViewClosingOthersWhenItsHelperEnds)
{
    WebHelper::setExecutablePath(fake("sys.exit(0)"));
    struct Delegate : UIWebViewDelegate {
        std::vector<std::unique_ptr<UIWebView>>* views = nullptr;
        int failures = 0;
        void didFailLoadWithError(UIWebView*, const NSError&) override
        {
            ++failures;
            views->clear(); // the first one told closes every view
        }
    } delegate;
    std::vector<std::unique_ptr<UIWebView>> views;
    delegate.views = &views;
    for (int i = 0; i < 3; ++i) {
        views.push_back(std::make_unique<UIWebView>());
        views.back()->setDelegate(&delegate);
        views.back()->loadRequest(NSURLRequest{NSURL::URLWithString("http://127.0.0.1/" + std::to_string(i))});
    }
    EXPECT_TRUE(apptest::pumpUntil([&] { return views.empty(); }));
    EXPECT_EQ(delegate.failures, 1);
    EXPECT_EQ(WebHelper::shared().viewCount(), 0u);
}

// Each page costs a web process: past the most views open at once, a load
// fails at once instead of starting another.
TEST_F(FakeHelperTest, ViewsPastTheLimitFailTheirLoads)
{
    WebHelper::setExecutablePath(fake("time.sleep(60)"));
    struct Delegate : UIWebViewDelegate {
        std::vector<std::string> failed;
        void didFailLoadWithError(UIWebView*, const NSError& error) override
        {
            failed.push_back(error.failingURLString);
        }
    } delegate;
    std::vector<std::unique_ptr<UIWebView>> views;
    for (size_t i = 0; i <= WebHelper::kMaxViews; ++i) {
        views.push_back(std::make_unique<UIWebView>());
        views.back()->setDelegate(&delegate);
        views.back()->loadRequest(NSURLRequest{NSURL::URLWithString("http://127.0.0.1/" + std::to_string(i))});
    }
    EXPECT_EQ(WebHelper::shared().viewCount(), WebHelper::kMaxViews);
    EXPECT_EQ(delegate.failed, (std::vector<std::string>{"http://127.0.0.1/" + std::to_string(WebHelper::kMaxViews)}));
    // One closes: the next opens.
    views.front().reset();
    views.back()->loadRequest(NSURLRequest{NSURL::URLWithString("http://127.0.0.1/again")});
    EXPECT_TRUE(views.back()->isLive());
}

} // namespace
