// Standard-input commands of the host (see HostControl.h).
#include "shell/HostControl.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "base/Log.h"
#include "platform/Application.h"
#include "platform/linux/EngineGLView.h"
#include "platform/linux/MainLoop.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UITextInput.h"
#include "platform/linux/UIWindow.h"
#include "scripting/script-engine/Utf.h"
#include "shell/AppController.h"
#include "shell/WindowTouches.h"

namespace {

// A finite number taking the whole text.
bool parseCoordinate(const std::string& text, float* out)
{
    // strtof sets end where it stopped. For an empty text it stops at the start, whose byte is the
    // terminator, so only the empty check rejects "". "12.5" passes, "12.5px" fails on the
    // leftover text, and "inf" or "nan" parse but fail the finite check.
    char* end = nullptr;
    *out = std::strtof(text.c_str(), &end);
    return !text.empty() && !*end && std::isfinite(*out);
}

bool parseTouch(const std::string& token, UITouch* touch)
{
    // ID:X,Y with ID a non-negative decimal integer
    size_t colon = token.find(':');
    // The comma is searched for from the colon on, so "3:10.5,20" splits into id "3", x "10.5" and
    // y "20". A token lacking either separator is refused before any substring is taken.
    size_t comma = token.find(',', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || comma == std::string::npos)
        return false;
    std::string id = token.substr(0, colon), x = token.substr(colon + 1, comma - colon - 1),
                y = token.substr(comma + 1);
    // At most 19 digits keeps the id below 10^19, which fits in 64 bits, so strtoull cannot
    // overflow here. A sign, a space or any other character in the id refuses the token.
    if (id.empty() || id.size() > 19 || id.find_first_not_of("0123456789") != std::string::npos)
        return false;
    touch->identity = std::strtoull(id.c_str(), nullptr, 10);
    // Both coordinates must parse. A second comma or colon left in the y part makes
    // parseCoordinate fail.
    return parseCoordinate(x, &touch->x) && parseCoordinate(y, &touch->y);
}

// The rest of the line after the command word and one space, as typed.
std::string commandText(const std::string& line, const std::string& command)
{
    // Finds the first place the command word appears and skips exactly one space after it. So
    // "type  hi" yields " hi", with the second space kept as typed, and a line that is only the
    // word yields an empty text.
    size_t at = line.find(command);
    at = at == std::string::npos ? line.size() : at + command.size();
    if (at < line.size() && line[at] == ' ')
        ++at;
    return at < line.size() ? line.substr(at) : std::string();
}

std::u16string utf16(const std::string& text)
{
    std::u16string out;
    se::utf8ToUtf16(text.data(), text.size(), &out);
    return out;
}

// The keyboard commands, for the control that has the focus; false when
// the command is not one of them or nothing has the focus.
bool typeCommand(const std::string& command, const std::string& line)
{
    // A known keyboard word returns true even when nothing has the focus, so runControlCommand
    // counts it as handled after the log line here rather than as unknown.
    static const char* const kCommands[] = {"type", "compose", "commit", "backspace", "return", "confirm", "dismiss"};
    bool known = false;
    for (const char* name : kCommands)
        known = known || command == name;
    if (!known)
        return false;
    UITextInputControl* control = UITextInputControl::firstResponder();
    if (!control) {
        engine::printLog("host: no text input has the focus: %s", line.c_str());
        return true;
    }
    if (command == "type")
        control->insertText(utf16(commandText(line, command)));
    else if (command == "compose")
        control->setMarkedText(utf16(commandText(line, command)));
    else if (command == "commit")
        control->unmarkText();
    else if (command == "backspace")
        control->deleteBackward();
    else if (command == "return")
        control->insertReturn();
    else if (command == "confirm") {
        // With no accessory button, confirm does nothing.
        if (UIButton* button = control->accessoryButton())
            button->sendTouchUpInside();
    } else if (command == "dismiss")
        UIKeyboard::dismiss();
    return true;
}

// Who holds each finger: one window, one set of touches for the process.
WindowTouches& windowTouches()
{
    // A function-local static, so the holder that took a finger in a began command is still known
    // to the moved and ended commands that follow.
    static WindowTouches touches;
    return touches;
}

// The game's view takes the touches the window passes on.
WindowTouches::GameTouches gameTouches(EngineGLView* view)
{
    // The lambda keeps the raw view pointer and is built anew for each touches command, so it
    // always uses the view that is current when that command runs.
    return [view](WindowTouches::Phase phase, const std::vector<UITouch>& touches) {
        switch (phase) {
        case WindowTouches::Phase::Began: view->touchesBegan(touches); break;
        case WindowTouches::Phase::Moved: view->touchesMoved(touches); break;
        case WindowTouches::Phase::Ended: view->touchesEnded(touches); break;
        case WindowTouches::Phase::Cancelled: view->touchesCancelled(touches); break;
        }
    };
}

struct Watch {
    HostLifecycle* host = nullptr;
    ControlLineQueue queue;
    // Zero means no source is registered. It is reset whenever onInput removes its source, so
    // startReading can add a new one.
    guint reader = 0;  // the input source while reading
    // Set on end of input or a read error; from then on startReading adds no source.
    bool ended = false;
    // All ones, so the first comparison with framesDriven differs and the first batch runs at
    // once.
    uint64_t framesAtLastBatch = ~uint64_t(0);
};

gboolean onInput(gint fd, GIOCondition condition, gpointer data);

void startReading(Watch* watch)
{
    // Keeps at most one input source: one is added only when none is registered and input has not
    // ended.
    if (!watch->reader && !watch->ended)
        watch->reader = g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                      &onInput, watch);
}

