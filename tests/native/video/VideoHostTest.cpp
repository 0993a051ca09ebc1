// A movie in the real host, as a player sees and hears it: a small game
// clears the screen green and plays two seconds of colour bars with a 440 Hz
// tone (made by gst-launch-1.0) in a rectangle; the host runs with OpenAL's
// wave writer and quits through its control input. The capture shows the
// bars inside the rectangle and the game around it; the recorded sound
// holds the tone for the movie's length, or until the game pauses it; a tap
// inside the rectangle is the movie's "click" and never the game's touch,
// one outside is the game's; without a usable audio device the movie still
// plays to its end.
//
// The recording is looked at while it grows: a starved machine feeds the
// device late, so what has been heard is waited for, never expected by a
// time. The sound of a movie is heard in full once the device has mixed it,
// less what the runtime says it left out because it came too late.
#include "../support/CapturedFrame.h"
#include "../support/HostProcess.h"
#include "../support/RunTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::CapturedFrame;

// The movie's rectangle in the game: pixels, at scale 1 also points.
constexpr int kLeft = 20, kTop = 40, kWidth = 160, kHeight = 90;
// How long the test waits for what the recording must come to hold.
constexpr int kRecordingDeadlineSeconds = 60;

// Clears green every frame and plays movie.ogv in the rectangle; in "pause"
// mode it plays long.ogv (20 s) instead, pauses it when the game is touched
// and says where it held it once it has held it paused for a second. It
// says "done" once the movie has ended and the game has had a touch, in
// whichever order those came (a loaded machine may end the movie before the
// game's first look at it), and "listening" every 50 ms, so that the test
// looks at the recording as it grows.
std::string gameScript(const std::string& mode)
{
    return "var mode = '" + mode + "';\n"
           "var gl = __gl, player = new jsb.VideoPlayer(), phase = 'starting', pausedAt = 0, said = 0;\n"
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
           "jsb.onTouchStart = function () {\n"
           "  console.log('video host: game touch start');\n"
           "  if (mode === 'pause' && phase === 'playing') { player.pause(); phase = 'paused'; pausedAt = performance.now(); }\n"
           "};\n"
           "jsb.onTouchEnd = function () { console.log('video host: game touch end'); touched = true; done(); };\n"
           "player.play();\n"
           "globalThis.gameTick = function () {\n"
           "  gl.clearColor(0, 0.5, 0, 1); gl.clear(0x4000);\n"
           "  var now = performance.now();\n"
           "  if (now - said >= 50) { said = now; console.log('video host: listening'); }\n"
           "  if (phase === 'starting' && player.currentTime() > 0.2) { phase = 'playing'; console.log('video host: playing'); }\n"
           "  if (phase === 'paused' && now - pausedAt > 1000) {\n"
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
    int stretches = 0;       // stretches of tone, told apart by windows without it
};

// Reads the 16-bit PCM of a WAV file, also while the wave writer is still
// writing it (the sizes in its header are written last): what follows the
// "data" chunk's header up to the last whole frame.
bool readRecording(const std::string& path, std::vector<int16_t>* pcm, int* rate, int* channels)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(bytes[at])) |
                                       static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    *rate = *channels = 0;
    int bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = u32(at + 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
            *channels = static_cast<int>(u16(at + 10));
            *rate = static_cast<int>(u32(at + 12));
            bits = static_cast<int>(u16(at + 22));
        } else if (id == "data") {
            if (bits != 16 || *channels <= 0 || *rate <= 0)
                return false;
            const size_t frameBytes = 2 * static_cast<size_t>(*channels);
            const size_t count = (bytes.size() - at - 8) / frameBytes * *channels;
            pcm->resize(count);
            std::memcpy(pcm->data(), bytes.data() + at + 8, count * 2);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

bool readTone(const std::string& path, Tone* tone)
{
    std::vector<int16_t> pcm;
    int rate = 0, channels = 0;
    if (!readRecording(path, &pcm, &rate, &channels))
        return false;
    *tone = Tone();
    const long frames = static_cast<long>(pcm.size()) / channels;
    const long window = rate / 100;
    const double step = 2 * M_PI * 440.0 / rate;
    long toneWindows = 0, otherWindows = 0;
    bool inTone = false;
    for (long start = 0; start + window <= frames; start += window) {
        const bool wasInTone = inTone;
        inTone = false;
        double energy = 0, in = 0, quadrature = 0;
        for (long f = start; f < start + window; ++f) {
            const double v = pcm[static_cast<size_t>(f * channels)];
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
            tone->lastHeard = static_cast<double>(start + window) / rate;
            inTone = true;
            tone->stretches += !wasInTone;
        } else {
            ++otherWindows;
        }
    }
    tone->seconds = toneWindows * 0.01;
    tone->otherSeconds = otherWindows * 0.01;
    tone->fileSeconds = static_cast<double>(frames) / rate;
    return true;
}

// The seconds of the movie's sound that the runtime says it left out
// because they came too late to be heard (0 without such a line).
double secondsLeftOut(const std::string& log)
{
    const std::string line = "VideoPlayer: ";
    const std::string tail = " s of the movie's sound came too late to be heard and was left out";
    double total = 0;
    for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
        const size_t start = log.rfind(line, at);
        if (start != std::string::npos)
            total += std::stod(log.substr(start + line.size(), at - start - line.size()));
    }
    return total;
}

