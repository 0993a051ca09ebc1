#!/usr/bin/env python3
"""The web view end to end, as a player meets it.

  run_webview_host_test.py HOST

A loopback HTTP server (tests/fixtures/network/http_server.py) serves
pages/; the host runs bundle/ (laid over ../_common) at 375x667 points,
scale 2, with --control and --capture. The driver touches the board's button
(in points) once the page finished, waits for the scheme URL and the title,
touches the game beside the view (only that touch may reach the game), then for the hidden hung page's failure (the game ticking meanwhile), kills
the web processes under the host and waits for the board's failure, its
reload and its first painted frame, then quits. The captured frame must show the page's green box inside
the view's rect; after the host's exit no process the host started (helper,
WebKit's processes) may remain.
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "boot_host"))
from run_boot_host_test import Host, expect_in_order  # noqa: E402

SCALE = 2


def read_png(path):
    """RGBA rows of an 8-bit RGBA or RGB PNG, without outside modules."""
    with open(path, "rb") as f:
        data = f.read()
    pos, chunks = 8, {}
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
        pos += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    channels = {6: 4, 2: 3}[colour]
    assert depth == 8
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def pixel(image, x, y):
    width, height, channels, rows = image
    return tuple(rows[y][x * channels:x * channels + 3])


def processes():
    """pid -> (parent, name, start time) of every process."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        if fields[0] in ("Z", "X"):
            continue
        out[int(entry)] = (int(fields[1]), name, fields[19])
    return out


def tree(root):
    table = processes()
    found, todo = {}, [root]
    while todo:
        pid = todo.pop()
        for child, (parent, name, start) in table.items():
            if parent == pid and child not in found:
                found[child] = (name, start)
                todo.append(child)
    return found


def main():
    host = sys.argv[1]
    failures = []
    seen = {}
    with tempfile.TemporaryDirectory(prefix="webview-host-") as tmp:
        server = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "..", "..", "fixtures", "network",
                                                                    "http_server.py"),
                                   "--watch-stdin", "--files", os.path.join(here, "pages")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port = server.stdout.readline().decode().split()[1]
        # The bundle with the server's port in it, laid over _common by Host.
        bundle = os.path.join(tmp, "source")
        shutil.copytree(os.path.join(here, "bundle"), bundle)
        with open(os.path.join(bundle, "server-port.txt"), "w") as f:
            f.write(port)
        capture = os.path.join(tmp, "frame.png")
        h = Host(host, tmp, ["--control", "--size", "375x667", "--scale", str(SCALE), "--capture", capture],
                 bundle_name=bundle)
        board = f"http://127.0.0.1:{port}/file/board.html"

        def step(wait, then=None):
            if not h.wait_for(wait):
                failures.append(f"never saw {wait!r}")
                return False
            seen.update(tree(h.proc.pid))
            if then:
                then()
            return True

        def send(text):
            h.proc.stdin.write(text.encode())
            h.proc.stdin.flush()

        def crash():
            # The hung page's web process may still be on its way out (the
            # runtime ends it as it reports the failure, later on a busy
            # machine): one gone already is passed over.
            killed = 0
            for pid, (name, _) in tree(h.proc.pid).items():
                if "WPEWebProcess" in name:
                    try:
                        os.kill(pid, signal.SIGKILL)
                        killed += 1
                    except ProcessLookupError:
                        pass
            if not killed:
                failures.append("no web process under the host")

        # The button's centre: the view at (40, 100) points, the button at
        # (20..80, 10..50) in the page.
        ok = (step("webview host: finished " + board,
                   lambda: send("touches began 1:90,130\ntouches ended 1:90,130\n"))
              and step("webview host: scheme game://close?reason=done&n=2")
              and step("webview host: scheme game://title?t=Notice%20board",
                       lambda: send("touches began 2:10,10\ntouches ended 2:10,10\n"))
              and step("webview host: game touch 20,20")
              and step("webview host: ready for a crash", crash)
              and step("webview host: board failed " + board)
              and step("webview host: finished " + board)
              and step("webview host: painted"))
        send("quit\n")
        status = h.finish()
        if status != 0:
            failures.append(f"host exited with {status}, expected 0")
        server.stdin.close()
        server.wait()
        if ok:
            touches = [l for l in h.out if "webview host: game touch" in l]
            if len(touches) != 1:
                failures.append(f"touches on the page reached the game: {touches!r}")
            hung = [l for l in h.out if "webview host: hung page failed" in l]
            m = re.search(r"after (\d+) ticks", hung[0]) if hung else None
            # The game kept running while the page hung (five seconds): a
            # game held up by the page ticks once or not at all meanwhile;
            # a starved machine slows its ticks, it does not stop them.
            if not m or int(m.group(1)) < 3:
                failures.append(f"the game stalled while the page hung: {hung!r}")
            if not os.path.exists(capture):
                failures.append("no frame was captured")
            else:
                image = read_png(capture)
                if image[0] != 375 * SCALE or image[1] != 667 * SCALE:
                    failures.append(f"captured frame is {image[0]}x{image[1]}")
                else:
                    # Green box: page (100..250, 60..160) in the view at
                    # (40, 100) points; white page around it; the game outside.
                    inside = pixel(image, (40 + 175) * SCALE, (100 + 110) * SCALE)
                    page = pixel(image, (40 + 280) * SCALE, (100 + 180) * SCALE)
                    outside = pixel(image, 20 * SCALE, 20 * SCALE)
                    if not (inside[1] > 150 and inside[0] < 60 and inside[2] < 60):
                        failures.append(f"the box is not in the captured frame: {inside}")
                    if page != (255, 255, 255):
                        failures.append(f"the page's white is not in the view's rect: {page}")
                    if outside == (255, 255, 255) or outside == inside:
                        failures.append(f"the page is drawn outside its rect: {outside}")
        # Nothing the host started outlives it.
        deadline = time.time() + 120  # far beyond what a loaded machine takes
        left = {}
        while time.time() < deadline:
            now = processes()
            left = {pid: name for pid, (name, start) in seen.items() if pid in now and now[pid][2] == start}
            if not left:
                break
            time.sleep(0.2)
        if left:
            failures.append(f"processes left behind: {left!r}")
        if not any("WPEWebProcess" in name for name, _ in seen.values()):
            failures.append("no web process was ever seen under the host")
    for f in failures:
        print("WEBVIEW HOST TEST FAILURE:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
