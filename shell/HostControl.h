// Line commands on standard input (the host's --control): "background",
// "foreground", "quit" and "touches PHASE ID:X,Y [ID:X,Y ...]" with PHASE
// began, moved, ended or cancelled and X, Y in points. The keyboard
// commands act on the text input that has the focus: "type TEXT",
// "compose TEXT" (an input method's composition so far), "commit" (the
// composition becomes text), "backspace", "return", "confirm" (the box's
// confirm button) and "dismiss" (the keyboard's own hide control).
// "alertbutton" presses the button of the alert on top; touches go through
// the window (WindowTouches.h), so an alert on screen takes them, then to
// the game's view, whose native views (a web page, a movie, the text-input
// box and its keyboard) take those that begin on them. Read on the main run
// loop; an unknown or malformed line is reported and ignored.
//
// The channel is bounded: a line longer than ControlLineQueue::kMaxLineBytes
// is dropped whole (with a log line), at most kMaxQueuedLines lines wait
// (reading stops meanwhile, so a writer that floods is held up by its pipe),
// and at most kCommandsPerFrame commands run between two frames, so a
// backlog plays out over frames as a user's input would.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

class AppController;

// The platform's life-cycle calls in the order a phone makes them: an
// application becomes active once launched; going to the background resigns
// first; coming back re-activates after the foreground call; ending resigns
// an active application before it terminates. Repeated requests for the
// state the application is already in deliver nothing.
class HostLifecycle {
public:
    enum class State { Launching, Active, Background, Terminated };

    explicit HostLifecycle(AppController& controller) : _controller(controller) {}

    AppController& controller() { return _controller; }
    State state() const { return _state; }

    void launched();
    void enterBackground();
    void enterForeground();
    void terminate();

private:
    AppController& _controller;
    State _state = State::Launching;
};

// Bytes of the channel in, whole lines out, within the bounds above.
class ControlLineQueue {
public:
    static constexpr size_t kMaxLineBytes = 64 * 1024;
    static constexpr size_t kMaxQueuedLines = 1024;
    static constexpr size_t kCommandsPerFrame = 8;

    void feed(const char* bytes, size_t count);
    // End of input: a last line without its newline still counts.
    void finish();
    // The oldest waiting line; false when none waits.
    bool take(std::string* line);
    bool full() const { return _lines.size() >= kMaxQueuedLines; }
    size_t waiting() const { return _lines.size(); }
    size_t dropped() const { return _dropped; }

private:
    void endLine();

    std::deque<std::string> _lines;
    std::string _partial;
    bool _discarding = false; // inside a line that was too long
    size_t _dropped = 0;
};

// Carries out one command line; false (with a log line) when it is not one.
bool runControlCommand(HostLifecycle& host, const std::string& line);

// Watches standard input on the main run loop until end of file.
void watchControlInput(HostLifecycle& host);
