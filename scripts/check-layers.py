#!/usr/bin/env python3
"""Fails when the build graph breaks its own rules.

Every library and program of src/ is read from the subsystem files that src/CMakeLists.txt
lists, in that order, then the tools of tools/CMakeLists.txt (nv_add_library / nv_add_program:
name, SOURCES, LIBS; target_sources adds to a target declared before). The rules:

- links only point down: a target links only targets declared above it in that order;
- every listed file exists, and every source or header under src/ and tools/ is listed;
- every test and benchmark list file and every fuzz folder is named in its top list;
- a program's main function lives in its one *_main.cpp file;
- a quoted include of a file under src/ or tools/ belongs to the including target itself or to
  a target it links, directly or through others.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
TOOLS = os.path.join(ROOT, "tools")
CALL = re.compile(r"\b(nv_add_library|nv_add_program|target_sources)\s*\(([^()]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
KEYWORDS = {"SOURCES", "LIBS", "PRIVATE", "PUBLIC", "INTERFACE"}
SOURCE_SUFFIXES = (".cpp", ".h")


def read_cmake(path):
    return re.sub(r"#[^\n]*", "", open(path).read())


def list_files():
    """The build files in layer order: src/CMakeLists.txt's list, then the tool folders."""
    text = read_cmake(os.path.join(SRC, "CMakeLists.txt"))
    block = re.search(r"set\(nv_subsystems(.*?)\)", text, re.S).group(1)
    files = [os.path.join(SRC, w) for w in block.split()]
    text = read_cmake(os.path.join(TOOLS, "CMakeLists.txt"))
    block = re.search(r"set\(nv_tools(.*?)\)", text, re.S).group(1)
    files += [os.path.join(TOOLS, w, "CMakeLists.txt") for w in block.split()]
    return files


class Target:
    def __init__(self, name, kind, cmake, rank):
        self.name, self.kind, self.cmake, self.rank = name, kind, cmake, rank
        self.sources, self.libs = [], []


def parse_targets(errors):
    targets = {}  # name -> Target, in declaration order
    rank = 0
    for cmake in list_files():
        rel_cmake = os.path.relpath(cmake, ROOT)
        if not os.path.isfile(cmake):
            errors.append(f"{rel_cmake}: listed, does not exist")
            continue
        base = os.path.dirname(cmake)
        for call, body in CALL.findall(read_cmake(cmake)):
            words = body.split()
            name, mode = words[0], "SOURCES" if call == "target_sources" else None
            if call == "target_sources":
                if name not in targets:
                    errors.append(f"{rel_cmake}: target_sources({name}) before {name} is declared")
                    continue
                target = targets[name]
            else:
                rank += 1
                target = targets[name] = Target(name, call, rel_cmake, rank)
            for w in words[1:]:
                if w in ("SOURCES", "LIBS"):
                    mode = w
                elif w in KEYWORDS:
                    continue
                elif mode == "SOURCES":
                    for var in ("${CMAKE_CURRENT_LIST_DIR}", "${CMAKE_CURRENT_SOURCE_DIR}"):
                        w = w.replace(var, base)
                    if "${" in w:  # generated in the build tree
                        continue
                    path = os.path.normpath(os.path.join(base, w))
                    if not os.path.isfile(path):
                        errors.append(f"{rel_cmake} ({name}): lists {os.path.relpath(path, ROOT)},"
                                      " which does not exist")
                    target.sources.append(path)
                elif mode == "LIBS":
                    target.libs.append(w)
    return targets


def check_links(targets, errors):
    for t in targets.values():
        for lib in t.libs:
            below = targets.get(lib)
            if below is None:
                if re.fullmatch(r"(qv|nv)_\w+", lib):
                    errors.append(f"{t.cmake} ({t.name}): links {lib}, which no build file declares")
            elif below.kind != "nv_add_library":
                errors.append(f"{t.cmake} ({t.name}): links the program {lib}")
            elif below.rank >= t.rank:
                errors.append(f"{t.cmake} ({t.name}): links {lib} of {below.cmake}, which comes "
                              "after it in the layer order (links only point down)")


