#!/usr/bin/env python3
"""Runs every ctest command that tests/README.md shows and checks it selects what its comment
says. A command line is indented by four spaces and starts with "ctest"; its comment names what
it selects:

  # one subsystem: tests/<folder>/   more than zero tests, each declared under that folder
  # one label: <label>               more than zero tests, each carrying that label
  # one case                         exactly one test

Usage: test_commands.py README BUILD_DIR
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


def declared_folders():
    """Test executable or test name -> the tests/ folder of the list file that declares it."""
    where = {}
    tests = os.path.join(ROOT, "tests")
    for folder, _, names in os.walk(tests):
        for n in names:
            if not n.endswith(".cmake"):
                continue
            text = open(os.path.join(folder, n)).read()
            for name in re.findall(r"\b(?:nv_add_test\(\s*|add_test\(\s*NAME\s+)([\w.]+)", text):
                where[name] = os.path.relpath(folder, ROOT) + "/"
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


def main(readme, build):
    where = declared_folders()
    commands = [line.strip() for line in open(readme) if line.startswith("    ctest ")]
    if not commands:
        print(f"{readme}: shows no ctest command")
        return 1
    faults = 0
    for line in commands:
        command, _, comment = line.partition("#")
        comment = comment.strip()
        tests = selected(build, shlex.split(command)[1:])
        names = [n for n, _ in tests]
        fault = None
        m = re.match(r"one subsystem: (tests/\S+/)$", comment)
        if m:
            # A case is <executable>.<Suite>.<Case>; other tests go by their own name.
            outside = [n for n in names if where.get(n.split(".", 1)[0], where.get(n)) != m.group(1)]
            if not names or outside:
                fault = f"selects {len(names)} tests, of them outside {m.group(1)}: {outside[:5]}"
        elif re.match(r"one label: (\w+)$", comment):
            label = comment.split(": ")[1]
            unlabelled = [n for n, labels in tests if label not in labels]
            if not names or unlabelled:
                fault = f"selects {len(names)} tests, of them without {label}: {unlabelled[:5]}"
        elif comment == "one case":
            if len(names) != 1:
                fault = f"selects {len(names)} tests, not one: {names[:5]}"
        else:
            fault = "its comment says neither 'one subsystem: tests/…/', 'one label: …' nor 'one case'"
        print(("FAULT " if fault else "ok    ") + command.strip() + (f": {fault}" if fault else
                                                                    f" ({len(names)} tests)"))
        faults += fault is not None
    print(f"test_commands: {len(commands) - faults} commands select what they say, {faults} do not")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
