#!/usr/bin/env python3
"""Which kernel kaidoku-repair runs, as the debugger sees it.

    kernel_choice_check.py KAIDOKU_REPAIR NAME SOURCE OBJECT [NAME SOURCE OBJECT ...]

kaidoku-repair repairs a page twice (the whole page, then --sections) under
gdb, with a dprintf on every entry point of every vector kernel (the global
functions of its OBJECT), so that what the CPU executed is counted from the
outside, not reported by the dispatch itself:

- with KAIDOKU_KERNEL=NAME, for every kernel this CPU has the features of
  (/proc/cpuinfo against the KAIDOKU_KERNEL_FEATURES line of SOURCE): that
  kernel's entry points run and no other vector kernel's do, and the output
  is the same as the reference loops';
- without it: the fastest such kernel runs;
- with a name that is unknown, or of a kernel this CPU lacks a feature of:
  the fastest kernel runs, and a line on standard error says why.
"""
import os
import re
import subprocess
import sys
import tempfile

# GCC's name of a feature where the kernel's /proc/cpuinfo names it otherwise.
CPUINFO_NAMES = {"bmi": "bmi1", "avx512vbmi2": "avx512_vbmi2"}


def declared_features(source):
    with open(source, encoding="utf-8") as f:
        for line in f:
            m = re.fullmatch(r'#define KAIDOKU_KERNEL_FEATURES "([a-z0-9_ ]*)"\n?', line)
            if m:
                return m.group(1).split()
    sys.exit(f"{source}: no KAIDOKU_KERNEL_FEATURES line")


def cpu_flags():
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        for line in f:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


def entry_points(obj):
    out = subprocess.run(["nm", "--defined-only", "-g", obj],
                         capture_output=True, text=True, check=True).stdout
    return [line.split()[2] for line in out.splitlines()
            if line.split()[1] == "T"]


def damaged_page():
    # Garbled sections after <HR> tags, long enough for every vector loop.
    post = "<HR>(\xc2\x89\xc3\xb0\xc2\x93\xc3\x87)" + "x" * 150 + "\xc2\x82\xc2\xa0<BR>\n"
    return ("<html><body>" + post * 40 + "</body></html>\n").encode("latin-1")


def run_under_gdb(program, page, kernels, forced, work):
    """The kernels whose entry points ran, the outputs, and the stderr lines."""
    script = [f"set args {page} -o {work}/whole"]
    for name, _, symbols in kernels:
        for symbol in symbols:
            script.append(f'dprintf {symbol},"kaidoku-kernel-ran {name}\\n"')
    script += ["run", f"run --sections {page} -o {work}/sections"]
    with open(f"{work}/commands", "w", encoding="utf-8") as f:
        f.write("\n".join(script) + "\n")
    env = dict(os.environ)
    env.pop("KAIDOKU_KERNEL", None)
    if forced is not None:
        env["KAIDOKU_KERNEL"] = forced
    result = subprocess.run(
        ["gdb", "-batch", "-nx", "-iex", "set debuginfod enabled off", "-x", f"{work}/commands", program],
        capture_output=True, text=True, env=env, timeout=120)
    ran = set(re.findall(r"^kaidoku-kernel-ran (\S+)$", result.stdout, re.M))
    exits = len(re.findall(r"exited normally", result.stdout))
    if exits != 2:
        sys.exit(f"kaidoku-repair did not run to its end twice under gdb:\n"
                 f"{result.stdout}\n{result.stderr}")
    with open(f"{work}/whole", "rb") as f:
        whole = f.read()
    with open(f"{work}/sections", "rb") as f:
        sections = f.read()
    warnings = [l for l in result.stderr.splitlines() if "KAIDOKU_KERNEL=" in l]
    return ran, (whole, sections), warnings


def main(args):
    if len(args) < 4 or (len(args) - 1) % 3:
        sys.exit(__doc__)
    program = args[0]
    flags = cpu_flags()
    kernels = []  # (name, supported, entry points), slowest first
    for i in range(1, len(args), 3):
        name, source, obj = args[i:i + 3]
        features = declared_features(source)
        supported = all(CPUINFO_NAMES.get(f, f) in flags for f in features)
        kernels.append((name, supported, entry_points(obj)))
    names = [k[0] for k in kernels]
    supported = [k[0] for k in kernels if k[1]]
    lacking = [k[0] for k in kernels if not k[1]]
    fastest = supported[-1]
    scalar = names[0]
    print(f"this CPU runs {', '.join(supported)}"
          + (f"; not {', '.join(lacking)}" if lacking else ""))

    cases = [(name, name, False) for name in supported]
    cases.append((None, fastest, False))
    cases += [(name, fastest, True) for name in lacking]
    cases.append(("no-such-kernel", fastest, True))

    failures = []
    reference = None
    with tempfile.TemporaryDirectory() as work:
        page = f"{work}/page.html"
        with open(page, "wb") as f:
            f.write(damaged_page())
        for forced, expected, warns in cases:
            label = f"KAIDOKU_KERNEL={forced}" if forced is not None else "no KAIDOKU_KERNEL"
            ran, outputs, warnings = run_under_gdb(program, page, kernels, forced, work)
            vector_ran = ran - {scalar}
            want = set() if expected == scalar else {expected}
            if vector_ran != want or (expected == scalar and scalar not in ran):
                failures.append(f"{label}: expected {expected} to run, "
                                f"saw {', '.join(sorted(ran)) or 'none'}")
            if reference is None and expected == scalar:
                reference = outputs
            if reference is not None and outputs != reference:
                failures.append(f"{label}: output differs from the reference loops'")
            if warns != bool(warnings):
                failures.append(f"{label}: warning expected {warns}, got {warnings}")
            print(f"{label}: ran {', '.join(sorted(ran))}"
                  + (f"; said: {warnings[0]}" if warnings else ""))
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