def check_programs(targets, errors):
    for t in targets.values():
        mains = [s for s in t.sources if s.endswith("_main.cpp")]
        if t.kind == "nv_add_program" and len(mains) != 1:
            errors.append(f"{t.cmake} ({t.name}): a program lists one *_main.cpp file, "
                          f"not {len(mains)}")
        elif t.kind == "nv_add_library" and mains:
            errors.append(f"{t.cmake} ({t.name}): a library lists the program file "
                          f"{os.path.relpath(mains[0], ROOT)}")


def check_listed(targets, errors):
    listed = {s for t in targets.values() for s in t.sources}
    for top in (SRC, TOOLS):
        for folder, _, names in os.walk(top):
            for n in sorted(names):
                path = os.path.join(folder, n)
                if n.endswith(SOURCE_SUFFIXES) and path not in listed:
                    errors.append(f"{os.path.relpath(path, ROOT)}: no target lists it")


def check_includes(targets, errors):
    owner = {}
    for t in targets.values():
        for s in t.sources:
            if s.endswith(".h"):
                owner.setdefault(s, t.name)

    def closure(name, seen):
        for lib in targets[name].libs:
            if lib in targets and lib not in seen:
                seen.add(lib)
                closure(lib, seen)
        return seen

    for t in targets.values():
        allowed = closure(t.name, {t.name})
        for s in t.sources:
            if not os.path.isfile(s):
                continue
            for inc in INCLUDE.findall(open(s, errors="replace").read()):
                path = os.path.normpath(os.path.join(SRC, inc))
                if not os.path.exists(path):
                    local = os.path.normpath(os.path.join(os.path.dirname(s), inc))
                    if os.path.exists(local):
                        path = local
                    else:
                        continue  # generated or outside the tree
                if not path.startswith((SRC + os.sep, TOOLS + os.sep)):
                    continue
                rel = os.path.relpath(s, ROOT)
                target = owner.get(path)
                if target is None:
                    errors.append(f"{rel}: includes {inc}, which no target lists")
                elif target not in allowed:
                    errors.append(f"{rel} ({t.name}): includes {inc} of {target}, "
                                  f"which {t.name} does not link")


def check_top_lists(errors):
    """The list files of tests/ and bench/ and the folders of fuzz/ each sit in their top list."""
    for top, pattern in (("tests", r"\.cmake$"), ("bench", r"\.cmake$")):
        base = os.path.join(ROOT, top)
        named = set(read_cmake(os.path.join(base, "CMakeLists.txt")).split())
        for folder, _, names in os.walk(base):
            for n in sorted(names):
                rel = os.path.relpath(os.path.join(folder, n), base)
                if re.search(pattern, n) and rel not in named:
                    errors.append(f"{top}/{rel}: not named in {top}/CMakeLists.txt")
    fuzz = os.path.join(ROOT, "fuzz")
    named = set(read_cmake(os.path.join(fuzz, "CMakeLists.txt")).split())
    for n in sorted(os.listdir(fuzz)):
        if os.path.isfile(os.path.join(fuzz, n, "CMakeLists.txt")) and n not in named:
            errors.append(f"fuzz/{n}: not named in fuzz/CMakeLists.txt")


def main():
    errors = []
    check_top_lists(errors)
    targets = parse_targets(errors)
    check_links(targets, errors)
    check_programs(targets, errors)
    check_listed(targets, errors)
    check_includes(targets, errors)
    for e in errors:
        print(e)
    if errors:
        print(f"check-layers: {len(errors)} fault(s) against the layers")
        return 1
    print(f"check-layers: {len(targets)} targets; links point down, files are listed, "
          "includes follow the links")
    return 0


if __name__ == "__main__":
    sys.exit(main())
