// The video player and its GStreamer back end: URL classification, frames
// in points, full screen, the event table and listeners, events from the
// platform side, and real playback of movies made by gst-launch-1.0 when the
// suite starts: one second of a test pattern (64 x 48, Theora in Ogg), and
// two and eight seconds of solid red with a 440 Hz tone (Vorbis), whose
// pictures are drawn over the GL view, whose sound plays on OpenAL's null
// device, and whose view takes taps. What a test looks at while a movie
// plays on, it does on a movie long enough that a starved machine cannot
// reach its end meanwhile.
#include "../app/AppTestSupport.h"
#include "../network/NetworkTestSupport.h"

#include "platform/FileUtils.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/MPMoviePlayerController.h"
#include "platform/linux/MovieSoundOutput.h"
#include "platform/linux/MovieVideoSink.h"
#include "platform/linux/NSNotificationCenter.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UIApplication.h"
#include "platform/linux/UIVideoViewWrapperIos.h"
#include "ui/VideoPlayer.h"

#include <GLES2/gl2.h>
#include <gst/gst.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

// GLib keeps its quark table in one array and drops the old array, on
// purpose, each time the table grows past a multiple of 2048 entries (HTTP
// playback gets there), and GObject's teardown inside playbin's finalizer
// leaves a few words of its own bookkeeping behind. GStreamer's HTTP source
// keeps the URL of each redirect it follows in one field and overwrites it
// unfreed at the next hop (a URL that redirects to itself leaves 19). GLib
// has no frame pointers, so these stacks are just g_malloc or g_realloc.
// GObjects come from GLib's slices and are not seen either way:
// ThePipelineGoesWithItsPlayer checks the pipeline itself.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:^g_malloc$\n"
           "leak:^g_realloc$\n";
}

namespace {

using engine::VideoPlayer;

// The events a player raised, by name, in order, with when they came.
struct EventLog {
    std::vector<std::string> names;
    std::vector<double> times;

    void listen(VideoPlayer* player)
    {
        for (int event = 0; event <= 6; ++event) {
            std::string name = VideoPlayer::eventName(event);
            player->addEventListener(name, [this, name] {
                names.push_back(name);
                times.push_back(now());
            });
        }
    }
    bool saw(const std::string& name) const { return count(name) > 0; }
    int count(const std::string& name) const
    {
        int n = 0;
        for (const auto& e : names)
            n += e == name;
        return n;
    }
    double timeOf(const std::string& name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return times[i];
        return -1;
    }
    static double now()
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};

// A loopback port where nothing listens: bound (so nobody else takes it)
// but never listening, so a connection is refused at once.
class ClosedPort {
public:
    ClosedPort()
    {
        _fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (_fd >= 0 && bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            _port = ntohs(address.sin_port);
    }
    ~ClosedPort()
    {
        if (_fd >= 0)
            close(_fd);
    }
    int port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
};

// Pumps until the movie has ended; the lowest position it showed meanwhile
// (infinity when it showed none) in `lowest`. False when it did not end.
bool lowestPositionUntilEnded(VideoPlayer* player, const EventLog& log, float* lowest)
{
    *lowest = std::numeric_limits<float>::infinity();
    return apptest::pumpUntil([&] {
        const float t = player->currentTime(); // -1 while unknown
        if (t >= 0)
            *lowest = std::min(*lowest, t);
        return log.saw("ended");
    });
}

// Ends the process when one frame of the main thread takes longer than its
// limit: a main thread stuck inside a player never comes back to fail a
// test. The limit is far above any frame of a loaded machine.
class FrameWatchdog {
public:
    explicit FrameWatchdog(double limitSeconds) : _limit(limitSeconds)
    {
        frame("start");
        _thread = std::thread([this] {
            while (!_done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const double started = _started.load();
                if (!_done.load() && EventLog::now() - started > _limit) {
                    std::fprintf(stderr, "FrameWatchdog: a frame took over %.0f s (in: %s); the main thread hangs\n",
                                 _limit, _what.load());
                    std::_Exit(3);
                }
            }
        });
    }
    ~FrameWatchdog()
    {
        _done = true;
        _thread.join();
    }
    // A new frame begins, doing `what` (a literal).
    void frame(const char* what)
    {
        _what = what;
        _started = EventLog::now();
    }

private:
    double _limit;
    std::atomic<double> _started{0};
    std::atomic<const char*> _what{""};
    std::atomic<bool> _done{false};
    std::thread _thread;
};

// The error text of a movie player's finish notifications, while it lives.
class FailureWatch {
public:
    explicit FailureWatch(MPMoviePlayerController* movie)
    {
        NSNotificationCenter::defaultCenter().addObserver(
            this, MPMoviePlayerPlaybackDidFinishNotification,
            [this](const NSNotification& n) {
                auto found = n.userInfo.find(MPMoviePlayerPlaybackErrorUserInfoKey);
                if (found != n.userInfo.end())
                    text = found->second.stringValue();
            },
            movie->identity());
    }
    ~FailureWatch() { NSNotificationCenter::defaultCenter().removeObserver(this); }
    FailureWatch(const FailureWatch&) = delete;
    FailureWatch& operator=(const FailureWatch&) = delete;

