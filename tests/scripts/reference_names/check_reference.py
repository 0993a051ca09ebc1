#!/usr/bin/env python3
"""Checks the scripting reference (docs/scripting/*.md) against the engine.

  check_reference.py HOST COUNTS_DUMP
  check_reference.py --damaged HOST COUNTS_DUMP

The host boots bundle/, whose builtin walks everything the engine defined
for the scripts and prints one line per name: "NAME owner member kind".
COUNTS_DUMP prints the argument counts each generated binding accepts:
"COUNTS class name static|method n,n,..." (class a C++ type where the
class is registered by a function of its own; its script name is read from
that registration). The reference must give each
name an entry of its own where it describes the owner:

- A heading whose first code span is a script path (`jsb.Downloader`,
  `__gl`, `globalThis`) opens the section of that owner; the section runs
  to the next heading of the same or a higher level.
- An entry is a code span in a heading inside the section, in the first
  cell of a row of a member table (a table whose first header cell is
  "member"), or at the start of a list item. Every member the
  engine reports for the owner must start an entry: `member`,
  `member(args)`, `member = value`, `static member(...)`, `new member(...)`
  or `owner.member...`. A name that only appears in prose does not count.
  A member that is an owner itself (a class or a namespace) may instead
  have a section of its own.
- The other way round: in a table whose first header cell is "member",
  each code span of the first cell must name something the engine binds
  on that owner, so a name the engine no longer has does not stay.
- Where an entry gives a signature (`name(a, b[, c])`: the arguments in
  brackets may be left out; `name(a, ...rest)` or `name(a, ...)`: any
  number may follow; a bare `name(...)` is not compared),
  every count the signature allows must be one the binding accepts (a call
  written as the reference shows it never fails on its count): the counts
  a generated binding declares, those of an older generated line (see
  older_generated_counts), or, for a hand-written one
  (scripting/js-bindings/manual/, the script engine's own global functions
  and the bodies written by hand among the generated lines), the counts its
  body checks for (see manual_counts). A hand-written binding that refuses
  no count takes any count: every signature of it passes. One whose check
  this cannot read is not compared.

Event names are not bound names: each list of them in the reference
(EVENT_LISTS: the functions the runtime calls in the scripts, the
text-input box's events, the video player's events and their numbers,
Socket.IO's own events, the hot-update codes, the DragonBones event types)
is compared with the names the runtime's code sends, read from the code
that sends them: a name listed that is not sent, a number other than the
one sent (or none, where the runtime sends the event by number), and a name
sent that the list leaves out are problems.

Every missing or stale name, every wrong count and every wrong event is
printed; the exit status is 1 when there is one, and when the walk did not
finish. The last lines say how many signatures were compared, name the
bindings among them that take any count, name the event lists compared, and
name each signature not compared with the reason.

--damaged checks the check: it damages copies of the reference (the
`timeout` row of XMLHttpRequest deleted, the `evaluateJS` row of WebView
deleted, a signature of `addDBEventListener` with one argument of its two,
and wrong counts on hand-written bindings: `open` of XMLHttpRequest with one
argument, `send` of WebSocket with none, `blendColor` of the WebGL context
with three; on the older generated lines, `fullPathFromRelativeFile` of
FileUtils with one argument, `vibrate` of Device with none; and `setAnimation`
of SpineAnimation with two, `disconnect` of SocketIO with one, `requireModule`
with none, `getVertexAttrib` of the WebGL context with one, `loadHTMLString`
of WebView with three; `fillRect` of the canvas with two, `getState` of
AssetsManager with one; `callStaticMethod` of the bridge with a rest argument
after one named argument of its two; the events `stoped` of the video player renamed
`stopped`, `complete` of the text-input box and of DragonBones renamed
`completed`, `click` numbered 6 and with its number left out, hot-update
code 10 deleted) and passes
when the intact copy has no problem and each damaged copy has the problem
its damage makes; it also reads the bodies
of READER_CASES, so that none that may refuse a count passes for one that
takes any count.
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
MANUAL = os.path.normpath(os.path.join(HERE, "..", "..", "..", "scripting", "js-bindings", "manual"))
AUTO = os.path.join(os.path.dirname(MANUAL), "auto")
# The script engine's own global functions (log, forceGC), plain
# JavaScriptCore callbacks.
ENGINE_SOURCE = os.path.join(os.path.dirname(os.path.dirname(MANUAL)), "script-engine", "ScriptEngine.cpp")
ANY = 64  # counts from a lower bound up: 64 stands for "and more"
EVERY = frozenset(range(0, ANY + 1))  # a binding that refuses no count
PATH = re.compile(r"^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)*$")
IDENT = r"[A-Za-z_$][\w$]*"
SPAN = re.compile(r"`([^`]+)`")
# The code spans a list item starts with: `a`, `b` and `c` ...
LEADING_SPANS = re.compile(r"^\s*[-*]\s+((?:`[^`]+`)(?:\s*(?:,|and|or|/)\s*`[^`]+`)*)")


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


def registered_class_names(folders=(AUTO, MANUAL)):
    """C++ class (its last name) -> script name, for the classes registered
    by a function of their own (registerClass<T, Parent>(ns, "Name")), which
    the dump can only give by their C++ type."""
    names = {}
    for folder in folders:
        for text in read_sources(sorted(glob.glob(os.path.join(folder, "*.cpp")))).values():
            for m in re.finditer(r"\bregisterClass<\s*([\w:]+)\s*,[^>]*>\(\s*\w+\s*,\s*\"(\w+)\"", text):
                names[m.group(1).split("::")[-1]] = m.group(2)
    return names


def binding_counts(dump):
    """(class, name, is static) -> set of accepted counts; None for a name
    two classes of one script name declare differently."""
    out = subprocess.run([dump], stdout=subprocess.PIPE, check=True, timeout=120).stdout.decode()
    registered = registered_class_names()
    counts = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) != 5 or parts[0] != "COUNTS":
            continue
        cls = parts[1].split("::")[-1]
        key = (registered.get(cls, parts[1]), parts[2], parts[3] == "static")
        accepted = frozenset(int(n) for n in parts[4].split(",") if n)
        counts[key] = accepted if counts.get(key, accepted) == accepted else None
    return counts


# The ways a hand-written binding names its argument count.
COUNT_OF = r"(?:args\.size\(\)|argc|s\.arguments\(\)\.size\(\))"
EMPTY = r"(?:args|s\.arguments\(\))\.empty\(\)"
COUNT_TESTS = [  # a condition that refuses the call -> the counts accepted
    (re.compile(COUNT_OF + r"\s*<\s*(\d+)\s*\|\|\s*" + COUNT_OF + r"\s*>\s*(\d+)$"),
     lambda a, b: set(range(int(a), int(b) + 1))),
    (re.compile(COUNT_OF + r"\s*!=\s*(\d+)\s*&&\s*" + COUNT_OF + r"\s*!=\s*(\d+)$"),
     lambda a, b: {int(a), int(b)}),
    (re.compile(COUNT_OF + r"\s*!=\s*(\d+)$"), lambda a: {int(a)}),
    (re.compile(COUNT_OF + r"\s*<\s*(\d+)$"), lambda a: set(range(int(a), ANY + 1))),
    (re.compile(EMPTY + r"$"), lambda: set(range(1, ANY + 1))),
    (re.compile(r"!\s*" + EMPTY + r"$"), lambda: {0}),
]
# A condition that lets the call through (the refusal follows the block).
COUNT_ACCEPTS = re.compile(r"^(?:" + COUNT_OF + r"\s*==\s*(\w+))$")
REFUSAL = re.compile(r"wrong|WRONG_ARGC|Invalid number of arguments|Wrong number", re.I)
# A function returning bool (a binding body) or JSValueRef (a JavaScriptCore
# callback), its body over lines or on its one line.
FUNCTION = re.compile(r"^(?:static\s+)?(?:bool|JSValueRef)\s+(\w+)\(([^;{}]*?)\)"
                      r"(?:\s*\n\{\n(.*?)^\}|[ \t]*\{([^\n]*)\}[ \t]*$)", re.M | re.S)
# The ways a hand-written binding is entered: (pattern, its groups' roles);
# "receiver" is the object it is entered on, where the line names one.
REGISTRATIONS = [
    (re.compile(r"(?:(\w+)(?:->|\.))?\badd(?:Method|Function|StaticMethod)\(\s*\"(\w+)\",\s*"
                r"(?:SE_ENTRY\((\w+)\)|(\w+))"),
     ("receiver", "member", "function", "function")),
    (re.compile(r"\{\"(\w+)\",\s*SE_ENTRY\((\w+)\)\}"), ("member", "function")),
    # A member added to a class of the binding mechanism by hand.
    (re.compile(r"MemberKind::(?:Method|Static),\s*\"(\w+)\",\s*SE_ENTRY\((\w+)\)"), ("member", "function")),
    (re.compile(r"^JSB_ADD_(?:METHOD|METHOD_TEXT_LIMIT|STATIC)\(\s*[\w:]+\s*,\s*\"(\w+)\",\s*(\w+)", re.M),
     ("member", "function")),
    # The script engine's own functions on the global object.
    (re.compile(r"defineReadOnlyFunction\(\s*\w+\s*,\s*(\w+)\s*,\s*\"(\w+)\",\s*(\w+)\)"),
     ("receiver", "member", "function")),
]


def registrations(text):
    """(receiver or None, member name, C++ function) of each binding the
    text enters."""
    for pattern, roles in REGISTRATIONS:
        for m in pattern.finditer(text):
            found = {}
            for role, value in zip(roles, m.groups()):
                if value:
                    found.setdefault(role, value)
            yield found.get("receiver"), found["member"], re.sub(r"_entry$", "", found["function"])


def parenthesized(text, start):
    """The text inside the parentheses opening just before start."""
    depth, i = 1, start
    while depth and i < len(text):
        depth += {"(": 1, ")": -1}.get(text[i], 0)
        i += 1
    return text[start:i - 1]


def accepting(cond):
    """The count test of a condition that lets the call through: the whole
    condition (`argc == n`), or its start when the rest converts the
    arguments of a form (`argc == n && jsb_unpack_...`); None otherwise."""
    if COUNT_ACCEPTS.match(cond):
        return cond
    m = re.match(r"(" + COUNT_OF + r"\s*==\s*\d+)\s*&&\s*\w", cond)
    return m.group(1) if m else None


def top_level_parts(cond, operator):
    """cond split at operator outside parentheses."""
    depth, parts, cur, i = 0, [], "", 0
    while i < len(cond):
        ch = cond[i]
        depth += {"(": 1, ")": -1}.get(ch, 0)
        if depth == 0 and cond.startswith(operator, i):
            parts.append(cur.strip())
            cur, i = "", i + len(operator)
            continue
        cur += ch
        i += 1
    return parts + [cur.strip()]


def refused_counts(cond):
    """The counts a refusing condition lets through: a count test of
    COUNT_TESTS, or count tests joined by `||` with tests of the arguments'
    values (`args.empty() || !args[0].isString()`: those refuse calls of
    any count, so only the count tests say which counts are accepted); None
    when the condition tests the count in another way."""
    for pattern, make in COUNT_TESTS:
        t = pattern.match(cond)
        if t:
            return set(make(*t.groups()))
    accepted = None
    for part in top_level_parts(cond, "||"):
        for pattern, make in COUNT_TESTS:
            t = pattern.match(part)
            if t:
                made = set(make(*t.groups()))
                accepted = made if accepted is None else accepted & made
                break
        else:
            if re.search(COUNT_OF + "|" + EMPTY, part):
                return None
    return accepted


def refusing(after):
    """Whether the statement or block after an `if`'s condition refuses the
    call: it reports a wrong count, or returns false (at once, or as the
    last of its plain statements)."""
    block = after.split("}")[0] if after.lstrip().startswith("{") else after.split(";")[0]
    return bool(REFUSAL.search(block) or re.match(r"\s*\{?\s*return false", after)
                or re.match(r"\s*\{(?:[^{};]*;)*\s*return false;\s*$", block))


def count_check(body):
    """The first `if` on the argument count in a body: (condition, True)
    when the call is refused while it holds, (condition, False) when the call
    goes on only while it holds (the refusal follows its block, or the last
    block of an `else if` chain on other counts: the conditions joined by
    " || "); None when the first such `if` is neither, or there is none."""
    for m in re.finditer(r"\bif \(", body):
        inside = parenthesized(body, m.end())
        cond = re.sub(r"static_cast<\w+>\((.*?)\)", r"\1", re.sub(r"\s+", " ", inside)).strip()
        if not re.search(COUNT_OF + "|" + EMPTY, cond):
            continue
        after = body[m.end() + len(inside) + 1:]
        block = after.split("}")[0] if after.lstrip().startswith("{") else after.split(";")[0]
        if refusing(after):
            return cond, True
        if not accepting(cond):
            return None
        # The accepting blocks, `if (argc == a) {...} else if (argc == b) {...}`
        # or forms tried in turn, `if (argc == a && <conversions>) {...}
        # if (argc == b && ...) {...}`, each to its matching brace; the
        # refusal follows the last.
        accepted = [accepting(cond)]
        while True:
            opening = after.find("{")
            if after[:opening].strip() or opening < 0:
                rest = after[len(block) + 1:]
                break
            rest = after[opening + 1 + len(parenthesized_braces(after, opening + 1)):]
            chained = re.match(r"\s*(?:else )?if \(", rest)
            if not chained:
                break
            inside = parenthesized(rest, chained.end())
            cond = re.sub(r"\s+", " ", inside).strip()
            if not accepting(cond):
                return None
            accepted.append(accepting(cond))
            after = rest[chained.end() + len(inside) + 1:]
        if not rest.lstrip().startswith("else") and REFUSAL.search(rest):
            return " || ".join(accepted), False
        return None
    return None


def read_sources(paths):
    texts = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            texts[path] = f.read()
    return texts


def body_counts(texts, native=None):
    """A reader of the counts the bodies defined in texts check for (see
    manual_counts): C++ function name -> counts, None when not read.
    native(class, member) gives the parameter counts of a native member, for
    a body that hands the call to the generic binding (callMethod<C, &C::m>)."""
    bodies = {}
    plain = {}  # the one-line WebGL bindings: name -> the line's arguments
    for text in texts.values():
        for m in FUNCTION.finditer(text):
            bodies.setdefault(m.group(1), m.group(3) or m.group(4))
        for m in re.finditer(r"\bWEBGL_PLAIN(0?)\((\w+),", text):
            plain.setdefault(m.group(2), (m.group(1), parenthesized(text, m.end() - len(m.group(2)) - 1)))
    def split_types(text):
        depth, parts, cur = 0, [], ""
        for ch in text:
            depth += {"<": 1, ">": -1, "(": 1, ")": -1}.get(ch, 0)
            if ch == "," and depth == 0:
                parts.append(cur)
                cur = ""
            else:
                cur += ch
        return [p for p in parts + [cur] if p.strip()]
    def refuses_count(name, seen=()):
        """Whether the body, or a helper of the same files it calls, may
        refuse a call on its count (or hands it to the generic binding,
        which does)."""
        body = bodies[name]
        if REFUSAL.search(body) or re.search(r"\b(?:call(?:Method|Static)|methodBody|staticBody|webglArgs)<", body):
            return True
        tested = []  # the spans of the `if` conditions
        for m in re.finditer(r"\bif \(", body):
            inside = parenthesized(body, m.end())
            tested.append((m.end(), m.end() + len(inside)))
            if re.search(COUNT_OF + "|" + EMPTY, inside) and refusing(body[m.end() + len(inside) + 1:]):
                return True
        # A count used elsewhere (a macro's condition, a loop's bound) may
        # refuse in a way not read here.
        for use in re.finditer(COUNT_OF + "|" + EMPTY, body):
            if not any(start <= use.start() < end for start, end in tested):
                return True
        for call in re.finditer(r"\b(\w+)(?:<[^<>;()]*>)?\(", body):
            helper = call.group(1)
            if helper != name and helper not in seen and helper in bodies:
                if refuses_count(helper, seen + (name,)):
                    return True
        return False
    def takes_any_count(name):
        """A body that refuses no count, and reads an argument only where it
        has tested the count first."""
        body = bodies[name]
        if re.search(r"\b(?:args|arguments\(\)|argv)\s*\[", body) and not re.search(COUNT_OF + "|" + EMPTY, body):
            return False
        return not refuses_count(name)
    def counts_of(name, seen=()):
        if name in plain:
            zero, arguments = plain[name]
            return {0} if zero else {len(split_types(arguments)) - 2}
        if name not in bodies:
            return None
        body = bodies[name]
        m = re.search(r"webglArgs<(.*?)>\(\s*s\b", body, re.S)
        if m:
            return {len(split_types(m.group(1)))}
        # The generic binding of a native member with trailing defaults:
        # methodBody<...>(s, site, form<&C::m>(defaults...)).
        m = re.search(r"\b(?:methodBody|staticBody)<.*?\bform<\s*&([\w:]+)::(\w+)\s*>\(", body, re.S)
        if m and native:
            full = native(m.group(1), m.group(2))
            if not full:
                return None
            defaults = len(split_types(parenthesized(body, m.end())))
            return set(range(max(full) - defaults, max(full) + 1)) if defaults <= max(full) else None
        found = count_check(body)
        if found:
            cond, refuses = found
            if not refuses:
                given = [COUNT_ACCEPTS.match(part).group(1) for part in cond.split(" || ")]
                return {int(n) for n in given} if all(n.isdigit() for n in given) else None
            return refused_counts(cond)
        m = re.search(r"\bcall(Method|Static)<\s*([\w:]+)\s*,\s*&([\w:]+)::(\w+)\s*>", body)
        if m and native:
            return native(m.group(2), m.group(4))
        # A helper of the same file that checks the count: one it is given
        # (the call's last number) or its own.
        for call in re.finditer(r"\b(\w+)(?:<[^<>;()]*>)?\(", body):
            helper = call.group(1)
            if helper == name or helper in seen or helper not in bodies:
                continue
            found = count_check(bodies[helper])
            if not found:
                inner = counts_of(helper, seen + (name,))
                if inner is not None and inner != EVERY:
                    return inner
                continue
            passed = parenthesized(body, call.end())
            given = re.findall(r"\b(\d+)\b", passed)
            param = re.search(r"(?:==|!=)\s*([A-Za-z_]\w*)$", found[0])
            if param and given:
                return {int(given[-1])}
            # A count the helper takes from the size of an array it is given
            # (template <size_t N> ... (&out)[N]): `T argv[n]` in the body.
            sizes = [re.search(r"\b" + re.escape(a.strip()) + r"\[(\d+)\]", body) for a in split_types(passed)
                     if re.fullmatch(r"\s*\w+\s*", a)]
            sizes = [int(size.group(1)) for size in sizes if size]
            if param and len(sizes) == 1:
                return {sizes[0]}
            return counts_of(helper, seen + (name,))
        return EVERY if takes_any_count(name) else None
    return counts_of


def manual_counts(folder=MANUAL, auto=AUTO, engine_source=ENGINE_SOURCE):
    """The counts each hand-written binding checks for, read from its body:
    [(member name, C++ function, counts, receiver)], counts None where the
    body checks a count in a way not read here, EVERY where it refuses no
    count; receiver the object the line enters it on, where it names one.
    The bindings: those of the hand-written files, the script engine's own
    global functions, and the bodies written by hand among the generated
    lines (JSB_ADD_METHOD and its kin). Read: a refusing `if` on the count
    (`!= n`, `< n`, `< a || > b`, `!= a && != b`, `args.empty()`,
    `!args.empty()`, any of them `||` a test of the arguments' values),
    `if`s on `== n` (alone, or before the conversions of a form) before the
    refusal, a call of a helper of the same files that checks a count it is
    given (the call's last number, or the size of the array it is given),
    `webglArgs<...>`, the one-line WebGL bindings (one argument per
    converted type), and the generic binding of a native member with
    trailing defaults (`form<&C::m>(defaults...)`)."""
    texts = read_sources(sorted(glob.glob(os.path.join(folder, "*.cpp"))) + [engine_source])
    counts_of = body_counts(texts)
    out = []
    for text in texts.values():
        for receiver, member, function in registrations(text):
            out.append((member, function, counts_of(function), receiver))
    root = os.path.dirname(os.path.dirname(os.path.dirname(auto)))
    for path in sorted(glob.glob(os.path.join(auto, "*.cpp"))):
        text = read_sources([path])[path]
        if not re.search(r"^JSB_ADD_(?:METHOD|STATIC)", text, re.M):
            continue
        counts_of = body_counts({path: text}, native_reader(text, root))
        for receiver, member, function in registrations(text):
            out.append((member, function, counts_of(function), receiver))
    return out


def strip_comments(text):
    return re.sub(r"/\*.*?\*/", "", re.sub(r"//[^\n]*", "", text), flags=re.S)


def native_parameters(headers, cls, member):
    """The parameter counts of cls::member as the headers declare it: the
    class's body is searched for declarations of the member; None when it is
    not found there (a base class's), or its declarations differ in count
    (an overload the binding line cannot name anyway)."""
    cls = cls.split("::")[-1]
    found = set()
    for text in headers:
        for head in re.finditer(r"\b(?:class|struct)\s+" + re.escape(cls) + r"\b[^;{()]*\{", text):
            body = "{" + parenthesized_braces(text, head.end())
            for decl in re.finditer(r"(?<![\w.>:~&])" + re.escape(member) + r"\s*\(", body):
                # A declaration follows its result type; a call in an inline
                # body follows an operator, a statement's start or a keyword.
                before = body[:decl.start()].rstrip()
                if not re.search(r"[\w*&>]$", before) or re.search(r"\b(?:return|else|new|throw|co_return)$", before):
                    continue
                params = parenthesized(body, decl.end())
                rest = body[decl.end() + len(params) + 1:].lstrip()
                if not re.match(r"(?:const\b|override\b|final\b|noexcept\b|\s)*[;{=]", rest):
                    continue
                flat = re.sub(r"<[^<>]*>", "", re.sub(r"<[^<>]*>", "", params))
                parts = [p for p in re.sub(r"\([^()]*\)", "", flat).split(",") if p.strip()]
                found.add(0 if parts == ["void"] else len(parts))
    return found.pop() if len(found) == 1 else None


def native_reader(text, root):
    """native(class, member): the parameter counts of a native member, as
    the engine headers the binding source includes declare it."""
    headers = []
    for include in re.findall(r'^#include "([^"]+)"', text, re.M):
        header = os.path.join(root, include)
        if os.path.exists(header) and "/js-bindings/" not in include:
            with open(header, encoding="utf-8") as f:
                headers.append(strip_comments(f.read()))
    def native(cls, member):
        n = native_parameters(headers, cls, member)
        return None if n is None else {n}
    return native


def parenthesized_braces(text, start):
    """The text after the brace opening just before start, to its match."""
    depth, i = 1, start
    while depth and i < len(text):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return text[start:i]


# The define-only generated lines: JSB_AUTO_*(function, Class, member[, ...]).
AUTO_LINE = re.compile(r"^(JSB_AUTO_(?:METHOD|METHOD_PACKED|METHOD_OPTIONAL_LAST|STATIC))\(\s*(\w+)\s*,"
                       r"\s*([\w:]+)\s*,\s*(\w+)", re.M)
CLASS_MADE = re.compile(r"se::Class::make\(\s*\"(\w+)\"")
CLASS_ENTRY = re.compile(r"cls->add(Method|StaticMethod)\(\s*\"(\w+)\",\s*(?:SE_ENTRY\((\w+)\)|(\w+?)_entry)\)")


def older_generated_counts(folder=AUTO):
    """The counts of the older generated bindings (the files whose register
    functions make their classes with se::Class::make and enter each
    function with cls->addMethod / addStaticMethod): (script class, name,
    is static) -> counts, None where they are not read. A one-line binding
    (JSB_AUTO_METHOD, _PACKED, _STATIC) accepts the native member's
    parameter count, JSB_AUTO_METHOD_OPTIONAL_LAST that count and one less;
    a hand-written body is read as manual_counts reads one."""
    paths = [p for p in sorted(glob.glob(os.path.join(folder, "*.cpp")))
             if CLASS_MADE.search(open(p, encoding="utf-8").read())]
    texts = read_sources(paths)
    root = os.path.dirname(os.path.dirname(os.path.dirname(folder)))
    out = {}
    for path, text in texts.items():
        native = native_reader(text, root)
        counts_of = body_counts({path: text}, native)
        lines = {m.group(2): m for m in AUTO_LINE.finditer(text)}
        for made in CLASS_MADE.finditer(text):
            register = text[made.end():text.find("->publish()", made.end())]
            for entry in CLASS_ENTRY.finditer(register):
                kind, member = entry.group(1), entry.group(2)
                function = entry.group(3) or entry.group(4)
                line = lines.get(function)
                if line is None:
                    counts = counts_of(function)
                else:
                    counts = native(line.group(3), line.group(4))
                    if counts and line.group(1).endswith("OPTIONAL_LAST"):
                        counts = counts | {max(counts) - 1}
                out[(made.group(1), member, kind == "StaticMethod")] = counts
    return out


def reference_sections(docs):
    """owner -> its entries (code spans); the member tables' names; the
    entries' places (for the signatures)."""
    entries = {}
    listed = []  # (file, line, owner, name) from "member" tables
    places = []  # (file, line, owner, span) of every entry
    for path in sorted(glob.glob(os.path.join(docs, "*.md"))):
        owner, level = None, 0
        member_table = False
        fence = False
        name = os.path.basename(path)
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
                    spans = SPAN.findall(heading.group(2))
                    if spans and PATH.match(spans[0]):
                        owner, level = spans[0], depth
                        entries.setdefault(owner, [])
                    elif owner and depth <= level:
                        owner = None
                    elif owner:
                        entries[owner].extend(spans)
                        places.extend((name, number, owner, s) for s in spans)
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
                    item = LEADING_SPANS.match(line)
                    spans = SPAN.findall(item.group(1)) if item else []
                elif set(cells[0]) <= set("-: ") or not member_table:
                    spans = []
                else:
                    spans = SPAN.findall(cells[0])
                entries[owner].extend(spans)
                places.extend((name, number, owner, s) for s in spans)
                if member_table:
                    for span in spans:
                        m = re.match(r"^\s*(?:static\s+|new\s+)?(" + IDENT + r"(?:\." + IDENT + r")*)", span)
                        if m:
                            listed.append((name, number, owner, m.group(1)))
    return entries, listed, places


def mentions(entries, owner, member):
    pattern = re.compile(r"^\s*(?:static\s+|new\s+)?(?:" + re.escape(owner) + r"\.(?:prototype\.)?)?"
                         + re.escape(member) + r"(?![\w$])")
    return any(pattern.match(s) for s in entries)


def documented_counts(arguments):
    """The counts a signature's argument list allows: `a, b[, c[, d]]` gives
    2 to 4, `a, b, ...rest` and `a, b, ...` 2 or more; None when it cannot
    be read as a plain list (`...` alone stands for arguments the reference
    gives elsewhere)."""
    rest = re.match(r"^(.*?),?\s*\.\.\.\s*(" + IDENT + r")?\s*$", arguments)
    if rest and "..." not in rest.group(1) and (rest.group(2) or rest.group(1).strip()):
        fixed = documented_counts(rest.group(1)) if rest.group(1).strip() else {0}
        return None if fixed is None else set(range(min(fixed), ANY + 1))
    if "..." in arguments or "=" in arguments:
        return None
    # Object and array literals in an argument count as one argument.
    flat = re.sub(r"\{[^{}]*\}", "o", arguments)
    flat = re.sub(r"\([^()]*\)", "", flat)
    if re.search(r"[^\w$\s,\[\]]", flat):
        return None
    names = [p for p in re.sub(r"[\[\]]", " ", flat).split(",") if p.strip()]
    required = [p for p in flat.split("[")[0].split(",") if p.strip()]
    return set(range(len(required), len(names) + 1))


def manual_binding(manual, owner, member):
    """The counts of the hand-written binding of owner.member: the only one
    of that name, or the one entered on the global object for a global, or
    the one whose C++ name holds the owner's; None when there is none, or it
    is not known which."""
    found = [(f, n, r) for m, f, n, r in manual if m == member]
    if len(found) > 1 and owner == "globalThis":
        found = [(f, n, r) for f, n, r in found if r == "global"]
    elif len(found) > 1:
        mark = owner.split(".")[-1].strip("_").lower()
        found = [(f, n, r) for f, n, r in found if mark in f.lower()]
    return found[0][1] if len(found) == 1 else None


def spell(counts):
    if counts == EVERY:
        return "any count"
    low = min(counts)
    if ANY in counts and set(range(low, ANY + 1)) <= counts:
        return f"{low} or more"
    return ", ".join(map(str, sorted(counts)))


def skip_reason(key, counts, manual, owner, member, allowed, bound):
    if allowed is None:
        return "its arguments are left out (`...`)"
    if bound is not None and member not in bound:
        return f"the engine binds no `{member}` on `{owner}`: a function the script gives"
    if key in counts:
        return "its generated line's counts differ between classes"
    found = [f for m, f, n, r in manual if m == member]
    if not found:
        return "no binding of that name is read"
    if manual_binding(manual, owner, member) is None and len(found) > 1:
        return f"not known which of {', '.join(found)} it is"
    return f"{found[0]}: its count check is not read"


def count_problems(places, counts, manual, tally=None, names=None):
    """The signatures whose counts a binding refuses. tally, where given,
    gets "compared" (owner.member of each signature compared), "any" (those
    of them whose binding takes any count) and "skipped" (owner.member ->
    why it is not compared)."""
    problems = []
    for file, number, owner, span in places:
        m = re.match(r"^\s*(static\s+)?(?:" + re.escape(owner) + r"\.)?(?:prototype\.)?(" + IDENT + r")\((.*)\)\s*$",
                     span)
        if not m:
            continue
        key = (owner.split(".")[-1], m.group(2), bool(m.group(1)))
        accepted = counts[key] if key in counts else manual_binding(manual, owner, m.group(2))
        allowed = documented_counts(m.group(3))
        name = f"{owner}.{m.group(2)}"
        if not accepted or allowed is None:
            if tally is not None:
                bound = names.get(owner) if names is not None else None
                tally["skipped"][name] = skip_reason(key, counts, manual, owner, m.group(2), allowed, bound)
            continue
        if tally is not None:
            tally["compared"].append(name)
            if accepted == EVERY:
                tally["any"].add(name)
        wrong = sorted(allowed - accepted)
        if wrong:
            problems.append(f"{file}:{number}: `{span}` allows {', '.join(map(str, wrong))} argument(s); "
                            f"the binding of `{owner}.{m.group(2)}` accepts {spell(accepted)}")
    return problems


# --- events: the names the runtime sends against the reference's lists ---------------------

ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def section(docs, file, heading):
    """(line number, line) of the section under the heading whose text is
    `heading` in docs/file, to the next heading of the same or a higher
    level; [] when there is no such heading."""
    path = os.path.join(docs, file)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        lines = list(enumerate(f, 1))
    out, level = [], None
    for number, line in lines:
        m = re.match(r"^(#{1,6})\s+(.*?)\s*$", line)
        if m and level is not None and len(m.group(1)) <= level:
            break
        if level is not None:
            out.append((number, line))
        elif m and m.group(2) == heading:
            level = len(m.group(1))
    return out


def table_rows(lines, header):
    """(line number, cells) of the rows of the tables among lines whose
    first header cell is `header`."""
    rows, inside = [], False
    for number, line in lines:
        if not line.startswith("|"):
            inside = False
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells[0].lower() == header:
            inside = True
        elif inside and not set(cells[0]) <= set("-: "):
            rows.append((number, cells))
    return rows


def listed_events(docs, place):
    """The event names a place of the reference lists: [(file, line, name,
    number or None)]. A place is (file, heading, how, ...): ("table",
    header) the first cells of its tables (a code span that is no plain
    name or call, `<name>`, is not a name; a second cell that is a whole
    number is the event's number), ("row", header, first cell, index) the
    code spans of one cell of one row, ("item", marker) the code spans
    after the last colon of the list item that holds the marker, ("codes",
    header) the numbers in the first cells."""
    file, heading, how = place[0], place[1], place[2]
    lines = section(docs, file, heading)
    found = []
    if how == "table":
        for number, cells in table_rows(lines, place[3]):
            for span in SPAN.findall(cells[0]):
                named = re.fullmatch(r"([\w$.]+)(?:\(.*\))?", span)
                if named:
                    given = cells[1] if len(cells) > 1 and re.fullmatch(r"-?\d+", cells[1]) else None
                    found.append((file, number, named.group(1), None if given is None else int(given)))
    elif how == "codes":
        for number, cells in table_rows(lines, place[3]):
            if re.fullmatch(r"-?\d+", cells[0]):
                found.append((file, number, cells[0], int(cells[0])))
    elif how == "row":
        for number, cells in table_rows(lines, place[3]):
            if cells[0] == place[4] and len(cells) > place[5]:
                found += [(file, number, span, None) for span in SPAN.findall(cells[place[5]])]
    elif how == "item":
        item, start = None, None
        for number, line in lines:
            if re.match(r"^\s*[-*]\s", line):
                if item and place[3] in item:
                    break
                item, start = line, number
            elif item is not None and line.strip():
                item += line
            else:
                if item and place[3] in item:
                    break
                item = None
        if item and place[3] in item:
            found += [(file, start, span, None) for span in SPAN.findall(item.rsplit(":", 1)[1])]
    return found


def source_text(*patterns):
    texts = []
    for pattern in patterns:
        for path in sorted(glob.glob(os.path.join(ROOT, pattern))):
            with open(path, encoding="utf-8") as f:
                texts.append(strip_comments(f.read()))
    return "\n".join(texts)


def sent_text_input_events():
    """The text-input box's events: the names its code hands to
    sendTextInputEvent."""
    return {m.group(1): None for m in re.finditer(r'\bsendTextInputEvent\(\s*"(\w+)"', source_text("ui/*.cpp"))}


def sent_video_events():
    """The video player's events: its table of names, by number."""
    text = source_text("ui/VideoPlayer.cpp")
    m = re.search(r"VideoPlayer::eventName\(.*?names\[\]\s*=\s*\{(.*?)\}", text, re.S)
    return {name: i for i, name in enumerate(STRING.findall(m.group(1)))} if m else {}


def sent_socketio_events():
    """Socket.IO's events of its own (an event the server emits goes by the
    server's name): the texts deliverEvent and dispatchScriptEvent are given
    as the event's name."""
    text = source_text("network/SocketIO.cpp", "scripting/js-bindings/manual/jsb_socketio.cpp")
    names = {}
    for m in re.finditer(r"\b(deliverEvent|dispatchScriptEvent)\(", text):
        arguments = top_level_parts(parenthesized(text, m.end()), ",")
        name = arguments[0] if m.group(1) == "deliverEvent" else (arguments[1] if len(arguments) > 1 else "")
        for literal in STRING.findall(name):
            names[literal] = None
    return names


def sent_hot_update_codes():
    """The codes the hot-update manager raises, by the enum's numbers."""
    header = source_text("hotupdate/EventAssetsManagerEx.h")
    numbers = {m.group(1): int(m.group(2)) for m in re.finditer(r"\b(EVENT_\w+)\s*=\s*(-?\d+)", header)}
    raised = source_text("hotupdate/*.cpp")
    return {str(numbers[m.group(1)]): numbers[m.group(1)]
            for m in re.finditer(r"\braiseEvent\(\s*EventAssetsManagerEx::(EVENT_\w+)", raised) if m.group(1) in numbers}


def sent_dragonbones_events():
    """The DragonBones event types: the names of the EventObject constants
    the kit uses besides defining them."""
    text = source_text("kits/dragonbones/*.cpp")
    defined = {m.group(1): m.group(2)
               for m in re.finditer(r"const char\* const EventObject::(\w+)\s*=\s*\"(\w+)\"", text)}
    used = re.sub(r"const char\* const EventObject::\w+\s*=", "", text)
    return {defined[m.group(1)]: None for m in re.finditer(r"\bEventObject::([A-Z_]+)\b", used)
            if m.group(1) in defined}


def sent_script_hooks():
    """The functions the runtime looks up and calls on the global object and
    on `jsb`: the frame tick and the exception handler it reads from the
    global object (besides `jsb` and `console`, which it reads for their
    members), the touch, background and text-input functions it reads from
    `jsb`, and the native-reference functions it calls there."""
    names = {}
    dispatcher = source_text("scripting/js-bindings/event/EventDispatcher.cpp")
    engine = source_text("scripting/script-engine/ScriptEngine.cpp")
    for m in re.finditer(r"\b(?:globalObject\(\)|_globalObject)->readProperty\(\s*\"(\w+)\"", dispatcher + engine):
        if m.group(1) not in ("jsb", "console"):
            names[m.group(1)] = None
    touch = re.search(r"touchHandlerName\(.*?\{(.*?)\n\}", dispatcher, re.S)
    for name in STRING.findall(touch.group(1) if touch else ""):
        names["jsb." + name] = None
    for m in re.finditer(r"\bcallJsbHook\(\s*\"(\w+)\"", dispatcher):
        names["jsb." + m.group(1)] = None
    for m in re.finditer(r"\bjsb\.asObject\(\)->readProperty\(\s*\"(\w+)\"", source_text("ui/*.cpp")):
        names["jsb." + m.group(1)] = None
    for m in re.finditer(r"\bcallScriptFunctionOnJsb\(\s*\"(\w+)\"", source_text("scripting/script-engine/*.cpp")):
        names["jsb." + m.group(1)] = None
    return names


# Each list of events in the reference and where the runtime's names come
# from: (what, the runtime's names, the places that list them).
EVENT_LISTS = [
    ("the functions the runtime calls in the scripts", sent_script_hooks,
     [("globals.md", "Functions the scripts put on `jsb` and on the global object", "table", "event")]),
    ("the text-input box's events", sent_text_input_events,
     [("globals.md", "The text-input box", "table", "event")]),
    ("jsb.VideoPlayer's events", sent_video_events, [("views.md", "`jsb.VideoPlayer`", "table", "event")]),
    ("SocketIO's events", sent_socketio_events, [("network.md", "`SocketIO`", "table", "event")]),
    ("jsb.EventAssetsManager's codes", sent_hot_update_codes,
     [("hot-update.md", "`jsb.EventAssetsManager`", "codes", "code")]),
    ("dragonBones.EventObject's types", sent_dragonbones_events,
     [("dragonbones.md", "`dragonBones.EventObject`", "row", "member", "`type`", 2),
      ("dragonbones.md", "The common path", "item", "Events reach a display's")]),
]


def event_problems(docs, lists=None):
    """Each event a list of the reference names that the runtime does not
    send (or under another number), each the runtime sends that a list
    leaves out, and each list not found."""
    problems = []
    for what, sent_by, places in EVENT_LISTS if lists is None else lists:
        sent = sent_by()
        if not sent:
            problems.append(f"{what}: no names read from the runtime's code")
            continue
        for place in places:
            listed = listed_events(docs, place)
            if not listed:
                problems.append(f"{place[0]}: {what}: no list under the heading {place[1]!r}")
                continue
            for file, number, name, given in listed:
                if name not in sent:
                    problems.append(f"{file}:{number}: `{name}` is not among {what} the runtime sends "
                                    f"({', '.join(sorted(sent))})")
                elif sent[name] is not None and given is None:
                    problems.append(f"{file}:{number}: `{name}` gives no number; the runtime sends it as "
                                    f"{sent[name]}")
                elif given is not None and sent[name] is not None and given != sent[name]:
                    problems.append(f"{file}:{number}: `{name}` is numbered {given}; the runtime sends it as "
                                    f"{sent[name]}")
            for name in sorted(set(sent) - {n for _, _, n, _ in listed}):
                problems.append(f"{place[0]}: {what}: the runtime sends `{name}`, which the list under "
                                f"{place[1]!r} leaves out")
    return problems


def check(names, counts, docs, tally=None, manual=None):
    """The problems of the reference in docs; manual: manual_counts(), read
    here when not given."""
    entries, listed, places = reference_sections(docs)
    problems = []
    for owner in sorted(names):
        if owner not in entries:
            problems.append(f"no section for `{owner}` (a heading whose first code span is `{owner}`)")
            continue
        for member, kind in sorted(names[owner].items()):
            child = member if owner == "globalThis" else owner + "." + member
            if mentions(entries[owner], owner, member) or child in entries:
                continue
            problems.append(f"`{owner}` lacks `{member}` ({kind}): no heading, table row or list item "
                            f"of its own")
    for file, number, owner, name in listed:
        head = name.split(".")[0]
        if name.startswith(owner + "."):
            head = name[len(owner) + 1:].split(".")[0]
        if head == "prototype":
            head = name.split(".")[-1]
        if head not in names.get(owner, {}):
            problems.append(f"{file}:{number}: `{owner}` has no bound `{head}` (listed in a member table)")
    manual = manual_counts() if manual is None else manual
    problems += count_problems(places, counts, manual, tally, names)
    problems += event_problems(docs)
    return problems


# What --damaged does to a copy of the reference, and a text the problems
# must then hold: (file, the line's start or the text replaced, replacement
# or None to delete the line, expected problem).
DAMAGES = [
    ("network.md", "| `timeout` |", None, "`XMLHttpRequest` lacks `timeout`"),
    ("views.md", "| `evaluateJS(script)` |", None, "`jsb.WebView` lacks `evaluateJS`"),
    ("dragonbones.md", "`addDBEventListener(type, fn)`", "`addDBEventListener(type)`",
     "`addDBEventListener(type)` allows 1 argument(s)"),
    # Hand-written bindings: a lower bound, an exact count, a WebGL line.
    ("network.md", "| `open(method, url)` |", "| `open(method)` |", "`open(method)` allows 1 argument(s)"),
    ("network.md", "| `send(data)` |", "| `send()` |", "`send()` allows 0 argument(s)"),
    ("webgl.md", "`blendColor(r, g, b, a)`", "`blendColor(r, g, b)`", "`blendColor(r, g, b)` allows 3 argument(s)"),
    # Older generated lines, whose counts come from the native members: a
    # method and a static function.
    ("files-and-device.md", "`fullPathFromRelativeFile(name, relativeTo)`", "`fullPathFromRelativeFile(name)`",
     "the binding of `jsb.FileUtils.fullPathFromRelativeFile` accepts 2"),
    ("files-and-device.md", "`static vibrate(seconds)`", "`static vibrate()`",
     "the binding of `jsb.Device.vibrate` accepts 1"),
    # A class its own function registers (the dump names it by its C++
    # type), `!args.empty()`, a count test `||` a test of the values, a
    # helper counting the array it is given, and the generic binding of a
    # member with a default, written by hand.
    ("skeletons.md", "`setAnimation(track, name, loop)`", "`setAnimation(track, name)`",
     "the binding of `spine.SpineAnimation.setAnimation` accepts 3"),
    ("network.md", "| `disconnect()` |", "| `disconnect(reason)` |", "the binding of `SocketIO.disconnect` accepts 0"),
    ("globals.md", "| `requireModule(path[, currentScriptDir])` |", "| `requireModule([path])` |",
     "the binding of `globalThis.requireModule` accepts 1 or more"),
    ("webgl.md", "`getVertexAttrib(index, pname)`", "`getVertexAttrib(index)`",
     "the binding of `__gl.getVertexAttrib` accepts 2"),
    ("views.md", "`loadHTMLString(html[, baseURL])`", "`loadHTMLString(html[, baseURL[, mimeType]])`",
     "the binding of `jsb.WebView.loadHTMLString` accepts 1, 2"),
    # A rest argument is compared (only a bare `...` is not): the named
    # arguments before it are required, and any number may follow them,
    # named or not.
    ("bridge.md", "`callStaticMethod(className, selector, ...args)`", "`callStaticMethod(className, ...args)`",
     "`callStaticMethod(className, ...args)` allows 1 argument(s)"),
    ("files-and-device.md", "`getFileSize(name)`", "`getFileSize(name, ...)`",
     "the binding of `jsb.FileUtils.getFileSize` accepts 1"),
    # Counts of the older generated lines of the canvas and hot-update classes.
    ("canvas.md", "| `fillRect(x, y, w, h)` |", "| `fillRect(x, y)` |",
     "the binding of `jsb.CanvasRenderingContext2D.fillRect` accepts 4"),
    ("hot-update.md", "| `getState()` |", "| `getState(which)` |", "the binding of `jsb.AssetsManager.getState` accepts 0"),
    # Events: a renamed one (the runtime's own spelling put right, an event
    # of the text-input box, a DragonBones type in the prose list), another
    # number, a code left out.
    ("views.md", "| `stoped` |", "| `stopped` |", "`stopped` is not among jsb.VideoPlayer's events"),
    ("globals.md", "| `complete` |", "| `completed` |", "`completed` is not among the text-input box's events"),
    ("dragonbones.md", "`loopComplete`, `complete`, `fadeIn`,", "`loopComplete`, `completed`, `fadeIn`,",
     "`completed` is not among dragonBones.EventObject's types"),
    ("views.md", "| `click` | 5 |", "| `click` | 6 |", "`click` is numbered 6; the runtime sends it as 5"),
    ("views.md", "| `click` | 5 |", "| `click` | |", "`click` gives no number; the runtime sends it as 5"),
    ("hot-update.md", "| 10 | an archive", None, "the runtime sends `10`, which the list"),
]


# Bodies the reader must not take for ones that accept any count: (body,
# the counts it must read). None: not read, so not compared.
READER_CASES = [
    ("{\n    s.result().assignString(\"iOS\");\n    return true;\n}", EVERY),
    ("{\n    if (!s.arguments().empty() && s.arguments()[0].isString())\n        use(s.arguments()[0]);\n"
     "    return true;\n}", EVERY),
    # A count refused in a way not read, or by a macro; an argument read
    # with no count tested.
    ("{\n    if (s.arguments().size() > 2)\n        return false;\n    return true;\n}", None),
    ("{\n    CHECK_OR_FAIL(s.arguments().size() == 1);\n    return true;\n}", None),
    ("{\n    use(s.arguments()[0]);\n    return true;\n}", None),
    # A helper that refuses a count it is not given.
    ("{\n    return helper(s);\n}\nbool helper(se::State& s)\n{\n    CHECK_OR_FAIL(s.arguments().size() == 1);\n"
     "    return true;\n}", None),
]


def reader_failures():
    failures = []
    for body, expected in READER_CASES:
        got = body_counts({"case.cpp": "static bool binding(se::State& s)\n" + body + "\n"})("binding")
        if got != expected:
            failures.append(f"the body {body!r} reads as {got if got is None else spell(got)}, not "
                            f"{expected if expected is None else spell(expected)}")
    return failures


def damaged(names, counts):
    failures = reader_failures()
    manual = manual_counts()
    with tempfile.TemporaryDirectory(prefix="reference-damaged-") as tmp:
        intact = check(names, counts, DOCS, manual=manual)
        if intact:
            failures.append(f"the intact reference has {len(intact)} problems: {intact[:3]}")
        for index, (file, target, replacement, expected) in enumerate(DAMAGES):
            copy = os.path.join(tmp, str(index))
            shutil.copytree(DOCS, copy)
            path = os.path.join(copy, file)
            with open(path, encoding="utf-8") as f:
                lines = f.readlines()
            if replacement is None:
                kept = [line for line in lines if not line.startswith(target)]
            else:
                kept = [line.replace(target, replacement) for line in lines]
            if kept == lines:
                failures.append(f"{file}: nothing to damage ({target!r} not found)")
                continue
            with open(path, "w", encoding="utf-8") as f:
                f.writelines(kept)
            found = check(names, counts, copy, manual=manual)
            if not any(expected in p for p in found):
                failures.append(f"{file} damaged by {target!r}: expected a problem with {expected!r}, got {found}")
            else:
                print(f"damaged {file} ({target!r}): found {expected!r}")
    return failures


def main():
    args = sys.argv[1:]
    damage = args[:1] == ["--damaged"]
    if damage:
        args = args[1:]
    args = [os.path.abspath(a) for a in args]
    names, finished, out = engine_names(args[0])
    if not finished or not names:
        sys.stdout.write(out)
        print("REFERENCE CHECK FAILURE: the walk of the engine's names did not finish")
        return 1
    counts = binding_counts(args[1])
    if not counts:
        print("REFERENCE CHECK FAILURE: the bindings declared no argument counts")
        return 1
    declared = len(counts)
    older = older_generated_counts()
    for key, accepted in older.items():
        counts.setdefault(key, accepted)
    tally = {"compared": [], "any": set(), "skipped": {}}
    problems = damaged(names, counts) if damage else check(names, counts, DOCS, tally)
    for p in problems:
        print("REFERENCE CHECK FAILURE:", p)
    total = sum(len(v) for v in names.values())
    unread = sorted(f"{c}.{n}" for (c, n, _), a in older.items() if a is None)
    skipped = f" ({len(unread)} not read: {', '.join(unread)})" if unread else ""
    print(f"{total} names of {len(names)} owners, {declared} declared counts and {len(older)} read from the older "
          f"generated bindings{skipped} checked against {DOCS}; {len(problems)} problems")
    if not damage:
        print(f"{len(tally['compared'])} signatures compared with the counts their bindings accept; "
              f"{len(tally['any'])} of their bindings take any count: {', '.join(sorted(tally['any']))}")
        print(f"events compared with the names the runtime sends: "
              + "; ".join(f"{what} ({len(sent_by())})" for what, sent_by, _ in EVENT_LISTS))
        print(f"{len(tally['skipped'])} signatures not compared: "
              + "; ".join(f"{name} ({why})" for name, why in sorted(tally["skipped"].items())))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
