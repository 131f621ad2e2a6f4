#!/usr/bin/env python3
"""Runs the README's usage examples against the loopback platform and compares their output.

    readme_examples.py README BIN_DIR

Every ```console block of README is a shell session: a line "$ COMMAND" is run by bash (lines
"> ..." continue it), the lines up to the next command are its expected output (standard output
and error together). The commands run in order, in one temporary directory with a temporary
HOME, the platform's client settings in the environment and BIN_DIR first on PATH, against
norvane-devplatform on 127.0.0.1:4433. A sign-up gets the code the platform mails on its
standard input, as a user would type it.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

PORT = 4433  # --serveraddr HOST means HOST:4433
HANDSETS = ["15550100001", "15550100002"]
BLOCK = re.compile(r"^```console\n(.*?)^```", re.M | re.S)


def sessions(readme):
    """(command, expected output) pairs of every console block, in order."""
    steps = []
    for block in BLOCK.findall(open(readme, encoding="utf-8").read()):
        for line in block.splitlines():
            if line.startswith("$ "):
                steps.append([line[2:], []])
            elif line.startswith("> ") and steps and not steps[-1][1]:
                steps[-1][0] += "\n" + line[2:]
            elif steps:
                steps[-1][1].append(line)
            else:
                raise SystemExit(f"{readme}: output before any command in a console block")
    return [(cmd, "".join(l + "\n" for l in out)) for cmd, out in steps]


def wait_for(pred, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return False


def main(readme, bin_dir):
    steps = sessions(readme)
    if not steps:
        print(f"{readme}: no console examples")
        return 1
    work = tempfile.mkdtemp(prefix="nv-readme-")
    platform_dir = os.path.join(work, "platform")
    home = os.path.join(work, "home")
    os.makedirs(platform_dir)
    os.makedirs(home)
    with open(os.path.join(platform_dir, "handsets.txt"), "w") as f:
        f.write("".join(h + "\n" for h in HANDSETS))
    with open(os.path.join(work, "logo.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
    out_path = os.path.join(work, "platform.out")
    platform = subprocess.Popen(
        [os.path.join(bin_dir, "norvane-devplatform"), "--dir", platform_dir, "--port", str(PORT)],
        stdout=open(out_path, "w"), stderr=subprocess.STDOUT)
    failures = 0
    try:
        if not wait_for(lambda: "listening on" in open(out_path).read(), 30):
            print("the loopback platform did not start:\n" + open(out_path).read())
            return 1
        env = {k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}
        env.update(HOME=home, PATH=bin_dir + ":/usr/bin:/bin", LC_ALL="C")
        for line in open(os.path.join(platform_dir, "client.env")):
            name, _, value = line.strip().partition("=")
            if name:
                env[name] = value
        codes = os.path.join(platform_dir, "codes")
        for cmd, expected in steps:
            child = subprocess.Popen(["bash", "-c", cmd], cwd=work, env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
            stdin, child.stdin = child.stdin, None  # written here, not by communicate()
            feeder = None
            if "--signup" in cmd:
                def feed(stdin=stdin):
                    # The code is mailed once the sign-up request has arrived.
                    def mailed():
                        names = os.listdir(codes) if os.path.isdir(codes) else []
                        return [n for n in names if os.path.getsize(os.path.join(codes, n))]
                    wait_for(mailed, 60)
                    for name in mailed():
                        stdin.write(open(os.path.join(codes, name)).read())
                    stdin.close()
                feeder = threading.Thread(target=feed)
                feeder.start()
            else:
                stdin.close()
            try:
                got = child.communicate(timeout=120)[0]
            except subprocess.TimeoutExpired:
                child.kill()
                got = child.communicate()[0] + "(timed out)\n"
            if feeder:
                feeder.join()
            if got != expected:
                failures += 1
                print(f"--- README example: $ {cmd}\n--- expected:\n{expected}--- got:\n{got}")
    finally:
        platform.send_signal(signal.SIGTERM)
        platform.wait(timeout=30)
        subprocess.run(["rm", "-rf", work])
    if failures:
        print(f"readme_examples: {failures} of {len(steps)} examples differ from the README")
        return 1
    print(f"readme_examples: {len(steps)} examples give the README's output")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: readme_examples.py README BIN_DIR")
    sys.exit(main(sys.argv[1], os.path.abspath(sys.argv[2])))
