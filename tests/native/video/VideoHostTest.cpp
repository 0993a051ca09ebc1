// A movie in the real host, as a player sees and hears it: a small game
// clears the screen green and plays two seconds of colour bars with a 440 Hz
// tone (made by gst-launch-1.0) in a rectangle; the host runs with OpenAL's
// wave writer and quits through its control input. The capture shows the
// bars inside the rectangle and the game around it; the recorded sound
// holds the tone for the movie's length, or until the game pauses it; a tap
// inside the rectangle is the movie's "click" and never the game's touch,
// one outside is the game's; without a usable audio device the movie still
// plays to its end.
#include "../support/CapturedFrame.h"
#include "../support/HostProcess.h"
#include "../support/RunTool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::CapturedFrame;

// The movie's rectangle in the game: pixels, at scale 1 also points.
constexpr int kLeft = 20, kTop = 40, kWidth = 160, kHeight = 90;

// Clears green every frame and plays movie.ogv in the rectangle; in "pause"
// mode it plays long.ogv (20 s) instead and pauses it half a second in and says where it held it once
// it has held it paused for a second. It says "done" once the movie has
// ended and the game has had a touch, in whichever order those came (a
// loaded machine may end the movie before the game's first look at it).
std::string gameScript(const std::string& mode)
{
    return "var mode = '" + mode + "';\n"
           "var gl = __gl, player = new jsb.VideoPlayer(), phase = 'starting', pausedAt = 0;\n"
           "player.setFrame(" + std::to_string(kLeft) + ", " + std::to_string(kTop) + ", " +
           std::to_string(kWidth) + ", " + std::to_string(kHeight) + ");\n"
           "player.setURL('" + std::string(mode == "pause" ? "long.ogv" : "movie.ogv") + "');\n"
           "var ended = false, touched = false;\n"
           "function done() { if (ended && touched) console.log('video host: done'); }\n"
           "['play', 'pause', 'ended', 'click'].forEach(function (name) {\n"
           "  player.addEventListener(name, function () {\n"
           "    console.log('video host: ' + name);\n"
           "    if (name === 'ended') { ended = true; done(); }\n"
           "  });\n"
           "});\n"
           "jsb.onTouchStart = function () { console.log('video host: game touch start'); };\n"
           "jsb.onTouchEnd = function () { console.log('video host: game touch end'); touched = true; done(); };\n"
           "player.play();\n"
           "globalThis.gameTick = function () {\n"
           "  gl.clearColor(0, 0.5, 0, 1); gl.clear(0x4000);\n"
           "  var t = player.currentTime();\n"
           "  if (phase === 'starting' && t > 0.2) { phase = 'playing'; console.log('video host: playing'); }\n"
           "  if (mode === 'pause' && phase === 'playing' && t >= 0.5) {\n"
           "    player.pause(); phase = 'paused'; pausedAt = performance.now();\n"
           "  }\n"
           "  if (phase === 'paused' && performance.now() - pausedAt > 1000) {\n"
           "    phase = 'held'; console.log('video host: held at ' + player.currentTime().toFixed(3));\n"
           "  }\n"
           "};\n";
}

// The recorded sound: where the 440 Hz tone is heard. A 10 ms window is
// tone when it is loud and most of its power is at 440 Hz; sound cut short
// after a stall of the machine leaves a step in a window, which counting
// zero crossings would take for a higher pitch.
struct Tone {
    double seconds = 0;      // total time the tone is heard
    double lastHeard = 0;    // end of the last stretch of tone
    double fileSeconds = 0;  // length of the recording
    double otherSeconds = 0; // loud windows that are not the tone
};

bool readTone(const std::string& path, Tone* tone)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return false;
    std::vector<short> pcm(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(file, pcm.data(), info.frames);
    sf_close(file);
    const long window = info.samplerate / 100;
    const double step = 2 * M_PI * 440.0 / info.samplerate;
    long toneWindows = 0, otherWindows = 0;
    for (long start = 0; start + window <= info.frames; start += window) {
        double energy = 0, in = 0, quadrature = 0;
        for (long f = start; f < start + window; ++f) {
            const double v = pcm[static_cast<size_t>(f * info.channels)];
            energy += v * v;
            in += v * std::cos(step * f);
            quadrature += v * std::sin(step * f);
        }
        const double meanSquare = energy / window;
        if (std::sqrt(meanSquare) <= 500)
            continue;
        // The power of the 440 Hz component: half its amplitude squared.
        const double amplitude = 2 * std::sqrt(in * in + quadrature * quadrature) / window;
        if (amplitude * amplitude / 2 > 0.5 * meanSquare) {
            ++toneWindows;
            tone->lastHeard = static_cast<double>(start + window) / info.samplerate;
        } else {
            ++otherWindows;
        }
    }
    tone->seconds = toneWindows * 0.01;
    tone->otherSeconds = otherWindows * 0.01;
    tone->fileSeconds = static_cast<double>(info.frames) / info.samplerate;
    return true;
}

class VideoHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/video-host-XXXXXX";
        const char* dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        folder = dir;
        fs::create_directories(folder + "/bundle/jsb-adapter");
        std::ofstream(folder + "/bundle/jsb-adapter/jsb-builtin.js") << "console.log('builtin ready');\n";
        // A 440 Hz tone beside colour bars; movie.ogv lasts about 2 s, and
        // long.ogv, the one the game pauses, 20 s: long enough that a machine
        // stalled for seconds before the game's first looks still finds it
        // playing.
        for (auto [name, pictures, sound] : {std::tuple{"movie.ogv", "60", "90"}, std::tuple{"long.ogv", "600", "861"}}) {
            int status = -1;
            testsupport::runTool({"gst-launch-1.0", "-q", "videotestsrc", std::string("num-buffers=") + pictures, "!",
                                  "video/x-raw,width=320,height=180,framerate=30/1", "!", "theoraenc", "!", "oggmux",
                                  "name=m", "!", "filesink", "location=" + folder + "/bundle/" + name, "audiotestsrc",
                                  "freq=440", "volume=0.5", std::string("num-buffers=") + sound, "!", "audioconvert",
                                  "!", "vorbisenc", "!", "m."},
                                 &status);
            ASSERT_EQ(status, 0) << "gst-launch-1.0 could not make " << name;
        }
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // A command sent once, when a line holding the text first appears.
    struct Cue {
        std::string line;
        std::string command;
    };

    // Runs the game in `mode` with OpenAL on `driver` ("wave" records to
    // `sound`); true when every cue was answered and the host ended well.
    bool run(const std::string& mode, const std::string& driver, std::vector<Cue> cues)
    {
        std::ofstream(folder + "/bundle/main.js") << gameScript(mode);
        sound = folder + "/sound-" + mode + ".wav";
        std::ofstream(folder + "/alsoft.conf") << "[general]\nfrequency = 48000\nchannels = stereo\n"
                                                  "sample-type = int16\n[wave]\nfile = "
                                               << sound << "\n";
        png = folder + "/capture-" + mode + ".png";
        log.clear();
        size_t answered = 0;
        const int status = testsupport::runHost(
            {GAME_RUNTIME_PATH, "--bundle", folder + "/bundle", "--writable", folder + "/writable", "--settings",
             std::string(ENGINE_SOURCE_DIR) + "/settings/sample-settings.json", "--size", "200x300", "--scale", "1",
             "--frames", "100000", "--control", "--capture", png},
            {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2", "ALSOFT_LOGLEVEL=0", "ALSOFT_CONF=" + folder + "/alsoft.conf",
             "ALSOFT_DRIVERS=" + driver},
            [&](const std::string& line) {
                std::string commands;
                for (Cue& cue : cues)
                    if (!cue.line.empty() && line.find(cue.line) != std::string::npos) {
                        commands += cue.command;
                        cue.line.clear();
                        ++answered;
                    }
                return commands;
            },
            &log);
        return answered == cues.size() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Lines of the log that hold `text`, in order.
    std::vector<std::string> linesWith(const std::string& text) const
    {
        std::vector<std::string> found;
        size_t at = 0;
        while ((at = log.find(text, at)) != std::string::npos) {
            const size_t end = log.find('\n', at);
            found.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at += text.size();
        }
        return found;
    }

    // The colour bars inside the rectangle (the top two thirds of the
    // pattern: white, yellow, cyan, green, magenta, red, blue), the game's
    // green around it.
    void expectBarsInTheCapture() const
    {
        CapturedFrame frame;
        ASSERT_TRUE(testsupport::readPng(png, &frame)) << log;
        ASSERT_EQ(frame.width, 200);
        ASSERT_EQ(frame.height, 300);
        const int bars[7][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
        const int y = kTop + kHeight / 3;
        for (int i = 0; i < 7; ++i) {
            const int x = kLeft + (2 * i + 1) * kWidth / 14;
            const uint8_t* p = frame.at(x, y);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[c], bars[i][c], 40) << "bar " << i << " channel " << c;
        }
        for (auto [x, y] : {std::pair{kLeft - 3, y}, std::pair{kLeft + kWidth + 2, y}, std::pair{100, kTop - 3},
                            std::pair{100, kTop + kHeight + 2}, std::pair{5, 5}, std::pair{195, 295}}) {
            const uint8_t* p = frame.at(x, y);
            EXPECT_TRUE(p[0] < 20 && p[1] > 110 && p[1] < 145 && p[2] < 20)
                << "not the game's green at " << x << "," << y << ": " << int(p[0]) << "," << int(p[1]) << ","
                << int(p[2]);
        }
    }

    static inline std::string folder;
    std::string sound, png, log;
};

