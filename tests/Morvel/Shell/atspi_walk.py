#!/usr/bin/python3
"""The updater as a screen reader meets it, over AT-SPI.

Run inside a D-Bus session on an X server:
  dbus-run-session -- xvfb-run -a atspi_walk.py Q5UPDATER TREE.txt
Starts openbox (a screen reader user's desktop has a window manager, which gives the activation
back to a window when its dialog closes), announces a screen reader on the session bus (as Orca
does), starts the updater on the simulated product, walks its accessibility tree and writes it to
TREE.txt, and checks the names, roles, states and descriptions of the main window. Then, listening
to the events as a screen reader does:
- a real Tab key press moves the focus from Exit to Help, and the focus event is heard;
- Help, pressed through the action interface, opens the help dialog (the main window goes
  insensitive meanwhile); Close closes it, and the focus event of Help is heard again;
- a strip's Backup, the save dialog's file name and Save, all through AT-SPI, write the file; the
  progress bar's values are heard rising to its maximum in a window named "Backup REGION", and
  the result box names the file;
- Exit ends the program with status 0;
- a product the user may not open, and a start whose runtime folder cannot be used, each show a
  box that is read with its text, and its button ends the program (status 0 and 1).
Exit status 0 when all holds, 1 with the reason otherwise, 77 when the accessibility packages,
openbox or xdotool are missing.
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
FOCUS_ON_HELP = ("object:state-changed:focused", "push button", "Help", 1)


class Failed(Exception):
    pass


def announce_screen_reader():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, -1, None)


class Listener:
    """The events a screen reader hears, kept in order of arrival. A value change carries the
    source's value and maximum and the name of its window, as read when the event came, as a
    screen reader reads them."""

    KINDS = ("object:state-changed:focused", "object:property-change:accessible-value")

    def __init__(self):
        self.events = []
        pyatspi.Registry.registerEventListener(self.heard, *self.KINDS)

    def heard(self, event):
        source = event.source
        try:
            detail = event.detail1
            if event.type == "object:property-change:accessible-value":
                value = source.queryValue()
                detail = (value.currentValue, value.maximumValue, source.parent.name)
            self.events.append((event.type, source.getRoleName(), source.name, detail))
        except (GLib.Error, NotImplementedError):
            pass  # the source went away before it could be asked

    def since(self, mark, kind):
        return [e for e in self.events[mark:] if e[0] == kind]


def pump_events():
    # Events reach the listener only while the main context is run.
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for(what, probe):
    end = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < end:
        pump_events()
        found = probe()
        if found:
            return found
        time.sleep(0.05)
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


def find(node, role, name=None):
    """The first descendant of `node` with `role` (and `name`), depth first."""
    for child in children(node):
        if child.getRole() == role and (name is None or child.name == name):
            return child
        found = find(child, role, name)
        if found is not None:
            return found
    return None


def back_up(app, panel, target, listener):
    """Backs up the strip `panel` into `target` through AT-SPI alone, and checks what is heard."""
    mark = len(listener.events)
    press(named(panel, pyatspi.ROLE_PUSH_BUTTON, "Backup")[0])
    save = wait_for("save dialog",
                    lambda: (named(app, pyatspi.ROLE_DIALOG, "Backup Settings to") or [None])[0])
    entry = wait_for("file name field", lambda: find(save, pyatspi.ROLE_TEXT))
    entry.queryEditableText().setTextContents(target)
    press(wait_for("Save button", lambda: find(save, pyatspi.ROLE_PUSH_BUTTON, "Save")))

    def result_box():
        for window in children(app):
            if window.name in ("Backup Succeeded", "Backup Failed"):
                return window
        return None

    box = wait_for("backup result box", result_box)
    text = " ".join(c.name for c in children(box) if c.getRole() == pyatspi.ROLE_LABEL)
    region = panel.name.split(":")[0]
    if box.name != "Backup Succeeded" or "Backed up %s" % region not in text:
        raise Failed("the backup ended with %r: %r" % (box.name, text))
    if "'%s'" % os.path.splitext(os.path.basename(target))[0] not in text:
        raise Failed("the result box does not name the file: %r" % text)
    if not os.path.isfile(target) or os.path.getsize(target) <= 48:
        raise Failed("no backup file at %s" % target)
    values = [e[3] for e in listener.since(mark, "object:property-change:accessible-value")
              if e[1] == "progress bar"]
    if len(values) < 2 or values != sorted(values) or values[-1][0] != values[-1][1]:
        raise Failed("the progress bar reported (value, maximum, window) %s" % values)
    # The action dialog shows no caption, but is named for the screen reader.
    if {v[2] for v in values} != {"Backup %s" % region}:
        raise Failed("the progress bar's window is named %s" % sorted({v[2] for v in values}))
    press(wait_for("OK button", lambda: find(box, pyatspi.ROLE_PUSH_BUTTON, "OK")))
    wait_for("result box gone", lambda: result_box() is None)
    return values


def box_of(app_name, caption):
    """The window named `caption` of the program `app_name`, with the text of its labels."""
    for app in children(pyatspi.Registry.getDesktop(0)):
        if app.name != app_name:
            continue
        for window in children(app):
            if window.name == caption:
                labels = []
                stack = [window]
                while stack:
                    node = stack.pop()
                    for child in children(node):
                        if child.getRole() == pyatspi.ROLE_LABEL:
                            labels.append(child.name)
                        stack.append(child)
                return window, " ".join(labels)
    return None


def answer_box(updater, args, env, caption, expected, button, status):
    """Starts the updater, hears the box `caption` whose text holds `expected`, presses `button`
    and checks the exit status."""
    process = subprocess.Popen([updater] + args, env=env)
    try:
        window, text = wait_for("box %r" % caption,
                                lambda: box_of(os.path.basename(updater), caption))
        if expected not in text:
            raise Failed("the box %r says %r" % (caption, text))
        press(wait_for("%s button" % button, lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, button)))
        try:
            ended = process.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failed("%s pressed in %r, the program still runs" % (button, caption))
        if ended != status:
            raise Failed("after %r the program ended with status %d" % (caption, ended))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def hear_start_boxes(updater, folder):
    """A product the user may not open, and a start that cannot start: each says so in a box a
    screen reader reads."""
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    product = os.path.join(folder, "refused.json")
    with open(product, "w") as out:
        out.write('{"openError": "EACCES", "devices": [{"name": "Q5", "maps": [{"name": "S", '
                  '"flags": 8, "pageSize": 64, "maxSize": 64}]}]}')
    answer_box(updater, ["--simulate=" + product], env, "Q5 cannot be opened",
               "70-q5updater.rules", "Cancel", 0)
    bad = os.path.join(folder, "badrun")
    os.mkdir(bad, 0o700)
    open(os.path.join(bad, "q5updater"), "w").close()
    env["XDG_RUNTIME_DIR"] = bad
    answer_box(updater, ["--simulate"], env, "Q5 Updater", "Q5 Updater cannot start", "OK", 1)


def start_window_manager():
    if any(shutil.which(tool) is None for tool in ("openbox", "xprop", "xdotool")):
        print("atspi_walk: openbox, xprop or xdotool missing", file=sys.stderr)
        sys.exit(77)
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    wait_for("window manager", lambda: b"window id" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True).stdout)
    return wm


def wait_for_main_window(updater, tree_path):
    """The updater's application and its main window once the strips show; the application's
    tree is written to `tree_path` and printed."""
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
    return app, main


def run(updater, tree_path):
    announce_screen_reader()
    listener = Listener()
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    process = subprocess.Popen([updater, "--simulate"], env=env)
    try:
        app, main = wait_for_main_window(updater, tree_path)
        panels = check_main_window(main)

        # A real Tab key press takes the focus from Exit to Help.
        mark = len(listener.events)
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        wait_for("focus event of Help", lambda: FOCUS_ON_HELP in listener.events[mark:])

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
        mark = len(listener.events)
        press(close[0])
        wait_for("main window back", lambda: "sensitive" in states(exit_button) and not named(
            app, pyatspi.ROLE_DIALOG, "Help"))
        # The focus that Help had when it was pressed is given back, and a screen reader hears so.
        wait_for("focus event of Help", lambda: FOCUS_ON_HELP in listener.events[mark:])

        target = os.path.join(os.environ["XDG_RUNTIME_DIR"], "atspi backup.kst")
        values = back_up(app, panels[0], target, listener)

        press(exit_button)
        try:
            status = process.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failed("Exit pressed, the program still runs")
        if status != 0:
            raise Failed("the program ended with status %d" % status)
        print("atspi_walk: %d strips; Help, Close, Backup and Exit pressed through AT-SPI; "
              "the progress bar reported %d values up to %d of %d in %r" % (len(panels), len(values),
                                                                           *values[-1]))
        return 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def in_session(name, body):
    """Runs body(folder) under openbox with a private runtime and data folder `folder`; its
    status, or 1 with the reason when a check fails."""
    folder = tempfile.mkdtemp(prefix="q5atspi-")
    try:
        os.chmod(folder, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = folder
        os.environ["XDG_DATA_HOME"] = os.path.join(folder, "data")
        wm = start_window_manager()
        try:
            return body(folder)
        finally:
            wm.terminate()
            wm.wait()
    except (Failed, GLib.Error) as error:
        print("%s: %s" % (name, error), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        print("usage: atspi_walk.py Q5UPDATER TREE.txt", file=sys.stderr)
        return 2

    def body(folder):
        status = run(os.path.abspath(sys.argv[1]), sys.argv[2])
        hear_start_boxes(os.path.abspath(sys.argv[1]), folder)
        print("atspi_walk: the boxes of a product that cannot be opened and of a start that "
              "cannot start are read")
        return status

    return in_session("atspi_walk", body)


if __name__ == "__main__":
    sys.exit(main())