    std::string text;
};

class VideoPlayerTest : public apptest::AppTest {
protected:
    static void SetUpTestSuite()
    {
        // Movies' sound plays on OpenAL's null device (read once, at the
        // first OpenAL call of the process).
        setenv("ALSOFT_DRIVERS", "null", 0);
        setenv("ALSOFT_LOGLEVEL", "0", 0);
        apptest::AppTest::SetUpTestSuite();
        folder = new nettest::ScratchFolder();
        moviePath = folder->path() + "/one-second.ogv";
        int status = -1;
        testsupport::runTool({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
                              "video/x-raw,width=64,height=48,framerate=30/1", "!", "theoraenc", "!", "oggmux",
                              "!", "filesink", "location=" + moviePath},
                             &status);
        ASSERT_EQ(status, 0) << "gst-launch-1.0 could not make the test movie";
        redMoviePath = folder->path() + "/red-tone.ogv";
        longRedMoviePath = folder->path() + "/long-red-tone.ogv";
        for (auto [path, pictures, sound] :
             {std::tuple{redMoviePath, "60", "90"}, std::tuple{longRedMoviePath, "240", "345"}}) {
            testsupport::runTool({"gst-launch-1.0", "-q", "videotestsrc", "pattern=red",
                                  std::string("num-buffers=") + pictures, "!",
                                  "video/x-raw,width=64,height=48,framerate=30/1", "!", "theoraenc", "!", "oggmux",
                                  "name=m", "!", "filesink", "location=" + path, "audiotestsrc", "freq=440",
                                  std::string("num-buffers=") + sound, "!", "audioconvert", "!", "vorbisenc", "!",
                                  "m."},
                                 &status);
            ASSERT_EQ(status, 0) << "gst-launch-1.0 could not make the movie with sound " << path;
        }
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override
    {
        start("");
        // Frames in these tests are in points unless a case sets a scale.
        app->view()->setContentScaleFactor(1);
        savedSearchPaths = engine::FileUtils::getInstance()->getSearchPaths();
        engine::FileUtils::getInstance()->addSearchPath(folder->path());
    }
    void TearDown() override
    {

        for (VideoPlayer* player : players)
            player->dropRef();
        players.clear();
        // Players that raised events are held until the end of the frame.
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        // Pipelines go down off the main thread; what they leave for the
        // main thread goes before the application (and its audio device).
        EXPECT_TRUE(apptest::pumpUntil([] { return MPMoviePlayerController::waitForPipelinesGone(0); }));
        while (RunLoop::main().runOnce(false)) {
        }
        engine::FileUtils::getInstance()->setSearchPaths(savedSearchPaths);
        apptest::AppTest::TearDown();
    }

    VideoPlayer* makePlayer()
    {
        players.push_back(new VideoPlayer());
        return players.back();
    }
    static MPMoviePlayerController* movie(VideoPlayer* player) { return player->wrapper()->moviePlayer(); }
    static const UISubviewRecord* record(VideoPlayer* player)
    {
        MPMoviePlayerController* m = movie(player);
        if (!m || !m->view().superview())
            return nullptr;
        return m->view().superview()->subview(m->view().tag());
    }
    static void expectFrame(const engine::FloatRect& actual, const engine::FloatRect& expected, const char* what)
    {
        EXPECT_EQ(actual.x, expected.x) << what;
        EXPECT_EQ(actual.y, expected.y) << what;
        EXPECT_EQ(actual.width, expected.width) << what;
        EXPECT_EQ(actual.height, expected.height) << what;
    }
    // Turns the run loop for a while (events that must not come).
    static void pumpFor(double seconds)
    {
        apptest::pumpUntil([] { return false; }, seconds);
    }
    // Waits until the player's pipeline has taken a pause (no state change
    // pending): from then on its position holds. A position that stops for a
    // while is no sign of it: a loaded machine starves a playing pipeline for
    // longer than that.
    static bool waitUntilPipelinePaused(VideoPlayer* player)
    {
        return apptest::pumpUntil([&] {
            GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
            GstElement* pipeline = movie(player)->pipeline();
            return pipeline && gst_element_get_state(pipeline, &state, &pending, 0) == GST_STATE_CHANGE_SUCCESS &&
                   state == GST_STATE_PAUSED && pending == GST_STATE_VOID_PENDING;
        });
    }
    // Waits until the value stops changing (by more than `tolerance` over a
    // tenth of a second): a pause or a hold is taken by the pipeline a
    // moment after it is asked for, later on a busy machine. Answers whether
    // it did, with the value it settled at in *settled.
    template <class Read>
    static bool waitUntilSteady(Read read, double tolerance, double* settled)
    {
        double value = read();
        return apptest::pumpUntil([&] {
            const double before = value;
            pumpFor(0.1);
            value = read();
            *settled = value;
            return std::fabs(value - before) <= tolerance;
        });
    }

    // The GL view laid out at scale 1, its game frame cleared blue (nothing
    // else draws it here), and every presented frame read back.
    void watchPresentedFrames()
    {
        EngineGLView* view = app->view();
        view->layoutIfNeeded();
        view->makeCurrent();
        glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        view->setPresentHook([this](EngineGLView& v) {
            v.readPresentedFrame(presented, presentedWidth, presentedHeight);
            ++presentations;
        });
    }
    // Waits for the next presentation.
    void nextPresentation()
    {
        const int seen = presentations;
        ASSERT_TRUE(apptest::pumpUntil([&] { return presentations > seen; }));
    }
    // The presented pixel at (x, y): 'R' red, 'B' blue, '.' other.
    char colourAt(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= presentedWidth || y >= presentedHeight)
            return '?';
        const uint8_t* p = &presented[(static_cast<size_t>(y) * presentedWidth + x) * 4];
        if (p[0] > 200 && p[1] < 60 && p[2] < 60)
            return 'R';
        if (p[0] < 30 && p[1] < 30 && p[2] > 220)
            return 'B';
        return '.';
    }

    static nettest::ScratchFolder* folder;
    static std::string moviePath;
    static std::string redMoviePath;
    static std::string longRedMoviePath;
    std::vector<uint8_t> presented;
    int presentedWidth = 0, presentedHeight = 0, presentations = 0;
    std::vector<std::string> savedSearchPaths;
    std::vector<VideoPlayer*> players;
};

nettest::ScratchFolder* VideoPlayerTest::folder = nullptr;
std::string VideoPlayerTest::moviePath;
std::string VideoPlayerTest::redMoviePath;
std::string VideoPlayerTest::longRedMoviePath;

TEST_F(VideoPlayerTest, UrlsAreClassifiedAndLocalNamesResolved)
{
    ClosedPort closed;
    const std::string remote = "https://127.0.0.1:" + std::to_string(closed.port()) + "/intro.mp4";
    struct Case {
        std::string given;
        std::string stored;
        int kind;
        int movieSourceType;
    };
    const Case cases[] = {
        {remote, remote, 1, MPMovieSourceTypeStreaming},
        {"file:///tmp/intro.ogv", "file:///tmp/intro.ogv", 1, MPMovieSourceTypeStreaming},
        {"one-second.ogv", moviePath, 0, MPMovieSourceTypeFile},
        {"not-there.ogv", "", 0, MPMovieSourceTypeFile},
    };
    for (const Case& c : cases) {
        VideoPlayer* player = makePlayer();
        player->setURL(c.given);
        EXPECT_EQ(player->url(), c.stored) << c.given;
        EXPECT_EQ(player->sourceKind(), c.kind) << c.given;
        ASSERT_NE(movie(player), nullptr) << c.given;
        EXPECT_EQ(movie(player)->movieSourceType(), c.movieSourceType) << c.given;
        const UISubviewRecord* view = record(player);
        ASSERT_NE(view, nullptr) << c.given;
        EXPECT_EQ(view->kind, "video");
    }
    EXPECT_EQ(movie(players[2])->contentURL(), "file://" + moviePath);

    // A name that did not resolve (or a text that is no URL) is a movie that
    // cannot be played: the log names it as it was given, and its play ends
    // at once, as an unreadable file's does.
    const std::pair<std::string, std::string> unplayable[] = {
        {"not-there.ogv", "file not found"},
        {"http://bad host/movie.ogv", "not a valid URL"},
    };
    for (const auto& [given, reason] : unplayable) {
        VideoPlayer* player = makePlayer();
        EventLog log;
        log.listen(player);
        fflush(stdout);
        testing::internal::CaptureStdout();
        player->setURL(given);
        player->play();
        const bool ended = apptest::pumpUntil([&] { return log.saw("ended"); });
        pumpFor(0.2);
        fflush(stdout);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended) << given;
        EXPECT_NE(printed.find("VideoPlayer: cannot play " + given + ": " + reason + "\n"), std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("no movie URL"), std::string::npos) << printed;
        EXPECT_EQ(log.count("ended"), 1) << given;
        EXPECT_FLOAT_EQ(player->currentTime(), -1.0f) << given;
    }
}

TEST_F(VideoPlayerTest, FramesArePixelsTurnedIntoPointsTowardZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float scale;
        float left, top, width, height;
        engine::FloatRect points;
    };
    const Case cases[] = {
        {2, 100, 200, 640, 360, {50, 100, 320, 180}},
        {3, 100, 200, 640, 360, {33, 66, 213, 120}},
        {1, -7.9f, 0.5f, 10, 10, {-7, 0, 10, 10}},
        {2, nan, 1e20f, -1e20f, 4, {0, 2147483647.0f, -2147483648.0f, 2}},
    };
    for (const Case& c : cases) {
        app->view()->setContentScaleFactor(c.scale);
        VideoPlayer* player = makePlayer();
        player->setURL(moviePath);
        player->setFrame(c.left, c.top, c.width, c.height);
        expectFrame(player->wrapper()->requestedFrame(), c.points, "stored frame");
        ASSERT_NE(record(player), nullptr);
        expectFrame(record(player)->frame, c.points, "view record");
    }
}

