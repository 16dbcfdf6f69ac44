#!/usr/bin/env python3
"""Fails when a C++ file of the project is not written as clang-format (the version the scripts
install) writes it with the project's .clang-format, and names each such file.

    check_format.py SOURCE_DIR CLANG_FORMAT
"""
import pathlib
import subprocess
import sys

FOLDERS = ("src", "tests", "tools", "bench", "fuzz")


def files(root):
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            parts = path.relative_to(root).parts
            if path.suffix in (".cpp", ".h") and "fixtures" not in parts and path.is_file():
                yield path


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    tool = sys.argv[2]
    unformatted = []
    checked = 0
    for path in files(root):
        checked += 1
        done = subprocess.run([tool, "--dry-run", "--Werror", str(path)], capture_output=True, text=True)
        if done.returncode != 0:
            unformatted.append(str(path.relative_to(root)))
    for name in unformatted:
        print(f"{name}: not as {pathlib.Path(tool).name} writes it (run it with -i)")
    print(f"{len(unformatted)} of {checked} file(s) to format")
    return 1 if unformatted or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
