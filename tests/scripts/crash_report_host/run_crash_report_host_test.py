#!/usr/bin/env python3
"""A game whose frame function throws at every frame leaves a small crash
report: one record for the repeated error, with its count.

  run_crash_report_host_test.py HOST

The bundle (bundle/ laid over ../_common) throws one error at 300 frames and
another once. While the host runs, the file holds one record of each, the
first with at least half its count; "background" writes the whole count
(the driver waits for it), and so does the end of the run. The host runs as
in boot_host's driver.
"""
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot_host"))
from run_boot_host_test import TIMEOUT, Host  # noqa: E402

MAX_FILE_BYTES = 1024 * 1024  # the file's cap (OfflineCrashReport::kMaxFileBytes)


def records(path, failures):
    """The file's records; a line that is not a JSON object is a failure."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if lines[-1]:
        failures.append(f"the last line has no end: {lines[-1][:80]!r}")
    found = []
    for line in lines[:-1]:
        try:
            record = json.loads(line)
        except ValueError:
            record = None
        if not isinstance(record, dict):
            failures.append(f"not a record: {line[:80]!r}")
        else:
            found.append(record)
    return found


def check(path, failures, least):
    """Checks the records; answers the frame error's count."""
    if os.path.getsize(path) > MAX_FILE_BYTES:
        failures.append(f"the file holds {os.path.getsize(path)} bytes")
    kept = records(path, failures)
    starts = [r for r in kept if r.get("event") == "start"]
    frame = [r for r in kept if "frame error" in r.get("reason", "")]
    other = [r for r in kept if "other error" in r.get("reason", "")]
    if len(starts) != 1 or len(frame) != 1 or len(other) != 1 or len(kept) != 3:
        failures.append(f"expected a start and one record of each error, found {len(kept)} records: {kept[:3]}")
        return 0
    count = frame[0].get("count", 0)
    if not least <= count <= 300:
        failures.append(f"the frame error's count is {count}, expected {least} to 300")
    if "drawFrame" not in frame[0].get("stack", ""):
        failures.append(f"the frame error's stack is not its first report's: {frame[0]}")
    if other[0].get("count") != 1:
        failures.append(f"the other error's count is {other[0].get('count')}, expected 1")
    if not frame[0].get("time", 0) <= other[0].get("time", 0) <= frame[0].get("lastTime", 0):
        failures.append(f"the frame error's times do not span the other's: {frame[0]} {other[0]}")
    return count


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="crash-report-host-") as tmp:
        h = Host(sys.argv[1], tmp, ["--control"], bundle_name=os.path.join("..", "crash_report_host", "bundle"))
        path = os.path.join(tmp, "writable", "crash-reports.jsonl")
        if not h.wait_for("crash host: thrown 300"):
            failures.append("the scripts never said they had thrown")
            h.proc.kill()
        else:
            # Counts are held back, but never more than half of one.
            check(path, failures, 150)
            h.proc.stdin.write(b"background\n")
            h.proc.stdin.flush()
            # The move to the background writes the whole count.
            deadline = time.monotonic() + TIMEOUT
            polling = []
            while check(path, polling, 0) != 300 and time.monotonic() < deadline:
                polling = []
                time.sleep(0.05)
            if check(path, failures, 300) != 300:
                failures.append("the background did not write the count")
            h.proc.stdin.write(b"foreground\nquit\n")
            h.proc.stdin.flush()
        status = h.finish()
        if status != 0:
            failures.append(f"host exited with {status}, expected 0")
        check(path, failures, 300)
        reports = [line for line in h.out if "crash report: category 5 JSException" in line]
        if len(reports) != 301:
            failures.append(f"{len(reports)} reports logged, expected 301")
    for f in failures:
        print("HOST TEST FAILURE:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
