#!/usr/bin/python3
"""What a screen reader sees of Vantrel's window, read through AT-SPI.

Run by check_accessibility.sh with the program already started. Exits 0 when the window is a
frame named by its title, every list, tree, table and text area in it has a name, the selection
panel says its count, and the file list's pop-up menu, once open, is in the tree."""
import subprocess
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


def find(frame, test):
    return [node for node, _ in walk(frame) if test(node)]


def check_selection_and_menu(frame):
    """The selection panel is read with its count, and the file list's pop-up menu, opened with
    a right-click, is found in the tree under the window with its items."""
    failures = 0
    panels = find(frame, lambda n: n.name.startswith("Selection"))
    print("selection panel:", [p.name for p in panels])
    if not any("Selected" in p.name for p in panels):
        print("the selection panel does not say how many files are selected")
        failures += 1
    files = find(frame, lambda n: n.getRoleName() == "list" and n.name == "Files")
    if not files:
        print("no file list to open the menu from")
        return failures + 1
    # A right-click in the middle of the list, as the user opens it.
    box = files[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2),
                    str(box.y + box.height // 2), "click", "3"], check=True)
    end = time.time() + 10
    menus = []
    while time.time() < end and not menus:
        time.sleep(0.3)
        menus = find(frame, lambda n: n.getRoleName() in ("popup menu", "menu") and
                     n.getState().contains(pyatspi.STATE_SHOWING))
    if not menus:
        print("the open pop-up menu is not in the tree")
        return failures + 1
    items = [menus[0].getChildAtIndex(i).name for i in range(menus[0].childCount)]
    print("open menu:", items)
    if "Rename" not in items:
        print("the open menu's items are not read")
        failures += 1
    subprocess.run(["xdotool", "key", "Escape"], check=False)
    return failures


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
    failures += check_selection_and_menu(frame)
    print("unnamed:", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
