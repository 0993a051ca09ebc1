#!/usr/bin/env python3
"""Runs one script test: a bundle folder under tests/scripts/.

The bundle is laid over tests/scripts/_common (which supplies a default
"jsb-adapter/jsb-builtin.js" with the assert helpers) in a temporary folder,
the host boots it headless, and the test passes when the scripts printed a
closing line "N passed, 0 failed" with N > 0 and the host exited with the
expected status. The run ends on that line: once it has been printed, the
runner sends the host "quit" through --control, so a run takes as many frames
as its scripts need, at any load. A run that prints no closing line is ended
after BACKSTOP_SECONDS and fails saying so. Optional files in the bundle:
  summaries       how many closing lines the bundle prints (default 1): one
                  per boot that calls finishTests, for a bundle that restarts
                  its scripts; the run ends after the last, and fails when
                  another number was printed, or when the scripts booted
                  again after the last. Every one must report no failure.
  expect.txt      lines that must appear in the output, in this order
  expect-not.txt  lines that must not appear
  expect-lines.txt  lines that must appear whole, each from a line start to
                  its end (so a message that runs into the next one fails)
  exit-code       expected exit status (default 0)
  args            extra host arguments, one per line ({writable} and
                  {bundle} are replaced by the temporary folders)
  no-summary      the test is judged by expect.txt alone; the run ends
                  once every line of expect.txt has appeared
  env             environment variables for the host, NAME=value, one per
                  line ({fixtures}, {case}, {bundle} and {writable} as in
                  args), e.g. FONTCONFIG_FILE for the fonts it sees
  server          a loopback peer to start first: its argument vector, one
                  per line ({fixtures} is tests/fixtures, {case} the case
                  folder, {bundle} and {writable} as above). Its first
                  output line is "PORT <n>"; the port is written to
                  server-port.txt in the bundle and replaces {port} in args.
                  The peer is ended after the host.
A "frames" file (the frame count runs once ended on) fails the test.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

# Far beyond what any bundle takes on a loaded machine, and under ctest's
# timeout of 900 s (ENGINE_TEST_TIMEOUT) so that a hang ends with this
# runner's own message (the runner's own test sets a shorter one for its
# hanging bundle).
# The backstop and the grace a stuck host gets after "quit" before it is
# killed end together well before ctest's timeout.
BACKSTOP_SECONDS = int(os.environ.get("SCRIPT_TEST_BACKSTOP_SECONDS", "840"))
QUIT_GRACE_SECONDS = 10
SUMMARY = re.compile(r"^(?:JS: )?(\d+) passed, (\d+) failed$")
BOOT = "Initializing JavaScriptCore"  # what the host prints as the scripts boot

def read(path, default=None):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return default

def lines_in_order(out, wanted):
    """The lines of wanted not found in out, each searched after the last found."""
    missing, pos = [], 0
    for line in wanted:
        i = out.find(line, pos)
        if i < 0:
            missing.append(line)
        else:
            pos = i + len(line)
    return missing

class HostRun:
    """The host's output, read as it comes; "quit" goes to the host once
    done(line) holds for a line it printed."""

    def __init__(self, cmd, env, cwd, done):
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, cwd=cwd)
        self.lines = []
        self.quit_sent = False
        self.reader = threading.Thread(target=self._read, args=(done,), daemon=True)
        self.reader.start()

    def _read(self, done):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace"))
            if not self.quit_sent and done(self.lines[-1].rstrip("\r\n")):
                self.quit()

    def quit(self):
        self.quit_sent = True
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass  # the host has gone already

    def wait(self):
        """The exit status and whether the backstop ended the run."""
        try:
            return self.proc.wait(timeout=BACKSTOP_SECONDS), False
        except subprocess.TimeoutExpired:
            self.quit()
            try:
                self.proc.wait(timeout=QUIT_GRACE_SECONDS)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            return self.proc.returncode, True
        finally:
            # A helper process the host started may still hold the pipe.
            self.reader.join(timeout=QUIT_GRACE_SECONDS)
            self.proc.stdin.close()

    def output(self):
        return "".join(self.lines)

def host_env(**extra):
    """The environment a bundle runs in: headless GL, OpenAL's null back end."""
    return dict(os.environ, EGL_PLATFORM="surfaceless", LP_NUM_THREADS="2", ALSOFT_LOGLEVEL="0",
                ALSOFT_DRIVERS="null", **extra)

