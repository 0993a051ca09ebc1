#!/usr/bin/env python3
"""Enciphered scripts made by the program in docs/scripting/formats.md.

  run_enciphered_test.py HOST

Takes the first Python block of formats.md as it stands, makes a bundle whose
scripts are enciphered with it (main.jsc with main.js beside it, a gzip-wrapped
module and one enciphered under another key), boots the host with a settings
file holding the key, and checks what ran: main.jsc and not main.js, the gzip
module through both require and requireModule, and the file of the wrong key
refused with the reader's line.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FORMATS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "docs", "scripting", "formats.md"))
KEY = "test-cipher-k16!"

MAIN = """console.log('main.jsc ran');
var lib = require('lib.js');
console.log('require answered ' + lib);
var mod = requireModule('mod');
console.log('requireModule answered ' + mod.answer);
console.log('wrong key answered ' + require('wrongkey.js'));
"""


def main():
    host = sys.argv[1]
    with open(FORMATS, encoding="utf-8") as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
    if not blocks:
        print("ENCIPHERED TEST FAILURE: formats.md holds no Python block")
        return 1
    with tempfile.TemporaryDirectory(prefix="enciphered-") as tmp:
        tool = os.path.join(tmp, "make_jsc.py")
        with open(tool, "w", encoding="utf-8") as f:
            f.write(blocks[0])
        bundle = os.path.join(tmp, "bundle")
        writable = os.path.join(tmp, "writable")
        os.makedirs(os.path.join(bundle, "jsb-adapter"))
        os.makedirs(writable)
        sources = {
            "jsb-adapter/jsb-builtin.js": "console.log('builtin ran');\n",
            "main.js": "console.log('main.js ran: the enciphered file must win');\n",
            "main.src": MAIN,
            # main's payload is a whole number of words (244 bytes), mod's is not (57).
            "lib.src": "var zz = 'gzip module ' + (40 + 2);\nzz;\n",
            "mod.src": "exports.answer = 'module, ' + 'not a multiple of four!';\n",
            "wrongkey.src": "console.log('wrong key ran');\n",
        }
        for name, text in sources.items():
            with open(os.path.join(bundle, name), "w", encoding="utf-8") as f:
                f.write(text)
        jobs = [("main.src", "main.jsc", KEY, []), ("lib.src", "lib.jsc", KEY, ["--gzip"]),
                ("mod.src", "mod.jsc", KEY, []), ("wrongkey.src", "wrongkey.jsc", "another-key-1234", [])]
        for source, target, key, extra in jobs:
            subprocess.run([sys.executable, tool, key, os.path.join(bundle, source), os.path.join(bundle, target)]
                           + extra, check=True)
            os.remove(os.path.join(bundle, source))
        settings = os.path.join(tmp, "settings.json")
        with open(settings, "w", encoding="utf-8") as f:
            f.write('{"scriptCipherKey": "%s"}' % KEY)
        env = dict(os.environ, EGL_PLATFORM="surfaceless", LP_NUM_THREADS="2", ALSOFT_LOGLEVEL="0",
                   ALSOFT_DRIVERS="null")
        proc = subprocess.run([host, "--bundle", bundle, "--writable", writable, "--settings", settings,
                               "--frames", "2"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                              timeout=240, cwd=tmp)
    out = proc.stdout.decode("utf-8", "replace")
    sys.stdout.write(out)
    lines = set(out.splitlines())
    wanted = ["JS: builtin ran", "JS: main.jsc ran", "JS: require answered gzip module 42",
              "JS: requireModule answered module, not a multiple of four!", "JS: wrong key answered undefined"]
    unwanted = ["JS: main.js ran: the enciphered file must win", "JS: wrong key ran"]
    failures = [f"missing line {line!r}" for line in wanted if line not in lines]
    failures += [f"unexpected line {line!r}" for line in unwanted if line in lines]
    if not re.search(r"Can't decrypt code for .*wrongkey\.jsc$", out, re.M):
        failures.append("the file of another key was not refused with the reader's line")
    if proc.returncode != 0:
        failures.append(f"host exited with {proc.returncode}")
    print("\n".join("ENCIPHERED TEST FAILURE: " + f for f in failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
