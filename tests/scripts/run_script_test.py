#!/usr/bin/env python3
"""Runs one script test: a bundle folder under tests/scripts/.

The bundle is laid over tests/scripts/_common (which supplies a default
"jsb-adapter/jsb-builtin.js" with the assert helpers) in a temporary folder,
the host boots it headless, and the test passes when the scripts printed a
closing line "N passed, 0 failed" with N > 0 and the host exited with the
expected status. Optional files in the bundle:
  frames          number of frames to run (default 30)
  expect.txt      lines that must appear in the output, in this order
  expect-not.txt  lines that must not appear
  expect-lines.txt  lines that must appear whole, each from a line start to
                  its end (so a message that runs into the next one fails)
  exit-code       expected exit status (default 0)
  args            extra host arguments, one per line ({writable} and
                  {bundle} are replaced by the temporary folders)
  no-summary      the test is judged by expect.txt alone
  server          a loopback peer to start first: its argument vector, one
                  per line ({fixtures} is tests/fixtures, {case} the case
                  folder, {bundle} and {writable} as above). Its first
                  output line is "PORT <n>"; the port is written to
                  server-port.txt in the bundle and replaces {port} in args.
                  The peer is ended after the host.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

def read(path, default=None):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return default

def main():
    host, case = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory(prefix="script-test-") as tmp:
        bundle = os.path.join(tmp, "bundle")
        writable = os.path.join(tmp, "writable")
        shutil.copytree(os.path.join(here, "_common"), bundle)
        shutil.copytree(case, bundle, dirs_exist_ok=True)
        os.makedirs(writable)
        frames = (read(os.path.join(case, "frames"), "30") or "30").strip()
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
        cmd = [host, "--bundle", bundle, "--writable", writable, "--frames", frames] + extra
        env = dict(os.environ, EGL_PLATFORM="surfaceless", LP_NUM_THREADS="2", ALSOFT_LOGLEVEL="0",
                   ALSOFT_DRIVERS="null")
        try:
            proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=env, timeout=240, cwd=tmp)
        finally:
            if peer:
                peer.terminate()
                peer.communicate()
        out = proc.stdout.decode("utf-8", "replace")
        if peer_argv and not port:
            print("SCRIPT TEST FAILURE: the server printed no port")
            return 1
        sys.stdout.write(out)
        failures = []
        want_exit = int((read(os.path.join(case, "exit-code"), "0") or "0").strip())
        if proc.returncode != want_exit:
            failures.append(f"host exited with {proc.returncode}, expected {want_exit}")
        if not os.path.exists(os.path.join(case, "no-summary")):
            m = re.findall(r"^(?:JS: )?(\d+) passed, (\d+) failed$", out, re.M)
            if not m:
                failures.append("no closing 'N passed, N failed' line")
            elif int(m[-1][1]) != 0 or int(m[-1][0]) == 0:
                failures.append(f"scripts reported {m[-1][0]} passed, {m[-1][1]} failed")
        pos = 0
        for line in (read(os.path.join(case, "expect.txt"), "") or "").splitlines():
            if not line:
                continue
            i = out.find(line, pos)
            if i < 0:
                failures.append(f"expected line not found (in order): {line!r}")
            else:
                pos = i + len(line)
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
