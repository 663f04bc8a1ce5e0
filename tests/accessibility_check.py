#!/usr/bin/python3
"""What a screen reader finds in the window, read over AT-SPI as one would.

Usage: accessibility_check.py PROGRAM PAGE_URL TEXT [BUBBLE]
Starts PROGRAM with PAGE_URL, then looks through its accessible tree for the
controls' names and for TEXT inside the page. With BUBBLE, it then presses
解読 1 through its accessible action, as a screen reader user does, and
waits for the bubble to be announced: to appear as an alert or a
notification whose name is BUBBLE. Exit 0 when everything is found, 1 when
not (saying what is missing), 77 when AT-SPI cannot be had.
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
bubble = sys.argv[4] if len(sys.argv) > 4 else None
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


def announced_after_repair(app, wanted):
    """Presses 解読 1 of `app` by its accessible action and returns the
    names of the alerts and notifications that appeared within 60 s (until
    `wanted` is among them), as a screen reader hears of them."""
    from gi.repository import GLib
    said = []

    def appeared(event):
        try:
            role = event.source.getRole()
            name = event.source.name
        except Exception:  # gone meanwhile
            return
        if event.detail1 and role in (pyatspi.ROLE_ALERT,
                                      pyatspi.ROLE_NOTIFICATION):
            said.append(name)
            if name == wanted:
                pyatspi.Registry.stop()

    def press():
        button = next(node for node in nodes(app)
                      if node.name == "解読 1"
                      and node.getRoleName() == "push button")
        action = button.queryAction()
        action.doAction(next(i for i in range(action.nActions)
                             if action.getName(i) == "click"))
        return False

    pyatspi.Registry.registerEventListener(
        appeared, "object:state-changed:showing")
    GLib.timeout_add(100, press)
    GLib.timeout_add_seconds(60, lambda: pyatspi.Registry.stop())
    pyatspi.Registry.start()
    return said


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
    if bubble is not None:
        said = announced_after_repair(app, bubble)
        if bubble not in said:
            print("the bubble was not announced as", repr(bubble) + "; heard:",
                  said)
            sys.exit(1)
        print("the bubble was announced after 解読 1")
finally:
    window.terminate()
    window.wait()
