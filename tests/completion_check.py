#!/usr/bin/env python3
"""The shell completion of kaidoku-repair against its own --help.

    completion_check.py KAIDOKU_REPAIR BASH_COMPLETION ZSH_COMPLETION

The options are those that `kaidoku-repair --help` lists. The bash completion
runs for real (bash-completion's framework, the function called as bash calls
it on Tab) on "-", on "--explain=" and on "--code-page=", and must offer
exactly those options and their values. zsh is not needed to read the zsh
completion's _arguments entries: their option names must be the same
set, and --explain must take the same formats.
"""
import re
import subprocess
import sys

BASH_FRAMEWORK = "/usr/share/bash-completion/bash_completion"


def help_options(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True,
                          check=True).stdout
    options, explain_formats = set(), set()
    for line in text.splitlines():
        if not re.match(r"^  -", line):
            continue
        for name, value in re.findall(r"(--?[A-Za-z][-A-Za-z]*)(\[=[a-z|]+\])?", line):
            options.add(name)
            if name == "--explain" and value:
                explain_formats.update(value[2:-1].split("|"))
    return options, explain_formats


def bash_complete(completion, line):
    """What the completion offers for the command line `line` (cursor at its end)."""
    script = f"""
source {BASH_FRAMEWORK}
source {completion}
line=$1
COMP_LINE=$line
COMP_POINT=${{#line}}
# Words as readline splits them: at blanks and at COMP_WORDBREAKS ("=" too).
COMP_WORDS=()
rest=$line
while [[ -n $rest ]]; do
  if [[ $rest =~ ^[[:space:]]+(.*)$ ]]; then rest=${{BASH_REMATCH[1]}}
  elif [[ $rest =~ ^=(.*)$ ]]; then COMP_WORDS+=("="); rest=${{BASH_REMATCH[1]}}
  elif [[ $rest =~ ^([^[:space:]=]+)(.*)$ ]]; then
    COMP_WORDS+=("${{BASH_REMATCH[1]}}"); rest=${{BASH_REMATCH[2]}}
  fi
done
[[ $line =~ [[:space:]=]$ ]] && COMP_WORDS+=("")
[[ $line =~ =$ ]] && unset 'COMP_WORDS[-1]' && COMP_WORDS+=("")
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
COMPREPLY=()
_kaidoku_repair kaidoku-repair "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}" 2>/dev/null
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    out = subprocess.run(["bash", "-c", script, "bash", line],
                         capture_output=True, text=True, check=True).stdout
    return set(w for w in out.split("\n") if w)


def zsh_arguments(completion):
    """(option names, formats of --explain) from the _arguments entries."""
    with open(completion, encoding="utf-8") as f:
        text = f.read()
    options, explain_formats = set(), set()
    # Each entry: an optional '(exclusions)', then a name or a {a,b} group,
    # then its [description] and any arguments.
    for entry in re.findall(r"^\s*'(.*)\\?$", text, re.M):
        entry = entry.rstrip(" \\")
        entry = re.sub(r"^\([^)]*\)'?", "", entry.strip("'"))
        group = re.match(r"^\{([^}]*)\}'?", entry)
        names = group.group(1).split(",") if group else [re.split(r"\[", entry)[0]]
        for name in names:
            name = re.sub(r"(=-|=|\+|-)$", "", name.strip("'"))
            if name.startswith("-"):
                options.add(name)
        if names and names[0].startswith("--explain"):
            m = re.search(r":\(([^)]*)\)\s*$", entry)
            if m:
                explain_formats.update(m.group(1).split())
    return options, explain_formats


def main(args):
    if len(args) != 3:
        sys.exit(__doc__)
    program, bash_completion, zsh_completion = args
    options, formats = help_options(program)
    print("--help lists:", " ".join(sorted(options)),
          "; --explain formats:", " ".join(sorted(formats)))
    failures = []

    offered = {w.rstrip("=") for w in bash_complete(bash_completion, "kaidoku-repair -")}
    if offered != options:
        failures.append(f"bash offers {sorted(offered)}, --help lists {sorted(options)}")
    explain = bash_complete(bash_completion, "kaidoku-repair --explain=")
    if not formats or not formats <= explain:
        failures.append(f"bash offers --explain={sorted(explain)}, --help names {sorted(formats)}")
    if "932" not in bash_complete(bash_completion, "kaidoku-repair --code-page="):
        failures.append("bash offers no code page 932 after --code-page=")

    zsh_options, zsh_formats = zsh_arguments(zsh_completion)
    if zsh_options != options:
        failures.append(f"zsh knows {sorted(zsh_options)}, --help lists {sorted(options)}")
    if not formats <= zsh_formats:
        failures.append(f"zsh offers --explain={sorted(zsh_formats)}, --help names {sorted(formats)}")

    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
