#!/usr/bin/python3
"""What a screen reader finds in the window, read over AT-SPI as one would.

Usage: accessibility_check.py PROGRAM PAGE_URL TEXT
Starts PROGRAM with PAGE_URL, then looks through its accessible tree for the
controls' names and for TEXT inside the page. Exit 0 when everything is
found, 1 when not (saying what is missing), 77 when AT-SPI cannot be had.
"""
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("pyatspi (python3-pyatspi) is not installed")
    sys.exit(77)

program, url, text = sys.argv[1:4]
WANTED_NAMES = {"Q & A 掲示板": "push button", "アドレス": "text",
                "解読 1": "push button", "解読 2": "push button"}


def nodes(node, depth=0):
    """Every node below `node`, itself included."""
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        try:
            yield from nodes(node.getChildAtIndex(i), depth + 1)
        except Exception:  # a node that went away meanwhile
            continue


def missing(app):
    """What is not (yet) in the tree of `app`."""
    found_names, page_text = set(), False
    for node in nodes(app):
        try:
            if WANTED_NAMES.get(node.name) == node.getRoleName():
                found_names.add(node.name)
            if text in node.queryText().getText(0, -1):
                page_text = True
        except Exception:
            continue
    lacking = [name for name in WANTED_NAMES if name not in found_names]
    if not page_text:
        lacking.append("page text " + text)
    return lacking


# The accessibility bus and its registry first: a program that starts before
# them is never listed.
pyatspi.Registry.getDesktop(0)
time.sleep(1)
window = subprocess.Popen([program, url])
try:
    deadline, lacking = time.time() + 60, ["the application"]
    while time.time() < deadline and lacking:
        time.sleep(0.5)
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "kaidoku":
                lacking = missing(app)
    if lacking:
        print("not found over AT-SPI:", ", ".join(lacking))
        sys.exit(1)
    print("found the controls' names and the page text over AT-SPI")
finally:
    window.terminate()
    window.wait()
