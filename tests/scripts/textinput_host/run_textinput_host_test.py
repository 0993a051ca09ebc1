#!/usr/bin/env python3
"""The text-input box as a player meets it.

  run_textinput_host_test.py HOST

The host runs bundle/ (laid over ../_common) at 375x667 points, scale 2,
with --control and --capture, twice. The game opens a box when one of its
own fields is tapped (left: one-line, middle: one-line with confirmHold,
right: multi-line). The one-line box lies at y 336-376 points above the
291-point keyboard, its confirm button at its right end (x 315-375); the
multi-line box at y 256-376, its button at its top right (y 256-294).

First run: typing reaches the box; touches on the field, on the keyboard, a
finger that leaves the button and one that only ends on it send nothing and
never reach the game; a tap on the button confirms and completes. With
confirmHold each tap confirms and the box stays until a touch on the game
completes it (that touch is not the game's). The last box is left open with
a composition under way: the captured frame shows the field, its text, the
button and the keyboard under the game's blue.

Second run: the multi-line box takes line breaks and a long line, keeps
touches on its text and on the keyboard, and its button confirms and
completes; the captured frame shows its lines, the long one wrapped within
the box.
"""
import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "boot_host"))
sys.path.insert(0, os.path.join(here, "..", "webview_host"))
from run_boot_host_test import Host, send  # noqa: E402
from run_webview_host_test import pixel, read_png  # noqa: E402

SCALE = 2
WIDTH, HEIGHT = 375, 667
BUNDLE = os.path.join("..", "textinput_host", "bundle")
# The game's three fields (points).
ONE, HOLD, MULTI = (60, 100), (187, 100), (300, 100)
KEYBOARD = (187, 500)
FIELD, FIELD_BUTTON = (100, 356), (345, 356)
VIEW, VIEW_BUTTON = (100, 330), (345, 275)
LONG = " and a third line long enough to wrap within the width of the box"


def tap(identity, at, to=None):
    """A touch down at `at` and up at `to` (the same place by default)."""
    to = to or at
    lines = ["touches began %d:%d,%d" % (identity, *at)]
    if to != at:
        lines.append("touches moved %d:%d,%d" % (identity, *to))
    return lines + ["touches ended %d:%d,%d" % (identity, *to)]


def game_lines(out):
    """What the game echoed, without the test's prefix."""
    prefix = "textinput test: "
    return [line.split(prefix, 1)[1] for line in out if prefix in line]


def run(host, steps, failures):
    """Runs the host through `steps` (a line to wait for, then lines to send
    in one write); answers the game's lines and the captured frame. The host
    runs the commands of a write a few at a time with a frame between, so
    the frame captured at "quit" shows what the commands before it did."""
    with tempfile.TemporaryDirectory(prefix="textinput-host-") as tmp:
        capture = os.path.join(tmp, "frame.png")
        h = Host(host, tmp, ["--control", "--size", f"{WIDTH}x{HEIGHT}", "--scale", str(SCALE),
                             "--capture", capture], BUNDLE)
        for wait, lines in steps:
            if wait and not h.wait_for(wait):
                failures.append(f"never saw {wait!r}")
                lines = ["quit"]
            send(h, lines)
            if lines == ["quit"]:
                break
        status = h.finish()
        if status != 0:
            failures.append(f"host exited with {status}, expected 0")
        image = read_png(capture) if os.path.exists(capture) else None
        if image is None:
            failures.append("no frame was captured")
        elif image[:2] != (WIDTH * SCALE, HEIGHT * SCALE):
            failures.append(f"captured frame is {image[0]}x{image[1]}")
            image = None
        return game_lines(h.out), image


def at(image, x, y):
    """The pixel at a point."""
    return pixel(image, int(x * SCALE), int(y * SCALE))


def near(colour, wanted, slack=10):
    return all(abs(c - w) <= slack for c, w in zip(colour, wanted))


def dark_in(image, x0, y0, x1, y1):
    """Dark pixels in a rectangle of points."""
    return sum(1 for y in range(y0 * SCALE, y1 * SCALE) for x in range(x0 * SCALE, x1 * SCALE)
               if max(pixel(image, x, y)) < 100)


def check_common(image, box_top, button, failures):
    """The game above the box, the button's colour and title, the keyboard."""
    blue = (0, 0, 204)  # the game's clear colour
    for point in [(187, 100), (20, box_top - 3), (360, box_top - 3)]:
        if not near(at(image, *point), blue):
            failures.append(f"the game's blue is not at {point}: {at(image, *point)}")
    # Red 31, green 160, blue 20 at alpha 0.8 over the box's white.
    green = (76, 179, 67)
    x0, y0 = button
    if not near(at(image, x0 + 2, y0 + 3), green) or not near(at(image, x0 + 57, y0 + 35), green):
        failures.append(f"the confirm button's colour is not at {button}: {at(image, x0 + 2, y0 + 3)}")
    title = sum(1 for y in range(y0 + 8, y0 + 30) for x in range(x0 + 5, x0 + 55)
                if min(at(image, x, y)) > 220)
    if title < 10:
        failures.append("no white title on the confirm button")
    # The keyboard: its light grey band above and between the keys.
    for point in [(187, 380), (187, 660)]:
        r, g, b = at(image, *point)
        if not (190 <= r <= 225 and 190 <= g <= 225 and 195 <= b <= 230):
            failures.append(f"no keyboard at {point}: {(r, g, b)}")