TEST_F(VideoPlayerTest, TheStoredFrameOutlivesMoviePlayersAndPlayAppliesIt)
{
    VideoPlayer* player = makePlayer();
    // Before any movie the frame is only stored.
    player->setFrame(10, 20, 300, 200);
    player->setURL(moviePath);
    expectFrame(record(player)->frame, {0, 0, 0, 0}, "a new movie view keeps its own frame");
    player->setFrame(10, 20, 300, 200);
    expectFrame(record(player)->frame, {0, 0, 0, 0}, "the same rectangle again changes nothing");
    player->play();
    expectFrame(record(player)->frame, {10, 20, 300, 200}, "play applies the stored rectangle");

    // A new movie replaces the old view on the GL view.
    size_t before = app->view()->subviews().size();
    player->setURL(moviePath);
    EXPECT_EQ(app->view()->subviews().size(), before);
}

TEST_F(VideoPlayerTest, FullScreenCoversTheScreenAndGivesBackTheRequestedFrame)
{
    const engine::FloatRect screen = UIScreen::mainScreen().bounds();
    VideoPlayer* player = makePlayer();
    player->setFullScreenEnabled(true);
    EXPECT_FALSE(player->wrapper()->isFullScreen()) << "no effect before a movie is set";

    player->setURL(moviePath);
    player->setKeepAspectRatioEnabled(true);
    player->setFrame(10, 20, 300, 200);
    player->setFullScreenEnabled(false);
    expectFrame(record(player)->frame, {10, 20, 300, 200}, "leaving full screen when not in it moves nothing");

    player->setFullScreenEnabled(true);
    expectFrame(record(player)->frame, screen, "full screen");
    EXPECT_EQ(movie(player)->scalingMode(), MPMovieScalingModeFill);
    player->setFullScreenEnabled(true);
    player->setFrame(40, 50, 100, 80);
    expectFrame(record(player)->frame, screen, "a frame asked for in full screen waits");
    player->play();
    expectFrame(record(player)->frame, screen, "play in full screen");

    player->setFullScreenEnabled(false);
    expectFrame(record(player)->frame, {40, 50, 100, 80}, "back to the frame last asked for");
    EXPECT_EQ(movie(player)->scalingMode(), MPMovieScalingModeAspectFit);
    player->setFullScreenEnabled(true);
    player->setFullScreenEnabled(false);
    expectFrame(record(player)->frame, {40, 50, 100, 80}, "in and out again");
    player->play();
    expectFrame(record(player)->frame, {40, 50, 100, 80}, "play after full screen uses the stored frame");
}

TEST_F(VideoPlayerTest, EventNumbersReachTheListenerOfTheirName)
{
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    for (int event = -1; event <= 7; ++event)
        player->onPlayEvent(event);
    EXPECT_EQ(log.names, (std::vector<std::string>{"play", "pause", "stoped", "ended", "loadedmetadata", "click",
                                                   "suspend"}));

    // A later listener replaces the earlier; an empty one is kept and
    // never called; a listener may replace itself while it runs.
    int first = 0, second = 0;
    player->addEventListener("click", [&] { ++first; });
    player->addEventListener("click", [&] { ++second; });
    player->onPlayEvent(5);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    player->addEventListener("click", std::function<void()>());
    player->onPlayEvent(5);
    EXPECT_EQ(second, 1);
    std::string seen;
    player->addEventListener("ended", [&, player] {
        seen += "old";
        player->addEventListener("ended", [&] { seen += "new"; });
        seen += "!";
    });
    player->onPlayEvent(3);
    player->onPlayEvent(3);
    EXPECT_EQ(seen, "old!new");
}

TEST_F(VideoPlayerTest, PlatformSideEvents)
{
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    player->setURL(moviePath);
    ASSERT_TRUE(apptest::pumpUntil([&] { return log.saw("suspend"); }));
    EXPECT_EQ(log.names, (std::vector<std::string>{"loadedmetadata", "suspend"}));
    log.names.clear();

    // Pause on a movie that is not playing raises nothing; stop always
    // raises "stoped".
    player->pause();
    player->stop();
    EXPECT_EQ(log.names, (std::vector<std::string>{"stoped"}));
    // A tap on the view is a click; a hidden view takes no taps.
    movie(player)->view().tap();
    EXPECT_EQ(log.names.back(), "click");
    player->setVisible(false);
    EXPECT_TRUE(record(player)->hidden);
    movie(player)->view().tap();
    EXPECT_EQ(log.count("click"), 1);
    // Hidden, the player does not start.
    player->play();
    EXPECT_EQ(movie(player)->playbackState(), MPMoviePlaybackStatePaused);
    player->setVisible(true);
    EXPECT_FALSE(record(player)->hidden);

    log.names.clear();
    player->play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return log.saw("play"); }));
    // Hiding a playing movie pauses it with its event.
    player->setVisible(false);
    EXPECT_EQ(log.names, (std::vector<std::string>{"play", "pause"}));
    EXPECT_EQ(movie(player)->playbackState(), MPMoviePlaybackStatePaused);
}

