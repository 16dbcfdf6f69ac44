#!/usr/bin/env python3
"""Fails when an #include "..." under src/ goes up a floor.

The folders of src/ stand on floors (CONTRIBUTING.md has the picture). A file may include its own
folder and the folders below it, never one above; only src/app stands above src/ui, so nothing
outside src/app includes src/app. A folder that is not on the list below is reported too, so a new
folder gets its floor before it gets includes.
"""

import argparse
import re
import sys
from pathlib import Path

# Bottom to top. The core (everything below ui) uses no widgets.
FLOORS = ["util", "catalogue", "settings", "login", "download", "session", "cli", "ui", "app"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def floor_of(folder):
    return FLOORS.index(folder) if folder in FLOORS else None


def check(src):
    problems = []
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
        relative = path.relative_to(src)
        if len(relative.parts) < 2:
            problems.append(f"src/{relative}: lies directly in src/, on no floor")
            continue
        folder = relative.parts[0]
        own = floor_of(folder)
        if own is None:
            problems.append(f"src/{relative}: folder src/{folder} is on no floor (add it to FLOORS)")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            # Includes are written from src/ ("util/Clock.h"); a bare name is the file's own folder.
            target_folder = target.split("/", 1)[0] if "/" in target else folder
            other = floor_of(target_folder)
            if other is None:
                problems.append(f"src/{relative}:{number}: includes \"{target}\" from src/{target_folder}, "
                                "which is on no floor")
            elif other > own:
                problems.append(f"src/{relative}:{number}: src/{folder} includes \"{target}\" from "
                                f"src/{target_folder}, a floor above it")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("src", type=Path, help="the src folder to check")
    args = parser.parse_args()
    if not args.src.is_dir():
        print(f"no such folder: {args.src}")
        return 2
    problems = check(args.src)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the floors ({' < '.join(FLOORS)})")
        return 1
    print(f"includes keep to the floors ({' < '.join(FLOORS)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
