#!/usr/bin/env python3
"""The update dialog as a player meets it.

  run_update_dialog_test.py HOST

The host runs bundle/ (laid over ../_common) at 375x667 points, scale 2,
with --control and --capture, and with an "xdg-open" of the test's own
first on PATH that writes each URL it is given to a file. The game asks for
the dialog at its first frame. The driver touches the dimmed window, the
box beside the button, and the button with a finger that leaves it before
lifting: none of them may reach the game or open anything. A tap on the
button opens the first URL; the next touch reaches the game, which shows a
second dialog while that finger is still down (its end still reaches the
game). "alertbutton" presses the second dialog's button (a second one finds
no alert); the next touch brings the third dialog, left on screen at the
end: the captured frame shows it over the dimmed game.
"""
import os
import stat
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "boot_host"))
sys.path.insert(0, os.path.join(here, "..", "webview_host"))
from run_boot_host_test import TIMEOUT, Host, expect_in_order, send  # noqa: E402
from run_webview_host_test import pixel, read_png  # noqa: E402

SCALE = 2
WIDTH, HEIGHT = 375, 667
# The box is 270 points wide and centred; its button is its last 44
# points. With one line of title and of message the box is about 128
# points high, so these points lie on the button and on the title.
BUTTON = (187, 375)
TITLE = (187, 300)
URLS = ["https://example.com/app/1", "https://example.com/app/2"]


def region(image, x0, y0, x1, y1):
    """Pixels of a rectangle in points."""
    return [pixel(image, x, y) for y in range(y0 * SCALE, y1 * SCALE) for x in range(x0 * SCALE, x1 * SCALE)]


def check_frame(path, failures):
    if not os.path.exists(path):
        failures.append("no frame was captured")
        return
    image = read_png(path)
    if image[:2] != (WIDTH * SCALE, HEIGHT * SCALE):
        failures.append(f"captured frame is {image[0]}x{image[1]}")
        return
    # The game's green shows dimmed around the box.
    r, g, b = pixel(image, 20 * SCALE, 20 * SCALE)
    if not (r < 12 and b < 12 and 55 <= g <= 100):
        failures.append(f"the game is not dimmed around the dialog: {(r, g, b)}")
    # The box is light where nothing is written (left of its centred texts).
    box = pixel(image, 60 * SCALE, (HEIGHT // 2) * SCALE)
    if min(box) < 225:
        failures.append(f"the dialog's box is not in the captured frame: {box}")
    # Dark title and message text in the upper half of the box, the blue
    # button title in the lower one.
    upper = region(image, 100, 275, 275, 325)
    if sum(1 for p in upper if max(p) < 100) < 20:
        failures.append("no title text in the captured frame")
    lower = region(image, 140, 355, 235, 395)
    if sum(1 for p in lower if p[2] > 180 and p[0] < 120) < 20:
        failures.append("no button title in the captured frame")


def main():
    host = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="update-dialog-") as tmp:
        opened = os.path.join(tmp, "opened.txt")
        bin_dir = os.path.join(tmp, "bin")
        os.makedirs(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
        os.chmod(opener, os.stat(opener).st_mode | stat.S_IXUSR)
        os.environ["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")
        capture = os.path.join(tmp, "frame.png")
        h = Host(host, tmp, ["--control", "--size", f"{WIDTH}x{HEIGHT}", "--scale", str(SCALE),
                             "--capture", capture], os.path.join("..", "update_dialog", "bundle"))
        if not h.wait_for("dialog test: shown 1"):
            failures.append("the game never asked for the dialog")
        else:
            send(h, ["touches began 1:20,20", "touches ended 1:20,20",
                     "touches began 2:%d,%d" % TITLE, "touches ended 2:%d,%d" % TITLE,
                     # Down on the button, up outside it: nothing.
                     "touches began 3:%d,%d" % BUTTON, "touches moved 3:187,200", "touches ended 3:187,100",
                     "touches began 4:%d,%d" % BUTTON, "touches ended 4:%d,%d" % (BUTTON[0] + 5, BUTTON[1] + 1),
                     "touches began 5:30,40"])
            if not h.wait_for("dialog test: shown 2"):
                failures.append("no touch reached the game after the button was tapped")
            else:
                send(h, ["touches ended 5:30,40", "alertbutton", "alertbutton", "touches began 6:30,40"])
                if not h.wait_for("dialog test: shown 3"):
                    failures.append("no touch reached the game after alertbutton")
                else:
                    send(h, ["touches ended 6:30,40", "quit"])
        status = h.finish()
        try:
            h.proc.stdin.close()
        except BrokenPipeError:
            pass
        if status != 0:
            failures.append(f"host exited with {status}, expected 0")
        # Scale 2: points 30,40 are pixels 60,80.
        expect_in_order(h.out, ["update dialog: Update ready",
                                "openURL: " + URLS[0],
                                "dialog test: touch start 60,80",
                                "dialog test: shown 2",
                                "dialog test: touch end 60,80",
                                "openURL: " + URLS[1],
                                "host: no alert on screen: alertbutton",
                                "dialog test: touch start 60,80",
                                "dialog test: shown 3",
                                "dialog test: touch end 60,80"], failures)
        touches = [line for line in h.out if "dialog test: touch" in line]
        if len(touches) != 4:
            failures.append(f"touches on the dialog reached the game: {touches!r}")
        # The opener runs beside the host: give it time to write.
        deadline = time.monotonic() + TIMEOUT
        urls = []
        while time.monotonic() < deadline:
            with open(opened) if os.path.exists(opened) else open(os.devnull) as f:
                urls = f.read().split()
            if len(urls) >= len(URLS):
                break
            time.sleep(0.1)
        if urls != URLS:
            failures.append(f"the opener got {urls!r}, expected {URLS!r}")
        check_frame(capture, failures)
    for f in failures:
        print("DIALOG TEST FAILURE:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
