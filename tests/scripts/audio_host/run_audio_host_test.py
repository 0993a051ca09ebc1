#!/usr/bin/env python3
"""A sound through the host's background and foreground commands.

  run_audio_host_test.py HOST

The bundle (bundle/ laid over ../_common) plays a long sound; this driver
sends "background" once the script says the sound plays, "foreground" once
the script has checked that its time holds, and "quit" once it has checked
that the time moves on. The host runs as in boot_host's driver (OpenAL on
its null back end).
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot_host"))
from run_boot_host_test import Host  # noqa: E402


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="audio-host-") as tmp:
        h = Host(sys.argv[1], tmp, ["--control"], bundle_name=os.path.join("..", "audio_host", "bundle"))
        for wait, command in (("audio host: playing", b"background\n"),
                              ("audio host: held", b"foreground\n"),
                              ("audio host: resumed", b"quit\n")):
            if not h.wait_for(wait):
                failures.append(f"never saw {wait!r}")
                h.proc.kill()
                break
            h.proc.stdin.write(command)
            h.proc.stdin.flush()
        status = h.finish()
        if status != 0:
            failures.append(f"host exited with {status}, expected 0")
        summary = [m for m in (re.match(r"^JS: (\d+) passed, (\d+) failed$", l) for l in h.out) if m]
        if not summary or summary[-1].group(2) != "0" or summary[-1].group(1) == "0":
            failures.append("the scripts did not pass")
        if not any("audio paused" in l for l in h.out) or not any("audio resumed" in l for l in h.out):
            failures.append("the audio session did not pause and resume the device")
    for f in failures:
        print("AUDIO HOST TEST FAILURE:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
