#!/usr/bin/env python3
"""Fails where clang's lock analysis (scripts/check-thread-safety.sh) cannot see a lock.

The analysis checks only what is annotated. The declarations are read from clang itself: every
translation unit of src/ and tools/ is parsed (libclang, the flags of a configure of its own,
build/locks), then each header of theirs that no unit includes, on its own; each variable and
field declared in a file of src/ or tools/ is taken with its type as the compiler resolves it
(aliases, typedefs and templates seen through). Then:

- no variable or field holds a plain mutex (std::mutex, std::recursive_mutex, std::timed_mutex,
  std::shared_mutex, std::shared_timed_mutex, pthread_mutex_t, pthread_rwlock_t,
  pthread_spinlock_t), whether directly, in an array, a std::optional, a std::unique_ptr or any
  other template: use the annotated capability types of commons/qvThreadSafety.h (qvMutex,
  qvRecursiveMutex, qvSharedMutex); a lock holder (std::unique_lock, ...) is no mutex;
- every member or global of those types (but the one a QV_CAPABILITY class is built on) guards
  something the analysis sees (a QV_GUARDED_BY, QV_PT_GUARDED_BY, QV_REQUIRES or
  QV_REQUIRES_SHARED naming it in its file or the file beside it), or the comment on its line or
  the line above says it only serialises work ("serialises ...");
- a comment (line or block, over any number of lines) that says something is "guarded by" or
  "protected by" a lock is attached to code carrying QV_GUARDED_BY, QV_PT_GUARDED_BY or
  QV_REQUIRES: the declaration it trails, or the one that follows it. One that says a field or
  variable is "under" a lock or mutex needs the same, unless the field is atomic or the comment
  says what reads it "without" the lock.
"""
import hashlib
import json
import multiprocessing
import os
import re
import locale
import shlex
import subprocess
import sys

# libclang 14 refuses to parse anything under some locales (tr_TR: "Error parsing translation
# unit" for an empty file); the check reads code, not text for a person.
locale.setlocale(locale.LC_ALL, "C")
os.environ["LC_ALL"] = "C"

try:
    import clang.cindex as cindex
except ImportError:
    # Debian's python3-clang is for the system's Python, which may not come first on PATH.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and \
            os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise SystemExit("check-locks: libclang's Python module is missing (python3-clang-14, "
                     "scripts/install-deps.sh)")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TREES = tuple(os.path.join(ROOT, t) + os.sep for t in ("src", "tools"))
WRAPPERS = os.path.join("src", "commons", "qvThreadSafety.h")
LIBCLANG = "/usr/lib/llvm-14/lib/libclang-14.so.1"

PLAIN = re.compile(r"\bstd::(?:__\w+::)?(?:recursive_|shared_|timed_|recursive_timed_|"
                   r"shared_timed_)?mutex\b|\bpthread_(?:mutex|rwlock|spinlock)_t\b")
HOLDER = re.compile(r"^(?:const\s+)?std::(?:__\w+::)?(?:unique_lock|lock_guard|scoped_lock|"
                    r"shared_lock)<")
ANNOTATED = re.compile(r"^(?:const\s+)?(?:volatile\s+)?qorvel::commons::qv(?:Recursive|Shared)?"
                       r"Mutex(?:\s*\[\d*\])*$")
ATOMIC = re.compile(r"^(?:const\s+)?std::(?:__\w+::)?atomic(?:_\w+)?\b")
USES = re.compile(r"QV_(?:PT_)?(?:GUARDED_BY|REQUIRES(?:_SHARED)?)\(([^)]*)\)")
SERIALISES = re.compile(r"//.*\bserialis", re.I)
SAYS_GUARDED = re.compile(r"\b(?:guarded|protected)\s+by\b", re.I)
SAYS_UNDER = re.compile(r"\bunder\s+(?:(?:the|its|their|this|that|a|an|one)\s+)?"
                        r"(?:[\w:>.-]+'s\s+)?(?:\w+\s+)?[\w:>.()-]*(?:lock|mutex)_*\b", re.I)
WITHOUT = re.compile(r"\bwithout\b", re.I)
ANNOTATION = re.compile(r"QV_(?:PT_)?GUARDED_BY|QV_REQUIRES")
# The standard headers most files include, parsed once into a precompiled header that every unit
# loads first: a unit's parse then costs a quarter of the time.
COMMON_HEADERS = ("algorithm", "array", "atomic", "charconv", "chrono", "condition_variable",
                  "cstdint", "cstdio", "cstdlib", "cstring", "deque", "exception", "filesystem",
                  "functional", "iostream", "limits", "map", "memory", "mutex", "optional",
                  "shared_mutex", "span", "stdexcept", "string", "string_view", "system_error",
                  "thread", "unordered_map", "utility", "vector", "pthread.h")