// Calls made in one frame, before the run loop turns (a loaded machine
// runs frames back to back): the events follow the states as they passed,
// whatever is still queued for the main thread.
TEST_F(VideoPlayerTest, EventsComeInTheOrderTheStatesPassed)
{
    struct Case {
        const char* what;
        std::function<void(VideoPlayer*)> calls;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"play, pause", [](VideoPlayer* p) { p->play(); p->pause(); }, {"play", "pause"}},
        {"play, stop", [](VideoPlayer* p) { p->play(); p->stop(); }, {"play", "stoped"}},
        {"play, hide", [](VideoPlayer* p) { p->play(); p->setVisible(false); }, {"play", "pause"}},
        {"play, tap, pause", [](VideoPlayer* p) { p->play(); movie(p)->view().tap(); p->pause(); },
         {"play", "click", "pause"}},
        {"play, pause, play, stop",
         [](VideoPlayer* p) { p->play(); p->pause(); p->play(); p->stop(); },
         {"play", "pause", "play", "stoped"}},
    };
    // Every player goes on to the test's end (a playing one raises "ended"
    // later), so every log it reports to must too.
    std::list<EventLog> logs;
    for (const Case& c : cases) {
        VideoPlayer* player = makePlayer();
        EventLog& log = logs.emplace_back();
        log.listen(player);
        player->setURL(moviePath);
        ASSERT_TRUE(apptest::pumpUntil([&] { return log.saw("suspend"); })) << c.what;
        log.names.clear();
        c.calls(player);
        // All of them (later on a busy machine), then none more.
        EXPECT_TRUE(apptest::pumpUntil([&] { return log.names.size() >= c.events.size(); })) << c.what;
        pumpFor(0.2);
        EXPECT_EQ(log.names, c.events) << c.what;
    }

    // The same with the movie's first notifications still queued: a play
    // and a pause right after setURL.
    VideoPlayer* player = makePlayer();
    EventLog& log = logs.emplace_back();
    log.listen(player);
    player->setURL(moviePath);
    player->play();
    player->pause();
    ASSERT_TRUE(apptest::pumpUntil([&] { return log.saw("suspend") && log.names.size() >= 2; }));
    EXPECT_EQ(std::vector<std::string>(log.names.begin(), log.names.begin() + 2),
              (std::vector<std::string>{"play", "pause"}));
}

TEST_F(VideoPlayerTest, NotificationsOfOneMovieReachOnlyItsPlayer)
{
    VideoPlayer* first = makePlayer();
    VideoPlayer* second = makePlayer();
    EventLog firstLog, secondLog;
    firstLog.listen(first);
    secondLog.listen(second);
    first->setURL(moviePath);
    second->setURL("never-found.ogv");
    ASSERT_TRUE(apptest::pumpUntil([&] { return firstLog.saw("suspend"); }));
    pumpFor(0.1);
    EXPECT_TRUE(secondLog.names.empty());

    // A replaced movie player's late notifications reach nothing.
    first->play();
    first->setURL("never-found.ogv");
    firstLog.names.clear();
    pumpFor(0.2);
    EXPECT_TRUE(firstLog.names.empty());
}

// The movie plays in real time: it cannot end sooner than its second (how
// much later depends on the machine's load).
TEST_F(VideoPlayerTest, AOneSecondMoviePlaysToItsEndInRealTime)
{
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    player->setURL("one-second.ogv");
    EXPECT_FLOAT_EQ(player->currentTime(), -1.0f) << "no position before the preroll";
    const double started = EventLog::now();
    player->play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return log.saw("ended"); }));
    const double took = log.timeOf("ended") - started;
    EXPECT_GE(took, 0.95);
    EXPECT_TRUE(log.saw("play"));
    EXPECT_TRUE(log.saw("loadedmetadata"));
    EXPECT_NEAR(player->duration(), 1.0, 0.05);
    EXPECT_NEAR(player->currentTime(), player->duration(), 1e-6);
    EXPECT_EQ(movie(player)->naturalSize().width, 64);
    EXPECT_EQ(movie(player)->naturalSize().height, 48);
    EXPECT_EQ(movie(player)->loadState(), MPMovieLoadStatePlayable);

    // Played again, the movie starts over: its second takes a second again.
    log = EventLog();
    const double again = EventLog::now();
    player->play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return log.saw("ended"); }));
    EXPECT_GE(log.timeOf("ended") - again, 0.95);
}

TEST_F(VideoPlayerTest, PauseHoldsThePositionAndSeekMovesIt)
{
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    player->setURL(longRedMoviePath);
    player->seekTo(0.25f);
    EXPECT_FLOAT_EQ(player->currentTime(), 0.25f) << "a seek before the preroll waits for it";
    player->play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return player->currentTime() >= 0.4f; }));
    player->pause();
    // The pipeline reaches the pause a moment later: from then on the
    // position stays.
    ASSERT_TRUE(waitUntilPipelinePaused(player));
    const float held = player->currentTime();
    pumpFor(0.3);
    EXPECT_NEAR(player->currentTime(), held, 0.005);
    // Held long before the end, however late the pause came on a busy machine.
    EXPECT_LT(held, player->duration() - 1.0f);
    EXPECT_FALSE(log.saw("ended"));

    player->seekTo(0.75f);
    ASSERT_TRUE(apptest::pumpUntil([&] { return std::fabs(player->currentTime() - 0.75f) < 0.04f; }));
    pumpFor(0.2);
    EXPECT_NEAR(player->currentTime(), 0.75, 0.04) << "paused after the seek";
    EXPECT_FALSE(log.saw("ended"));

    // Seeks are kept inside the movie.
    player->seekTo(-3.0f);
    ASSERT_TRUE(apptest::pumpUntil([&] { return player->currentTime() >= 0 && player->currentTime() < 0.04f; }));
    // A seek past the end ends at once: from the seek to the end the
    // position never goes back into the movie.
    player->seekTo(1e30f);
    player->play();
    float lowest = 0;
    ASSERT_TRUE(lowestPositionUntilEnded(player, log, &lowest));
    EXPECT_GT(lowest, player->duration() - 0.05f) << "a seek past the end ends at once";
}

