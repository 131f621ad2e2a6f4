#!/usr/bin/env python3
"""The README's list of the checks the test script runs before it builds is the list that
scripts/run-tests.sh runs, in its order.

Usage: checks_list.py README RUN_TESTS"""
import re
import sys

BEGIN, END = "<!-- the checks of scripts/run-tests.sh -->", "<!-- end of the checks -->"
# A check is a line of the script that runs one of scripts/ and lets the run go on failed.
RUN = re.compile(r"^\s*(?:bash|python3|/usr/bin/python3)\s+(scripts/\S+)(?:\s.*)?\|\|\s*status=1",
                 re.M)


def main(readme, script):
    text = open(readme).read()
    if BEGIN not in text or END not in text:
        print(f"{readme}: has no list of the checks (between {BEGIN} and {END})")
        return 1
    listed = re.findall(r"^\s*- `(scripts/[^`]+)`", text[text.index(BEGIN):text.index(END)], re.M)
    run = RUN.findall(open(script).read())
    if listed == run:
        print(f"checks_list: {readme} lists the {len(run)} checks {script} runs")
        return 0
    missing = [c for c in run if c not in listed]
    extra = [c for c in listed if c not in run]
    advice = [f"add {', '.join(missing)}" if missing else "",
              f"remove {', '.join(extra)}" if extra else ""]
    if not missing and not extra:
        advice = [f"order them as {', '.join(run)}"]
    print(f"{readme}: its list of the checks differs from {script}: "
          + "; ".join(filter(None, advice)))
    return 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