TEST_F(VideoHostTest, TheMovieIsSeenHeardAndTapped)
{
    // A tap inside once the movie plays, one outside once the click came,
    // and quit once the movie has ended and the game had its touch.
    const std::string inside = std::to_string(kLeft + 80) + "," + std::to_string(kTop + 45);
    ASSERT_TRUE(run("play", "wave",
                    {{"JS: video host: playing", "touches began 1:" + inside + "\ntouches ended 1:" + inside + "\n"},
                     {"JS: video host: click", "touches began 2:10,10\ntouches ended 2:10,10\n"},
                     {"JS: video host: done", "quit\n"}}))
        << log;
    EXPECT_EQ(linesWith("JS: video host: click").size(), 1u) << log;
    EXPECT_EQ(linesWith("JS: video host: ended").size(), 1u) << log;
    // The game saw the outside tap only, after the click.
    EXPECT_EQ(linesWith("JS: video host: game touch").size(), 2u) << log;
    EXPECT_LT(log.find("JS: video host: click"), log.find("JS: video host: game touch start")) << log;
    // The movie ended on its last frame, which it keeps showing.
    expectBarsInTheCapture();

    Tone tone;
    ASSERT_TRUE(readTone(sound, &tone)) << log;
    // 2.09 s of tone; a machine that stalls may lose a little of it.
    EXPECT_GT(tone.seconds, 1.6) << log;
    EXPECT_LT(tone.seconds, 2.3) << log;
    EXPECT_LT(tone.otherSeconds, 0.2) << "loud sound that is not the tone";
}

TEST_F(VideoHostTest, PauseHoldsThePictureAndSilencesTheTone)
{
    ASSERT_TRUE(run("pause", "wave", {{"JS: video host: held", "quit\n"}})) << log;
    EXPECT_EQ(linesWith("JS: video host: pause").size(), 1u) << log;
    EXPECT_TRUE(linesWith("JS: video host: ended").empty()) << log;
    expectBarsInTheCapture();

    // Half a second of tone, then a second of silence to the end. The game
    // looks at the movie's time once a frame, so on a busy machine it pauses
    // later than half a second in: the tone heard ends where the movie was
    // held, give or take the sound queued ahead of the picture.
    const std::vector<std::string> held = linesWith("JS: video host: held at ");
    ASSERT_EQ(held.size(), 1u) << log;
    const double heldAt = std::stod(held[0].substr(std::strlen("JS: video host: held at ")));
    EXPECT_GE(heldAt, 0.5) << log;
    Tone tone;
    ASSERT_TRUE(readTone(sound, &tone)) << log;
    EXPECT_GT(tone.seconds, 0.3) << log;
    EXPECT_LT(tone.seconds, heldAt + 0.3) << log;
    EXPECT_GT(tone.fileSeconds - tone.lastHeard, 0.8) << "the tone went on while paused";
}

TEST_F(VideoHostTest, WithoutAnAudioDeviceTheMoviePlaysSilently)
{
    ASSERT_TRUE(run("play", "no-such-driver", {{"JS: video host: ended", "quit\n"}})) << log;
    EXPECT_NE(log.find("VideoPlayer: no audio device; movies play without sound"), std::string::npos) << log;
    expectBarsInTheCapture();
}

} // namespace