def one_line(host, failures):
    steps = [
        (None, tap(1, ONE)),
        ("textinput test: box open",
         ["type  Zed"] + tap(2, FIELD) + tap(3, KEYBOARD) +
         # Down on the button and up beside it; down beside it and up on it.
         tap(4, FIELD_BUTTON, FIELD) + tap(5, FIELD, FIELD_BUTTON) + tap(6, FIELD_BUTTON)),
        ("textinput test: complete", tap(7, HOLD)),
        ("textinput test: box open", tap(8, FIELD_BUTTON) + tap(9, FIELD_BUTTON) + tap(10, HOLD)),
        ("textinput test: complete", tap(11, ONE)),
        # One write, so one batch: quitting after its event, the host
        # presents a frame with both edits first.
        ("textinput test: box open", ["type  Zed", "compose \u00fcn"]),
        ("textinput test: input [Player name Zed]", ["quit"]),
    ]
    lines, image = run(host, steps, failures)
    wanted = ["touch start 120,200", "touch end 120,200", "opening one", "box open",
              "input [Player name Zed]", "confirm [Player name Zed]", "complete [Player name Zed]",
              "touch start 374,200", "touch end 374,200", "opening hold", "box open",
              "confirm [Player name]", "confirm [Player name]", "complete [Player name]",
              "touch start 120,200", "touch end 120,200", "opening one", "box open",
              "input [Player name Zed]"]
    if lines != wanted:
        failures.append(f"one-line run: the game saw {lines!r}, expected {wanted!r}")
    if image is None:
        return
    check_common(image, 336, (315, 337), failures)
    # The field: white, with its line border, the text at its left.
    if min(at(image, 290, 346)) < 240:
        failures.append(f"the field is not white: {at(image, 290, 346)}")
    if max(at(image, 150, 336)) > 60 or max(at(image, 150, 375.5)) > 60:
        failures.append(f"no border along the field: {at(image, 150, 336)}, {at(image, 150, 375.5)}")
    if dark_in(image, 7, 344, 180, 370) < 200:
        failures.append("no text in the field")
    if dark_in(image, 200, 340, 300, 372):
        failures.append("text where the field should be empty")


def multi_line(host, failures):
    steps = [
        (None, tap(1, MULTI)),
        ("textinput test: box open",
         ["return", "type" + " " + LONG] + tap(2, VIEW) + tap(3, KEYBOARD) + tap(4, VIEW_BUTTON)),
        ("textinput test: complete", tap(5, MULTI)),
        ("textinput test: box open", ["return", "type" + " " + LONG]),
        ("textinput test: input [Line one|Line two|" + LONG, ["quit"]),
    ]
    lines, image = run(host, steps, failures)
    text = "Line one|Line two|" + LONG
    wanted = ["touch start 600,200", "touch end 600,200", "opening multi", "box open",
              "input [Line one|Line two|]", f"input [{text}]", f"confirm [{text}]", f"complete [{text}]",
              "touch start 600,200", "touch end 600,200", "opening multi", "box open",
              "input [Line one|Line two|]", f"input [{text}]"]
    if lines != wanted:
        failures.append(f"multi-line run: the game saw {lines!r}, expected {wanted!r}")
    if image is None:
        return
    check_common(image, 256, (315, 256), failures)
    # Lines of text one under another: rows with ink, separated by blank
    # rows, down the box's left part.
    bands, inked = 0, False
    for y in range(258 * SCALE, 376 * SCALE):
        ink = any(max(pixel(image, x, y)) < 100 for x in range(5 * SCALE, 300 * SCALE, 2))
        bands += ink and not inked
        inked = ink
    if bands < 4:
        failures.append(f"{bands} lines of text in the multi-line box, expected at least 4")
    # The long line wraps (two lines of it make four in all) and nothing
    # is written in the box's right inset below the button.
    if dark_in(image, 370, 296, 375, 376):
        failures.append("text runs past the multi-line box's width")
    if min(at(image, 300, 370)) < 240:
        failures.append(f"the multi-line box is not white: {at(image, 300, 370)}")


def main():
    host = sys.argv[1]
    failures = []
    one_line(host, failures)
    multi_line(host, failures)
    for f in failures:
        print("TEXTINPUT TEST FAILURE:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
