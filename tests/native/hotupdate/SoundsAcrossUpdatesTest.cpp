// A game's effect and streamed music across two updates and a restart of
// its scripts, played through the real host and recorded by OpenAL's wave
// writer. Each release's two sounds are tones of their own (and files of
// other rates and channels), so the recording tells which file every play
// came from: every sound started from the frame of event 8 on is of the new
// release, whole, and no play mixes two releases' files.
#include "UpdateTestSupport.h"

#include <sndfile.h>

#include <cmath>
#include <sstream>


using hutest::Asset;
using hutest::Release;
using hutest::replaced;

namespace {

// What a release's file sounds like, and how it is stored.
struct Tone {
    double hz;
    int rate;
    int channels;
    double seconds;
};

// The effect is decoded whole; the music (over 1 MiB of samples) streams.
const Tone kEffect[] = {{1000, 44100, 1, 0.4}, {1400, 22050, 1, 0.4}, {1800, 48000, 2, 0.4}};
const Tone kMusic[] = {{300, 96000, 2, 3.0}, {550, 48000, 2, 6.0}, {800, 192000, 1, 3.0}};

// A 16-bit WAV of the tone at half of full scale, with 10 ms fades.
std::string wavOf(const Tone& tone, const std::string& scratch)
{
    const std::string path = scratch + "tone.wav";
    SF_INFO info{};
    info.samplerate = tone.rate;
    info.channels = tone.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file)
        return "";
    const int64_t frames = static_cast<int64_t>(tone.seconds * tone.rate);
    const int64_t fade = tone.rate / 100;
    std::vector<short> samples(static_cast<size_t>(frames * tone.channels));
    for (int64_t f = 0; f < frames; ++f) {
        const double edge = std::min(1.0, static_cast<double>(std::min(f, frames - 1 - f)) / fade);
        const double value = 0.5 * edge * std::sin(2 * M_PI * tone.hz * static_cast<double>(f) / tone.rate);
        for (int c = 0; c < tone.channels; ++c)
            samples[static_cast<size_t>(f * tone.channels + c)] = static_cast<short>(value * 32767);
    }
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
    std::string bytes = hutest::readFile(path);
    std::filesystem::remove(path);
    return bytes;
}

// One stretch of the recording that holds one tone.
struct Stretch {
    double hz;
    // From its first to its last sample above 1% of full scale, without the
    // runs of quieter samples longer than 5 ms inside it (a source that ran
    // dry on a starved machine): as long as the files played.
    double audibleSeconds;
    size_t firstWindow = 0, lastWindow = 0;
};

// Where the mixer played nothing for at least a millisecond: its 16-bit
// output there is silence with a dither of one step either way. A source
// that ran dry on a starved machine leaves such a gap inside its sound, and
// plays on from where it stopped.
std::vector<std::pair<int64_t, int64_t>> gapsOf(const std::vector<short>& pcm, int channels, int64_t frames,
                                                int rate)
{
    std::vector<std::pair<int64_t, int64_t>> gaps;
    const int64_t shortest = rate / 1000;
    for (int64_t f = 0; f < frames;) {
        if (std::abs(pcm[static_cast<size_t>(f * channels)]) > 2) {
            ++f;
            continue;
        }
        int64_t end = f;
        while (end < frames && std::abs(pcm[static_cast<size_t>(end * channels)]) <= 2)
            ++end;
        if (end - f >= shortest)
            gaps.emplace_back(f, end);
        f = end;
    }
    return gaps;
}

