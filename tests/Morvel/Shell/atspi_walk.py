#!/usr/bin/python3
"""The updater as a screen reader meets it, over AT-SPI.

Run inside a D-Bus session on an X server:
  dbus-run-session -- xvfb-run -a atspi_walk.py Q5UPDATER TREE.txt
Announces a screen reader on the session bus (as Orca does), starts the updater on the simulated
product, walks its accessibility tree and writes it to TREE.txt, checks the names, roles, states
and descriptions of the main window, then drives it through the accessible action interface only:
Help opens the help dialog (the main window goes insensitive meanwhile), Close closes it, and Exit
ends the program. Exit status 0 when all holds, 1 with the reason otherwise, 77 when the
accessibility packages are missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Gio, GLib
    import pyatspi
except (ImportError, ValueError) as error:
    print("atspi_walk: %s" % error, file=sys.stderr)
    sys.exit(77)

WAIT_SECONDS = 60


class Failed(Exception):
    pass


def announce_screen_reader():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, -1, None)


def wait_for(what, probe):
    end = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < end:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    raise Failed("no %s after %d s" % (what, WAIT_SECONDS))


def children(node):
    return [c for c in node if c is not None]


def states(node):
    names = []
    state = node.getState()
    for s, name in ((pyatspi.STATE_SHOWING, "showing"), (pyatspi.STATE_SENSITIVE, "sensitive"),
                    (pyatspi.STATE_FOCUSABLE, "focusable"), (pyatspi.STATE_FOCUSED, "focused"),
                    (pyatspi.STATE_PRESSED, "pressed")):
        if state.contains(s):
            names.append(name)
    return names


def describe(node, depth=0):
    line = "%s%s %r" % ("  " * depth, node.getRoleName(), node.name)
    if node.description:
        line += " description=%r" % node.description
    line += " [%s]" % ",".join(states(node))
    lines = [line]
    for child in children(node):
        lines += describe(child, depth + 1)
    return lines


def named(node, role, name):
    return [c for c in children(node) if c.getRole() == role and c.name == name]


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        raise Failed("%r offers no Press action: %s" % (button.name, names))
    action.doAction(names.index("Press"))


def check_main_window(main):
    for name in ("Exit", "Help"):
        if len(named(main, pyatspi.ROLE_PUSH_BUTTON, name)) != 1:
            raise Failed("no push button %r in the main window" % name)
    panels = [c for c in children(main) if c.getRole() == pyatspi.ROLE_PANEL]
    if not panels:
        raise Failed("no strips")
    for panel in panels:
        match = re.fullmatch(r"(\S+): \S+", panel.name)
        if match is None:
            raise Failed("strip named %r" % panel.name)
        region = match.group(1)
        if len(named(panel, pyatspi.ROLE_LABEL, panel.name)) != 1:
            raise Failed("strip %r has no label of its name" % panel.name)
        buttons = [c for c in children(panel) if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        if [b.name for b in buttons][-1:] != ["Backup"] or buttons[0].name not in ("Update",
                                                                                     "Restore"):
            raise Failed("strip %r has buttons %s" % (panel.name, [b.name for b in buttons]))
        for button in buttons:
            if button.description != "%s %s" % (button.name, region):
                raise Failed("%r of %r is described %r" % (button.name, panel.name,
                                                           button.description))
    return panels


def run(updater, tree_path):
    announce_screen_reader()
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    process = subprocess.Popen([updater, "--simulate"], env=env)
    try:
        app_name = os.path.basename(updater)

        def main_window():
            for app in children(pyatspi.Registry.getDesktop(0)):
                if app.name != app_name:
                    continue
                for window in named(app, pyatspi.ROLE_DIALOG, "Q5 Updater"):
                    if any(c.getRole() == pyatspi.ROLE_PANEL for c in children(window)):
                        return app, window
            return None

        app, main = wait_for("main window with strips", main_window)
        tree = describe(app)
        with open(tree_path, "w") as out:
            out.write("\n".join(tree) + "\n")
        print("\n".join(tree))
        panels = check_main_window(main)

        # Help, by its action: the help dialog comes and the main window takes no input.
        press(named(main, pyatspi.ROLE_PUSH_BUTTON, "Help")[0])
        help_dialog = wait_for("help dialog",
                               lambda: (named(app, pyatspi.ROLE_DIALOG, "Help") or [None])[0])
        exit_button = named(main, pyatspi.ROLE_PUSH_BUTTON, "Exit")[0]
        wait_for("insensitive main window", lambda: "sensitive" not in states(exit_button))
        if "sensitive" in states(panels[0]):
            raise Failed("a strip stays sensitive under the help dialog")
        close = named(help_dialog, pyatspi.ROLE_PUSH_BUTTON, "Close")
        if not close:
            raise Failed("the help dialog has no Close button")
        press(close[0])
        wait_for("main window back", lambda: "sensitive" in states(exit_button) and not named(
            app, pyatspi.ROLE_DIALOG, "Help"))

        press(exit_button)
        try:
            status = process.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failed("Exit pressed, the program still runs")
        if status != 0:
            raise Failed("the program ended with status %d" % status)
        print("atspi_walk: %d strips; Help, Close and Exit pressed through AT-SPI" % len(panels))
        return 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    if len(sys.argv) != 3:
        print("usage: atspi_walk.py Q5UPDATER TREE.txt", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="q5atspi-")
    try:
        os.chmod(folder, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = folder
        os.environ["XDG_DATA_HOME"] = os.path.join(folder, "data")
        return run(os.path.abspath(sys.argv[1]), sys.argv[2])
    except (Failed, GLib.Error) as error:
        print("atspi_walk: %s" % error, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
