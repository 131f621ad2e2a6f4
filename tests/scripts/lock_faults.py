#!/usr/bin/env python3
"""Faults scripts/check-locks.py must report, one line each naming the file and line: mutexes
however they are declared, and comments that say a lock guards what no annotation holds; and
the scheduler's task state read without its lock, which clang's analysis must refuse."""
import json
import os
import shlex
import subprocess
import sys

import faults

UNIT = "src/commons/scheduler/qvScheduler.cpp"
HEADERS = "\n#include <memory>\n#include <mutex>\n#include <optional>\n#include <pthread.h>\n" \
          "#include <shared_mutex>\n"


def planted(code):
    """The code appended to the unit, in a namespace of its own, and the pattern of line k of it
    (1-based) in the check's message."""
    base = len(open(os.path.join(faults.ROOT, UNIT)).read().split("\n")) + HEADERS.count("\n")
    edit = (UNIT, "append", HEADERS + "namespace planted {\n" + code + "\n}\n")
    return edit, lambda k, rest: rf"^{UNIT}:{base + k}: {rest}"


def case(name, code, *faults_at):
    edit, at = planted(code)
    return name, [edit], [at(k, rest) for k, rest in faults_at]


MUTEX = "holds a plain std::mutex"
# A class with a mutex of its own (which only serialises work), its fields on lines 3 onwards.
LOCKED = "struct A {{\n    qorvel::commons::qvMutex {};  // serialises the planted work\n{}\n}};"
GUARD = r"the comment says {} is \"{}\" a lock, with no QV_GUARDED_BY"
CASES = [
    case("a mutex through a type alias",
         "using Mx = std::mutex;\nstruct A {\n    Mx gLock;\n};",
         (3, rf"gLock {MUTEX} \((?:planted::)?Mx, that is std::mutex\)")),
    case("a shared timed mutex", "struct A {\n    std::shared_timed_mutex gLock;\n};",
         (2, r"gLock holds a plain std::shared_timed_mutex")),
    case("two mutexes in one declaration", "struct A {\n    std::mutex gOne, gTwo;\n};",
         (2, f"gOne {MUTEX}"), (2, f"gTwo {MUTEX}")),
    case("a mutex behind a pointer, in an optional and in an array",
         "struct A {\n    std::unique_ptr<std::mutex> gOwned;\n"
         "    std::optional<std::recursive_mutex> gMaybe;\n    std::timed_mutex gMany[4];\n};",
         (2, f"gOwned {MUTEX}"), (3, "gMaybe holds a plain std::recursive_mutex"),
         (4, "gMany holds a plain std::timed_mutex")),
    case("a POSIX mutex", "pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;",
         (1, "gLock holds a plain pthread_mutex_t")),
    case("a process-wide mutex in a function",
         "int count() {\n    static std::mutex lock;\n    return 0;\n}",
         (2, f"lock {MUTEX}")),
    case("a block comment says guarded by",
         LOCKED.format("gLock", "    int gCount = 0; /* guarded by gLock */"),
         (3, GUARD.format("gCount", "guarded by"))),
]
# Comments on a field of a locked class: (case, its lock, the fields, the field, the words).
CASES += [case(name, LOCKED.format(lock, fields), (3, GUARD.format(field, words)))
          for name, lock, fields, field, words in [
              ("protected by, over two lines", "gLock",
               "    // The number of planted things, protected\n    // by gLock.\n"
               "    int gCount = 0;", "gCount", "protected by"),
              ("a field said to be under a lock", "gLock", "    int gCount = 0;  // under gLock",
               "gCount", "under gLock"),
              ("a trailing comment that goes on in the next line", "lock_",
               "    int count_ = 0;  // the planted count, read and written\n"
               "                     // under lock_", "count_", "under lock_"),
          ]]


def thread_safety(root):
    """Compiles the scheduler's task with clang's lock analysis, as check-thread-safety.sh does
    (the flags of check-locks.py's configure), and prints only its diagnostics."""
    subprocess.run([sys.executable, os.path.join(root, "scripts", "check-locks.py"), "--units",
                    TASK], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    build = os.path.join(root, "build", "locks")
    entry = next(e for e in json.load(open(os.path.join(build, "compile_commands.json")))
                 if e["file"].endswith(TASK))
    words = [w for w in shlex.split(entry["command"]) if w not in ("-c", entry["file"])]
    words = [w for i, w in enumerate(words) if w != "-o" and words[i - 1] != "-o"]
    run = subprocess.run(words + ["-fsyntax-only", entry["file"]], cwd=entry["directory"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in run.stdout.splitlines():
        if " error: " in line or " warning: " in line:
            print(os.path.relpath(line.split(":", 1)[0], root) + ":" + line.split(":", 1)[1])
    return run.returncode


TASK = "src/commons/scheduler/qvSchedulerDTask.cpp"
CASES.append(
    ("the task's times read without the scheduler's lock",
     [(TASK, "replace", "    qvSchedulerLockGuard guard(scheduler->lock());\n"
       "    return static_cast<int32_t>(timesLocked(*scheduler).size());",
       "    return static_cast<int32_t>(gTimesOL.size());")],
     [rf"^{TASK}:\d+:\d+: error: reading variable 'gTimesOL' requires holding mutex"],
     lambda root: [sys.executable, os.path.abspath(__file__), "--analyse", root]))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--analyse"]:
        sys.exit(thread_safety(sys.argv[2]))
    sys.exit(faults.run_cases(
        CASES, lambda root: [sys.executable, f"{root}/scripts/check-locks.py", "--units", UNIT],
        summary="check-locks:"))
