#!/usr/bin/env python3
"""Checks run_script_test.py itself on small bundles made here: a run ends
on its closing line (after the last of several boots), and a failing
summary in any boot, a summary more or fewer than the bundle states, a boot
after the last, a hang and a leftover frame count each fail with their
message.

  check_runner.py HOST
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Boots counted in the writable folder, for the bundles that restart.
BOOTS = """var fu = jsb.FileUtils.getInstance();
var boot = (parseInt(fu.getStringFromFile(fu.getWritablePath() + 'boots.txt'), 10) || 0) + 1;
fu.writeStringToFile(String(boot), fu.getWritablePath() + 'boots.txt');
console.log('boot ' + boot);
"""

# (name, main.js, other files, passes, a line the output must hold)
CASES = [
    ("one summary", "check(true, 'x'); finishTests();", {}, True, "1 passed, 0 failed"),
    ("a failure", "check(false, 'x'); finishTests();", {}, False, "scripts reported 0 passed, 1 failed"),
    ("the run goes on to the last of two boots",
     BOOTS + """check(true, 'x');
if (boot === 1) { finishTests(); this.gameTick = function () { __restartVM(); }; }
else { step('wait', function (done) { later(300, function () { console.log('second boot at its end'); done(); }); });
       runSteps(); }""",
     {"summaries": "2"}, True, "second boot at its end"),
    ("a failure in the first of two boots",
     BOOTS + """check(boot === 2, 'x'); finishTests();
if (boot === 1) { this.gameTick = function () { __restartVM(); }; }""",
     {"summaries": "2"}, False, "scripts reported 0 passed, 1 failed"),
    ("a boot after the last stated summary",
     BOOTS + "if (boot === 1) { check(true, 'x'); finishTests(); __restartVM(); }", {}, False,
     "the scripts booted again after the last closing line"),
    ("more summaries than stated", "check(true, 'x'); finishTests(); finishTests();", {}, False,
     "2 closing 'N passed, N failed' lines, expected 1"),
    ("a hang", "check(true, 'x');", {}, False, "the run had not ended after 5 s"),
    ("a frame count", "check(true, 'x'); finishTests();", {"frames": "30"}, False,
     "a bundle no longer gives a frame count"),
]


def main():
    host = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="runner-check-") as tmp:
        for index, (name, script, files, passes, wanted) in enumerate(CASES):
            case = os.path.join(tmp, str(index))
            os.makedirs(case)
            with open(os.path.join(case, "main.js"), "w") as f:
                f.write(script + "\n")
            for file, text in files.items():
                with open(os.path.join(case, file), "w") as f:
                    f.write(text + "\n")
            env = dict(os.environ)
            if name == "a hang":
                # Only the run that never ends gets a short backstop: the
                # others take what they need.
                env["SCRIPT_TEST_BACKSTOP_SECONDS"] = "5"
            proc = subprocess.run([sys.executable, os.path.join(HERE, "run_script_test.py"), host, case],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=870)
            out = proc.stdout.decode("utf-8", "replace")
            if (proc.returncode == 0) != passes or wanted not in out:
                failures.append(f"{name}: exit status {proc.returncode}, expected it to "
                                f"{'pass' if passes else 'fail'} with {wanted!r}; output:\n{out}")
            else:
                print(f"{name}: {'passed' if passes else 'failed'} as it should")
    for f in failures:
        print("RUNNER CHECK FAILURE:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
