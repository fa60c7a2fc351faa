#!/usr/bin/python3
"""What a screen reader sees of Vantrel's window, read through AT-SPI.

Run by check_accessibility.sh with the program already started. Exits 0 when the window is a
frame named by its title and every list, tree, table and text area in it has a name."""
import sys
import time

import pyatspi

NAMED_ROLES = {"list", "tree", "tree table", "table", "text", "password text", "list box"}


def find_app(name, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.5)
    return None


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def main():
    app = find_app("vantrel")
    if app is None:
        print("vantrel is not on the accessibility bus")
        return 1
    frames = [app.getChildAtIndex(i) for i in range(app.childCount)]
    frames = [f for f in frames if f is not None and f.getRoleName() == "frame"]
    if not frames:
        roles = [app.getChildAtIndex(i).getRoleName() for i in range(app.childCount)]
        print("no frame among the application's windows:", roles)
        return 1
    frame = frames[0]
    print("frame:", repr(frame.name))
    failures = 0
    if not frame.name.startswith("Vantrel"):
        print("the frame is not named by the window's title")
        failures += 1
    seen = 0
    for node, depth in walk(frame):
        role = node.getRoleName()
        if role in NAMED_ROLES:
            showing = node.getState().contains(pyatspi.STATE_SHOWING)
            print("  " * min(depth, 8) + f"{role}: {node.name!r}" + ("" if showing else " (hidden)"))
            seen += 1
            if not node.name:
                failures += 1
    if seen < 3:
        print("fewer lists, trees and text areas than the window has:", seen)
        failures += 1
    print("unnamed:", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
