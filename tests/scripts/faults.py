"""Plants faults in scratch copies of the tree and expects a check to name each one.

A case is (name, edits, expected[, command]): the edits made in a fresh copy of the tree, one
pattern per fault the check must report, and the command when it is not the check's own. The
check must fail, print one line per fault, each matching its pattern (every pattern names the
file to change), and nothing else; the unchanged tree must pass. An edit is (path, "append",
text), (path, "create", text), (path, "replace", old, new) or (path, "remove").
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COPIED = ("CMakeLists.txt", "cmake", "docs", "scripts", "src", "tools", "tests", "bench", "fuzz")


def copy_tree(into):
    for name in COPIED:
        src, dst = os.path.join(ROOT, name), os.path.join(into, name)
        if os.path.isdir(src):
            shutil.copytree(src, dst, ignore=shutil.ignore_patterns("build", "__pycache__"))
        else:
            shutil.copy2(src, dst)


def plant(root, edits):
    for path, how, *text in edits:
        full = os.path.join(root, path)
        if how == "remove":
            os.remove(full)
        elif how == "create":
            os.makedirs(os.path.dirname(full), exist_ok=True)
            open(full, "w").write(text[0])
        elif how == "append":
            open(full, "a").write(text[0])
        else:
            old = open(full).read()
            if text[0] not in old:
                raise AssertionError(f"{path} no longer holds {text[0]!r}: the case needs mending")
            open(full, "w").write(old.replace(text[0], text[1], 1))


def run_case(case, command, summary):
    name, edits, expected = case[:3]
    command = case[3] if len(case) > 3 else command
    with tempfile.TemporaryDirectory(prefix="nv-fault-") as root:
        copy_tree(root)
        plant(root, edits)
        run = subprocess.run(command(root), cwd=root, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    lines = [l for l in run.stdout.splitlines() if l.strip() and not l.startswith(summary)]
    problems = []
    if expected and run.returncode == 0:
        problems.append("the check passed")
    if not expected and run.returncode != 0:
        problems.append(f"the check failed (status {run.returncode})")
    for pattern in expected:
        hits = [l for l in lines if re.search(pattern, l)]
        if len(hits) != 1:
            problems.append(f"{len(hits)} lines match {pattern!r}, not one")
    extra = [l for l in lines if not any(re.search(p, l) for p in expected)]
    if extra:
        problems.append("lines beyond the faults planted:")
    return name, problems, extra, run.stdout


def run_cases(cases, command, summary):
    """Runs every case (the unchanged tree first) and returns the exit status."""
    cases = [("unchanged tree", [], [])] + list(cases)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda c: run_case(c, command, summary), cases))
    failed = 0
    for name, problems, extra, output in results:
        print(("FAULT " if problems else "ok    ") + name)
        for p in problems:
            print("      " + p)
        for l in extra[:20]:
            print("        " + l)
        if problems and not extra:
            print("      output:\n" + "\n".join("        " + l for l in output.splitlines()[-30:]))
        failed += bool(problems)
    return 1 if failed else 0
