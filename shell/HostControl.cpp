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
#include "platform/linux/EngineGLView.h"
#include "platform/linux/RunLoop.h"
#include "platform/linux/UITextInput.h"
#include "scripting/script-engine/Utf.h"
#include "shell/AppController.h"

namespace {

// A finite number taking the whole text.
bool parseCoordinate(const std::string& text, float* out)
{
    char* end = nullptr;
    *out = std::strtof(text.c_str(), &end);
    return !text.empty() && !*end && std::isfinite(*out);
}

bool parseTouch(const std::string& token, UITouch* touch)
{
    // ID:X,Y with ID a non-negative decimal integer
    size_t colon = token.find(':');
    size_t comma = token.find(',', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || comma == std::string::npos)
        return false;
    std::string id = token.substr(0, colon), x = token.substr(colon + 1, comma - colon - 1),
                y = token.substr(comma + 1);
    if (id.empty() || id.size() > 19 || id.find_first_not_of("0123456789") != std::string::npos)
        return false;
    touch->identity = std::strtoull(id.c_str(), nullptr, 10);
    return parseCoordinate(x, &touch->x) && parseCoordinate(y, &touch->y);
}

// The rest of the line after the command word and one space, as typed.
std::string commandText(const std::string& line, const std::string& command)
{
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
        if (UIButton* button = control->accessoryButton())
            button->sendTouchUpInside();
    } else if (command == "dismiss")
        UIKeyboard::dismiss();
    return true;
}

struct Watch {
    HostLifecycle* host;
    std::string pending;
};

gboolean onInput(gint fd, GIOCondition, gpointer data)
{
    auto* watch = static_cast<Watch*>(data);
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        if (!watch->pending.empty())
            runControlCommand(*watch->host, watch->pending);
        delete watch;
        return G_SOURCE_REMOVE;
    }
    watch->pending.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = watch->pending.find('\n')) != std::string::npos) {
        std::string line = watch->pending.substr(0, eol);
        watch->pending.erase(0, eol + 1);
        runControlCommand(*watch->host, line);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void HostLifecycle::launched()
{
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
        while (ok && in >> token) {
            UITouch touch;
            ok = parseTouch(token, &touch);
            touches.push_back(touch);
        }
        EngineGLView* view = controller.application() ? controller.application()->view() : nullptr;
        if (ok && !touches.empty() && view) {
            if (phase == "began") {
                view->touchesBegan(touches);
                return true;
            }
            if (phase == "moved") {
                view->touchesMoved(touches);
                return true;
            }
            if (phase == "ended") {
                view->touchesEnded(touches);
                return true;
            }
            if (phase == "cancelled") {
                view->touchesCancelled(touches);
                return true;
            }
        }
    }
    engine::printLog("host: unknown control command: %s", line.c_str());
    return false;
}

void watchControlInput(HostLifecycle& host)
{
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &onInput,
                  new Watch{&host, std::string()});
}
