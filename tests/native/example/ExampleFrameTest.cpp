// Boots the example game through the real host, as the README's run command
// does, and checks its log and what it played (its chime in the capture of
// OpenAL's wave writer) in a run that goes on until the example has said
// all it says, and the frame of a 70-frame run: the rotating triangle's
// centre colour, the walking Spine skeleton below it, the DragonBones
// windmill beside the skeleton (and its rotor in another place in a
// one-frame run), the canvas text inside its quad (and nowhere else), the
// clear colour in the corners. The example lays out everything as fractions
// of the screen, which this test mirrors.
#include "../support/CapturedFrame.h"
#include "../support/HostProcess.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Rgb {
    int r, g, b;
};

// The view's framebuffer keeps 5-6-5 bits, so colours come back rounded.
constexpr int kTolerance = 12;
constexpr Rgb kClearColour{20, 26, 46};   // clearColor(0.08, 0.1, 0.18)
constexpr Rgb kTriangleCentre{251, 136, 60}; // the mean of the three corner colours
constexpr Rgb kTextColour{102, 221, 255}; // "#66ddff"
constexpr Rgb kSkinColour{255, 215, 168}; // the skeleton's head, "#ffd7a8"
constexpr Rgb kTorsoColour{42, 168, 118}; // its torso, "#2aa876"
constexpr Rgb kBladeColour{232, 232, 240}; // the windmill's blades, "#e8e8f0"
constexpr Rgb kTowerColour{138, 90, 60};   // its tower, "#8a5a3c"
constexpr Rgb kHubColour{192, 48, 64};     // its hub, "#c03040"

bool near(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance &&
           std::abs(a.b - b.b) <= kTolerance;
}