// The recording cut into stretches of one tone each. Windows of about 43 ms
// with the candidates' strengths (Goertzel, Hann window): a loud window is
// the candidate that carries most of its level, else it is unclear. The
// windows are laid over what the mixer was fed, between its gaps (a window
// never holds one: a source that ran dry on a starved machine for part of a
// window would leave too little of its tone there to tell it); the last
// window before a gap ends at the gap. Silence (a sound not started yet, a
// source that ran dry) joins the windows of one tone around it; unclear
// windows may only sit where a sound starts or ends (at most two in a row,
// never between two windows of one tone). *unclear gets where any others
// were.
std::vector<Stretch> stretchesOf(const std::string& path, const std::vector<double>& candidates,
                                 std::string* unclear)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<short> pcm(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(file, pcm.data(), info.frames);
    sf_close(file);
    constexpr int kWindow = 2048;
    std::vector<double> hann(kWindow);
    double hannSum = 0;
    for (int i = 0; i < kWindow; ++i)
        hannSum += hann[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / (kWindow - 1));
    // Where each window starts: the stretches between gaps cut into windows,
    // one more ending where such a stretch ends (a stretch shorter than a
    // window gets one from its start).
    std::vector<int64_t> starts;
    {
        int64_t from = 0;
        auto cover = [&](int64_t end) {
            int64_t start = from;
            for (; start + kWindow <= end; start += kWindow)
                starts.push_back(start);
            if (start < end && end - from >= kWindow)
                starts.push_back(end - kWindow);
            else if (start < end && from + kWindow <= info.frames)
                starts.push_back(from);
        };
        for (const auto& gap : gapsOf(pcm, info.channels, info.frames, info.samplerate)) {
            cover(gap.first);
            from = gap.second;
        }
        cover(info.frames);
    }
    // Whether silence lies between window w and the one after it.
    auto gapAfter = [&](size_t w) { return w + 1 < starts.size() && starts[w] + kWindow < starts[w + 1]; };
    // Per window: -1 silent, -2 unclear, else the candidate's index.
    std::vector<int> kinds;
    for (const int64_t start : starts) {
        double energy = 0;
        for (int i = 0; i < kWindow; ++i) {
            const double x = pcm[static_cast<size_t>((start + i) * info.channels)] / 32768.0;
            energy += x * x;
        }
        const double rms = std::sqrt(energy / kWindow);
        if (rms < 0.02) {
            kinds.push_back(-1);
            continue;
        }
        int best = -2;
        double bestAmplitude = 0;
        for (size_t c = 0; c < candidates.size(); ++c) {
            const double k = 2 * std::cos(2 * M_PI * candidates[c] / info.samplerate);
            double s1 = 0, s2 = 0;
            for (int i = 0; i < kWindow; ++i) {
                const double x = hann[i] * pcm[static_cast<size_t>((start + i) * info.channels)] / 32768.0;
                const double s0 = x + k * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double amplitude = 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / hannSum;
            if (amplitude > bestAmplitude) {
                bestAmplitude = amplitude;
                best = static_cast<int>(c);
            }
        }
        // A pure tone's amplitude is its RMS level times the square root of
        // two; a window across the fades where a looping sound starts over
        // keeps about 0.7 of that, a file read in another's format (its tone
        // at another pitch, or noise) next to nothing.
        kinds.push_back(bestAmplitude >= 0.4 * rms * std::sqrt(2.0) ? best : -2);
    }
    auto nameOf = [&](int kind) {
        std::ostringstream name;
        if (kind == -1)
            name << "silence";
        else if (kind == -2)
            name << "unclear";
        else
            name << candidates[static_cast<size_t>(kind)] << " Hz";
        return name.str();
    };
    std::vector<Stretch> stretches;
    int last = -1; // the tone of the stretch under way, across silence
    for (size_t w = 0; w < kinds.size(); ++w) {
        const int kind = kinds[w];
        if (kind == -2) {
            // A run of unclear windows: at most two (the ends of two sounds
            // and the window between), not between two windows of one tone.
            size_t end = w;
            while (end < kinds.size() && kinds[end] == -2)
                ++end;
            const int before = w > 0 ? kinds[w - 1] : -1;
            const int after = end < kinds.size() ? kinds[end] : -1;
            if (end - w > 2 || (before >= 0 && before == after)) {
                std::ostringstream where;
                where << end - w << " unclear window(s) at " << static_cast<double>(starts[w]) / info.samplerate
                      << " s between " << nameOf(before) << " and " << nameOf(after) << "; ";
                *unclear += where.str();
            }
            w = end - 1;
            continue;
        }
        if (kind == -1)
            continue;
        if (kind != last)
            stretches.push_back({candidates[static_cast<size_t>(kind)], 0, w, w});
        stretches.back().lastWindow = w;
        last = kind;
    }
    // The samples of a stretch's windows, and of an unclear window at
    // either end where its sound starts or ends beside silence (not one it
    // shares with the next sound).
    auto silentBefore = [&](size_t w) { return w == 0 || kinds[w - 1] == -1 || gapAfter(w - 1); };
    auto silentAfter = [&](size_t w) { return w + 1 >= kinds.size() || kinds[w + 1] == -1 || gapAfter(w); };
    for (Stretch& stretch : stretches) {
        size_t from = stretch.firstWindow, to = stretch.lastWindow + 1;
        if (from > 0 && kinds[from - 1] == -2 && silentBefore(from - 1))
            --from;
        if (to < kinds.size() && kinds[to] == -2 && silentAfter(to))
            ++to;
        int64_t first = -1, last = -1, quiet = 0;
        const int64_t gap = info.samplerate / 200;
        for (int64_t f = starts[from]; f < starts[to - 1] + kWindow; ++f) {
            if (std::abs(pcm[static_cast<size_t>(f * info.channels)]) <= 330)
                continue;
            if (first < 0)
                first = f;
            else if (f - last > gap)
                quiet += f - last - 1;
            last = f;
        }
        stretch.audibleSeconds = first < 0 ? 0 : static_cast<double>(last - first - quiet) / info.samplerate;
    }
    return stretches;
}

// The game. Boot 1 (1.0 shipped): the effect, the music, the effect, then
// the music looping while the update to 2.0 runs (it plays across the switch and ends
// at the end of its file after event 8), the effect and the music again,
// and a restart. Boot 2 (2.0 in force): the effect and the music (made
// afresh: uncached first), the update to 3.0, the music in the frame of its
// event 8, and the effect preloaded then played. Each sound starts once the
// one before it has finished.
const char* kGame = R"(var AE = jsb.AudioEngine, fu = jsb.FileUtils.getInstance();
var bootPath = fu.getWritablePath() + 'boot.txt';
var boot = (parseInt(fu.getStringFromFile(bootPath), 10) || 0) + 1;
fu.writeStringToFile(String(boot), bootPath);
var am = new jsb.AssetsManager('project.manifest', 'STORE');
var steps, current = -1, stepStart = 0, now = 0, over = false;
function fail(why) {
    if (!over)
        console.log('FAILED ' + why);
    over = true;
}
function next() {
    ++current;
    stepStart = now;
    steps[current]();
}
function play(name, then, loop) {
    var id = AE.play2d(name, !!loop);
    if (id < 0)
        return fail('the play of ' + name);
    console.log('PLAY ' + name + ' under ' + am.getLocalManifest().getVersion());
    AE.setFinishCallback(id, function () { then(); });
    return id;
}
function update(installed) {
    am.setEventCallback(function (e) {
        var code = e.getEventCode();
        if (code === 8)
            installed();
        else if (code !== 3 && code !== 5 && code !== 6)
            fail('event ' + code + ' ' + e.getAssetId() + ' ' + e.getMessage());
    });
    am.update();
}
if (boot === 1) {
    steps = [
        function () { play('sfx.wav', next); },
        function () { play('music.wav', next); },
        function () { play('sfx.wav', next); },
        function () {
            var across = play('music.wav', next, true);
            update(function () { AE.setLoop(across, false); });
        },
        function () { play('sfx.wav', next); },
        function () { play('music.wav', next); },
        function () { __restartVM(); }
    ];
} else {
    steps = [
        function () { play('sfx.wav', next); },
        function () { AE.uncache('music.wav'); play('music.wav', next); },
        function () { update(function () { play('music.wav', next); }); },
        function () {
            AE.preload('sfx.wav', function (ok) {
                if (ok)
                    play('sfx.wav', next);
                else
                    fail('the preload of sfx.wav');
            });
        },
        function () { console.log('SOUNDS DONE'); }
    ];
}
this.gameTick = function (ms) {
    now = ms;
    if (over)
        return;
    if (current < 0)
        next();
    else if (current < steps.length - 1 && ms - stepStart > 60000)
        fail('step ' + current + ' of boot ' + boot + ' took a minute');
};
)";

} // namespace