// A pause's preroll can end (its ASYNC_DONE already numbered) just before a
// seek begins and be posted just after: held at that moment, with such a
// late ASYNC_DONE posted, the position still answers where the seek goes,
// never where the pause left the movie, and the movie plays on from there.
TEST_F(VideoPlayerTest, ALateAsyncDoneFromBeforeASeekDoesNotEndIt)
{
    struct HeldSeek {
        std::mutex mutex;
        std::condition_variable released;
        std::atomic<bool> reached{false};
        bool release = false;
        void open()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                release = true;
            }
            released.notify_all();
        }
        ~HeldSeek()
        {
            open();
            MPMoviePlayerController::setSeekHook(nullptr);
        }
    } held;
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    player->setURL(moviePath);
    player->play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return player->currentTime() >= 0.2f; }));
    player->pause();

    GstMessage* late = nullptr;
    MPMoviePlayerController::setSeekHook([&](GstElement* pipeline) {
        if (held.reached)
            return;
        gst_element_post_message(pipeline, late);
        held.reached = true;
        std::unique_lock<std::mutex> lock(held.mutex);
        held.released.wait(lock, [&] { return held.release; });
    });
    // Numbered now, before the seek's own messages, as the pause's is.
    late = gst_message_new_async_done(GST_OBJECT(movie(player)->pipeline()), GST_CLOCK_TIME_NONE);
    player->seekTo(0.9f);
    ASSERT_TRUE(apptest::pumpUntil([&] { return held.reached.load(); }));
    // The late message reaches the main queue before this marker does.
    bool handled = false;
    RunLoop::main().dispatchAsync([&] { handled = true; });
    ASSERT_TRUE(apptest::pumpUntil([&] { return handled; }));
    EXPECT_NEAR(player->currentTime(), 0.9f, 1e-4) << "the seek is still under way";
    held.open();

    ASSERT_TRUE(apptest::pumpUntil([&] { return std::fabs(player->currentTime() - 0.9f) < 0.04f; }));
    player->play();
    float lowest = 0;
    ASSERT_TRUE(lowestPositionUntilEnded(player, log, &lowest));
    EXPECT_GT(lowest, 0.85f);
}

TEST_F(VideoPlayerTest, PlaysAndSeeksAMovieOverHttp)
{
    nettest::FixtureServer server({"--files", folder->path()});
    ASSERT_GT(server.port(), 0);
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    player->setURL(server.url("/file/one-second.ogv"));
    player->play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return player->currentTime() >= 0.2f; }));
    player->pause();
    EXPECT_NEAR(player->duration(), 1.0, 0.05);
    player->seekTo(0.9f);
    ASSERT_TRUE(apptest::pumpUntil([&] { return std::fabs(player->currentTime() - 0.9f) < 0.04f; }));
    // It plays on from the seek to the end, never from further back.
    player->play();
    float lowest = 0;
    ASSERT_TRUE(lowestPositionUntilEnded(player, log, &lowest));
    EXPECT_GT(lowest, 0.85f);
    EXPECT_EQ(log.count("play"), 2);
}

TEST_F(VideoPlayerTest, StreamsThatCannotBeOpenedEndWithTheFailure)
{
    ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    nettest::FixtureServer server;
    ASSERT_GT(server.port(), 0);
    // Opening a FIFO would wait for a writer on the main thread.
    const std::string fifo = folder->path() + "/fifo.ogv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string cases[] = {
        fifo,
        folder->path(),
        "file:///dev/zero",
        folder->path() + "/missing.ogv",
        "file://" + folder->path() + "/missing.ogv",
        // A game file no search path holds (a movie an update deleted).
        "missing.ogv",
        "http://127.0.0.1:" + std::to_string(closed.port()) + "/movie.ogv",
        server.url("/loop"),
        "ftp://127.0.0.1/movie.ogv",
        "http://bad host/movie.ogv",
    };
    for (const std::string& url : cases) {
        VideoPlayer* player = makePlayer();
        EventLog log;
        log.listen(player);
        player->setURL(url);
        player->play();
        ASSERT_TRUE(apptest::pumpUntil([&] { return log.saw("ended"); })) << url;
        EXPECT_FALSE(log.saw("loadedmetadata")) << url;
        EXPECT_FLOAT_EQ(player->currentTime(), -1.0f) << url;

        // Failed before play: nothing until the next play, which fails again.
        VideoPlayer* later = makePlayer();
        EventLog laterLog;
        laterLog.listen(later);
        later->setURL(url);
        pumpFor(0.3);
        EXPECT_TRUE(laterLog.names.empty()) << url;
        later->play();
        ASSERT_TRUE(apptest::pumpUntil([&] { return laterLog.saw("ended"); })) << url;
        EXPECT_EQ(laterLog.count("ended"), 1) << url;
    }
}

TEST_F(VideoPlayerTest, ListenersMayReplaceTheMovieOrLetGoOfThePlayer)
{
    auto* player = new VideoPlayer();
    int suspends = 0;
    bool paused = false;
    player->addEventListener("suspend", [&] {
        if (++suspends == 1)
            player->setURL(moviePath); // a new movie player from inside the old one's notification
        else
            player->play();
    });
    player->addEventListener("play", [&] { player->pause(); });
    // The pause is raised before the movie pauses: the last reference goes
    // while the platform side is still at work.
    player->addEventListener("pause", [&] {
        paused = true;
        player->dropRef();
    });
    player->setURL(moviePath);
    ASSERT_TRUE(apptest::pumpUntil([&] { return paused; }));
    EXPECT_EQ(suspends, 2);
    engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
}

TEST_F(VideoPlayerTest, ThePipelineGoesWithItsPlayer)
{
    nettest::FixtureServer server({"--files", folder->path()});
    ClosedPort closed;
    const std::string urls[] = {moviePath, server.url("/file/one-second.ogv"),
                                "http://127.0.0.1:" + std::to_string(closed.port()) + "/movie.ogv"};
    for (const std::string& url : urls) {
        auto* player = new VideoPlayer();
        bool ended = false;
        player->addEventListener("ended", [&] { ended = true; });
        player->setURL(url);
        player->seekTo(0.8f);
        player->play();
        ASSERT_TRUE(apptest::pumpUntil([&] { return ended; })) << url;
        GstElement* pipeline = movie(player)->pipeline();
        ASSERT_NE(pipeline, nullptr);
        bool finalized = false;
        g_object_weak_ref(G_OBJECT(pipeline), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; },
                          &finalized);
        player->dropRef();
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
        // Messages still queued for the main thread hold their source a
        // little longer.
        EXPECT_TRUE(apptest::pumpUntil([&] { return finalized; })) << url;
    }
}

TEST_F(VideoPlayerTest, APlayerGoingAwayMidPlayTakesItsViewAndStaysQuiet)
{
    int calls = 0;
    size_t before = app->view()->subviews().size();
    {
        auto* player = new VideoPlayer();
        player->addEventListener("ended", [&] { ++calls; });
        player->addEventListener("play", [&] { ++calls; });
        player->setURL(moviePath);
        player->play();
        EXPECT_EQ(app->view()->subviews().size(), before + 1);
        player->dropRef();
    }
    EXPECT_EQ(app->view()->subviews().size(), before);
    pumpFor(1.3);
    EXPECT_EQ(calls, 0);
}

