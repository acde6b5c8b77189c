#!/usr/bin/env python3
"""Fails when a folder of service/ includes a header of a folder later in the layer order, or its
CMakeLists links a library of a later folder. Tests are not checked: they may use any layer."""
import os
import re
import sys

# The layers, each using only those before it; the program's folder app is on top.
ORDER = ["foundation", "charts", "core", "sync", "lineup", "devices", "conversion", "transfer", "api", "app"]
SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>/]+)>)')
LIBRARY = re.compile(r"\bkel_([a-z0-9]+)\b")


def main():
    faults = []
    folders = sorted(d for d in os.listdir(SERVICE) if os.path.isdir(os.path.join(SERVICE, d)))
    faults += [f"service/{d}: not in the layer order of {sys.argv[0]}" for d in folders if d not in ORDER]

    owner = {}  # header name -> layer index of its folder
    for i, folder in enumerate(ORDER):
        d = os.path.join(SERVICE, folder)
        for f in os.listdir(d) if os.path.isdir(d) else []:
            if f.endswith((".h", ".hpp")):
                if f in owner:
                    faults.append(f"{f}: in service/{ORDER[owner[f]]} and service/{folder}")
                owner[f] = i

    for i, folder in enumerate(ORDER):
        d = os.path.join(SERVICE, folder)
        for f in sorted(os.listdir(d)) if os.path.isdir(d) else []:
            path = os.path.join(d, f)
            if f.endswith((".h", ".hpp", ".cpp", ".c")):
                with open(path, encoding="utf-8", errors="replace") as src:
                    for n, line in enumerate(src, 1):
                        m = INCLUDE.match(line)
                        name = m and (m.group(1) or m.group(2))
                        j = owner.get(os.path.basename(name)) if name else None
                        if j is not None and j > i:
                            faults.append(f"service/{folder}/{f}:{n}: includes {name} of service/{ORDER[j]}")
            elif f == "CMakeLists.txt":
                with open(path, encoding="utf-8") as src:
                    text = re.sub(r"#.*", "", src.read())
                for m in LIBRARY.finditer(text):
                    lib = m.group(1)
                    if lib in ORDER and ORDER.index(lib) > i:
                        faults.append(f"service/{folder}/CMakeLists.txt: links kel_{lib} of a later folder")

    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("layers ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
