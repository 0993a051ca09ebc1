#!/usr/bin/env python3
"""Runs the code blocks of the reference (docs/**/*.md) as a reader pastes them.

  run_docs_examples.py HOST

Each ```js block becomes the main.js of a bundle made from example/ (its
adapter, data, Spine and DragonBones files, sound), run in the global scope
as written, followed by a few lines of this test (EPILOGUE) that wait ten
animation frames through the adapter's requestAnimationFrame and print the
GL error then. The host runs the bundle headless with --control and is told
"quit" once the lines the block is waited for (WAIT, else the epilogue's)
have appeared. A block fails when the host prints a script exception or a
binding's refusal (an undefined argument reaches a binding as one), when
GL reports an error, when the epilogue's line never comes (the adapter's
frames stopped), when the host ends with another status than 0, or when
its own check (CHECKS) fails. Each ```json block must parse; the hot-update
manifest sample must also load as a jsb.Manifest. A ```python block is run
by the test that names it (RUN_ELSEWHERE); a block in any other language
fails, so that a new kind of block gets a runner here.
"""
import glob
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
DOCS = os.path.join(ROOT, "docs")
EXAMPLE = os.path.join(ROOT, "example")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
sys.path.insert(0, os.path.dirname(HERE))
from run_script_test import host_env, run_host  # noqa: E402

DONE = "docs example: frames ran, GL error "
EPILOGUE = """
;(function () {
    var frames = 0;
    requestAnimationFrame(function tick() {
        if (++frames < 10)
            return requestAnimationFrame(tick);
        console.log('%s' + __gl.getError());
    });
})();
""" % DONE
# Lines that mean a block did not run as written: an uncaught exception
# ("ERROR: <message>, location: ..."), a binding's refusal ("[ERROR] Failed
# to invoke", "jsb: ERROR", "Error processing arguments", a count), an
# object without its native side.
FAILURE = re.compile(r"ERROR|Error processing|Invalid Native Object|wrong number of arguments|Invalid number")
# Blocks checked by another test: (file, language) -> the test.
RUN_ELSEWHERE = {("scripting/formats.md", "python"): "script.enciphered_scripts"}


def hot_update_bundle(bundle, tmp):
    """The release server of the hot-update tests: version 2.0 on loopback;
    the shipped 1.0 manifest it writes becomes the bundle's project.manifest."""
    peer = subprocess.Popen(["/usr/bin/python3", os.path.join(FIXTURES, "hotupdate", "release_server.py"), bundle],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=tmp)
    peer.stdout.readline()  # "PORT <n>": the manifest is written by then
    shutil.copy(os.path.join(bundle, "app.manifest"), os.path.join(bundle, "project.manifest"))
    return peer


def hot_update_installed(writable, out):
    problems = []
    # The sample's progress bar shows whole percentages, never NaN (the
    # manifest's download and the start carry no assets' fraction).
    shown = re.findall(r"JS: update: (.*)", out)
    if not shown:
        problems.append("the sample showed no progress")
    problems += [f"the sample showed progress {p!r}" for p in shown if not re.fullmatch(r"(100|[1-9]?[0-9])%", p)]
    boots = out.count("Initializing JavaScriptCore")
    if boots != 2:
        problems.append(f"the scripts booted {boots} times, not twice (the update's restart)")
    try:
        with open(os.path.join(writable, "update", "b.txt"), encoding="utf-8") as f:
            if f.read() != "bee":
                problems.append("update/b.txt does not hold the release's text")
        with open(os.path.join(writable, "update", "project.manifest"), encoding="utf-8") as f:
            if json.load(f).get("version") != "2.0":
                problems.append("the installed manifest is not release 2.0")
    except OSError as e:
        problems.append(f"the release is not installed: {e}")
    return problems


def opened_url(writable, out):
    path = os.path.join(writable, "..", "opened.txt")
    got = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
    return [] if got == "https://example.com/\n" else [f"the opener was given {got!r}"]


# Per file, per block (in the page's order): what a block's run needs
# beyond the example's bundle. "peer" starts a loopback server (given the
# bundle and the temporary folder), "wait" lists the lines to wait for
# besides the epilogue's, "check" judges the writable folder and output.
SETUP = {
    ("scripting/hot-update.md", 0): {"peer": hot_update_bundle, "wait": ["JS: game: starting"],
                                     "check": hot_update_installed},
    ("scripting/bridge.md", 0): {"check": opened_url},
    ("scripting/globals.md", 0): {"wait": ["JS: the adapter's timer ran"],
                                  "append": "setTimeout(function () { console.log(\"the adapter's timer ran\"); }, 50);"},
}


