#!/usr/bin/env python3
"""Documents at scale, as a user meets them: the built `kiv` program opening
generated documents beside `pd -nrt -nogui -noaudio -nomidi -batch` opening
the same patch, both run as whole programs, alternately.

For each document (chains of [+ 1] boxes of 1,000, 10,000 and 100,000 boxes,
and a mixed document of the built-in classes with cords, subpatchers and
attributes) it prints:
  - load: the median wall time of the whole run less the median of the empty
    document's run (each program's own), and the ratio Kiv / Pure Data;
  - memory: peak resident size less the empty document's, per box;
  - allocations: blocks taken from the C library (a counting preload, built
    beside this script as malloc_count_preload.so) less the empty
    document's, per box.
Pure Data is left out at 100,000 boxes (its load grows with the square of
the cords; one run takes many minutes). Targets: at most 2.5 KiB and 20
blocks a box at 10,000 boxes, a 100,000-box peak under 300 MB, a load at
most 1.5 times Pure Data's at 1,000 boxes and 0.5 times at 10,000.
First, start-up: `kiv` with no document beside Pure Data opening a patch
that quits on load, whole runs alternating: the medians, their ratio
(target at most 1.5) and Kiv's peak resident size (target at most 9 MiB);
then the same with Kiv opening the empty patcher document (which makes
the patcher classes), for comparison.
With --others it then runs the benchmark programs of the message hop, the
clocks, the signal chain, saving, the program's start-up, and editing
(making boxes, moving a selection), and prints their comparison lines:
with --quick --others that is the whole table of the speed targets.

Each start-up row also gives the median processor time (user and system,
all threads) of each side; with --counts, one run of each under callgrind
and under strace gives their instructions and system calls, figures the
machine's load does not change.

Usage: bench/program/documents_scale.py [--build DIR] [--runs N] [--quick]
       [--others] [--counts]
The load average at the start and the end is printed with the table.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# ---- The documents ---------------------------------------------------------------

KIV_HEAD = """{
\t"patcher" : \t{
\t\t"fileversion" : 1,
\t\t"appversion" : \t\t{
\t\t\t"major" : 8,
\t\t\t"minor" : 2,
\t\t\t"revision" : 2,
\t\t\t"architecture" : "x64",
\t\t\t"modernui" : 1
\t\t}
,
\t\t"classnamespace" : "box",
\t\t"rect" : [ 0.0, 0.0, 640.0, 480.0 ],
\t\t"boxes" : [ """


def kiv_box(ident, text, inlets, outlets, x, y, extra="", kivclass="newobj"):
    """One box as the program saves it."""
    types = ", ".join('"%s"' % t for t in outlets)
    return (
        "\t\t\t{\n\t\t\t\t\"box\" : \t\t\t\t{\n"
        '\t\t\t\t\t"kivclass" : "%s",\n'
        '\t\t\t\t\t"text" : "%s",\n'
        '\t\t\t\t\t"bgcolor" : [ 0.0, 0.0, 0.0, 0.0 ],\n'
        '\t\t\t\t\t"color" : [ 1.0, 1.0, 1.0, 1.0 ],\n'
        '\t\t\t\t\t"fontface" : 0,\n'
        '\t\t\t\t\t"fontname" : "Arial",\n'
        '\t\t\t\t\t"fontsize" : 12.0,\n'
        '\t\t\t\t\t"id" : "%s",\n'
        '\t\t\t\t\t"numinlets" : %d,\n'
        '\t\t\t\t\t"numoutlets" : %d,\n'
        '\t\t\t\t\t"outlettype" : [ %s ],\n'
        '\t\t\t\t\t"patching_rect" : [ %.1f, %.1f, 29.5, 22.0 ],\n'
        "%s"
        '\t\t\t\t\t"textcolor" : [ 0.0, 0.0, 0.0, 1.0 ],\n'
        '\t\t\t\t\t"textjustification" : 0\n'
        "\t\t\t\t}\n\n\t\t\t}\n" % (kivclass, text, ident, inlets, len(outlets), types, x, y, extra)
    )


def kiv_line(src, outlet, dst, inlet):
    return (
        "\t\t\t{\n\t\t\t\t\"patchline\" : \t\t\t\t{\n"
        '\t\t\t\t\t"destination" : [ "%s", %d ],\n'
        '\t\t\t\t\t"source" : [ "%s", %d ]\n'
        "\t\t\t\t}\n\n\t\t\t}\n" % (dst, inlet, src, outlet)
    )


def kiv_patcher(boxes, lines):
    return KIV_HEAD + ", ".join(boxes) + " ],\n\t\t\"lines\" : [ " + ", ".join(lines) + " ]\n\t}\n\n}\n"


def place(i):
    return float((i % 40) * 40), float((i // 40) * 30)


def kiv_chain(n):
    boxes = [kiv_box("obj-%d" % (i + 1), "+ 1", 2, ["int"], *place(i)) for i in range(n)]
    lines = [kiv_line("obj-%d" % (i + 1), 0, "obj-%d" % (i + 2), 0) for i in range(n - 1)]
    return kiv_patcher(boxes, lines)


PD_QUIT = "#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd quit;\n"


def pd_chain(n):
    out = ["#N canvas 0 0 450 300 12;\n"]
    out += ["#X obj %d %d + 1;\n" % tuple(int(v) for v in place(i)) for i in range(n)]
    out.append(PD_QUIT)
    out += ["#X connect %d 0 %d 0;\n" % (i, i + 1) for i in range(n - 1)]
    out.append("#X connect %d 0 %d 0;\n" % (n, n + 1))
    return "".join(out)


# One group of the mixed document: (Kiv text, inlets, outlet types, Pure
# Data's nearest text); cords join each box to the next, and the group's
# subpatcher holds an inlet, a [- 1] and a [s sub].
MIXED = [
    ("t b i", 1, ["bang", "int"], "t b f"),
    ("+ 1", 2, ["int"], "+ 1"),
    ("* 2", 2, ["int"], "* 2"),
    ("route 1 2", 1, ["", "", ""], "route 1 2"),
    ("int", 2, ["int"], "i"),
    ("pack 0 0", 2, [""], "pack 0 0"),
    ("unpack 0 0", 1, ["int", "int"], "unpack 0 0"),
    ("expr $i1 * 2", 1, [""], "expr $f1 * 2"),
    ("gate 2", 2, ["", ""], "spigot"),
    ("change", 1, ["", "", ""], "change"),
    ("select 3", 2, ["bang", ""], "select 3"),
    ("p sub", 1, [], None),
]
MIXED_ATTRS = '\t\t\t\t\t"varname" : "v%d",\n\t\t\t\t\t"hint" : "box %d",\n'


def kiv_subpatcher(ident, x, y, g):
    inner = kiv_patcher(
        [kiv_box("obj-1", "", 0, [""], 10.0, 10.0, kivclass="inlet"),
         kiv_box("obj-2", "- 1", 2, ["int"], 10.0, 40.0),
         kiv_box("obj-3", "s sub", 1, [], 10.0, 70.0)],
        [kiv_line("obj-1", 0, "obj-2", 0), kiv_line("obj-2", 0, "obj-3", 0)])
    # The subpatcher's dictionary, indented one box deeper.
    body = inner[inner.index("\t\"patcher\"") + len("\t\"patcher\" : "):inner.rindex("}")].rstrip()
    body = body.replace("\n", "\n\t\t\t\t\t")
    return kiv_box(ident, "p sub", 1, [], x, y, '\t\t\t\t\t"patcher" : ' + body + ",\n")


def kiv_mixed(groups):
    boxes, lines, n = [], [], 0
    for g in range(groups):
        for k, (text, inlets, outs, _) in enumerate(MIXED):
            ident = "obj-%d" % (n + 1)
            x, y = place(n)
            if text == "p sub":
                boxes.append(kiv_subpatcher(ident, x, y, g))
            else:
                attrs = MIXED_ATTRS % (n, n) if k % 3 == 0 else ""
                boxes.append(kiv_box(ident, text, inlets, outs, x, y, attrs))
            if k:
                lines.append(kiv_line("obj-%d" % n, 0, ident, 0))
            n += 1
    return kiv_patcher(boxes, lines), n


def pd_mixed(groups):
    out, cords, n = ["#N canvas 0 0 450 300 12;\n"], [], 0
    for g in range(groups):
        for k, (_, _, _, pdtext) in enumerate(MIXED):
            x, y = (int(v) for v in place(n))
            if pdtext is None:
                out.append("#N canvas 0 0 450 300 sub 0;\n#X obj 10 10 inlet;\n#X obj 10 40 - 1;\n"
                           "#X obj 10 70 s sub;\n#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n"
                           "#X restore %d %d pd sub;\n" % (x, y))
            else:
                out.append("#X obj %d %d %s;\n" % (x, y, pdtext))
            if k:
                cords.append("#X connect %d 0 %d 0;\n" % (n - 1, n))
            n += 1
    out.append(PD_QUIT)
    cords.append("#X connect %d 0 %d 0;\n" % (n, n + 1))
    return "".join(out + cords), n


def kiv_empty():
    return kiv_patcher([], [])


def pd_empty():
    return "#N canvas 0 0 450 300 12;\n" + PD_QUIT + "#X connect 0 0 1 0;\n"


# ---- Running -----------------------------------------------------------------------


class Run:
    def __init__(self, ms, peak_kib=None, blocks=None, cpu_ms=None):
        self.ms, self.peak_kib, self.blocks, self.cpu_ms = ms, peak_kib, blocks, cpu_ms


def run(argv, preload=None):
    """One whole run: wall milliseconds, the processor time of the program
    (user and system, all its threads) and, with the preload, the blocks
    the program took and its own resident high-water mark (KiB; what a
    wait reports counts this script's memory from before the exec too)."""
    env = dict(os.environ)
    countfile = None
    if preload:
        fd, countfile = tempfile.mkstemp(prefix="kiv_scale_", suffix=".count")
        os.close(fd)
        env["LD_PRELOAD"] = preload
        env["KIV_MALLOC_COUNT_FILE"] = countfile
    t0 = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, waited, usage = os.wait4(child.pid, 0)
    ms = (time.monotonic() - t0) * 1000
    status = child.returncode = os.waitstatus_to_exitcode(waited)
    if status != 0:
        sys.exit("%s failed (status %d)" % (" ".join(argv), status))
    result = Run(ms, cpu_ms=(usage.ru_utime + usage.ru_stime) * 1000)
    if countfile:
        with open(countfile) as f:
            for line in f:
                pid, blocks, peak = (int(v) for v in line.split())
                if pid == child.pid:
                    result.blocks, result.peak_kib = blocks, peak
        os.unlink(countfile)
    return result


def kiv_argv(build, path):
    return [os.path.join(build, "bin", "kiv"), path]


def pd_argv(path):
    return ["pd", "-nrt", "-nogui", "-noaudio", "-nomidi", "-batch", path]


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def load_average():
    return "%.2f %.2f %.2f" % os.getloadavg()


def measure(args, folder, preload, label, boxes, kivtext, pdtext, empties, runs):
    """One row of the table; pdtext None leaves Pure Data out of it."""
    kivpath = write(folder, label + ".kivpat", kivtext)
    pdpath = write(folder, label + ".pd", pdtext or "")
    sides = {"kiv": (kiv_argv(args.build, kivpath), kiv_argv(args.build, empties[0]))}
    if pdtext:
        sides["pd"] = (pd_argv(pdpath), pd_argv(empties[1]))
    times = {(side, doc): [] for side in sides for doc in (0, 1)}
    counts = {(side, doc): [] for side in sides for doc in (0, 1)}
    for i in range(runs):
        # Alternating, each program with its document and its empty one;
        # the timed runs go without the counting preload.
        for side, argvs in sides.items():
            for doc in (0, 1):
                times[(side, doc)].append(run(argvs[doc]).ms)
        if preload and i < 3:
            for side, argvs in sides.items():
                for doc in (0, 1):
                    counts[(side, doc)].append(run(argvs[doc], preload))
    os.unlink(kivpath)
    os.unlink(pdpath)
    med = statistics.median
    nan = float("nan")
    load = {side: med(times[(side, 0)]) - med(times[(side, 1)]) for side in sides}
    load.setdefault("pd", nan)
    kib, peak, blocks = {}, {}, {}
    for side in ("kiv", "pd"):
        if side not in sides:
            kib[side] = peak[side] = blocks[side] = nan
            continue
        full, empty = counts[(side, 0)], counts[(side, 1)]
        if not full:
            kib[side] = peak[side] = blocks[side] = nan
            continue
        kib[side] = (med(r.peak_kib for r in full) - med(r.peak_kib for r in empty)) / boxes
        peak[side] = med(r.peak_kib for r in full) / 1024
        blocks[side] = (med(r.blocks for r in full) - med(r.blocks for r in empty)) / boxes
    ratio = load["kiv"] / load["pd"] if load["pd"] > 0 else nan
    print("%-10s %6d | load %8.1f ms  pd %8.1f ms  ratio %5.2f | KiB/box %5.2f  pd %4.2f | "
          "peak %6.1f MiB  pd %5.1f MiB | allocs/box %5.1f  pd %4.1f"
          % (label, boxes, load["kiv"], load["pd"], ratio, kib["kiv"], kib["pd"], peak["kiv"], peak["pd"],
             blocks["kiv"], blocks["pd"]), flush=True)


def measure_startup(args, preload, empties, runs):
    """The start-up rows: Kiv with no document, then with the empty patcher
    document, each beside Pure Data's empty patch."""
    pd = pd_argv(empties[1])
    for label, kiv in (("start-up", [os.path.join(args.build, "bin", "kiv")]),
                       ("empty doc", kiv_argv(args.build, empties[0]))):
        times = {"kiv": [], "pd": []}
        cpu = {"kiv": [], "pd": []}
        peaks = {"kiv": [], "pd": []}
        for i in range(runs):
            for side, argv in (("kiv", kiv), ("pd", pd)):
                r = run(argv)
                times[side].append(r.ms)
                cpu[side].append(r.cpu_ms)
            if preload and i < 3:
                peaks["kiv"].append(run(kiv, preload).peak_kib)
                peaks["pd"].append(run(pd, preload).peak_kib)
        med = statistics.median
        k, p = med(times["kiv"]), med(times["pd"])
        peak = {side: med(v) / 1024 if v else float("nan") for side, v in peaks.items()}
        verdicts = label == "start-up"
        print("%-10s %6s | run  %8.1f ms  pd %8.1f ms  ratio %5.2f%s | peak %6.1f MiB%s  pd %5.1f MiB"
              % (label, "", k, p, k / p, (" (<= 1.5: %s)" % ("met" if k / p <= 1.5 else "MISSED")) if verdicts else "",
                 peak["kiv"], (" (<= 9: %s)" % ("met" if peak["kiv"] <= 9 else "MISSED")) if verdicts else "",
                 peak["pd"]), flush=True)
        kc, pc = med(cpu["kiv"]), med(cpu["pd"])
        print("%-10s %6s | cpu  %8.1f ms  pd %8.1f ms  ratio %5.2f (user and system time of all threads)"
              % ("", "", kc, pc, kc / pc if pc > 0 else float("nan")), flush=True)
        if args.counts:
            print_counts(kiv, pd)


def instructions(argv):
    """Instructions of one whole run under callgrind (all threads, the
    loader included): the figure a loaded machine does not change."""
    with tempfile.TemporaryDirectory(prefix="kiv_scale_cg_") as folder:
        made = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + os.path.join(folder, "out")]
                              + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in made.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    return None


def system_calls(argv):
    """System calls of one whole run, all threads (strace -f -c)."""
    with tempfile.TemporaryDirectory(prefix="kiv_scale_sc_") as folder:
        out = os.path.join(folder, "out")
        subprocess.run(["strace", "-f", "-c", "-o", out] + argv, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(out) as f:
            for line in f:
                fields = line.split()
                if fields and fields[-1] == "total":
                    # "100.00 seconds usecs/call calls [errors] total"
                    return int(fields[3])
    return None


def print_counts(kiv, pd):
    """The instruction and system call counts of one run of each side,
    with the tools that take them when they are installed."""
    rows = (("instructions", "valgrind", instructions, 1e6, "M"), ("system calls", "strace", system_calls, 1, ""))
    for label, tool, count, unit, suffix in rows:
        if subprocess.run(["which", tool], capture_output=True).returncode != 0:
            print("%-10s %6s | %s left out: `%s` is not installed" % ("", "", label, tool), flush=True)
            continue
        k, p = count(kiv), count(pd)
        if k is None or p is None:
            print("%-10s %6s | %s: %s gave no count" % ("", "", label, tool), flush=True)
            continue
        shown = "%9.2f" + suffix if unit != 1 else "%9d"
        print(("%-10s %6s | %-12s kiv " + shown + "  pd " + shown + "  ratio %5.2f")
              % ("", "", label, k / unit if unit != 1 else k, p / unit if unit != 1 else p, k / p), flush=True)


def build_preload(folder):
    """The counting preload, compiled once into the temporary folder."""
    out = os.path.join(folder, "malloc_count_preload.so")
    src = os.path.join(HERE, "malloc_count_preload.c")
    made = subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", out, src], capture_output=True)
    if made.returncode != 0:
        print("allocation counts left out: the preload did not build\n" + made.stderr.decode())
        return None
    return out


def others(args):
    """The hop, clock, signal and save comparisons of the benchmark programs."""
    bench = os.path.join(args.build, "bin")
    programs = [
        ("outlet_bench", ["--benchmark_filter=^$"]),
        ("clock_bench", ["--benchmark_filter=^$"]),
        ("signal_bench", ["--benchmark_filter=^$"]),
        ("documents_bench", ["--benchmark_filter=Save|JsonWriterAlone"]),
        ("startup_bench", ["--benchmark_filter=^$"]),
        ("editing_bench", ["--benchmark_filter=^$"]),
    ]
    for name, extra in programs:
        print("\n== %s (load %s)" % (name, load_average()), flush=True)
        subprocess.run([os.path.join(bench, name)] + extra)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=7, help="alternating runs of each document (default 7)")
    parser.add_argument("--quick", action="store_true", help="leave out the 100,000-box document")
    parser.add_argument("--only", help="only the documents whose label has this text")
    parser.add_argument("--others", action="store_true", help="also run the hop, clock, signal and save programs")
    parser.add_argument("--counts", action="store_true",
                        help="also count the start-up's instructions (valgrind) and system calls (strace)")
    args = parser.parse_args()
    if subprocess.run(["which", "pd"], capture_output=True).returncode != 0:
        sys.exit("Pure Data peer: `pd` is not installed (scripts/bench-peers.sh installs it)")
    print("load average at start: %s (%d cores)" % (load_average(), os.cpu_count()), flush=True)
    with tempfile.TemporaryDirectory(prefix="kiv_scale_") as folder:
        preload = build_preload(folder)
        empties = (write(folder, "empty.kivpat", kiv_empty()), write(folder, "empty.pd", pd_empty()))
        if not args.only or args.only in "start-up":
            measure_startup(args, preload, empties, max(args.runs, 15))
        docs = [("chain-1k", 1000), ("chain-10k", 10000)]
        if not args.quick:
            docs.append(("chain-100k", 100000))
        for label, n in docs:
            if args.only and args.only not in label:
                continue
            # Pure Data looks each cord's objects up from the patch's start,
            # so its load grows with the square of the boxes: at 100,000 a
            # run takes many minutes, and only Kiv's figures are taken.
            if n < 100000:
                measure(args, folder, preload, label, n, kiv_chain(n), pd_chain(n), empties, args.runs)
            else:
                measure(args, folder, preload, label, n, kiv_chain(n), None, empties, 3)
        if not args.only or args.only in "mixed":
            kivtext, n = kiv_mixed(500)
            pdtext, _ = pd_mixed(500)
            measure(args, folder, preload, "mixed-6k", n, kivtext, pdtext, empties, args.runs)
    print("load average at end: %s" % load_average(), flush=True)
    if args.others:
        others(args)


if __name__ == "__main__":
    main()
