#!/usr/bin/env python3
"""check_include_layers.py SOURCE_DIR

The library's folders under src/ stand in layers, and every include points
down or sideways, never up:

    com, capi
    component
    spf, headers, callerid, dkim, dmarc
    netutil, resolver, platform, text

Within the bottom layer the folders lean on each other (the address text of
netutil under the platform layer and the resolver, the list lookups of
netutil over the resolver), so there the rule is drawn file by file: the
includes between the library's own files form no circle anywhere. A folder
that is in no layer is an error, so that a new subsystem is placed."""

import pathlib
import re
import sys

LAYERS = [
    {"com", "capi"},
    {"component"},
    {"spf", "headers", "callerid", "dkim", "dmarc"},
    {"netutil", "resolver", "platform", "text"},
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"', re.MULTILINE)


def layer_of(folder):
    for depth, folders in enumerate(LAYERS):
        if folder in folders:
            return depth
    return None


def main():
    src = pathlib.Path(sys.argv[1]) / "src"
    problems = []
    edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        name = path.relative_to(src).as_posix()
        folder = name.split("/")[0]
        depth = layer_of(folder)
        if depth is None:
            problems.append(f"src/{folder} is in no layer")
            continue
        targets = edges.setdefault(name, set())
        for included_folder, rest in INCLUDE.findall(path.read_text(errors="replace")):
            if included_folder == "kalvora":
                continue
            target = f"{included_folder}/{rest}"
            if not (src / target).exists():
                continue  # a generated or test header, not one of the library's
            targets.add(target)
            target_depth = layer_of(included_folder)
            if target_depth is not None and target_depth < depth:
                problems.append(f"src/{name} includes {target}, a layer above it")
    # A circle among the files: a depth-first walk that meets a file still
    # on its own path.
    state = {}

    def walk(node, path):
        state[node] = "open"
        for target in sorted(edges.get(node, ())):
            if state.get(target) == "open":
                circle = path[path.index(target):] + [target]
                problems.append("include circle: " + " -> ".join(circle))
            elif target not in state:
                walk(target, path + [target])
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            walk(node, [node])
    for problem in sorted(set(problems)):
        print(f"check_include_layers: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"{len(edges)} files of src/, every include one way down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
