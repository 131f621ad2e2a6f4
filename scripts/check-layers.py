#!/usr/bin/env python3
"""Fails when an #include points up the layers or across stacks that do not link each other.

Every library and program of src/ is read from the subsystem files that src/CMakeLists.txt
lists (nv_add_library / nv_add_program: name, SOURCES, LIBS). A quoted include of a file under
src/ must belong to the including target itself or to a target it links, directly or through
others; a header that no target lists is an error too.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
CALL = re.compile(r"\b(nv_add_library|nv_add_program)\s*\(([^()]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def subsystem_files():
    text = re.sub(r"#[^\n]*", "", open(os.path.join(SRC, "CMakeLists.txt")).read())
    block = re.search(r"set\(nv_subsystems(.*?)\)", text, re.S).group(1)
    for line in block.split():
        yield os.path.join(SRC, line)


def parse_targets():
    targets = {}  # name -> (sources, libs)
    for cmake in subsystem_files():
        base = os.path.dirname(cmake)
        text = re.sub(r"#[^\n]*", "", open(cmake).read())
        for _, body in CALL.findall(text):
            words = body.split()
            name, mode, sources, libs = words[0], None, [], []
            for w in words[1:]:
                if w in ("SOURCES", "LIBS"):
                    mode = w
                elif mode == "SOURCES":
                    w = w.replace("${CMAKE_CURRENT_LIST_DIR}", base)
                    sources.append(os.path.normpath(os.path.join(base, w)))
                elif mode == "LIBS":
                    libs.append(w)
            targets[name] = (sources, libs)
    return targets


def main():
    targets = parse_targets()
    owner = {}
    for name, (sources, _) in targets.items():
        for s in sources:
            if s.endswith(".h"):
                owner.setdefault(s, name)

    def closure(name, seen=None):
        seen = set() if seen is None else seen
        for lib in targets.get(name, ((), ()))[1]:
            if lib in targets and lib not in seen:
                seen.add(lib)
                closure(lib, seen)
        return seen

    errors = []
    for name, (sources, _) in sorted(targets.items()):
        allowed = closure(name) | {name}
        for s in sources:
            for inc in INCLUDE.findall(open(s, errors="replace").read()):
                path = os.path.normpath(os.path.join(SRC, inc))
                if not os.path.exists(path):
                    local = os.path.normpath(os.path.join(os.path.dirname(s), inc))
                    if os.path.exists(local):
                        path = local
                    else:
                        continue  # generated or outside src/
                if not path.startswith(SRC + os.sep):
                    continue
                rel = os.path.relpath(s, ROOT)
                target = owner.get(path)
                if target is None:
                    errors.append(f"{rel}: includes {inc}, which no target lists")
                elif target not in allowed:
                    errors.append(f"{rel} ({name}): includes {inc} of {target}, "
                                  f"which {name} does not link")
    for e in errors:
        print(e)
    if errors:
        print(f"check-layers: {len(errors)} include(s) against the layers")
        return 1
    print(f"check-layers: {len(targets)} targets, includes follow the links")
    return 0


if __name__ == "__main__":
    sys.exit(main())
