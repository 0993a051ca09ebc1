// The text-input box on the host's default screen (375 x 812 points at
// scale 3, a 1125 x 2436 frame), presented at 60 frames per second.
//
// BM_Opening: what opening the box does to the game's frames. A game that
// clears the screen to a colour every frame opens a one-line box at frame
// 5, while what the first opening needs is still being prepared, and
// closes it at 120; another opens a one-line box at frame 60, closes it at
// 120, opens a multi-line box at 180 and closes it at 240; a third draws
// the same frames without a box. Each runs in a fresh host process
// (game-runtime, its fonts, text libraries and GL state as cold as a
// player's first opening finds them), 301 frames, the three in an order
// that rotates from run to run. For each opening, the same frames of the
// game with the box and of the game without it are compared (the ticks'
// clock): the gap before the frame after the opening, the largest of the
// gaps of the ten frames after it, and the time those ten frames took
// together, each with the box less without. Printed: the medians over the
// runs, the largest of the worst, each side's median gap after the
// opening, and the load before and after.
//
// BM_Box: the CPU time per frame of the main thread and of the process
// (llvmpipe's threads too), in one process: the one-line and the
// multi-line box open with the keyboard, the box typed into at every frame
// (its text drawn again each time), and frames after it closed, beside the
// same loop with no box in the same round (rounds alternate which side
// goes first); the cost is the median of the rounds' differences, printed
// with the machine's load. The caret does not blink: while nothing is
// typed, nothing is drawn again.
//
// Run by hand.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/linux/UITextInput.h"
#include "ui/TextInputBox.h"

#include "ChildProcess.h"
#include "FrameCost.h"