// Waits, line by line, for what the recording must come to hold: answers
// true once `holds` does; after kRecordingDeadlineSeconds it gives up (the
// checks after the run then fail) and answers true as well. It looks at the
// recording at most every 100 ms (the analysis is not free, and the host
// shares the machine).
class RecordingWait {
public:
    RecordingWait(const std::string& path, std::function<bool(const Tone&)> holds)
        : _path(path), _holds(std::move(holds)),
          _until(std::chrono::steady_clock::now() + std::chrono::seconds(kRecordingDeadlineSeconds))
    {
    }
    bool over()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now > _until)
            return true;
        if (now - _looked < std::chrono::milliseconds(100))
            return false;
        _looked = now;
        Tone tone;
        return readTone(_path, &tone) && _holds(tone);
    }

private:
    std::string _path;
    std::function<bool(const Tone&)> _holds;
    std::chrono::steady_clock::time_point _until, _looked;
};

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

    // Runs the game in `mode` with OpenAL on `driver` ("wave" records to
    // `sound`); every line the host prints goes to `answer`, whose answer is
    // written to the host's control input. True when the host ended well.
    bool run(const std::string& mode, const std::string& driver,
             const std::function<std::string(const std::string& line)>& answer)
    {
        std::ofstream(folder + "/bundle/main.js") << gameScript(mode);
        sound = folder + "/sound-" + mode + ".wav";
        std::ofstream(folder + "/alsoft.conf") << "[general]\nfrequency = 48000\nchannels = stereo\n"
                                                  "sample-type = int16\n[wave]\nfile = "
                                               << sound << "\n";
        png = folder + "/capture-" + mode + ".png";
        log.clear();
        const int status = testsupport::runHost(
            {GAME_RUNTIME_PATH, "--bundle", folder + "/bundle", "--writable", folder + "/writable", "--settings",
             std::string(ENGINE_SOURCE_DIR) + "/settings/sample-settings.json", "--size", "200x300", "--scale", "1",
             "--frames", "100000", "--control", "--capture", png},
            {"EGL_PLATFORM=surfaceless", "LP_NUM_THREADS=2", "ALSOFT_LOGLEVEL=0", "ALSOFT_CONF=" + folder + "/alsoft.conf",
             "ALSOFT_DRIVERS=" + driver},
            answer, &log);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// Answers `command` to the first line holding `text`, and nothing after.
struct Cue {
    std::string text, command;
    bool sent = false;
    std::string answer(const std::string& line)
    {
        if (sent || line.find(text) == std::string::npos)
            return {};
        sent = true;
        return command;
    }
};

std::string describe(const Tone& tone, const std::string& log)
{
    return "tone " + std::to_string(tone.seconds) + " s in " + std::to_string(tone.stretches) +
           " stretches, the last ending at " + std::to_string(tone.lastHeard) + " s of " +
           std::to_string(tone.fileSeconds) + " s recorded; the runtime left out " +
           std::to_string(secondsLeftOut(log)) + " s\n" + log;
}

TEST_F(VideoHostTest, TheMovieIsSeenHeardAndTapped)
{
    // A tap inside once the movie plays, one outside once the click came,
    // and quit once the movie has ended, the game had its touch, and the
    // recording has gone a second without the tone (the last of the sound
    // is mixed later than the last picture is shown on a starved machine).
    const std::string inside = std::to_string(kLeft + 80) + "," + std::to_string(kTop + 45);
    Cue tapInside{"JS: video host: playing", "touches began 1:" + inside + "\ntouches ended 1:" + inside + "\n"};
    Cue tapOutside{"JS: video host: click", "touches began 2:10,10\ntouches ended 2:10,10\n"};
    std::unique_ptr<RecordingWait> heard;
    bool quit = false;
    ASSERT_TRUE(run("play", "wave", [&](const std::string& line) {
        std::string commands = tapInside.answer(line) + tapOutside.answer(line);
        if (!heard && line.find("JS: video host: done") != std::string::npos)
            heard = std::make_unique<RecordingWait>(
                sound, [](const Tone& t) { return t.seconds > 0 && t.fileSeconds - t.lastHeard > 1.0; });
        if (heard && !quit && heard->over()) {
            quit = true;
            commands += "quit\n";
        }
        return commands;
    })) << log;
    EXPECT_EQ(linesWith("JS: video host: click").size(), 1u) << log;
    EXPECT_EQ(linesWith("JS: video host: ended").size(), 1u) << log;
    // The game saw the outside tap only, after the click.
    EXPECT_EQ(linesWith("JS: video host: game touch").size(), 2u) << log;
    EXPECT_LT(log.find("JS: video host: click"), log.find("JS: video host: game touch start")) << log;
    // The movie ended on its last frame, which it keeps showing.
    expectBarsInTheCapture();

    // 2.09 s of tone, less what the runtime left out as too late; each gap
    // costs the analysis a window or so.
    Tone tone;
    ASSERT_TRUE(readTone(sound, &tone)) << log;
    EXPECT_GT(tone.seconds, 1.8 - secondsLeftOut(log) - 0.02 * tone.stretches) << describe(tone, log);
    EXPECT_LT(tone.seconds, 2.3) << describe(tone, log);
    EXPECT_LT(tone.otherSeconds, 0.2) << "loud sound that is not the tone";
}

TEST_F(VideoHostTest, PauseHoldsThePictureAndSilencesTheTone)
{
    // Once the recording holds 0.3 s of tone, a touch of the game pauses the
    // movie; once the game has held it for a second, and the recording has
    // gone a second without the tone, quit.
    std::unique_ptr<RecordingWait> heard, silent;
    bool touched = false, quit = false;
    ASSERT_TRUE(run("pause", "wave", [&](const std::string& line) {
        std::string commands;
        if (!heard && line.find("JS: video host: playing") != std::string::npos)
            heard = std::make_unique<RecordingWait>(sound, [](const Tone& t) { return t.seconds >= 0.3; });
        if (heard && !touched && heard->over()) {
            touched = true;
            commands += "touches began 2:10,10\ntouches ended 2:10,10\n";
        }
        if (!silent && line.find("JS: video host: held at ") != std::string::npos)
            silent = std::make_unique<RecordingWait>(
                sound, [](const Tone& t) { return t.fileSeconds - t.lastHeard > 1.0; });
        if (silent && !quit && silent->over()) {
            quit = true;
            commands += "quit\n";
        }
        return commands;
    })) << log;
    EXPECT_EQ(linesWith("JS: video host: pause").size(), 1u) << log;
    EXPECT_TRUE(linesWith("JS: video host: ended").empty()) << log;
    expectBarsInTheCapture();

    // The tone, then silence to the end: the tone heard ends where the movie
    // was held, give or take the sound queued ahead of the picture (which a
    // starved machine may still mix after the pause).
    const std::vector<std::string> held = linesWith("JS: video host: held at ");
    ASSERT_EQ(held.size(), 1u) << log;
    const double heldAt = std::stod(held[0].substr(std::strlen("JS: video host: held at ")));
    Tone tone;
    ASSERT_TRUE(readTone(sound, &tone)) << log;
    EXPECT_GE(tone.seconds, 0.3) << describe(tone, log);
    EXPECT_LT(tone.seconds, heldAt + 0.3) << "held at " << heldAt << "; " << describe(tone, log);
    EXPECT_GT(tone.fileSeconds - tone.lastHeard, 0.8) << "the tone went on while paused; " << describe(tone, log);
}

TEST_F(VideoHostTest, WithoutAnAudioDeviceTheMoviePlaysSilently)
{
    Cue quit{"JS: video host: ended", "quit\n"};
    ASSERT_TRUE(run("play", "no-such-driver", [&](const std::string& line) { return quit.answer(line); })) << log;
    EXPECT_NE(log.find("VideoPlayer: no audio device; movies play without sound"), std::string::npos) << log;
    expectBarsInTheCapture();
}

} // namespace