TEST_F(VideoPlayerTest, FramesAreDrawnAtThePlayersRectAndHeldWhilePaused)
{
    watchPresentedFrames();
    ASSERT_EQ(app->view()->contentScaleFactor(), 1.0f);
    VideoPlayer* player = makePlayer();
    player->setFrame(8, 8, 16, 16);
    player->setURL(redMoviePath);
    player->play();
    const MovieVideoSink* sink = movie(player)->videoSink();
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(apptest::pumpUntil([&] { return player->currentTime() > 0.3f; }));
    nextPresentation();
    EXPECT_TRUE(app->view()->presentedNativeViews());
    EXPECT_EQ(colourAt(16, 16), 'R') << "the movie inside its rect";
    EXPECT_EQ(colourAt(9, 22), 'R');
    EXPECT_EQ(colourAt(4, 4), 'B') << "the game outside the rect";
    EXPECT_EQ(colourAt(25, 16), 'B');
    double width = 0, height = 0;
    EXPECT_TRUE(sink->picture(&width, &height).pixels);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);

    // Paused, the last frame stays and no new one comes (once the pipeline
    // has taken the pause).
    player->pause();
    ASSERT_TRUE(waitUntilPipelinePaused(player));
    double frames = 0;
    ASSERT_TRUE(waitUntilSteady([&] { return static_cast<double>(sink->frameCount()); }, 0, &frames));
    pumpFor(0.3);
    EXPECT_EQ(static_cast<double>(sink->frameCount()), frames);
    nextPresentation();
    EXPECT_EQ(colourAt(16, 16), 'R') << "a paused movie keeps its picture";

    // Keeping the aspect ratio, the 4:3 picture fits inside the square.
    player->setKeepAspectRatioEnabled(true);
    player->play();
    const engine::FloatRect placed = movie(player)->currentPicture().placement;
    EXPECT_FLOAT_EQ(placed.x, 0);
    EXPECT_FLOAT_EQ(placed.y, 2);
    EXPECT_FLOAT_EQ(placed.width, 16);
    EXPECT_FLOAT_EQ(placed.height, 12);
    nextPresentation();
    nextPresentation();
    EXPECT_EQ(colourAt(16, 8), 'B') << "the bar above a fitted picture";
    EXPECT_EQ(colourAt(16, 16), 'R');

    // Hidden or gone, it draws nothing.
    player->setVisible(false);
    nextPresentation();
    EXPECT_FALSE(app->view()->presentedNativeViews());
    EXPECT_EQ(colourAt(16, 16), 'B');
    player->setVisible(true);
    nextPresentation();
    EXPECT_EQ(colourAt(16, 16), 'R');
    player->setURL("never-found.ogv");
    nextPresentation();
    EXPECT_EQ(colourAt(16, 16), 'B') << "a replaced movie's picture";
}

TEST_F(VideoPlayerTest, TheSoundPlaysOnTheDeviceInStepWithThePicture)
{
    VideoPlayer* player = makePlayer();
    player->setURL(longRedMoviePath);
    const MovieSoundOutput* sound = movie(player)->soundOutput();
    ASSERT_NE(sound, nullptr) << "no sound output on the null device";
    player->play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return player->currentTime() > 0.3f && sound->heardTime() >= 0; }));
    // The source plays: its heard time moves on. (A source starved by a
    // busy machine stops for a moment and is restarted, so neither "playing"
    // nor the gap below is asserted at one instant: each is waited for.)
    ASSERT_TRUE(apptest::pumpUntil([&] { return sound->sourcePlaying(); }));
    const double early = sound->heardTime();
    ASSERT_TRUE(apptest::pumpUntil([&] { return sound->heardTime() > early; }));
    // What is heard and what is shown come within 100 ms of each other
    // (the middle of several looks: one may fall on a stall of the machine).
    auto drift = [&] {
        std::vector<double> gaps;
        for (int i = 0; i < 7; ++i) {
            pumpFor(0.05);
            gaps.push_back(std::fabs(sound->heardTime() - player->currentTime()));
        }
        std::sort(gaps.begin(), gaps.end());
        return gaps[gaps.size() / 2];
    };
    EXPECT_TRUE(apptest::pumpUntil([&] { return drift() < 0.1; }));

    // Paused, the sound stops where it is (once the pipeline has taken the
    // pause) and stays there.
    player->pause();
    // The pipeline takes the pause whole, however far ahead the sound was
    // decoded (the sink needs one more buffer to preroll with).
    ASSERT_TRUE(waitUntilPipelinePaused(player));
    double held = 0;
    ASSERT_TRUE(waitUntilSteady([&] { return sound->heardTime(); }, 0, &held));
    ASSERT_TRUE(apptest::pumpUntil([&] { return !sound->sourcePlaying(); }));
    pumpFor(0.3);
    EXPECT_DOUBLE_EQ(sound->heardTime(), held);
    const uint64_t queued = sound->buffersQueued();
    EXPECT_GT(queued, 0u);

    // A seek while playing starts the sound again at the new place.
    player->play();
    player->seekTo(1.2f);
    ASSERT_TRUE(apptest::pumpUntil([&] { return sound->heardTime() >= 1.2 && player->currentTime() >= 1.3f; }));
    EXPECT_TRUE(apptest::pumpUntil([&] { return drift() < 0.1; }));
    EXPECT_GT(sound->buffersQueued(), queued);
}

TEST_F(VideoPlayerTest, TapsOnTheViewAreClicksAndNeverTheGames)
{
    std::vector<engine::TouchBatch> game;
    app->view()->setTouchSink([&game](const engine::TouchBatch& b) { game.push_back(b); });
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    player->setFrame(8, 8, 16, 16);
    player->setURL(moviePath);
    player->play();
    EngineGLView* view = app->view();

    view->touchesBegan({{1, 10, 10}});
    view->touchesMoved({{1, 30, 30}});
    view->touchesEnded({{1, 20, 20}});
    EXPECT_EQ(log.count("click"), 1) << "a touch that begins and ends on the view";
    view->touchesBegan({{2, 10, 10}});
    view->touchesEnded({{2, 30, 30}});
    view->touchesBegan({{3, 10, 10}});
    view->touchesCancelled({{3, 10, 10}});
    EXPECT_EQ(log.count("click"), 1) << "ended outside, or cancelled";
    EXPECT_TRUE(game.empty()) << "the game saw a touch of the video view";

    view->touchesBegan({{4, 2, 2}});
    view->touchesEnded({{4, 12, 12}});
    EXPECT_EQ(game.size(), 2u) << "a touch that begins on the game is the game's";
    EXPECT_EQ(log.count("click"), 1);

    // Hidden, the view takes no touches.
    player->setVisible(false);
    view->touchesBegan({{5, 12, 12}});
    view->touchesEnded({{5, 12, 12}});
    EXPECT_EQ(game.size(), 4u);
    EXPECT_EQ(log.count("click"), 1);

    // A click whose listener replaces the movie (and with it the view): the
    // new view takes touches once play gives it the player's frame.
    player->setVisible(true);
    player->addEventListener("click", [&] {
        player->setURL(moviePath);
        player->addEventListener("click", [&] { log.names.push_back("click"); });
    });
    view->touchesBegan({{6, 12, 12}});
    view->touchesEnded({{6, 12, 12}});
    EXPECT_EQ(game.size(), 4u);
    view->touchesBegan({{7, 12, 12}});
    view->touchesEnded({{7, 12, 12}});
    EXPECT_EQ(game.size(), 6u) << "a new movie view has no frame before play";
    player->play();
    view->touchesBegan({{8, 12, 12}});
    view->touchesEnded({{8, 12, 12}});
    EXPECT_EQ(game.size(), 6u);
    EXPECT_EQ(log.count("click"), 2);
}