TEST_F(UpdateTest, EverySoundStartedAfterEvent8IsOfTheNewReleaseWhole)
{
#ifndef GAME_RUNTIME_PATH
    GTEST_SKIP() << "the host is not built";
#else
    Release releases[3];
    for (int r = 0; r < 3; ++r) {
        const std::string effect = wavOf(kEffect[r], scratch), music = wavOf(kMusic[r], scratch);
        const std::string version = std::to_string(r + 1) + ".0";
        releases[r] = release(version, {Asset{"sfx.wav", "sfx.wav", effect, false, ""},
                                        Asset{"music.wav", "music.wav", music, false, ""}});
        releases[r].versionUrl.clear();
        releases[r].packageUrl = url("pkg" + std::to_string(r + 1) + "/");
        releases[r].manifestUrl = url("p" + std::to_string(std::min(r + 2, 3)) + ".manifest");
        if (r == 0) {
            write("app/sfx.wav", effect);
            write("app/music.wav", music);
            write("app/project.manifest", releases[r].manifestText());
        } else {
            write("served/p" + std::to_string(r + 1) + ".manifest", releases[r].manifestText());
            write("served/pkg" + std::to_string(r + 1) + "/sfx.wav", effect);
            write("served/pkg" + std::to_string(r + 1) + "/music.wav", music);
        }
    }
    write("app/jsb-adapter/jsb-builtin.js", "");
    write("app/main.js", replaced(kGame, "STORE", scratch + "store"));
    std::filesystem::create_directories(scratch + "writable");
    const std::string recording = scratch + "recording.wav";
    write("alsoft.conf", "[general]\ndrivers = wave\nfrequency = 48000\nchannels = stereo\nsample-type = int16\n"
                         "[wave]\nfile = " + recording + "\n");

    // A failing run's recording outlives the scratch folder: what the mixer
    // played tells a source that ran dry from a stream that skipped.
    struct KeptOnFailure {
        std::string recording;
        ~KeptOnFailure()
        {
            if (!::testing::Test::HasFailure() || !std::filesystem::exists(recording))
                return;
            const std::string kept = (std::filesystem::temp_directory_path() /
                                      ("sounds-across-updates-" + std::to_string(getpid()) + ".wav"))
                                             .string();
            std::error_code ec;
            std::filesystem::copy_file(recording, kept, std::filesystem::copy_options::overwrite_existing, ec);
            std::fprintf(stderr, "%s\n", ec ? ("the recording could not be kept: " + ec.message()).c_str()
                                            : ("the recording is kept at " + kept).c_str());
        }
    } keep{recording};
    std::string log;
    ASSERT_TRUE(hutest::runGameUntil(GAME_RUNTIME_PATH, scratch, {"ALSOFT_CONF=" + scratch + "alsoft.conf"},
                                     "SOUNDS DONE", &log))
        << log;
    ASSERT_EQ(log.find("JS: FAILED"), std::string::npos) << log;
    ASSERT_NE(log.find("JS: SOUNDS DONE"), std::string::npos) << log;
    EXPECT_NE(log.find("JS: PLAY music.wav under 3.0"), std::string::npos) << log;

    std::vector<double> candidates;
    for (int r = 0; r < 3; ++r) {
        candidates.push_back(kEffect[r].hz);
        candidates.push_back(kMusic[r].hz);
    }
    std::string unclear;
    const std::vector<Stretch> stretches = stretchesOf(recording, candidates, &unclear);
    EXPECT_EQ(unclear, "");
    const std::vector<Stretch> expected = {
        {kEffect[0].hz, kEffect[0].seconds}, {kMusic[0].hz, kMusic[0].seconds},
        {kEffect[0].hz, kEffect[0].seconds}, {kMusic[0].hz, 0}, // looping across the switch
        {kEffect[1].hz, kEffect[1].seconds}, {kMusic[1].hz, kMusic[1].seconds},
        {kEffect[1].hz, kEffect[1].seconds}, {kMusic[1].hz, kMusic[1].seconds},
        {kMusic[2].hz, kMusic[2].seconds},   {kEffect[2].hz, kEffect[2].seconds},
    };
    std::ostringstream heard;
    for (const Stretch& s : stretches)
        heard << s.hz << " Hz for " << s.audibleSeconds << " s; ";
    ASSERT_EQ(stretches.size(), expected.size()) << heard.str();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(stretches[i].hz, expected[i].hz) << heard.str();
        // Whole: as long as its file.
        if (expected[i].audibleSeconds > 0) {
            EXPECT_NEAR(stretches[i].audibleSeconds, expected[i].audibleSeconds, 0.05) << i << ": " << heard.str();
        }
    }
#endif
}