def run_host(cmd, env, cwd, done, peer=None):
    """Runs the host until it ends (see HostRun), then ends the peer, if
    any: (the run, its exit status, whether the backstop ended it)."""
    try:
        run = HostRun(cmd, env, cwd, done)
        returncode, ended = run.wait()
    finally:
        if peer:
            peer.terminate()
            peer.communicate()
    return run, returncode, ended

def main():
    host, case = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    if os.path.exists(os.path.join(case, "frames")):
        print("SCRIPT TEST FAILURE: a bundle no longer gives a frame count: its run ends on its closing line")
        return 1
    summary = not os.path.exists(os.path.join(case, "no-summary"))
    want_summaries = int((read(os.path.join(case, "summaries"), "1") or "1").strip()) if summary else 0
    expected = [l for l in (read(os.path.join(case, "expect.txt"), "") or "").splitlines() if l]
    seen = []
    if summary:
        def done(line):
            if SUMMARY.match(line):
                seen.append(line)
            return len(seen) >= want_summaries
    else:
        def done(line):
            seen.append(line + "\n")
            return not lines_in_order("".join(seen), expected)
    with tempfile.TemporaryDirectory(prefix="script-test-") as tmp:
        bundle = os.path.join(tmp, "bundle")
        writable = os.path.join(tmp, "writable")
        shutil.copytree(os.path.join(here, "_common"), bundle)
        shutil.copytree(case, bundle, dirs_exist_ok=True)
        os.makedirs(writable)
        fill = lambda a: (a.replace("{writable}", writable).replace("{bundle}", bundle)
                          .replace("{case}", case).replace("{fixtures}", os.path.join(here, "..", "fixtures")))
        peer = None
        port = ""
        peer_argv = [fill(a) for a in (read(os.path.join(case, "server"), "") or "").splitlines() if a.strip()]
        if peer_argv:
            peer = subprocess.Popen(peer_argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=tmp)
            first = peer.stdout.readline().decode("utf-8", "replace").split()
            port = first[1] if len(first) == 2 and first[0] == "PORT" else ""
            with open(os.path.join(bundle, "server-port.txt"), "w") as f:
                f.write(port)
        extra = [fill(a).replace("{port}", port)
                 for a in (read(os.path.join(case, "args"), "") or "").splitlines() if a.strip()]
        cmd = [host, "--bundle", bundle, "--writable", writable, "--control"] + extra
        variables = dict(fill(line).split("=", 1)
                         for line in (read(os.path.join(case, "env"), "") or "").splitlines() if "=" in line)
        run, returncode, ended = run_host(cmd, host_env(**variables), tmp, done, peer)
        out = run.output()
        if peer_argv and not port:
            print("SCRIPT TEST FAILURE: the server printed no port")
            return 1
        sys.stdout.write(out)
        failures = []
        if ended:
            failures.append(f"the run had not ended after {BACKSTOP_SECONDS} s; the host was stopped"
                            + (" (a hang, or a closing line never printed)" if summary else ""))
        want_exit = int((read(os.path.join(case, "exit-code"), "0") or "0").strip())
        if returncode != want_exit:
            failures.append(f"host exited with {returncode}, expected {want_exit}")
        if summary:
            m = [SUMMARY.match(l).groups() for l in out.splitlines() if SUMMARY.match(l)]
            if len(m) != want_summaries:
                failures.append(f"{len(m)} closing 'N passed, N failed' lines, expected {want_summaries}")
            for passed, failed in m:
                if int(failed) != 0 or int(passed) == 0:
                    failures.append(f"scripts reported {passed} passed, {failed} failed")
            lines = out.splitlines()
            last = max((i for i, l in enumerate(lines) if SUMMARY.match(l)), default=len(lines))
            if any(l.startswith(BOOT) for l in lines[last:]):
                failures.append("the scripts booted again after the last closing line (a boot's closing "
                                "line missing from `summaries`?)")
        for line in lines_in_order(out, expected):
            failures.append(f"expected line not found (in order): {line!r}")
        whole = set(out.splitlines())
        for line in (read(os.path.join(case, "expect-lines.txt"), "") or "").splitlines():
            if line and line not in whole:
                failures.append(f"expected whole line not found: {line!r}")
        for line in (read(os.path.join(case, "expect-not.txt"), "") or "").splitlines():
            if line and line in out:
                failures.append(f"unexpected line present: {line!r}")
        for f in failures:
            print("SCRIPT TEST FAILURE:", f)
        return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())