TEST_F(VideoPlayerTest, TheBackgroundHoldsAPlayingMovie)
{
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    player->setURL(longRedMoviePath);
    player->play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return player->currentTime() > 0.2f; }));
    auto post = [](const char* name) {
        NSNotification notification;
        notification.name = name;
        NSNotificationCenter::defaultCenter().postNotification(notification);
    };
    post(UIApplicationDidEnterBackgroundNotification);
    ASSERT_TRUE(apptest::pumpUntil([&] { return movie(player)->isHeldInBackground(); }));
    ASSERT_TRUE(waitUntilPipelinePaused(player));
    double held = 0;
    ASSERT_TRUE(waitUntilSteady([&] { return static_cast<double>(player->currentTime()); }, 0.005, &held));
    pumpFor(0.4);
    EXPECT_NEAR(player->currentTime(), held, 0.005);
    ASSERT_TRUE(apptest::pumpUntil([&] { return !movie(player)->soundOutput()->sourcePlaying(); }));
    EXPECT_EQ(movie(player)->playbackState(), MPMoviePlaybackStatePlaying);
    EXPECT_FALSE(log.saw("pause"));

    // In the foreground it plays on.
    post(UIApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(apptest::pumpUntil(
        [&] { return !movie(player)->isHeldInBackground() && player->currentTime() > held + 0.2; }));
    EXPECT_TRUE(apptest::pumpUntil([&] { return movie(player)->soundOutput()->sourcePlaying(); }));
}

TEST_F(VideoPlayerTest, SoundWithoutPicturesAndSurroundSoundPlay)
{
    struct Case {
        const char* name;
        const char* caps;
    };
    // A movie of sound alone is where its sound is heard; six channels are
    // mixed down to two.
    const Case cases[] = {{"mono-only.ogg", "audio/x-raw,channels=1"}, {"surround.ogg", "audio/x-raw,channels=6"}};
    for (const Case& c : cases) {
        const std::string path = folder->path() + "/" + c.name;
        int status = -1;
        testsupport::runTool({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=30", "!", "audioconvert", "!",
                              c.caps, "!", "vorbisenc", "!", "oggmux", "!", "filesink", "location=" + path},
                             &status);
        ASSERT_EQ(status, 0) << c.name;
        VideoPlayer* player = makePlayer();
        EventLog log;
        log.listen(player);
        player->setURL(path);
        player->play();
        const MovieSoundOutput* sound = movie(player)->soundOutput();
        ASSERT_NE(sound, nullptr);
        ASSERT_TRUE(apptest::pumpUntil([&] { return sound->heardTime() > 0.2; })) << c.name;
        // The two reads are a moment apart: a stall between them is not a gap.
        EXPECT_TRUE(apptest::pumpUntil([&] { return std::fabs(player->currentTime() - sound->heardTime()) < 0.03; }))
            << c.name;
        ASSERT_TRUE(apptest::pumpUntil([&] { return log.saw("ended"); })) << c.name;
        EXPECT_EQ(movie(player)->naturalSize().width, 0) << c.name;
        EXPECT_FALSE(movie(player)->currentPicture().pixels) << c.name;
    }
}

TEST_F(VideoPlayerTest, HugeFramesComeScaledDownKeepingTheirAspect)
{
    const std::string path = folder->path() + "/wide.ogv";
    int status = -1;
    testsupport::runTool({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=3", "!",
                          "video/x-raw,width=4400,height=32,framerate=30/1", "!", "theoraenc", "!", "oggmux", "!",
                          "filesink", "location=" + path},
                         &status);
    ASSERT_EQ(status, 0);
    VideoPlayer* player = makePlayer();
    player->setURL(path);
    const MovieVideoSink* sink = movie(player)->videoSink();
    ASSERT_TRUE(apptest::pumpUntil([&] { return sink->frameCount() > 0; }));
    double width = 0, height = 0;
    const NativePicture picture = sink->picture(&width, &height);
    EXPECT_LE(picture.width, 4096);
    EXPECT_LE(picture.height, 4096);
    EXPECT_NEAR(width / height, 4400.0 / 32.0, 4400.0 / 32.0 * 0.02);
}

// Every operation of several players in a random order (fixed seed), one a
// frame, with movies that have sound: no frame may wait on a pipeline. Then
// every player still plays a movie to its end.
TEST_F(VideoPlayerTest, RandomOperationsEveryFrameNeverHoldUpTheFrame)
{
    FrameWatchdog watchdog(60);
    std::mt19937 random(60);
    const std::string movies[] = {redMoviePath, moviePath};
    constexpr int kPlayers = 4;
    std::vector<VideoPlayer*> live;
    std::vector<EventLog> logs(kPlayers);
    auto make = [&](int i) {
        auto* player = new VideoPlayer();
        logs[i] = EventLog();
        logs[i].listen(player);
        player->setURL(movies[random() % 2]);
        return player;
    };
    for (int i = 0; i < kPlayers; ++i)
        live.push_back(make(i));
    static const char* const kOperations[] = {"play", "pause", "play and pause", "stop", "seek", "setURL",
                                              "destroy", "nothing"};
    for (int frame = 0; frame < 3000; ++frame) {
        const int i = static_cast<int>(random() % kPlayers);
        const int op = static_cast<int>(random() % 8);
        watchdog.frame(kOperations[op]);
        VideoPlayer* player = live[i];
        switch (op) {
        case 0:
            player->play();
            break;
        case 1:
            player->pause();
            break;
        case 2:
            player->play();
            player->pause();
            break;
        case 3:
            player->stop();
            break;
        case 4:
            player->seekTo(static_cast<float>(random() % 250) / 100.0f);
            break;
        case 5:
            player->setURL(movies[random() % 2]);
            break;
        case 6:
            player->dropRef();
            engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
            live[i] = make(i);
            break;
        default:
            break;
        }
        watchdog.frame("the run loop");
        pumpFor(0.004);
        engine::DeferredReleaseRegistry::shared()->currentPool()->drain();
    }
    for (int i = 0; i < kPlayers; ++i) {
        watchdog.frame("the last movies");
        logs[i].names.clear();
        live[i]->setURL(moviePath);
        live[i]->play();
    }
    for (int i = 0; i < kPlayers; ++i) {
        const bool ended = apptest::pumpUntil([&] {
            watchdog.frame("the last movies");
            return logs[i].saw("ended");
        });
        EXPECT_TRUE(ended) << "player " << i;
    }
    for (VideoPlayer* player : live)
        players.push_back(player);
}

