#!/usr/bin/env python3
"""Checks each compiled kernel against the CPU features its source declares.

    kernel_instructions_check.py NAME SOURCE OBJECT [NAME SOURCE OBJECT ...]

For each kernel, the features come from the line
    #define KAIDOKU_KERNEL_FEATURES "..."
of SOURCE, read here on its own (not from the build's flags). OBJECT is
disassembled with objdump, and every instruction is assembled again by GNU as
limited to the x86-64 baseline plus those features (-march=generic64+...):
binutils' own tables then say which instruction needs a feature the kernel
does not declare, such as BMI2's shlx in a kernel that declares only AVX2.

The object must also run no code of its own before the dispatch has chosen
(no static constructors), and define no function that other files could pick
up in its place (its only global symbols are the kernel's entry points and
its TransformKernel, and none of them weak).
"""
import re
import subprocess
import sys
import tempfile

# GCC's name of a feature (-mNAME, __builtin_cpu_supports) where GNU as names
# it differently.
GAS_NAMES = {"avx512vbmi2": "avx512_vbmi2"}


def declared_features(source):
    with open(source, encoding="utf-8") as f:
        lines = [l for l in f if l.startswith("#define KAIDOKU_KERNEL_FEATURES ")]
    if len(lines) != 1:
        sys.exit(f"{source}: expected one KAIDOKU_KERNEL_FEATURES line, found {len(lines)}")
    m = re.fullmatch(r'#define KAIDOKU_KERNEL_FEATURES "([a-z0-9_ ]*)"\n?', lines[0])
    if not m:
        sys.exit(f"{source}: cannot read {lines[0].strip()}")
    return m.group(1).split()


def instructions(obj):
    """(address, text) of every instruction in the object's code sections."""
    out = subprocess.run(
        ["objdump", "-d", "-w", "--no-show-raw-insn", obj],
        capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"^\s+([0-9a-f]+):\t(.*)$", line)
        if m and m.group(2).strip():
            found.append((m.group(1), m.group(2).strip()))
    return found


def reassemblable(text, features):
    """The instruction as GNU as takes it back, or None for one to skip."""
    text = re.sub(r"\s+#.*$", "", text)         # objdump's comments
    text = re.sub(r"\s*<[^>]*>", "", text)      # symbol names of targets
    text = re.sub(r"^(data16\s+)+", "", text)   # prefixes of padding NOPs
    words = text.split(None, 1)
    mnemonic = words[0]
    if mnemonic == "endbr64":
        return None  # a NOP on every CPU without CET
    if mnemonic == "tzcnt" and "bmi" not in features:
        # F3 0F BC: without BMI the CPU runs it as bsf, and GCC writes it
        # (as "rep bsf") only where the operand is never zero.
        text = "rep bsf " + words[1]
    if len(words) == 2 and re.fullmatch(r"[0-9a-f]+", words[1]) and (
            mnemonic.startswith("j") or mnemonic.startswith("call") or
            mnemonic.startswith("loop")):
        text = mnemonic + " ."  # a branch target's address, not a number
    return text


def check_instructions(name, obj, features):
    march = "generic64" + "".join("+" + GAS_NAMES.get(f, f) for f in features)
    listing = [(a, t, reassemblable(t, features)) for a, t in instructions(obj)]
    listing = [(a, t, r) for a, t, r in listing if r is not None]
    if not listing:
        return [f"{name}: no instructions found in {obj}"]
    with tempfile.NamedTemporaryFile("w", suffix=".s") as source:
        source.write("\n".join(r for _, _, r in listing) + "\n")
        source.flush()
        result = subprocess.run(
            ["as", "--64", "-march=" + march, "-o", "/dev/null", source.name],
            capture_output=True, text=True)
    problems = []
    for line in result.stderr.splitlines():
        m = re.match(r"^.*?:(\d+): Error: (.*)$", line)
        if m:
            address, text, _ = listing[int(m.group(1)) - 1]
            problems.append(f"{name}: {address}: {text}: {m.group(2)}")
        elif "Assembler messages" not in line:
            problems.append(f"{name}: as: {line}")
    if result.returncode != 0 and not problems:
        problems.append(f"{name}: as failed without a message")
    print(f"{name}: {len(listing)} instructions, all within {march}"
          if not problems else f"{name}: checked against {march}")
    return problems


def check_linkage(name, obj):
    problems = []
    headers = subprocess.run(["objdump", "-h", obj], capture_output=True,
                             text=True, check=True).stdout
    for section in (".init_array", ".ctors", ".preinit_array"):
        if re.search(r"\s" + re.escape(section) + r"(\.|\s)", headers):
            problems.append(f"{name}: {section}: code that would run at start")
    symbols = subprocess.run(["nm", "--defined-only", "-g", "-C", obj],
                             capture_output=True, text=True, check=True).stdout
    for line in symbols.splitlines():
        kind, symbol = line.split(None, 2)[1:]
        if kind in "WVuiw" or not symbol.startswith("kaidoku::"):
            problems.append(f"{name}: {symbol} ({kind}): a definition the "
                            "linker could use for another file's")
    return problems


def main(args):
    if not args or len(args) % 3:
        sys.exit(__doc__)
    problems = []
    for i in range(0, len(args), 3):
        name, source, obj = args[i:i + 3]
        features = declared_features(source)
        problems += check_instructions(name, obj, features)
        problems += check_linkage(name, obj)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
