#!/usr/bin/env python3
"""Commands test_commands.py must refuse, each with one line naming the README and its line: a
"one subsystem" command that selects part of its folder or more than it, a wrong label and a
"one case" that selects several, in every form a README shows a command. Runs on a small tree
of two test folders and a build directory whose CTestTestfile.cmake lists their cases."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DECLARED = {"tests/alpha/alpha.cmake": ["alpha_one_test", "alpha_two_test"],
            "tests/beta/beta.cmake": ["beta_test"]}
CASES_OF = {"alpha_one_test": ["S.A"], "alpha_two_test": ["S.B"], "beta_test": ["S.A", "S.B"]}
GOOD = ("    ctest -R '^alpha_' --output-on-failure   # one subsystem: tests/alpha/\n"
        "    ctest -N -L unit                          # one label: unit\n"
        "    ctest -R '^beta_test\\.S\\.A$'              # one case\n")
CASES = [
    ("part of a folder", "    ctest -R '^alpha_one_'  # one subsystem: tests/alpha/\n",
     r"README\.md:6: ctest -R '\^alpha_one_': selects 1 of the 2 tests of tests/alpha/, missing "
     r"\['alpha_two_test\.S\.B'\]$"),
    ("more than a folder", "    ctest -R 'a_'  # one subsystem: tests/alpha/\n",
     r"README\.md:6: ctest -R 'a_': selects 2 of the 2 tests of tests/alpha/, and 2 outside it"),
    ("a prompt before the command", "    $ ctest -L db  # one label: db\n",
     r"README\.md:6: ctest -L db: selects 0 tests"),
    ("part of a label", "    ctest -L unit -R '^alpha_'  # one label: unit\n",
     r"README\.md:6: ctest -L unit -R '\^alpha_': leaves out 2 tests labelled unit"),
    ("a tab before the command", "\tctest -R '^beta_'  # one case\n",
     r"README\.md:6: ctest -R '\^beta_': selects 2 tests, not one"),
    ("a command in a fenced block", "```\nctest -R '^beta_'  # one case\n```\n",
     r"README\.md:7: ctest -R '\^beta_': selects 2 tests, not one"),
]


def fixture(root):
    for path, names in DECLARED.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        open(os.path.join(root, path), "w").write(
            "".join(f"nv_add_test({n}\n  SOURCES x.cpp)\n" for n in names))
    build = os.path.join(root, "build")
    os.makedirs(build)
    with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
        for exe, cases in CASES_OF.items():
            for c in cases:
                f.write(f'add_test({exe}.{c} "true")\n'
                        f'set_tests_properties({exe}.{c} PROPERTIES LABELS "unit")\n')
    return build


def run(root, build, text):
    readme = os.path.join(root, "README.md")
    open(readme, "w").write("# Tests\n\n" + GOOD + text)
    out = subprocess.run([sys.executable, os.path.join(HERE, "test_commands.py"), readme, build,
                          root], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return out.returncode, [l[len("FAULT "):] for l in out.stdout.splitlines()
                            if l.startswith("FAULT ")]


def main():
    failed = 0
    with tempfile.TemporaryDirectory(prefix="nv-commands-") as root:
        build = fixture(root)
        status, lines = run(root, build, "")
        if status != 0 or lines:
            print(f"FAULT the good commands: status {status}, {lines}")
            failed += 1
        for name, text, pattern in CASES:
            status, lines = run(root, build, text)
            ok = status != 0 and len(lines) == 1 and re.search(pattern, lines[0])
            print(("ok    " + name) if ok else f"FAULT {name}: status {status}, {lines}")
            failed += not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
