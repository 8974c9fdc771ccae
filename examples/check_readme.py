#!/usr/bin/env python3
"""check_readme.py README EXAMPLE...

Every example program stands in the README as it is in its file, as one
fenced code block, so that the README shows code that the build compiles."""

import re
import sys


def code_blocks(text):
    return [m.group(1) for m in re.finditer(r"^```[a-z]*\n(.*?)^```$", text, re.M | re.S)]


def main():
    with open(sys.argv[1], encoding="utf-8") as readme:
        blocks = code_blocks(readme.read())
    missing = []
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as example:
            if example.read() not in blocks:
                missing.append(path)
    for path in missing:
        print(f"check_readme: the README does not show {path} as it is", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
