#!/usr/bin/env python3
"""Fails where clang's lock analysis (scripts/check-thread-safety.sh) cannot see a lock.

The analysis checks only what is annotated, so under src/ and tools/:

- every mutex member or global is one of the annotated capability types of commons/qvThreadSafety.h (qvMutex,
  qvRecursiveMutex, qvSharedMutex), never a plain std::mutex, std::recursive_mutex,
  std::shared_mutex or std::timed_mutex;
- every such mutex guards something the analysis sees (a QV_GUARDED_BY, QV_PT_GUARDED_BY,
  QV_REQUIRES or QV_REQUIRES_SHARED naming it in its file or the header beside it), or the
  comment on its line or the line above says it only serialises work ("serialises ...");
- a comment that says something is "guarded by" a lock sits on, or just above, a line that
  carries the annotation.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WRAPPERS = os.path.join("src", "commons", "qvThreadSafety.h")
PLAIN = re.compile(r"\bstd::(recursive_|shared_|timed_|recursive_timed_)?mutex\s+(\w+)\s*[;{=]")
# A process-wide mutex in a function: a static or a lifetime holder of one.
HELD = re.compile(r"\bstatic\s+std::(recursive_|shared_|timed_)?mutex\s+(\w+)|"
                  r"\bqv(?:ProcessLifetime|Singleton)<(?:const\s+)?std::(recursive_|shared_|timed_)?mutex>")
ANNOTATED = re.compile(r"\b(?:qorvel::commons::)?qv(Recursive|Shared)?Mutex\s+(\w+)\s*[;{=]")
USES = re.compile(r"QV_(?:PT_)?(?:GUARDED_BY|REQUIRES(?:_SHARED)?)\(([^)]*)\)")
SERIALISES = re.compile(r"//.*\bserialis", re.I)
GUARDED_COMMENT = re.compile(r"//.*\bguarded by\b", re.I)
ANNOTATION = re.compile(r"QV_(?:PT_)?GUARDED_BY|QV_REQUIRES")


def sources():
    for tree in ("src", "tools"):
        for folder, _, names in os.walk(os.path.join(ROOT, tree)):
            for n in sorted(names):
                if n.endswith((".cpp", ".h", ".cc", ".hpp")):
                    yield os.path.join(folder, n)


def partner_texts(path):
    stem, _ = os.path.splitext(path)
    texts = []
    for ext in (".h", ".cpp", ".hpp", ".cc"):
        p = stem + ext
        if os.path.isfile(p):
            texts.append(open(p, errors="replace").read())
    return "\n".join(texts)


def scopes(text):
    """For each line, whether its code sits directly in a class, struct, union or namespace (a
    member or a global) rather than in a function body."""
    kinds, out, head, line_kind = [], [], "", True
    code = re.sub(r"//[^\n]*|/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text,
                  flags=re.S)
    code = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', code)
    for ch in code:
        if ch == "{":
            kinds.append(bool(re.search(r"\b(class|struct|union|namespace)\b[^()]*$", head)) or
                         (bool(re.search(r"\bextern\s+\"", head))))
            head = ""
        elif ch == "}":
            if kinds:
                kinds.pop()
            head = ""
        elif ch == ";":
            head = ""
        elif ch == "\n":
            out.append(line_kind)
            head += " "
        else:
            head += ch
        if ch != "\n":
            line_kind = all(kinds)
        if ch == "\n":
            line_kind = all(kinds)
    out.append(line_kind)
    return out


def check(path, errors):
    rel = os.path.relpath(path, ROOT)
    text = open(path, errors="replace").read()
    lines = text.split("\n")
    member = scopes(text)
    names_used = None
    for i, line in enumerate(lines):
        code = line.split("//", 1)[0]
        if rel != WRAPPERS and member[i]:
            m = PLAIN.search(code)
            if m:
                errors.append(f"{rel}:{i + 1}: plain std::{m.group(1) or ''}mutex {m.group(2)}: "
                              "use qvMutex, qvRecursiveMutex or qvSharedMutex")
        m = HELD.search(code)
        if m and rel != WRAPPERS and not (member[i] and PLAIN.search(code)):
            errors.append(f"{rel}:{i + 1}: plain process-wide std::mutex: use qvMutex, "
                          "qvRecursiveMutex or qvSharedMutex")
        m = ANNOTATED.search(code)
        if m and rel != WRAPPERS and member[i] and "&" not in code[:m.start()].split()[-1:] and \
                not re.search(r"\(\s*$|,\s*$", code[:m.start()]):
            name = m.group(2)
            if names_used is None:
                names_used = set()
                for args in USES.findall(partner_texts(path)):
                    names_used |= set(re.findall(r"\w+", args))
            above = lines[i - 1] if i else ""
            if name not in names_used and not SERIALISES.search(line) \
                    and not SERIALISES.search(above):
                errors.append(f"{rel}:{i + 1}: {name} guards no annotated field and its comment "
                              "does not say it only serialises work")
        if GUARDED_COMMENT.search(line):
            following = next((l for l in lines[i + 1:] if l.strip() and
                              not l.strip().startswith("//")), "")
            if not ANNOTATION.search(line) and not ANNOTATION.search(following):
                errors.append(f"{rel}:{i + 1}: says \"guarded by\" without QV_GUARDED_BY or "
                              "QV_REQUIRES on the field or accessor")


def main():
    errors = []
    for path in sources():
        check(path, errors)
    for e in errors:
        print(e)
    if errors:
        print(f"check-locks: {len(errors)} lock(s) the analysis cannot see")
        return 1
    print("check-locks: every mutex is annotated and guards what it says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
