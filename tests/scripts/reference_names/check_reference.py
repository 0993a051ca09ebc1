#!/usr/bin/env python3
"""Checks the scripting reference (docs/scripting/*.md) against the engine.

  check_reference.py HOST

The host boots bundle/, whose builtin walks everything the engine defined
for the scripts and prints one line per name: "NAME owner member kind".
The reference must name each of them where it describes the owner:

- A heading whose first code span is a script path (`jsb.Downloader`,
  `__gl`, `globalThis`) opens the section of that owner; the section runs
  to the next heading of the same or a higher level (the code spans of the
  deeper headings inside it count as the section's).
- Every member the engine reports for the owner appears in the section as
  the start of a code span: `member`, `member(args)`, `member = value`,
  `static member(...)`, `new member(...)`, or `owner.member...`. A member
  that is an owner itself (a class or a namespace) may instead have a
  section of its own.
- The other way round: in a table whose first header cell is "member",
  each code span of the first cell must name something the engine binds
  on that owner, so a name the engine no longer has does not stay.

Every missing or stale name is printed; the exit status is 1 when there is
one, and when the walk did not finish.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "docs", "scripting"))
PATH = re.compile(r"^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)*$")
IDENT = r"[A-Za-z_$][\w$]*"


def engine_names(host):
    with tempfile.TemporaryDirectory(prefix="reference-names-") as tmp:
        bundle = os.path.join(tmp, "bundle")
        writable = os.path.join(tmp, "writable")
        shutil.copytree(os.path.join(HERE, "bundle"), bundle)
        os.makedirs(writable)
        env = dict(os.environ, EGL_PLATFORM="surfaceless", LP_NUM_THREADS="2", ALSOFT_LOGLEVEL="0",
                   ALSOFT_DRIVERS="null")
        proc = subprocess.run([host, "--bundle", bundle, "--writable", writable, "--frames", "2"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=240, cwd=tmp)
    out = proc.stdout.decode("utf-8", "replace")
    names = {}
    finished = False
    for line in out.splitlines():
        if line.startswith("JS: NAMES END "):
            finished = True
        if not line.startswith("JS: NAME\t"):
            continue
        _, owner, member, kind = line.split("\t", 3)
        names.setdefault(owner, {})[member] = kind
    return names, finished, out


def reference_sections():
    """owner -> list of code spans of its section(s); and the member tables' names."""
    spans = {}
    listed = []  # (file, line, owner, name) from "member" tables
    for path in sorted(glob.glob(os.path.join(DOCS, "*.md"))):
        owner, level = None, 0
        member_table = False
        fence = False
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if line.startswith("```"):
                    fence = not fence
                    continue
                if fence:
                    continue
                heading = re.match(r"^(#{1,6})\s+(.*)$", line)
                if heading:
                    depth = len(heading.group(1))
                    first = re.findall(r"`([^`]+)`", heading.group(2))
                    if first and PATH.match(first[0]):
                        owner, level = first[0], depth
                        spans.setdefault(owner, [])
                    elif owner and depth <= level:
                        owner = None
                    elif owner:
                        spans[owner].extend(first)
                    member_table = False
                    continue
                if owner is None:
                    continue
                cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else None
                if cells is not None and cells[0].lower() == "member":
                    member_table = True
                    continue
                if cells is None:
                    member_table = False
                found = re.findall(r"`([^`]+)`", line)
                spans[owner].extend(found)
                if member_table and cells and not set(cells[0]) <= set("-: "):
                    for span in re.findall(r"`([^`]+)`", cells[0]):
                        m = re.match(r"^\s*(?:static\s+|new\s+)?(" + IDENT + r"(?:\." + IDENT + r")*)", span)
                        if m:
                            listed.append((os.path.basename(path), number, owner, m.group(1)))
    return spans, listed


def mentions(spans, owner, member):
    pattern = re.compile(r"^\s*(?:static\s+|new\s+)?(?:" + re.escape(owner) + r"\.(?:prototype\.)?)?"
                         + re.escape(member) + r"(?![\w$])")
    return any(pattern.match(s) for s in spans)


def main():
    names, finished, out = engine_names(sys.argv[1])
    if not finished or not names:
        sys.stdout.write(out)
        print("REFERENCE CHECK FAILURE: the walk of the engine's names did not finish")
        return 1
    spans, listed = reference_sections()
    problems = []
    for owner in sorted(names):
        if owner not in spans:
            problems.append(f"no section for `{owner}` (a heading whose first code span is `{owner}`)")
            continue
        for member, kind in sorted(names[owner].items()):
            child = member if owner == "globalThis" else owner + "." + member
            if mentions(spans[owner], owner, member) or child in spans:
                continue
            problems.append(f"`{owner}` lacks `{member}` ({kind})")
    for file, number, owner, name in listed:
        head = name.split(".")[0]
        if name.startswith(owner + "."):
            head = name[len(owner) + 1:].split(".")[0]
        if head == "prototype":
            head = name.split(".")[-1]
        if head not in names.get(owner, {}):
            problems.append(f"{file}:{number}: `{owner}` has no bound `{head}` (listed in a member table)")
    for p in problems:
        print("REFERENCE CHECK FAILURE:", p)
    total = sum(len(v) for v in names.values())
    print(f"{total} names of {len(names)} owners checked against {DOCS}; {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
