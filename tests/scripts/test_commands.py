#!/usr/bin/env python3
"""Runs every ctest command that tests/README.md shows and checks it selects what its comment
says. A command line is a line of code (indented by a tab or four spaces, or inside a ``` block)
that starts with "ctest", after a "$ " prompt or not; its comment names what it selects:

  # one subsystem: tests/<folder>/   every test declared in that folder's list files, and no other
  # one label: <label>               every test carrying that label, and no other
  # one case                         exactly one test

Usage: test_commands.py README BUILD_DIR [TREE]  (TREE: the tree whose tests/ declares the tests,
by default this one)
"""
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Options that change how tests run, not which: dropped before listing.
RUN_ONLY = {"--output-on-failure", "-N", "--show-only"}
RUN_ONLY_WITH_VALUE = {"-j", "--parallel", "--repeat", "--timeout"}


COMMAND = re.compile(r"^(?:\t| {4})\s*(?:\$\s+)?(ctest\b.*)$")
FENCE = re.compile(r"^\s*```")


def declared_folders(root):
    """Test executable or test name -> the tests/ folder of the list file that declares it."""
    where = {}
    tests = os.path.join(root, "tests")
    for folder, _, names in os.walk(tests):
        for n in names:
            if not n.endswith(".cmake"):
                continue
            text = open(os.path.join(folder, n)).read()
            for name in re.findall(r"\b(?:nv_add_test\(\s*|add_test\(\s*NAME\s+)([\w.]+)", text):
                where[name] = os.path.relpath(folder, root) + "/"
    return where


def selected(build, args):
    cmd = ["ctest", "--show-only=json-v1"]
    skip = False
    for a in args:
        if skip:
            skip = False
        elif a in RUN_ONLY_WITH_VALUE:
            skip = True
        elif a not in RUN_ONLY and not a.startswith("-j"):
            cmd.append(a)
    out = subprocess.run(cmd, cwd=build, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, check=True).stdout
    tests = []
    for t in json.loads(out[out.index("{"):])["tests"]:
        labels = []
        for p in t.get("properties", []):
            if p["name"] == "LABELS":
                labels = p["value"]
        tests.append((t["name"], labels))
    return tests


def commands(readme):
    """(line number, command and comment) of each ctest command the README shows."""
    out, fenced = [], False
    for number, line in enumerate(open(readme), 1):
        line = line.rstrip("\n")
        if FENCE.match(line):
            fenced = not fenced
            continue
        m = COMMAND.match(line) or (fenced and re.match(r"^\s*(?:\$\s+)?(ctest\b.*)$", line))
        if m:
            out.append((number, m.group(1).strip()))
    return out


def main(readme, build, root=ROOT):
    where = declared_folders(root)
    shown = commands(readme)
    name = os.path.relpath(readme, root) if readme.startswith(root) else readme
    if not shown:
        print(f"FAULT {name}: shows no ctest command")
        return 1
    folder_of = lambda n: where.get(n.split(".", 1)[0], where.get(n))
    all_tests = selected(build, [])
    everything = [n for n, _ in all_tests]
    faults = 0
    for number, line in shown:
        command, _, comment = line.partition("#")
        comment = comment.strip()
        tests = selected(build, shlex.split(command)[1:])
        names = [n for n, _ in tests]
        fault = None
        m = re.match(r"one subsystem: (tests/\S+/)$", comment)
        if m:
            # A case is <executable>.<Suite>.<Case>; other tests go by their own name.
            outside = [n for n in names if folder_of(n) != m.group(1)]
            whole = [n for n in everything if folder_of(n) == m.group(1)]
            missing = [n for n in whole if n not in names]
            if not whole:
                fault = f"the build has no test declared in {m.group(1)}"
            elif outside or missing:
                fault = (f"selects {len(names) - len(outside)} of the {len(whole)} tests of "
                         f"{m.group(1)}" + (f", missing {missing[:3]}" if missing else "") +
                         (f", and {len(outside)} outside it: {outside[:3]}" if outside else ""))
        elif re.match(r"one label: (\w+)$", comment):
            label = comment.split(": ")[1]
            unlabelled = [n for n, labels in tests if label not in labels]
            missing = [n for n, labels in all_tests if label in labels and n not in names]
            if not names or unlabelled:
                fault = f"selects {len(names)} tests, of them without {label}: {unlabelled[:5]}"
            elif missing:
                fault = f"leaves out {len(missing)} tests labelled {label}: {missing[:3]}"
        elif comment == "one case":
            if len(names) != 1:
                fault = f"selects {len(names)} tests, not one: {names[:5]}"
        else:
            fault = ("its comment says neither 'one subsystem: tests/…/', 'one label: …' nor "
                     "'one case'")
        where_shown = f"{name}:{number}: {command.strip()}"
        print(f"FAULT {where_shown}: {fault}" if fault else
              f"ok    {where_shown} ({len(names)} tests)")
        faults += fault is not None
    print(f"test_commands: {len(shown) - faults} commands select what they say, {faults} do not")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
