#!/usr/bin/env python3
"""scripts/check-file-reads.py passes the repository and a tree of reads that are bounded or are
no reads, and fails a tree with any one planted bypass, naming its file and line.

Usage: check_file_reads_test.py REPOSITORY_ROOT
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1])
SCRIPT = os.path.join(ROOT, "scripts", "check-file-reads.py")

# Code that reads nothing unbounded: writes, directory handles, other things called open, the
# bounded readers, and the words only in comments and texts.
CLEAN = r'''
#include "commons/qorvelComn_Files.h"
// std::ifstream in(path); fopen(path, "r") -- a comment only
/* ::open(path.c_str(), O_RDONLY) */
void save(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int flags = O_WRONLY | O_CREAT | O_TRUNC;
    int again = ::open(path.c_str(), flags, 0666);
    int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::FILE* log = std::fopen(path.c_str(), "ab");
    const char* text = "std::ifstream and fopen(p, \"r\") inside a text";
    query.open("SELECT 1");
    auto sock = TcpSocket::open(address);
    std::string bytes = qorvelComn::loadRegularFileBytes(path, 4096);
    std::istream& in = std::cin;
}
'''

# One bypass each; the line the check names is the body's second unless a "|" marks it.
BYPASSES = {
    "a file stream": "std::ifstream in(path);",
    "a stream opened later": "std::fstream f;\nf.open(path);",
    "fopen for reading": 'std::FILE* f = std::fopen(path.c_str(), "rb");',
    "fopen with a mode from elsewhere": "std::FILE* f = fopen(path.c_str(), mode);",
    "a read-only open": "int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);",
    "a read-write open": "int fd = ::open(path.c_str(),\n    O_RDWR | O_CLOEXEC);",
    "an open with read flags set before": "int flags = O_RDONLY;\n|int fd = ::open(p, flags);",
    "openat for reading": "int fd = ::openat(dirFd, name, O_RDONLY);",
    "OpenSSL opening the path": 'BIO* in = BIO_new_file(path.c_str(), "r");',
    "a trust store from a path": "SSL_CTX_load_verify_locations(ctx, path, nullptr);",
    "the unbounded helper": "std::string b = qorvelComn::loadFileBytes(path);",
    "the unbounded line reader": "qorvelComn::readLinesOfFile(path, onLine);",
}


def run(root):
    return subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True,
                          text=True)


def tree(files):
    d = tempfile.TemporaryDirectory()
    for rel, text in files.items():
        path = os.path.join(d.name, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return d


def main():
    failures = []
    real = run(ROOT)
    if real.returncode != 0:
        failures.append("the repository fails:\n" + real.stderr)
    with tree({"src/a/Clean.cpp": CLEAN, "tools/t/Clean.h": CLEAN}) as d:
        r = run(d)
        if r.returncode != 0:
            failures.append("clean code fails:\n" + r.stderr)
    for name, code in BYPASSES.items():
        lines = code.split("\n")
        line = 2 + next((i for i, text in enumerate(lines) if text.startswith("|")), 0)
        body = "void f() {\n" + "\n".join(text.lstrip("|") for text in lines) + "\n}\n"
        for where in ("src/x/Reader.cpp", "tools/y/Reader.h"):
            with tree({where: body, "src/a/Clean.cpp": CLEAN}) as d:
                r = run(d)
                if r.returncode != 1 or f"{where}:{line}:" not in r.stderr:
                    failures.append(f"{name} in {where}: rc={r.returncode}\n{r.stderr}")
                if "src/a/Clean.cpp" in r.stderr:
                    failures.append(f"{name}: the clean file is named too:\n{r.stderr}")
    # An allowed file may read as it likes; the same read beside it may not.
    allowed = "src/commons/qvReadFile.cpp"
    with tree({allowed: "int fd = ::open(p, O_RDONLY);\n",
               "src/commons/Other.cpp": "int fd = ::open(p, O_RDONLY);\n"}) as d:
        r = run(d)
        if r.returncode != 1 or allowed in r.stderr or "src/commons/Other.cpp:1:" not in r.stderr:
            failures.append("allow-list: rc=%d\n%s" % (r.returncode, r.stderr))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