// The Ogg page checksum (CRC-32, polynomial 0x04c11db7, not reflected, over
// the page with its checksum field zeroed).
uint32_t oggChecksum(const uint8_t* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// A Theora movie of 320 x 240 pictures whose header declares 16000 x 16000
// (frame and picture size patched in its first Ogg page, checksum mended).
bool makeMovieDeclaringHugePictures(const std::string& folder, std::string* path)
{
    const std::string made = folder + "/small.ogv";
    int status = -1;
    testsupport::runTool({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
                          "video/x-raw,width=320,height=240,framerate=30/1", "!", "theoraenc", "!", "oggmux", "!",
                          "filesink", "location=" + made},
                         &status);
    std::ifstream in(made, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> mark = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
    auto found = std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end());
    if (status != 0 || bytes.size() < 28 || found == bytes.end())
        return false;
    // After the mark and three version bytes: frame width and height in
    // macroblocks (16 bits each), picture width and height (24 bits each).
    uint8_t* header = &*found + mark.size() + 3;
    const uint8_t huge[] = {0x03, 0xe8, 0x03, 0xe8, 0x00, 0x3e, 0x80, 0x00, 0x3e, 0x80};
    std::copy(std::begin(huge), std::end(huge), header);
    size_t pageSize = 27 + bytes[26];
    for (int i = 0; i < bytes[26]; ++i)
        pageSize += bytes[27 + i];
    if (header + sizeof(huge) > bytes.data() + pageSize)
        return false;
    std::fill(bytes.begin() + 22, bytes.begin() + 26, 0);
    const uint32_t crc = oggChecksum(bytes.data(), pageSize);
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    *path = folder + "/declares-huge-pictures.ogv";
    std::ofstream(*path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    return true;
}

// The process's peak resident memory in kB.
long peakResidentKB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

TEST_F(VideoPlayerTest, AMovieDeclaringHugePicturesIsRefusedBeforeAnythingIsMadeAtItsSize)
{
    std::string path;
    ASSERT_TRUE(makeMovieDeclaringHugePictures(folder->path(), &path));
    const long peakBefore = peakResidentKB();
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    player->setURL(path);
    FailureWatch failure(movie(player));
    player->play();
    ASSERT_TRUE(apptest::pumpUntil([&] { return log.saw("ended"); }));
    EXPECT_NE(failure.text.find("the movie's pictures are too large to show (16000 x 16000 pixels"), std::string::npos)
        << failure.text;
    EXPECT_EQ(movie(player)->videoSink()->frameCount(), 0u);
    EXPECT_FALSE(log.saw("play") && log.timeOf("play") > log.timeOf("ended"));
    // One 16000 x 16000 picture alone is 384 MB as decoded, 1 GB in RGBA.
    EXPECT_LT(peakResidentKB() - peakBefore, 200 * 1024) << "kB of peak memory while refusing it";
}

// A server that sends the start of a movie and then nothing: the movie
// fails once the source has waited its stated time, instead of waiting for
// ever with no event.
TEST_F(VideoPlayerTest, ARemoteMovieWhoseServerGoesSilentFails)
{
    nettest::FixtureServer server({"--files", folder->path()});
    ASSERT_GT(server.port(), 0);
    MPMoviePlayerController::setStallSeconds(1);
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    player->setURL(server.url("/stall/red-tone.ogv"));
    FailureWatch failure(movie(player));
    player->play();
    // Far longer than the second it waits, far shorter than the retries of
    // a source left to its own timeouts.
    const bool ended = apptest::pumpUntil([&] { return log.saw("ended"); }, 30);
    MPMoviePlayerController::setStallSeconds(MPMoviePlayerController::kDefaultStallSeconds);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(failure.text.empty());
    EXPECT_FALSE(log.saw("loadedmetadata"));
}

// A remote movie larger than what its download may hold fails, and its
// temporary copy (in the user's cache folder, named after the program)
// never holds more than the limit, whether the server announces the size
// or not.
TEST_F(VideoPlayerTest, ARemoteMovieLargerThanADownloadMayHoldFails)
{
    const std::string path = folder->path() + "/long.ogv";
    int status = -1;
    testsupport::runTool({"gst-launch-1.0", "-q", "videotestsrc", "pattern=snow", "num-buffers=60", "!",
                          "video/x-raw,width=160,height=120,framerate=30/1", "!", "theoraenc", "quality=63", "!",
                          "oggmux", "!", "filesink", "location=" + path},
                         &status);
    ASSERT_EQ(status, 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    constexpr uint64_t kLimit = 64 * 1024;
    ASSERT_GT(static_cast<uint64_t>(info.st_size), 3 * kLimit) << "the movie must outgrow the limit";

    nettest::FixtureServer server({"--files", folder->path()});
    ASSERT_GT(server.port(), 0);
    MPMoviePlayerController::setDownloadLimit(kLimit);
    VideoPlayer* player = makePlayer();
    EventLog log;
    log.listen(player);
    player->setURL(server.url("/file/long.ogv"));
    FailureWatch failure(movie(player));
    player->play();
    const std::string cache = g_get_user_cache_dir();
    const std::string prefix = std::string(g_get_prgname() ? g_get_prgname() : "") + "-";
    off_t largest = 0;
    const bool ended = apptest::pumpUntil([&] {
        if (GDir* dir = g_dir_open(cache.c_str(), 0, nullptr)) {
            while (const gchar* name = g_dir_read_name(dir)) {
                struct stat file {};
                if (std::string(name).rfind(prefix, 0) == 0 && stat((cache + "/" + name).c_str(), &file) == 0)
                    largest = std::max(largest, file.st_size);
            }
            g_dir_close(dir);
        }
        return log.saw("ended");
    });
    MPMoviePlayerController::setDownloadLimit(MPMoviePlayerController::kDefaultDownloadLimit);
    ASSERT_TRUE(ended);
    EXPECT_NE(failure.text.find("larger than a download may hold"), std::string::npos) << failure.text;
    EXPECT_LE(static_cast<uint64_t>(largest), kLimit);
}

} // namespace