gboolean onInput(gint fd, GIOCondition, gpointer data)
{
    auto* watch = static_cast<Watch*>(data);
    char buf[4096];
    // Reads up to 4096 bytes of whatever is available. A line may be split across reads, and the
    // queue joins the pieces.
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero is end of file, which a hang-up also gives, and a negative count is an error. Both end
    // input, and finish still keeps a last line that lacked its newline.
    if (n <= 0) {
        watch->queue.finish();
        watch->ended = true;
        // Cleared because returning G_SOURCE_REMOVE destroys the source. The Watch itself is freed
        // later by runWaitingCommands, once the queue has drained.
        watch->reader = 0;
        return G_SOURCE_REMOVE;
    }
    watch->queue.feed(buf, static_cast<size_t>(n));
    if (watch->queue.full()) {
        // Resumed once the commands have caught up.
        watch->reader = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// A few waiting commands, then the next frame: while frames run, a batch
// waits for a frame after the previous batch.
gboolean runWaitingCommands(gpointer data)
{
    auto* watch = static_cast<Watch*>(data);
    // The application may be absent. With no loop, the restart and frame checks are skipped and a
    // batch runs on every tick.
    engine::Application* application = watch->host->controller().application();
    MainLoop* loop = application ? application->mainLoop() : nullptr;
    // Between a restart's stop and the boot after it, commands wait for that
    // boot, so that they act on the scripts that come next.
    if (loop && loop->startPending())
        return G_SOURCE_CONTINUE;
    // While frames run, batches are tied to frames: an unchanged framesDriven means no frame has
    // passed since the last batch, so this tick waits. Without a running loop a batch runs every 5
    // ms.
    if (loop && loop->isRunning()) {
        if (loop->framesDriven() == watch->framesAtLastBatch)
            return G_SOURCE_CONTINUE;
        watch->framesAtLastBatch = loop->framesDriven();
    }
    std::string line;
    // At most kCommandsPerFrame lines run per batch. With 20 waiting lines and frames running,
    // they run as 8, 8 and 4 over three frames.
    for (size_t i = 0; i < ControlLineQueue::kCommandsPerFrame && watch->queue.take(&line); ++i)
        runControlCommand(*watch->host, line);
    // Reading resumes once the queue is below kMaxQueuedLines. startReading ignores the call when
    // a source is already registered or input has ended.
    if (!watch->queue.full())
        startReading(watch);
    // The Watch is freed only after input has ended, so its input source is already removed, and
    // every line has run. Returning G_SOURCE_REMOVE stops this timeout, so neither callback
    // touches the Watch again.
    if (watch->ended && watch->queue.waiting() == 0) {
        delete watch;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void HostLifecycle::launched()
{
    // Only the first call after construction delivers anything; later calls and calls in any other
    // state do nothing.
    if (_state != State::Launching)
        return;
    _state = State::Active;
    _controller.applicationDidBecomeActive();
}

void HostLifecycle::enterBackground()
{
    if (_state != State::Active)
        return;
    _controller.applicationWillResignActive();
    // The state changes between the two controller calls, so state() already reports Background
    // when applicationDidEnterBackground runs.
    _state = State::Background;
    _controller.applicationDidEnterBackground();
}

void HostLifecycle::enterForeground()
{
    if (_state != State::Background)
        return;
    _controller.applicationWillEnterForeground();
    _state = State::Active;
    _controller.applicationDidBecomeActive();
}

void HostLifecycle::terminate()
{
    // From Background the resign call is skipped because enterBackground already made it. From
    // Active it comes first, and from Launching only applicationWillTerminate is called.
    if (_state == State::Terminated)
        return;
    if (_state == State::Active)
        _controller.applicationWillResignActive();
    _state = State::Terminated;
    _controller.applicationWillTerminate();
}

bool runControlCommand(HostLifecycle& host, const std::string& line)
{
    AppController& controller = host.controller();
    std::istringstream in(line);
    std::string command;
    // A blank or whitespace-only line reads no word and counts as handled, doing nothing.
    if (!(in >> command))
        return true;
    if (command == "background") {
        host.enterBackground();
        return true;
    }
    if (command == "foreground") {
        host.enterForeground();
        return true;
    }
    if (typeCommand(command, line))
        return true;
    if (command == "quit") {
        RunLoop::main().stop(0);
        return true;
    }
    if (command == "touches") {
        std::string phase, token;
        std::vector<UITouch> touches;
        bool ok = static_cast<bool>(in >> phase);
        // Parsing stops at the first bad token. ok then stays false, and the touch pushed for that
        // token is never delivered.
        while (ok && in >> token) {
            UITouch touch;
            ok = parseTouch(token, &touch);
            touches.push_back(touch);
        }
        EngineGLView* view = controller.application() ? controller.application()->view() : nullptr;
        // A touches line that is malformed, holds no touches, names an unknown phase or finds no
        // view falls through the later tests. It ends as an unknown command with a log line and
        // false.
        if (ok && !touches.empty() && view) {
            using Phase = WindowTouches::Phase;
            const struct {
                const char* name;
                Phase phase;
            } kPhases[] = {{"began", Phase::Began}, {"moved", Phase::Moved}, {"ended", Phase::Ended},
                           {"cancelled", Phase::Cancelled}};
            for (const auto& known : kPhases)
                if (phase == known.name) {
                    // Passes the touches to WindowTouches along with the key window; the touches
                    // the window passes on reach the game's view through the callback from
                    // gameTouches.
                    windowTouches().deliver(known.phase, touches, UIWindow::keyWindow(), gameTouches(view));
                    return true;
                }
        }
    }
    if (command == "alertbutton") {
        if (!pressAlertButton(UIWindow::keyWindow()))
            engine::printLog("host: no alert on screen: %s", line.c_str());
        return true;
    }
    engine::printLog("host: unknown control command: %s", line.c_str());
    return false;
}

void ControlLineQueue::feed(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // The newline is tested before the discard flag, so an overlong line's discarding ends at
        // its own newline and the next line is read normally.
        if (bytes[i] == '\n') {
            endLine();
            continue;
        }
        if (_discarding)
            continue;
        // The size is checked before appending, so a line of exactly kMaxLineBytes bytes is kept.
        // Its 65537th byte instead clears what was gathered, counts one drop and discards the rest
        // up to the newline.
        if (_partial.size() >= kMaxLineBytes) {
            engine::printLog("host: control line longer than %zu bytes dropped", kMaxLineBytes);
            _partial.clear();
            _discarding = true;
            ++_dropped;
            continue;
        }
        _partial.push_back(bytes[i]);
    }
}

void ControlLineQueue::finish()
{
    // Unlike endLine, this queues no empty remainder, so input that ends right after a newline
    // adds no blank line.
    if (!_partial.empty() && !_discarding)
        _lines.push_back(std::move(_partial));
    _partial.clear();
    _discarding = false;
}

void ControlLineQueue::endLine()
{
    // A bare newline queues an empty line, which runControlCommand treats as handled and ignores.
    if (!_discarding)
        _lines.push_back(std::move(_partial));
    _partial.clear();
    _discarding = false;
}

bool ControlLineQueue::take(std::string* line)
{
    if (_lines.empty())
        return false;
    *line = std::move(_lines.front());
    _lines.pop_front();
    return true;
}

void watchControlInput(HostLifecycle& host)
{
    // The Watch lives on the heap and is owned by the callbacks: runWaitingCommands deletes it
    // after end of input and the last command. The host must outlive that.
    auto* watch = new Watch();
    watch->host = &host;
    startReading(watch);
    // Every few milliseconds; a batch still waits for a frame (see above).
    g_timeout_add(5, &runWaitingCommands, watch);
}
