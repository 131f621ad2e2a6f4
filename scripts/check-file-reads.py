#!/usr/bin/env python3
"""Fails on a file read under src/ or tools/ that does not go through the bounded regular-file
reader (commons/qvReadFile.h, and over it qorvelComn::loadRegularFileBytes and the readers built
on it): a stream, a C stream or a descriptor opened for reading, a library that opens a path
itself, or a call of the library's unbounded whole-file helpers. Writes, directory handles and
the reader itself pass; anything else is named in ALLOWED below with why.

Usage: check-file-reads.py [--root DIR]   (DIR defaults to the repository)
"""
import argparse
import os
import re
import sys

TREES = ("src", "tools")
SUFFIXES = (".cpp", ".cc", ".h", ".hpp")

# File (relative to the root) -> why its reads may open the path themselves.
ALLOWED = {
    "src/commons/qvReadFile.cpp": "the bounded regular-file reader itself",
    "src/commons/qorvelComn_Files.cpp":
        "the library's general file helpers (readLinesOfFile, loadFileIntoArray, loadFileBytes) "
        "for paths the program itself chose; their callers are checked below",
    "src/commons/qorvelComn_Files.h": "declares those helpers",
    "src/commons/qvTzif.cpp":
        "zone files of the system's time-zone database, opened without blocking, checked to be "
        "regular files and bounded by kMaxZoneFileBytes",
    "src/commons/fic/FIC.cpp":
        "packet files of the drop directory, opened by openat without following a link or "
        "blocking, checked to be regular files and bounded by the packet limit",
    "src/commons/RandomAccessFileWithEndWriteBuffer.cpp":
        "a random-access file that the program opens as its own storage, in the mode its caller "
        "gives",
    "src/ks/SqliteDb.cpp":
        "the identity file: created here with O_EXCL, then opened by SQLite, which reads pages, "
        "not the whole file",
    "tools/devplatform/PlatformFiles.cpp":
        "the development platform's own state files, in the directory it was given",
    "tools/devplatform/PlatformPki.cpp":
        "the development platform's certificate and key, which it wrote itself",
}

# The library's whole-file helpers without a bound or a regular-file check.
UNBOUNDED_HELPERS = re.compile(r"\b(loadFileBytes|readLinesOfFile|loadFileIntoArray)\s*\(")
STREAMS = re.compile(r"\b(std::)?(basic_|w)?(if|f)stream\b|\b(std::)?(basic_)?filebuf\b")
LIBRARY_OPENS = re.compile(
    r"\b(BIO_new_file|BIO_read_filename|\w*_load_verify_(locations|file)|X509_LOOKUP_load_file|"
    r"\w*_use_\w*_file|PEM_read_(?!bio)\w+|sqlite3_open\w*|freopen|mmap)\s*\(")
FOPEN = re.compile(r"(?<![\w.>])(?:std::)?fopen\s*\(")
POSIX_OPEN = re.compile(r"(?<![\w.>:])(?:::)?open(?:at)?\s*\(|(?<![\w.>]):: *open(?:at)?\s*\(")


def blank_strings_and_comments(text):
    """The text with comments and the insides of string and character literals blanked (line
    breaks kept), and the literals found, by position."""
    out, literals, i, n = [], {}, 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            raw = re.match(r'R"([^(\s]*)\(', text[i - 1:i + 20]) if c == '"' and i > 0 and \
                text[i - 1] == "R" else None
            if raw:
                end = text.find(")" + raw.group(1) + '"', i)
                j = n if end < 0 else end + len(raw.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j = min(j + 1, n)
            literals[i] = text[i + 1:j - 1]
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + (c if j - i > 1 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out), literals


def call_args(code, start):
    """The text between the parenthesis at or after start and its match."""
    open_at = code.find("(", start)
    depth, i = 0, open_at
    while i < len(code):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return code[open_at + 1:i]
        i += 1
    return code[open_at + 1:]


def open_reads(code, match):
    """Whether a POSIX open call may read: its flags (or, when they are a variable, the flag
    assignments shortly before it) name no write-only or directory open."""
    args = call_args(code, match.start())
    flags = args
    if "O_" not in args:
        before = code[:match.start()].splitlines()[-8:]
        flags = " ".join(line for line in before if "O_" in line)
        if not flags:
            return True
    if "O_DIRECTORY" in flags or "O_TMPFILE" in flags:
        return False
    return not ("O_WRONLY" in flags and "O_RDONLY" not in flags and "O_RDWR" not in flags)


def fopen_reads(code, literals, match):
    """Whether an fopen may read: its mode is no literal, or has r or +."""
    open_at = code.find("(", match.start())
    args = call_args(code, match.start())
    comma = args.rfind(",")
    if comma < 0:
        return True
    mode_at = open_at + 1 + comma + 1
    while mode_at < len(code) and code[mode_at] in " \t\n":
        mode_at += 1
    mode = literals.get(mode_at)
    return mode is None or "r" in mode or "+" in mode


def check_file(path, rel):
    text = open(path, errors="replace").read()
    code, literals = blank_strings_and_comments(text)
    found = []

    def line_of(pos):
        return code.count("\n", 0, pos) + 1

    for m in STREAMS.finditer(code):
        found.append((line_of(m.start()), "a file stream (" + m.group(0) + ")"))
    for m in LIBRARY_OPENS.finditer(code):
        found.append((line_of(m.start()), m.group(1) + " opens the path itself"))
    for m in FOPEN.finditer(code):
        if fopen_reads(code, literals, m):
            found.append((line_of(m.start()), "fopen for reading"))
    for m in POSIX_OPEN.finditer(code):
        args = call_args(code, m.start())
        if "O_" not in args and "flags" not in args.lower():
            continue  # a method or function of another kind that is called open
        if open_reads(code, m):
            found.append((line_of(m.start()), "open() for reading"))
    for m in UNBOUNDED_HELPERS.finditer(code):
        found.append((line_of(m.start()), m.group(1) + " reads without a bound"))
    return [f"{rel}:{line}: {what}; read it through qorvelComn::loadRegularFileBytes "
            f"(commons/qorvelComn_Files.h) or readFileAt (commons/qvReadFile.h), or name the "
            f"file in ALLOWED of scripts/check-file-reads.py with why"
            for line, what in sorted(set(found))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(
        __file__))))
    root = parser.parse_args().root
    errors = []
    for tree in TREES:
        for folder, dirs, names in os.walk(os.path.join(root, tree)):
            dirs.sort()
            for name in sorted(names):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if rel in ALLOWED:
                    continue
                errors.extend(check_file(path, rel))
    for e in errors:
        print("check-file-reads: " + e, file=sys.stderr)
    if errors:
        return 1
    print("check-file-reads: every file read under " + " and ".join(TREES) +
          " is bounded or named with why")
    return 0


if __name__ == "__main__":
    sys.exit(main())