def rel(path):
    return os.path.relpath(path, ROOT)


# The declarations, from clang.

def compile_commands(build):
    """The clang command of every translation unit of src/ and tools/, from a configure."""
    cmd = ["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_C_COMPILER=clang",
           "-DCMAKE_CXX_COMPILER=clang++", "-DNV_BUILD_TESTS=OFF", "-DNV_BUILD_BENCH=OFF",
           "-DNV_BUILD_FUZZ=OFF", "-DNV_SANITIZE=", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]
    run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        sys.stdout.write(run.stdout[-3000:])
        raise SystemExit("check-locks: the configure of build/locks failed")
    units = {}
    for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if not path.startswith(TREES) or not path.endswith((".cpp", ".cc")):
            continue
        words = shlex.split(entry["command"])[1:]
        args, skip = [], False
        for w in words:
            if skip:
                skip = False
            elif w in ("-o", "-MF", "-MT", "-MQ"):
                skip = True
            elif w not in ("-c", entry["file"], path) and not w.startswith("-fsanitize"):
                args.append(w)
        units[path] = (entry["directory"], args)
    # -pthread for all: it defines a macro, and a unit's macros must match the header's.
    pch = precompiled(build, ["-pthread"] + (next(iter(units.values()))[1] if units else []))
    return {p: (d, ["-pthread"] + args + pch) for p, (d, args) in units.items()}


