#!/usr/bin/env python3
"""Drives the host as a user of its command line would.

  run_boot_host_test.py HOST control   --control: line commands on standard
                                       input reach the scripts, a bad line is
                                       reported and ignored, "quit" ends the
                                       run with status 0 while input is open.
  run_boot_host_test.py HOST flood     a line of a megabyte is dropped whole;
                                       a backlog of 400 commands runs a few
                                       per frame, all of them, in order.
  run_boot_host_test.py HOST SIGTERM   the signal ends a running host cleanly
  run_boot_host_test.py HOST SIGINT    (application torn down, status 0).
  run_boot_host_test.py HOST textinput the keyboard commands type into the
                                       text-input box the game opened; a
                                       restart with the box open closes it.

The bundle is bundle/ (textinput_bundle/ for textinput) laid over ../_common;
no frame limit is given, so only the command or the signal can end the run.
"""
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

TIMEOUT = 120  # seconds per wait; generous for sanitizer builds


class Host:
    def __init__(self, host, tmp, extra, bundle_name="bundle"):
        here = os.path.dirname(os.path.abspath(__file__))
        bundle = os.path.join(tmp, "bundle")
        writable = os.path.join(tmp, "writable")
        shutil.copytree(os.path.join(here, "..", "_common"), bundle)
        shutil.copytree(os.path.join(here, bundle_name), bundle, dirs_exist_ok=True)
        os.makedirs(writable)
        env = dict(os.environ, EGL_PLATFORM="surfaceless", LP_NUM_THREADS="2", ALSOFT_LOGLEVEL="0",
                   ALSOFT_DRIVERS="null")
        self.proc = subprocess.Popen([host, "--bundle", bundle, "--writable", writable] + extra,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, cwd=tmp)
        self.lines = queue.Queue()
        self.out = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            sys.stdout.write(line + "\n")
            self.out.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def wait_for(self, text):
        while True:
            try:
                line = self.lines.get(timeout=TIMEOUT)
            except queue.Empty:
                return False
            if line is None:
                return False
            if text in line:
                return True

    def finish(self):
        try:
            return self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def expect_in_order(out, wanted, failures):
    pos = 0
    for want in wanted:
        for i in range(pos, len(out)):
            if want in out[i]:
                pos = i + 1
                break
        else:
            failures.append(f"expected line not found (in order): {want!r}")


def send(h, lines):
    h.proc.stdin.write("".join(line + "\n" for line in lines).encode("utf-8"))
    h.proc.stdin.flush()


def text_input(host, failures):
    with tempfile.TemporaryDirectory(prefix="boot-host-") as tmp:
        h = Host(host, tmp, ["--control"], "textinput_bundle")
        if not h.wait_for("host test: box open []"):
            failures.append("the host never opened the box")
        else:
            # Composition sends nothing until it is committed; "confirm" taps
            # the box's button, which also completes it.
            send(h, ["type h\u00e9llo", "compose  w\u00f6", "commit", "type rld", "confirm"])
            if not h.wait_for("host test: box open [again]"):
                failures.append("the box was not opened again")
            # The reopened box takes the next letter; the script restarts
            # the engine while the box is open.
            send(h, ["type x"])
            if not h.wait_for("host test: restarted"):
                failures.append("the script engine did not restart")
            send(h, ["type z", "quit"])
        status = h.finish()
        if status != 0:
            failures.append(f"host exited with {status}, expected 0")
        expect_in_order(h.out, ["text input: input [h\u00e9llo]",
                                "text input: input [h\u00e9llo w\u00f6]",
                                "text input: input [h\u00e9llo w\u00f6rld]",
                                "text input: confirm [h\u00e9llo w\u00f6rld]",
                                "text input: complete [h\u00e9llo w\u00f6rld]",
                                "text input: input [againx]",
                                "host test: restarted",
                                "host: no text input has the focus: type z"], failures)
        composing = [line for line in h.out if line.startswith("text input: input [h\u00e9llo ]")]
        if composing:
            failures.append("an input event was sent while composing")
        after = h.out[next((i for i, line in enumerate(h.out) if "host test: restarted" in line), len(h.out)):]
        if any(line.startswith("text input:") for line in after):
            failures.append("an event reached the scripts after the restart")