namespace {

using benchsupport::FrameCost;
using benchsupport::medianOf;
using benchsupport::presentFrames;

constexpr int kFrames = 240;
constexpr int kSettle = 10; // frames for the keyboard's notice and the first pictures

void BM_Box(benchmark::State& state)
{
    const bool multiple = state.range(0) != 0;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    auto* app = new engine::Application("bench", 375, 812);
    TextInputOptions options;
    options.defaultValue = "Player name";
    options.confirmType = "done";
    options.maxLength = -1;
    options.multiple = multiple;
    bool typed = false;
    auto typeOne = [&typed] {
        // A letter, then its removal: a new picture every frame.
        UITextInputControl* control = UITextInputControl::firstResponder();
        if (typed)
            control->deleteBackward();
        else
            control->insertText(u"a");
        typed = !typed;
    };
    for (auto _ : state) {
        std::vector<double> openMain, openProcess, typingMain, typingProcess, closedProcess, none;
        for (int round = 0; round < 5; ++round) {
            FrameCost without;
            if (round % 2 == 0)
                without = presentFrames(app, kFrames);
            openTextInputBox(options);
            presentFrames(app, kSettle);
            const FrameCost open = presentFrames(app, kFrames);
            const FrameCost typing = presentFrames(app, kFrames, typeOne);
            closeTextInputBox();
            presentFrames(app, kSettle);
            const FrameCost closed = presentFrames(app, kFrames);
            if (round % 2 == 1)
                without = presentFrames(app, kFrames);
            openMain.push_back((open.main - without.main) / kFrames);
            openProcess.push_back((open.process - without.process) / kFrames);
            typingMain.push_back((typing.main - without.main) / kFrames);
            typingProcess.push_back((typing.process - without.process) / kFrames);
            closedProcess.push_back((closed.process - without.process) / kFrames);
            none.push_back(without.process / kFrames);
        }
        state.counters["open_main_ms_added"] = medianOf(openMain) * 1e3;
        state.counters["open_process_ms_added"] = medianOf(openProcess) * 1e3;
        state.counters["typing_main_ms_added"] = medianOf(typingMain) * 1e3;
        state.counters["typing_process_ms_added"] = medianOf(typingProcess) * 1e3;
        state.counters["closed_process_ms_added"] = medianOf(closedProcess) * 1e3;
        state.counters["process_ms_none"] = medianOf(none) * 1e3;
        state.counters["load"] = benchsupport::machineLoad();
    }
    delete app;
    state.SetLabel(multiple ? "multi-line box" : "one-line box");
}
BENCHMARK(BM_Box)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// The game of BM_Opening as a bundle in `dir`: with `earlyBox`, it opens a
// one-line box at frame 5 (before the preparation of the first opening,
// which starts after the first frame, has ended) and closes it at 120;
// with `lateBox`, it opens a one-line box at frame 60, closes it at 120,
// opens a multi-line box at 180 and closes it at 240; with neither, it
// draws the same frames without a box. At frame 300 it prints the start of
// every frame (the ticks' clock), in milliseconds.
bool writeGame(const std::string& dir, bool earlyBox, bool lateBox)
{
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/jsb-adapter").c_str(), 0700);
    std::ofstream(dir + "/jsb-adapter/jsb-builtin.js") << "// nothing\n";
    std::ofstream game(dir + "/main.js");
    game << "var gl = __gl;\n"
            "var early = " << (earlyBox ? "true" : "false") << ", late = " << (lateBox ? "true" : "false") << ";\n"
            "var frame = 0, starts = [];\n"
            "function oneLine() {\n"
            "    jsb.showInputBox({ defaultValue: 'Player name', maxLength: 20, multiple: false,\n"
            "                       confirmType: 'done', inputType: 'text' });\n"
            "}\n"
            "globalThis.gameTick = function (ms) {\n"
            "    gl.clearColor(0.2, 0.4, 0.6, 1);\n"
            "    gl.clear(gl.COLOR_BUFFER_BIT);\n"
            "    ++frame;\n"
            "    starts[frame] = ms;\n"
            "    if (early && frame === 5) oneLine();\n"
            "    if (late && frame === 60) oneLine();\n"
            "    if (late && frame === 180)\n"
            "        jsb.showInputBox({ defaultValue: 'Line one\\nLine two', maxLength: -1, multiple: true,\n"
            "                           confirmType: 'send' });\n"
            "    if ((early || late) && frame === 120) jsb.hideInputBox();\n"
            "    if (late && frame === 240) jsb.hideInputBox();\n"
            "    if (frame === 300)\n"
            "        console.log('starts ' + starts.slice(1).join(' '));\n"
            "};\n";
    return static_cast<bool>(game);
}

constexpr int kGameFrames = 300;
// Frames counted after an opening.
constexpr int kAfter = 10;

// One run of a game in a fresh host: the start of each of its frames
// (index 0 is frame 1), in milliseconds; empty when it failed.
std::vector<double> runGame(const std::string& bundle, const std::string& writable)
{
    ChildProcess child({TEXTINPUT_HOST, "--bundle", bundle, "--writable", writable, "--frames",
                        std::to_string(kGameFrames + 1)});
    std::vector<double> starts;
    child.readLines([&](const std::string& line, double) {
        const std::string key = "JS: starts ";
        const size_t at = line.find(key);
        if (at == std::string::npos)
            return true;
        std::istringstream numbers(line.substr(at + key.size()));
        double value;
        while (numbers >> value)
            starts.push_back(value);
        return false;
    }, 600);
    const int status = child.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || starts.size() != static_cast<size_t>(kGameFrames))
        starts.clear();
    return starts;
}

// The gap before frame `frame` (from the start of the one before), in ms.
double gapBefore(const std::vector<double>& starts, int frame)
{
    return starts[frame - 1] - starts[frame - 2];
}

// What an opening at frame `opened` added to the frames after it: with the
// box less without, the same frames of both runs.
struct Added {
    double first = 0; // the gap before the frame after the opening
    double worst = 0; // the largest of the gaps of the kAfter frames after it
    double span = 0;  // the time those kAfter frames took together
};

