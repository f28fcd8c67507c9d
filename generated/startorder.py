#!/usr/bin/env python3
"""Writes generated/libkiv_startorder.ld: the functions of libkiv.so that a
start of the program runs (no document, then the quit), to be laid out
together at the front of the library's code.

Scattered over the library's 5 MB of code, the two thousand functions a
start runs cost the process tens of page faults, each mapping pages it
mostly does not use; side by side they fill about 650 KB. The list comes
from one run under callgrind, which names every function that ran (a
sampling profiler would miss the rare ones). Names that no longer exist
match nothing and cost nothing; a function added since is laid out with
the rest, as before: run this again when the start-up changes much.

Each optimisation level inlines and clones differently, so that a list
taken from one build leaves many of another's start-up functions scattered
(a Release build's start had 700 KB more of its code resident): given
several builds, the list holds what the start of each runs.

    python3 generated/startorder.py [build-dir ...]   (default: build)
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "generated", "libkiv_startorder.ld")

# Constructors and destructors are emitted under one of their two names.
TWINS = (("C1E", "C2E"), ("C2E", "C1E"), ("D1E", "D2E"), ("D2E", "D1E"), ("C1I", "C2I"), ("C2I", "C1I"))


def library_functions(library):
    """The names of the functions defined in the library's code."""
    out = subprocess.run(["nm", "--defined-only", library], stdout=subprocess.PIPE, text=True, check=True).stdout
    return {p[2] for p in (line.split() for line in out.splitlines()) if len(p) == 3 and p[1] in "tTwWiI"}


def functions_run(program, *args):
    """Every function name the run entered, in any object (valgrind may not
    tell which object an ordered library's code belongs to)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out, program, *args],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        names, found = {}, []
        with open(out) as f:
            for line in f:
                m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
                if m:
                    if m.group(3):
                        names[m.group(2)] = m.group(3)
                    if m.group(1) == "fn":
                        found.append(names[m.group(2)])
        return found


def documents(folder):
    """The documents benchmark's empty patcher and a small one of its mixed
    built-in boxes with cords, written into the folder."""
    sys.path.insert(0, os.path.join(ROOT, "bench", "program"))
    from documents_scale import kiv_empty, kiv_mixed

    paths = []
    for name, text in (("empty.kivpat", kiv_empty()), ("mixed.kivpat", kiv_mixed(2)[0])):
        paths.append(os.path.join(folder, name))
        with open(paths[-1], "w") as f:
            f.write(text)
    return paths


def main():
    builds = sys.argv[1:] or [os.path.join(ROOT, "build")]
    # Groups one after the other: what a start with no document runs, then
    # what opening an empty patcher runs besides (the patcher classes are
    # made with the first patcher), then what opening one of boxes and cords
    # runs besides that. A start without a document so touches the first
    # group alone; one with a document the others too, side by side.
    groups = ([], [], [])
    seen = set()

    def add(group, name):
        if name not in seen:
            seen.add(name)
            groups[group].append(name)

    with tempfile.TemporaryDirectory() as tmp:
        empty, mixed = documents(tmp)
        for group, args in enumerate(((), (empty,), (mixed,))):
            for build in builds:
                ours = library_functions(os.path.join(build, "lib", "libkiv.so"))
                for name in functions_run(os.path.join(build, "bin", "kiv"), *args):
                    name = re.sub(r"'\d+$", "", name)  # callgrind's mark of a recursion level
                    if name not in ours or not re.fullmatch(r"[A-Za-z0-9_.$]+", name):
                        continue
                    add(group, name)
                    for a, b in TWINS:
                        if a in name and name.replace(a, b) in ours:
                            add(group, name.replace(a, b))
    lines = [
        "/* The functions a start of the program runs, laid out together ahead",
        "   of the rest of libkiv.so's code. Written by generated/startorder.py. */",
        "SECTIONS",
        "{",
        "  .text.kivstart :",
        "  {",
    ]
    for group in groups:
        lines += ["    *(.text.%s .text.hot.%s .text.startup.%s)" % (n, n, n) for n in sorted(group)]
    lines += ["  }", "}", "INSERT BEFORE .text;", ""]
    with open(OUT, "w") as f:
        f.write("\n".join(lines))
    print("%s functions -> %s" % (" + ".join(str(len(g)) for g in groups), os.path.relpath(OUT, ROOT)))


if __name__ == "__main__":
    main()