def precompiled(build, args):
    """The arguments that load the common headers' precompiled header, or none when it cannot
    be made (each unit then parses them itself)."""
    header, pch = os.path.join(build, "common.h"), os.path.join(build, "common.pch")
    text = "".join(f"#include <{h}>\n" for h in COMMON_HEADERS)
    flags = list(dict.fromkeys(a for a in args if a.startswith(("-std=", "-f", "-m", "-pthread"))))
    stamp = json.dumps([text, flags])
    if os.path.exists(pch) and os.path.exists(pch + ".stamp") and \
            open(pch + ".stamp").read() == stamp:
        return ["-include-pch", pch]
    open(header, "w").write(text)
    run = subprocess.run(["clang++", "-x", "c++-header", *flags, header, "-o", pch],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        return []
    open(pch + ".stamp", "w").write(stamp)
    return ["-include-pch", pch]


SCOPES = None


def scope_of(cursor):
    parent = cursor.semantic_parent
    if parent is None or parent.kind in SCOPES["global"]:
        return "global"
    if parent.kind in SCOPES["member"]:
        return "member"
    if cursor.storage_class == cindex.StorageClass.STATIC:
        return "static local"
    return "local"


_index, _walked = None, set()


def parse(job):
    """The variables and fields declared in the tree that one translation unit reaches:
    (file, line, last line, name, scope, canonical type, type as written, reference, first line
    of the class a member is in)."""
    global _index, SCOPES
    path, (directory, args) = job
    if _index is None:
        cindex.Config.set_library_file(LIBCLANG) if os.path.exists(LIBCLANG) else None
        _index = cindex.Index.create()
        K = cindex.CursorKind
        SCOPES = {"global": {K.TRANSLATION_UNIT, K.NAMESPACE, K.LINKAGE_SPEC},
                  "member": {K.CLASS_DECL, K.STRUCT_DECL, K.UNION_DECL, K.CLASS_TEMPLATE,
                             K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION}}
    cwd = os.getcwd()
    os.chdir(directory)
    try:
        try:
            tu = _index.parse(path, args=args)
        except cindex.TranslationUnitLoadError:
            # A unit whose options the precompiled header does not match parses on its own.
            tu = _index.parse(path, args=args[:-2] if "-include-pch" in args else args)
    finally:
        os.chdir(cwd)
    problems = [f"{rel(path)}: clang could not parse it: {d.spelling}" for d in tu.diagnostics
                if d.severity >= cindex.Diagnostic.Error]
    decls, files = [], set()
    kinds = (cindex.CursorKind.FIELD_DECL, cindex.CursorKind.VAR_DECL)
    for top in tu.cursor.get_children():
        f = top.location.file
        if f is None or not f.name.startswith(TREES) or f.name in _walked:
            continue
        files.add(f.name)
        for c in top.walk_preorder():
            if c.kind not in kinds or c.location.file is None or \
                    not c.location.file.name.startswith(TREES):
                continue
            t, scope = c.type, scope_of(c)
            owner = c.semantic_parent.extent.start.line if scope == "member" else 0
            decls.append((os.path.normpath(c.location.file.name), c.location.line,
                          c.extent.end.line, c.spelling, scope,
                          t.get_canonical().spelling, t.spelling,
                          t.kind in (cindex.TypeKind.LVALUEREFERENCE,
                                     cindex.TypeKind.RVALUEREFERENCE), owner))
    _walked.update(files)
    reached = {os.path.normpath(i.include.name) for i in tu.get_includes()
               if i.include.name.startswith(TREES)}
    return problems[:1], decls, sorted(reached | {path})


def declarations(build, jobs, only):
    every = compile_commands(build)
    units = {p: every[p] for p in every if p in only} if only else every
    # A header's declarations are the same in every unit that reaches it: a cache of each
    # unit's result, keyed by its command, its files' contents and this script, spares a rerun
    # the parse.
    cache_path = os.path.join(build, "declarations.json")
    try:
        cache = json.load(open(cache_path))
    except (OSError, ValueError):
        cache = {}

    def key(path, unit):
        h = hashlib.sha1(json.dumps(unit).encode() + open(__file__, "rb").read())
        for name in cache.get(path, {}).get("files", []):
            try:
                h.update(open(name, "rb").read())
            except OSError:
                h.update(b"-")
        return h.hexdigest()

    def run(batch):
        todo = [p for p in sorted(batch) if cache.get(p, {}).get("key") != key(p, batch[p])]
        if not todo:
            return
        with multiprocessing.Pool(max(1, min(jobs, len(todo)))) as pool:
            results = pool.map(parse, [(p, batch[p]) for p in todo], chunksize=1)
        for path, (problems, decls, reached) in zip(todo, results):
            cache[path] = {"problems": problems, "decls": decls, "reached": reached,
                           "files": sorted({d[0] for d in decls} | set(reached))}
            cache[path]["key"] = key(path, batch[path])

    run(units)
    if not only and units:
        # A header no unit of src/ or tools/ includes (one only tests use, say) is parsed on its
        # own, with the flags of a unit of its folder.
        reached = {f for p in units for f in cache[p]["reached"]}
        by_folder = {os.path.dirname(p): units[p] for p in sorted(units)}
        first = units[sorted(units)[0]]
        alone = {h: (by_folder.get(os.path.dirname(h), first)[0],
                     ["-x", "c++"] + by_folder.get(os.path.dirname(h), first)[1])
                 for h in tree_files() if h.endswith((".h", ".hpp")) and h not in reached}
        run(alone)
        units = {**units, **alone}
    json.dump({p: cache[p] for p in cache if p in every or p.endswith((".h", ".hpp"))},
              open(cache_path, "w"))
    problems, seen, decls = [], set(), []
    for p in sorted(units):
        problems += cache[p]["problems"]
        for d in cache[p]["decls"]:
            d = tuple(d)
            if d[:4] not in seen:
                seen.add(d[:4])
                decls.append(d)
    return problems, decls


# The checks.

def partner_texts(path):
    stem, _ = os.path.splitext(path)
    texts = []
    for ext in (".h", ".cpp", ".hpp", ".cc"):
        p = stem + ext
        if os.path.isfile(p):
            texts.append(open(p, errors="replace").read())
    return "\n".join(texts)


def check_mutexes(decls, errors):
    names_used = {}
    for path, line, _, name, scope, canon, written, ref, owner in decls:
        if rel(path) == WRAPPERS or ref:
            continue
        plain = PLAIN.search(canon) or PLAIN.search(written)
        if plain and not HOLDER.match(canon) and scope != "local":
            shown = written if written == canon else f"{written}, that is {canon}"
            errors.append(f"{rel(path)}:{line}: {name} holds a plain {plain.group(0)} ({shown}): "
                          "use qvMutex, qvRecursiveMutex or qvSharedMutex")
        elif ANNOTATED.match(canon) and scope in ("member", "global"):
            if path not in names_used:
                names_used[path] = set()
                for args in USES.findall(partner_texts(path)):
                    names_used[path] |= set(re.findall(r"\w+", args))
            lines = open(path, errors="replace").read().split("\n")
            if owner and "QV_CAPABILITY" in statement(lines, owner):
                continue  # the mutex a capability class is built on
            here, above = lines[line - 1], lines[line - 2] if line > 1 else ""
            if name not in names_used[path] and not SERIALISES.search(here) \
                    and not SERIALISES.search(above):
                errors.append(f"{rel(path)}:{line}: {name} guards no annotated field and its "
                              "comment does not say it only serialises work")


def comments(text):
    """(first line, last line, text, whether code precedes it on its first line) of each
    comment, consecutive line comments joined into one."""
    out, i, line, n = [], 0, 1, len(text)
    code_on_line = False
    while i < n:
        ch = text[i]
        if ch == "\n":
            line, code_on_line = line + 1, False
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            body, column = text[i + 2:end], i - text.rfind("\n", 0, i)
            # A line comment goes on in the next line's, unless that one starts under code
            # (a trailing comment goes on only in one aligned with it).
            if out and not code_on_line and out[-1][1] == line - 1 and out[-1][4] == "//" and \
                    (not out[-1][3] or out[-1][5] == column):
                first, _, prev, trailing, _, col = out[-1]
                out[-1] = (first, line, prev + " " + body, trailing, "//", col)
            else:
                out.append((line, line, body, code_on_line, "//", column))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end
            body = text[i + 2:end]
            out.append((line, line + body.count("\n"), body, code_on_line, "/*", 0))
            line += body.count("\n")
            i = end + 2
        elif ch in "\"'":
            m = re.compile(r'R"([^(\s]*)\(').match(text, i - 1) if ch == '"' and i and \
                text[i - 1] == "R" else None
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                end = n if end < 0 else end + len(m.group(1)) + 2
            else:
                end = i + 1
                while end < n and text[end] != ch and text[end] != "\n":
                    end += 2 if text[end] == "\\" else 1
                end += 1
            line += text.count("\n", i, end)
            code_on_line = True
            i = end
        else:
            if not ch.isspace():
                code_on_line = True
            i += 1
    return [(a, b, " ".join(t.replace("*", " ").split()), trailing)
            for a, b, t, trailing, _, _ in out]


def statement(lines, start):
    """The text of the statement or declaration head that begins on line start (1-based), its
    comments left out."""
    parts = []
    for l in lines[start - 1:start + 7]:
        code = re.sub(r"//.*", "", l)
        parts.append(code)
        if re.search(r"[;{}]", code):
            break
    return " ".join(parts)


def check_comments(path, decls_at, errors):
    text = open(path, errors="replace").read()
    lines = text.split("\n")
    for first, last, body, trailing in comments(text):
        guarded, under = SAYS_GUARDED.search(body), SAYS_UNDER.search(body)
        if not guarded and not under:
            continue
        start = first if trailing else next(
            (k for k in range(last + 1, len(lines) + 1) if lines[k - 1].strip()), None)
        if start is None:
            continue
        code = statement(lines, start) + (lines[first - 1] if trailing else "")
        if ANNOTATION.search(code):
            continue
        decl = decls_at.get((path, start))
        if guarded:
            phrase = guarded.group(0)
        elif decl and not ATOMIC.match(decl[5]) and not WITHOUT.search(body):
            phrase = under.group(0)
        else:
            continue
        what = f"{decl[3]} is" if decl else "the code it is on is"
        errors.append(f"{rel(path)}:{first}: the comment says {what} \"{phrase}\" a lock, with "
                      "no QV_GUARDED_BY or QV_REQUIRES there for the analysis to check")


def tree_files():
    for tree in TREES:
        for folder, _, names in os.walk(tree):
            for n in sorted(names):
                if n.endswith((".cpp", ".h", ".cc", ".hpp")):
                    yield os.path.join(folder, n)


def main(argv):
    """check-locks.py [--units FILE...]: the whole tree, or only the given translation units
    and the files whose declarations they reach."""
    only = {os.path.normpath(os.path.join(ROOT, a)) for a in argv[1:]} if argv[:1] == ["--units"] \
        else set()
    build = os.path.join(ROOT, "build", "locks")
    jobs = int(os.environ.get("JOBS") or os.cpu_count() or 1)
    errors, (problems, decls) = [], declarations(build, jobs, only)
    errors += problems
    check_mutexes(decls, errors)
    decls_at = {}
    for d in decls:
        if d[4] != "local":
            for k in range(d[1], d[2] + 1):
                decls_at.setdefault((d[0], k), d)
    for path in sorted(only | {d[0] for d in decls}) if only else tree_files():
        check_comments(path, decls_at, errors)
    for e in errors:
        print(e)
    if errors:
        print(f"check-locks: {len(errors)} lock(s) the analysis cannot see")
        return 1
    print(f"check-locks: {len(decls)} declarations read from clang; every mutex is annotated "
          "and guards what it says")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