Added addedAfter(const std::vector<double>& with, const std::vector<double>& without, int opened)
{
    Added added;
    added.first = gapBefore(with, opened + 1) - gapBefore(without, opened + 1);
    added.worst = added.first;
    for (int frame = opened + 1; frame <= opened + kAfter; ++frame)
        added.worst = std::max(added.worst, gapBefore(with, frame) - gapBefore(without, frame));
    added.span = (with[opened + kAfter - 1] - with[opened - 1]) - (without[opened + kAfter - 1] - without[opened - 1]);
    return added;
}

// The largest gap between frames `from` and the end.
double largestGap(const std::vector<double>& starts, int from)
{
    double largest = 0;
    for (int frame = from; frame <= kGameFrames; ++frame)
        largest = std::max(largest, gapBefore(starts, frame));
    return largest;
}

void BM_Opening(benchmark::State& state)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    char folder[] = "/tmp/bench-textinput-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = folder;
    const std::string early = root + "/early", late = root + "/late", without = root + "/without",
                      writable = root + "/writable";
    mkdir(writable.c_str(), 0700);
    if (!writeGame(early, true, false) || !writeGame(late, false, true) || !writeGame(without, false, false)) {
        state.SkipWithError("the games could not be written");
        return;
    }
    // The openings measured: the game that opens the box, and the frame.
    struct Opening {
        Opening(const char* n, int g, int f) : name(n), game(g), frame(f) {}
        const char* name;
        int game; // 0 early, 1 late
        int frame;
        std::vector<double> first, worst, span, withGap, withoutGap;
        double worstMax = -1e9;
    };
    std::vector<Opening> openings = {{"frame5", 0, 5}, {"frame60", 1, 60}, {"frame180_multi", 1, 180}};
    const int runs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<double> largestAdded;
        const double loadBefore = benchsupport::machineLoad();
        bool failed = false;
        for (int run = 0; run < runs && !failed; ++run) {
            // The three games in a rotating order.
            const std::string* bundles[3] = {&early, &late, &without};
            std::vector<double> starts[3];
            for (int i = 0; i < 3; ++i) {
                const int which = (run + i) % 3;
                starts[which] = runGame(*bundles[which], writable);
                if (starts[which].empty()) {
                    state.SkipWithError("a game did not run to its end");
                    failed = true;
                    break;
                }
            }
            if (failed)
                break;
            std::fprintf(stderr, "run %d:", run);
            for (Opening& o : openings) {
                const Added a = addedAfter(starts[o.game], starts[2], o.frame);
                o.first.push_back(a.first);
                o.worst.push_back(a.worst);
                o.span.push_back(a.span);
                o.worstMax = std::max(o.worstMax, a.worst);
                o.withGap.push_back(gapBefore(starts[o.game], o.frame + 1));
                o.withoutGap.push_back(gapBefore(starts[2], o.frame + 1));
                std::fprintf(stderr, " %s: next frame %+.1f ms (%.1f against %.1f), worst of %d %+.1f, together %+.1f;",
                             o.name, a.first, o.withGap.back(), o.withoutGap.back(), kAfter, a.worst, a.span);
            }
            const double largestLate = largestGap(starts[1], 10) - largestGap(starts[2], 10);
            largestAdded.push_back(largestLate);
            std::fprintf(stderr, " largest gap from frame 10 (late box less without) %+.1f ms\n", largestLate);
        }
        for (const Opening& o : openings) {
            const std::string n = o.name;
            state.counters[n + "_next_added_ms"] = medianOf(o.first);
            state.counters[n + "_worst_added_ms"] = medianOf(o.worst);
            state.counters[n + "_worst_added_ms_max"] = o.worstMax;
            state.counters[n + "_ten_added_ms"] = medianOf(o.span);
            state.counters[n + "_next_gap_ms_with"] = medianOf(o.withGap);
            state.counters[n + "_next_gap_ms_without"] = medianOf(o.withoutGap);
        }
        state.counters["largest_gap_added_ms"] = medianOf(largestAdded);
        state.counters["load_before"] = loadBefore;
        state.counters["load"] = benchsupport::machineLoad();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_Opening)->Arg(11)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