def flood(host, failures):
    with tempfile.TemporaryDirectory(prefix="boot-host-") as tmp:
        h = Host(host, tmp, ["--control"])
        if not h.wait_for("host test: first tick"):
            failures.append("the host never reached its first frame")
        else:
            # One write: a line far over the limit that would be a valid
            # command if it were kept, then a backlog, then quit.
            backlog = b"".join(b"touches began %d:1,1\ntouches ended %d:1,1\n" % (i % 10, i % 10)
                               for i in range(200))
            h.proc.stdin.write(b"touches began 5:1,1" + b" " * (1 << 20) + b"\n" + backlog + b"quit\n")
            h.proc.stdin.flush()
        status = h.finish()
        if status != 0:
            failures.append(f"host exited with {status}, expected 0")
        expect_in_order(h.out, ["host: control line longer than 65536 bytes dropped"], failures)
        per_frame = [int(line.rsplit(" ", 1)[1]) for line in h.out if "host test: touch events in a frame" in line]
        if sum(per_frame) != 400:
            failures.append(f"{sum(per_frame)} touch commands reached the scripts, expected 400")
        if per_frame and max(per_frame) > 8:
            failures.append(f"{max(per_frame)} commands ran between two frames, expected at most 8")
        starts = [line for line in h.out if "host test: touch start" in line]
        if starts and not starts[0].endswith(" 0 3,3"):
            failures.append(f"the first touch that arrived is not the backlog's: {starts[0]!r}")


def main():
    host, mode = sys.argv[1], sys.argv[2]
    failures = []
    if mode in ("textinput", "flood"):
        (text_input if mode == "textinput" else flood)(host, failures)
        for f in failures:
            print("HOST TEST FAILURE:", f)
        return 1 if failures else 0
    with tempfile.TemporaryDirectory(prefix="boot-host-") as tmp:
        h = Host(host, tmp, ["--control"] if mode == "control" else [])
        if not h.wait_for("host test: first tick"):
            failures.append("the host never reached its first frame")
        elif mode == "control":
            # Sent in one write: the host splits the lines itself. Standard
            # input stays open, so only "quit" can end the run.
            h.proc.stdin.write(b"touches began 0:10,20\n"
                               b"touches ended 0:10,20\n"
                               b"touches began 0:ten,20\n"
                               # Ids below 0 and coordinates that are not
                               # finite are refused.
                               b"touches began -1:10,20\n"
                               b"touches began 2:nan,20\n"
                               b"touches began 3:10,inf\n"
                               b"touches began 4:1e39,5\n"
                               # Eleven at once: dropped, and none of them
                               # moves later; the next touch gets slot 0.
                               b"touches began " + b" ".join(b"%d:1,1" % i for i in range(11)) + b"\n"
                               b"touches moved 0:5,5 1:5,5\n"
                               b"touches began 20:1,2\n"
                               b"background\n"
                               b"foreground\n"
                               b"quit\n")
            h.proc.stdin.flush()
        else:
            h.proc.send_signal(getattr(signal, mode))
        status = h.finish()
        try:
            h.proc.stdin.close()
        except BrokenPipeError:
            pass
        if status != 0:
            failures.append(f"host exited with {status}, expected 0")
        if mode == "control":
            # Scale 3: points 10,20 are pixels 30,60.
            expect_in_order(h.out, ["host test: touch start 1 0 30,60",
                                    "host test: touch end 1 0",
                                    "host: unknown control command: touches began 0:ten,20",
                                    "host: unknown control command: touches began -1:10,20",
                                    "host: unknown control command: touches began 2:nan,20",
                                    "host: unknown control command: touches began 3:10,inf",
                                    "host: unknown control command: touches began 4:1e39,5",
                                    "host test: touch start 1 0 3,6",
                                    "host test: onHide",
                                    "host test: onShow"], failures)
            starts = [line for line in h.out if "host test: touch start" in line]
            moves = [line for line in h.out if "host test: touch move" in line]
            if len(starts) != 2 or moves:
                failures.append(f"refused or dropped touches reached the scripts: {starts + moves!r}")
        # A clean end tears the application down (the script engine is
        # cleaned up) instead of leaving the process by the signal.
        expect_in_order(h.out, ["ScriptEngine::cleanup begin"], failures)
    for f in failures:
        print("HOST TEST FAILURE:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