def blocks(path):
    """(language, first line number, text) of each fenced block of a file."""
    found, language, start, text = [], None, 0, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = re.match(r"^\s*```(\w*)\s*$", line)
            if fence and language is None:
                language, start, text = fence.group(1) or "text", number + 1, []
            elif fence:
                found.append((language, start, "".join(text)))
                language = None
            elif language is not None:
                text.append(line)
    return found


def run_block(host, name, source, setup):
    with tempfile.TemporaryDirectory(prefix="docs-example-") as tmp:
        bundle = os.path.join(tmp, "bundle")
        writable = os.path.join(tmp, "writable")
        shutil.copytree(EXAMPLE, bundle)
        os.makedirs(writable)
        # The shell opens URLs with xdg-open: a stand-in records them.
        bin_dir = os.path.join(tmp, "bin")
        os.makedirs(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % os.path.join(tmp, "opened.txt"))
        os.chmod(opener, os.stat(opener).st_mode | stat.S_IXUSR)
        peer = setup["peer"](bundle, tmp) if "peer" in setup else None
        with open(os.path.join(bundle, "main.js"), "w", encoding="utf-8") as f:
            f.write(source + "\n" + setup.get("append", "") + EPILOGUE)
        wanted = setup.get("wait", []) + [DONE]
        seen = []

        # The run ends once every line waited for has come, or at the first
        # sign of failure (a block that throws never reaches the epilogue).
        def done(line):
            seen.append(line + "\n")
            text = "".join(seen)
            return FAILURE.search(line) is not None or all(w in text for w in wanted)

        env = host_env(PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        run, status, ended = run_host([host, "--bundle", bundle, "--writable", writable, "--control"], env, tmp,
                                      done, peer)
        out = run.output()
        problems = []
        if ended:
            problems.append("the run did not end: " + ", ".join(repr(w) for w in wanted if w not in out)
                            + " never came")
        if status != 0:
            problems.append(f"the host exited with {status}")
        problems += [f"the host printed {line!r}" for line in out.splitlines() if FAILURE.search(line)]
        problems += [f"GL error {line.split(DONE)[1]} after the block" for line in out.splitlines()
                     if DONE in line and not line.endswith(DONE + "0")]
        if "check" in setup:
            problems += setup["check"](writable, out)
        if problems:
            sys.stdout.write(out)
        return [f"{name}: {p}" for p in problems]


def manifest_problems(host, name, text):
    """The sample manifest as the runtime reads it."""
    source = ("var m = new jsb.Manifest(%s, 'sample/');\n"
              "console.log('manifest: ' + [m.isLoaded(), m.getVersion(), m.getPackageUrl()].join());\n"
              % json.dumps(text))
    def loaded(writable, out):
        return [] if "JS: manifest: true,2.0.0," in out else ["the sample does not load as a manifest"]
    return run_block(host, name, source, {"wait": ["JS: manifest: "], "check": loaded})


def main():
    host = os.path.abspath(sys.argv[1])
    failures, ran, failed = [], 0, 0
    for path in sorted(glob.glob(os.path.join(DOCS, "**", "*.md"), recursive=True)):
        file = os.path.relpath(path, DOCS)
        for index, (language, line, text) in enumerate(blocks(path)):
            name = f"docs/{file}:{line}"
            if (file, language) in RUN_ELSEWHERE:
                print(f"{name}: {language} block, run by {RUN_ELSEWHERE[(file, language)]}")
                continue
            if language == "js":
                found = run_block(host, name, text, SETUP.get((file, index), {}))
            elif language == "json":
                try:
                    json.loads(text)
                    found = manifest_problems(host, name, text) if file == "scripting/hot-update.md" else []
                except ValueError as e:
                    found = [f"{name}: not JSON: {e}"]
            else:
                found = [f"{name}: a ```{language} block, which this test cannot run"]
            ran += 1
            failed += 1 if found else 0
            print(f"{name}: {language} block {'FAILED' if found else 'ran'}")
            failures += found
    for f in failures:
        print("DOCS EXAMPLE FAILURE:", f)
    print(f"{ran - failed} passed, {failed} failed")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