std::string describe(const Rgb& c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

struct Frame : testsupport::CapturedFrame {
    Rgb at(int x, int y) const // y counts from the top row, as in the PNG
    {
        const uint8_t* p = testsupport::CapturedFrame::at(x, y);
        return {p[0], p[1], p[2]};
    }
};

using testsupport::readPng;

// What the example says once its services have answered: its one-second
// timer, its settings file read through XMLHttpRequest, the skeleton's first
// step event and the end of its chime. On a starved machine they come
// later, in frames as in time.
const char* const kAwaited[] = {"JS: main: timer 1s", "JS: main: config ",
                                "JS: main: the skeleton took its first step",
                                "JS: main: sound sounds/chime.wav finished (id 0)"};
// How long the log's run waits for them.
constexpr int kDeadlineSeconds = 240;

class ExampleFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/example-frame-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        folder = dir;
        sound = folder + "/sound.wav";
        std::ofstream(folder + "/alsoft.conf") << "[general]\ndrivers = wave\nfrequency = 48000\n"
                                                  "channels = stereo\nsample-type = int16\n[wave]\nfile = "
                                               << sound << "\n";
    }

    // Each test process (CTest runs one test in each) makes only the run its
    // test looks at, once.
    void needLogRun()
    {
        if (logExitCode == -2)
            logExitCode = runUntilAllIsSaid(folder + "/log.png", &log);
        ASSERT_EQ(logExitCode, 0) << log;
    }
    // 70 frames: the frame's animations have moved on by a bounded amount,
    // however fast or slowly the frames came.
    void needFrameRun()
    {
        const std::string png = folder + "/example.png";
        if (exitCode == -2) {
            exitCode = boot("ALSOFT_DRIVERS=null", "writable-frame", 70, png, &frameLog);
            captured = readPng(png, &frame);
        }
        ASSERT_EQ(exitCode, 0) << frameLog;
        ASSERT_TRUE(captured) << frameLog;
        EXPECT_EQ(frameLog.find("ERROR"), std::string::npos) << frameLog; // script exceptions and WebGL refusals
    }

    // Runs the example with the wave writer until it has said all of
    // kAwaited (or the deadline passed), then quits it through its control
    // input. The example says its frame count every 60 frames, so its lines
    // keep coming while it waits.
    static int runUntilAllIsSaid(const std::string& png, std::string* output)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
        bool quit = false;
        const int status = testsupport::runHost(
            {GAME_RUNTIME_PATH, "--bundle", std::string(ENGINE_SOURCE_DIR) + "/example", "--writable",
             folder + "/writable", "--settings", std::string(ENGINE_SOURCE_DIR) + "/settings/sample-settings.json",
             "--control", "--capture", png},
            {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2", "ALSOFT_LOGLEVEL=0", "ALSOFT_CONF=" + folder + "/alsoft.conf"},
            [&](const std::string&) {
                bool said = true;
                for (const char* line : kAwaited)
                    said = said && output->find(line) != std::string::npos;
                if (quit || (!said && std::chrono::steady_clock::now() < until))
                    return std::string();
                quit = true;
                return std::string("quit\n");
            },
            output);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static int boot(const std::string& audio, const std::string& writable, int frames, const std::string& png,
                    std::string* output)
    {
        const std::string command = "cd '" + folder + "' && EGL_PLATFORM=surfaceless LP_NUM_THREADS=2 " +
                                    "ALSOFT_LOGLEVEL=0 " + audio + " '" + GAME_RUNTIME_PATH + "' --bundle '" +
                                    ENGINE_SOURCE_DIR + "/example' --writable '" + folder + "/" + writable +
                                    "' --settings '" + ENGINE_SOURCE_DIR + "/settings/sample-settings.json' --frames " +
                                    std::to_string(frames) + " --capture '" + png + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return -1;
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output->append(chunk, n);
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    static inline std::string folder;
    static inline std::string sound;
    static inline std::string log, frameLog;
    static inline int logExitCode = -2, exitCode = -2; // -2: not run yet
    static inline bool captured = false;
    static inline Frame frame;
};

TEST_F(ExampleFrameTest, BootsInOrderWithoutErrorsAndCapturesTheFrame)
{
    ASSERT_NO_FATAL_FAILURE(needLogRun());
    const char* inOrder[] = {
        "JS: builtin: adapter ready",
        "JS: main: launch 1, main.js found at ",
        "JS: main: WebGL ready, 1125x2436, error 0",
        "JS: main: skeleton ready, 8 bones, animation walk",
        "JS: main: armature ready, 3 bones, animation turn",
        "JS: main: first tick at ",
        "host: captured 1125x2436 frame to ",
    };
    size_t pos = 0;
    for (const char* line : inOrder) {
        const size_t found = log.find(line, pos);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << log;
        pos = found;
    }
    // The timer runs from frame ticks, so on a slow start it may fire on the
    // very first tick, before that tick's log line.
    EXPECT_NE(log.find("JS: main: timer 1s"), std::string::npos) << log;
    // Its settings file, read from the bundle through XMLHttpRequest.
    EXPECT_NE(log.find("JS: main: config {\"title\":\"Example game\",\"levels\":[1,2,3]}"), std::string::npos)
        << log;
    // The skeleton's walk raises its step events in the first frames.
    EXPECT_NE(log.find("JS: main: the skeleton took its first step"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log; // script exceptions and WebGL refusals
}

// The chime (0.4 s with 10 ms fades) is heard once, from start to end: the
// capture is complete only when the application's end closed the device. A
// starved device may leave stretches of silence inside it (a sound started
// before its decode is complete is streamed, and runs dry when the decode
// falls behind); those are not counted. (The chime's two tones never stay
// near zero for 5 ms.)
TEST_F(ExampleFrameTest, PlaysItsChime)
{
    ASSERT_NO_FATAL_FAILURE(needLogRun());
    const size_t playing = log.find("JS: main: sound sounds/chime.wav playing as id 0");
    ASSERT_NE(playing, std::string::npos) << log;
    EXPECT_NE(log.find("JS: main: sound sounds/chime.wav finished (id 0)", playing), std::string::npos) << log;

    SF_INFO info{};
    SNDFILE* file = sf_open(sound.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> pcm(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(file, pcm.data(), info.frames);
    sf_close(file);
    long first = -1, last = -1, silent = 0;
    const long gap = info.samplerate / 200;
    for (long f = 0; f < info.frames; ++f) {
        if (std::abs(pcm[static_cast<size_t>(f * info.channels)]) > 330) {
            if (first < 0)
                first = f;
            else if (f - last > gap)
                silent += f - last - 1;
            last = f;
        }
    }
    ASSERT_GE(first, 0) << "the capture is silent";
    EXPECT_NEAR(static_cast<double>(last - first - silent) / info.samplerate, 0.4, 0.05)
        << static_cast<double>(silent) / info.samplerate << " s of silence inside it";
}

TEST_F(ExampleFrameTest, TheClearColourFillsTheCorners)
{
    ASSERT_NO_FATAL_FAILURE(needFrameRun());
    ASSERT_EQ(frame.width, 1125);
    ASSERT_EQ(frame.height, 2436);
    const int w = frame.width, h = frame.height;
    for (auto [x, y] : {std::pair{2, 2}, std::pair{w - 3, 2}, std::pair{2, h - 3}, std::pair{w - 3, h - 3}})
        EXPECT_TRUE(near(frame.at(x, y), kClearColour)) << x << "," << y << ": " << describe(frame.at(x, y));
}

TEST_F(ExampleFrameTest, TheTriangleTurnsAboutItsCentreWhichKeepsTheMeanColour)
{
    ASSERT_NO_FATAL_FAILURE(needFrameRun());
    // The centre sits on the middle column at 35% of the height from the top.
    const Rgb centre = frame.at(frame.width / 2, frame.height * 35 / 100);
    EXPECT_TRUE(near(centre, kTriangleCentre)) << describe(centre);
}

TEST_F(ExampleFrameTest, TheSkeletonStandsOnItsLineBelowTheTriangle)
{
    ASSERT_NO_FATAL_FAILURE(needFrameRun());
    // 1.8 skeleton units per pixel-width unit of 1125 pixels, feet at 70% of
    // the height. The head's centre is 218 units up (the walk bobs the hip
    // by up to 6 and turns the head by 4 degrees); 8 units below it the face
    // is plain.
    const int w = frame.width, h = frame.height;
    const double unit = 0.0016 * w, feet = 0.70 * h;
    const Rgb face = frame.at(w / 2, static_cast<int>(feet - 210 * unit));
    EXPECT_TRUE(near(face, kSkinColour)) << describe(face);
    // Skin and torso colours only inside the skeleton's box, and plenty of
    // torso (an arm and a leg cover part of it).
    int torso = 0, outside = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = frame.at(x, y);
            const bool skin = near(c, kSkinColour), green = near(c, kTorsoColour);
            if (!skin && !green)
                continue;
            const bool inside = std::abs(x - w / 2) < 60 * unit && y > feet - 260 * unit && y < feet;
            if (!inside)
                ++outside;
            else if (green)
                ++torso;
        }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(torso, static_cast<int>(0.3 * 64 * 96 * unit * unit)) << torso;
}

// The windmill stands at 75% of the width with its foot on the skeleton's
// line, at the same 1.8 pixels per unit: a tower 150 units high, and on top
// of it a rotor turning once in eight seconds, a bar of blades 160 by 20
// units with a hub of radius 10.
struct Windmill {
    double unit, x, foot, rotorY;
    explicit Windmill(const Frame& f)
        : unit(0.0016 * f.width), x(0.75 * f.width), foot(0.70 * f.height), rotorY(foot - 150 * unit)
    {
    }
    bool inRotorDisc(int px, int py) const
    {
        return std::hypot(px - x, py - rotorY) < 82 * unit;
    }
    bool inBox(int px, int py) const
    {
        return std::abs(px - x) < 85 * unit && py > rotorY - 85 * unit && py < foot + 2;
    }
};

TEST_F(ExampleFrameTest, TheWindmillStandsBesideTheSkeletonAndItsRotorTurns)
{
    ASSERT_NO_FATAL_FAILURE(needFrameRun());
    // A run of one frame, silent, which shows the rotor where its turn
    // starts: the first frame advances the animation by nothing, however
    // slowly the machine runs. (A run of a few more frames would show a
    // point of the turn that depends on how fast its frames came.)
    std::string earlyLog;
    Frame earlyFrame;
    const std::string earlyPng = folder + "/early.png";
    ASSERT_EQ(boot("ALSOFT_DRIVERS=null", "writable-early", 1, earlyPng, &earlyLog), 0) << earlyLog;
    ASSERT_TRUE(readPng(earlyPng, &earlyFrame)) << earlyLog;
    const Windmill mill(frame);
    const int w = frame.width, h = frame.height;
    const Rgb hub = frame.at(static_cast<int>(mill.x), static_cast<int>(mill.rotorY));
    EXPECT_TRUE(near(hub, kHubColour)) << describe(hub);
    // The lower part of the tower, which no blade reaches.
    const Rgb tower = frame.at(static_cast<int>(mill.x), static_cast<int>(mill.foot - 40 * mill.unit));
    EXPECT_TRUE(near(tower, kTowerColour)) << describe(tower);

    // Its colours only inside its box; most of the blades' area drawn in
    // each frame, and the two frames' blades in different places.
    const int bladeArea = static_cast<int>(160 * 20 * mill.unit * mill.unit);
    int blades = 0, earlyBlades = 0, moved = 0, outside = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = frame.at(x, y);
            const bool blade = near(c, kBladeColour);
            const bool early = near(earlyFrame.at(x, y), kBladeColour);
            if ((blade || near(c, kTowerColour) || near(c, kHubColour)) && !mill.inBox(x, y))
                ++outside;
            if (!mill.inRotorDisc(x, y))
                continue;
            blades += blade;
            earlyBlades += early;
            moved += blade != early;
        }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(blades, bladeArea / 2) << blades << " of " << bladeArea;
    EXPECT_GT(earlyBlades, bladeArea / 2) << earlyBlades << " of " << bladeArea;
    // The example advances its animations by at most 1/30 s a frame, so in
    // the long run's 69 frame steps, which come no more than 60 a second, the
    // rotor (a bar across the hub, alike every half turn, a turn in 8 s) has
    // turned by about 52 to at most 104 degrees, however fast or slowly the
    // frames came: never far enough to look alike again. Turned by that much
    // about its centre, a bar that long and thin covers other pixels for most
    // of its area.
    EXPECT_GT(moved, bladeArea / 4) << moved << " of " << bladeArea;
}

TEST_F(ExampleFrameTest, TheCanvasTextShowsInsideItsQuadAndNowhereElse)
{
    ASSERT_NO_FATAL_FAILURE(needFrameRun());
    // The quad is the canvas pixel for pixel: 90% of the width by 14% of the
    // width, centred at 75% of the height from the top.
    const int w = frame.width, h = frame.height;
    const int quadW = (w * 9 + 5) / 10, quadH = (w * 14 + 50) / 100;
    const int left = (w - quadW) / 2, top = h * 3 / 4 - quadH / 2;
    int inLeftHalf = 0, inRightHalf = 0, outside = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!near(frame.at(x, y), kTextColour))
                continue;
            const bool inside = x >= left - 1 && x <= left + quadW && y >= top - 1 && y <= top + quadH;
            if (!inside)
                ++outside;
            else if (x < w / 2)
                ++inLeftHalf;
            else
                ++inRightHalf;
        }
    }
    EXPECT_EQ(outside, 0);
    // Centred text inks both halves; a few percent of each half is ink.
    const int half = quadW * quadH / 2;
    EXPECT_GT(inLeftHalf, half / 50) << inLeftHalf << " of " << half;
    EXPECT_GT(inRightHalf, half / 50) << inRightHalf << " of " << half;
    // Above the glyphs the quad is see-through: the clear colour.
    EXPECT_TRUE(near(frame.at(w / 2, top + 2), kClearColour)) << describe(frame.at(w / 2, top + 2));
}

} // namespace
