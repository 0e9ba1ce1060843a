#!/usr/bin/env python3
# Reads an application's accessible tree from the AT-SPI bus, as a screen reader does.
#   atspi_tree.py tree <application name>     prints one JSON object per showing node:
#       {"role": ..., "name": ..., "states": [...], "depth": n}
#   atspi_tree.py alerts <application name>   prints "ready", then one JSON line per alert
#       that shows ({"name": ...}), until standard input closes.
import json
import sys
import threading
import time

import pyatspi


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def walk(node, depth, out):
    try:
        states = node.getState()
        showing = states.contains(pyatspi.STATE_SHOWING)
        if depth > 1 and not showing:
            return
        names = sorted(pyatspi.stateToString(s) for s in states.getStates())
        out.append({"role": node.getRoleName(), "name": node.name or "", "states": names, "depth": depth})
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1, out)
    except Exception as error:  # a node that went away while being read
        out.append({"role": "gone", "name": str(error), "states": [], "depth": depth})


def main():
    mode, name = sys.argv[1], sys.argv[2]
    if mode == "tree":
        # The application registers with the bus shortly after it starts: wait for it.
        app = None
        for _ in range(100):
            app = application(name)
            if app is not None:
                break
            time.sleep(0.1)
        if app is None:
            desktop = pyatspi.Registry.getDesktop(0)
            others = [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)]
            print(json.dumps({"error": "no application %s among %s" % (name, others)}))
            return 1
        out = []
        walk(app, 0, out)
        for node in out:
            print(json.dumps(node))
        return 0

    def on_event(event):
        source = event.source
        try:
            # Read the name afresh: the client's cache may hold the previous announcement.
            source.clear_cache()
            if source.getRoleName() == "alert" and event.detail1 == 1:
                print(json.dumps({"name": source.name}), flush=True)
        except Exception as error:
            print("event not read: %s" % error, file=sys.stderr, flush=True)

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:showing")

    def wait_for_stdin():
        sys.stdin.read()
        pyatspi.Registry.stop()

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    print("ready", flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
