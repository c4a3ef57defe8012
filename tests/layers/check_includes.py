#!/usr/bin/python3
"""Reads every #include of the gateway's sources and fails on one that runs against the layers.

  check_includes.py TANKGATE_SOURCE_DIR

Each folder of tankgate/ may include its own headers and those of the folders listed for it;
only the console includes Qt; nothing includes the start sequence but main.cpp. Prints every
forbidden include as FILE:LINE: reason, and exits 1 when there is one.
"""
import os
import re
import sys

# folder -> the folders whose headers it may include (besides its own)
ALLOWED = {
    "core": set(),
    "platform": {"core"},
    "formats": {"core"},
    "storage": {"core", "platform"},
    "link": {"core", "platform"},
    "processing": {"core", "platform", "storage"},
    "cloud": {"core", "platform", "storage"},
    "console": {"core", "platform", "formats", "storage", "link", "processing", "cloud"},
    "app": {"core", "platform", "formats", "storage", "link", "processing", "cloud"},
    "": {"app", "console", "platform", "core"},  # main.cpp
}
FOLDERS = set(ALLOWED) - {""}
SOURCE = re.compile(r"\.(h|hpp|cpp|cc|h\.in)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT = re.compile(r"^(Q[A-Za-z]|Qt[A-Za-z]*/|qt)")


def problems_in(path, folder):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if kind == "<" and QT.match(name) and folder != "console":
                yield number, f"<{name}>: only the console uses Qt"
                continue
            if kind != '"':
                continue
            top = name.split("/", 1)[0] if "/" in name else None
            if top not in FOLDERS:
                continue
            if top == folder:
                continue
            if top not in ALLOWED[folder]:
                who = folder or "main.cpp"
                yield number, f'"{name}": {who} may not include {top}'


def main():
    root = sys.argv[1]
    found = 0
    checked = 0
    for dirpath, _, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        folder = "" if rel == "." else rel.split(os.sep)[0]
        if folder not in ALLOWED:
            continue
        for name in sorted(files):
            if not SOURCE.search(name):
                continue
            path = os.path.join(dirpath, name)
            checked += 1
            for number, why in problems_in(path, folder):
                print(f"{os.path.relpath(path, root)}:{number}: {why}")
                found += 1
    print(f"{checked} files checked, {found} forbidden includes")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
