// The text-input box on the host's default screen (375 x 812 points at
// scale 3, a 1125 x 2436 frame), presented by the main loop at 60 frames
// per second: the one-line and the multi-line box open with the keyboard,
// the box typed into at every frame (its picture drawn again each time),
// and frames after it closed. For each, the CPU time per frame of the main
// thread and of the process (llvmpipe's threads too) beside the same loop
// with no box in the same round (rounds alternate which side goes first);
// the cost is the median of the rounds' differences, printed with the
// machine's load. Run by hand.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/Application.h"
#include "platform/linux/UITextInput.h"
#include "ui/TextInputBox.h"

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

} // namespace
