// The text-input box on the host's default screen (375 x 812 points at
// scale 3, a 1125 x 2436 frame), presented at 60 frames per second.
//
// BM_Opening: what opening the box does to the game's frames. A game that
// clears the screen to a colour every frame opens a one-line box at frame
// 60, closes it at 120, opens a multi-line box at 180 and closes it at 240,
// and stops at frame 301; the same game without the box beside it. Each
// side runs in a fresh host process (game-runtime, its fonts, text
// libraries and GL state as cold as a player's first opening finds them),
// in pairs whose order alternates. The game measures the gaps between its
// frame starts (the ticks' clock) from frame 10 on: the largest, and the
// one after each opening. Printed: the medians of the pairs' differences
// (with the box less without), each side's medians, the largest of the
// runs, and the load.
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

// The game of BM_Opening, with or without the box, as a bundle in `dir`.
bool writeGame(const std::string& dir, bool withBox)
{
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/jsb-adapter").c_str(), 0700);
    std::ofstream(dir + "/jsb-adapter/jsb-builtin.js") << "// nothing\n";
    std::ofstream game(dir + "/main.js");
    game << "var gl = __gl;\n"
            "var withBox = " << (withBox ? "true" : "false") << ";\n"
            "var frame = 0, last = -1, largest = 0, at = 0, first = 0, second = 0;\n"
            "globalThis.gameTick = function (ms) {\n"
            "    gl.clearColor(0.2, 0.4, 0.6, 1);\n"
            "    gl.clear(gl.COLOR_BUFFER_BIT);\n"
            "    ++frame;\n"
            "    if (frame > 10) {\n"
            "        var gap = ms - last;\n"
            "        if (gap > largest) { largest = gap; at = frame; }\n"
            "        if (frame === 61) first = gap;\n"
            "        if (frame === 181) second = gap;\n"
            "    }\n"
            "    last = ms;\n"
            "    if (withBox && frame === 60)\n"
            "        jsb.showInputBox({ defaultValue: 'Player name', maxLength: 20, multiple: false,\n"
            "                           confirmType: 'done', inputType: 'text' });\n"
            "    if (withBox && frame === 180)\n"
            "        jsb.showInputBox({ defaultValue: 'Line one\\nLine two', maxLength: -1, multiple: true,\n"
            "                           confirmType: 'send' });\n"
            "    if (withBox && (frame === 120 || frame === 240))\n"
            "        jsb.hideInputBox();\n"
            "    if (frame === 300)\n"
            "        console.log('gaps largest ' + largest + ' at ' + at + ' first ' + first + ' second ' + second);\n"
            "};\n";
    return static_cast<bool>(game);
}

// One run of the game in a fresh host: its largest gap and the gaps after
// the two openings, in milliseconds (all -1 when it failed).
std::vector<double> runGame(const std::string& bundle, const std::string& writable)
{
    return childNumbers({TEXTINPUT_HOST, "--bundle", bundle, "--writable", writable, "--frames", "301"},
                        {"JS: gaps", "largest", "first", "second", "at"});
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
    const std::string with = root + "/with", without = root + "/without", writable = root + "/writable";
    mkdir(writable.c_str(), 0700);
    if (!writeGame(with, true) || !writeGame(without, false)) {
        state.SkipWithError("the games could not be written");
        return;
    }
    const int pairs = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<double> added, addedFirst, addedSecond, largestWith, largestWithout, first, second;
        double worst = 0;
        const double loadBefore = benchsupport::machineLoad();
        for (int pair = 0; pair < pairs; ++pair) {
            std::vector<double> a, b;
            if (pair % 2 == 0)
                a = runGame(with, writable);
            b = runGame(without, writable);
            if (pair % 2 == 1)
                a = runGame(with, writable);
            if (a[1] < 0 || b[1] < 0) {
                state.SkipWithError("a game did not run to its end");
                break;
            }
            added.push_back(a[1] - b[1]);
            addedFirst.push_back(a[2] - b[1]);
            addedSecond.push_back(a[3] - b[1]);
            largestWith.push_back(a[1]);
            largestWithout.push_back(b[1]);
            first.push_back(a[2]);
            second.push_back(a[3]);
            worst = std::max(worst, a[1] - b[1]);
            std::fprintf(stderr, "pair %d: with box largest %.1f ms at frame %.0f (openings %.1f, %.1f); without %.1f ms at frame %.0f\n",
                         pair, a[1], a[4], a[2], a[3], b[1], b[4]);
        }
        state.counters["added_largest_gap_ms"] = medianOf(added);
        state.counters["added_largest_gap_ms_max"] = worst;
        state.counters["added_first_opening_ms"] = medianOf(addedFirst);
        state.counters["added_second_opening_ms"] = medianOf(addedSecond);
        state.counters["largest_gap_ms_with"] = medianOf(largestWith);
        state.counters["largest_gap_ms_without"] = medianOf(largestWithout);
        state.counters["first_opening_gap_ms"] = medianOf(first);
        state.counters["second_opening_gap_ms"] = medianOf(second);
        state.counters["load_before"] = loadBefore;
        state.counters["load"] = benchsupport::machineLoad();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_Opening)->Arg(11)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
