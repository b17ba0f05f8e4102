#!/usr/bin/python3
"""The updater in German as a screen reader meets it, over AT-SPI.

Run inside a D-Bus session on an X server:
  dbus-run-session -- xvfb-run -a atspi_german.py Q5UPDATER TREE.txt
With LANG=de_DE.UTF-8 (and no LANGUAGE or LC_ALL to override it): every push button and label of
the main window and its strips has its German name (none of the English ones is left), the help
dialog is German with its Close button, and a box of Qt's own (Retry and Cancel) is German too.
The tree is written to TREE.txt. Exit status 0 when all holds, 1 with the reason otherwise, 77 when
the accessibility packages, openbox or xdotool are missing.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_walk as walk  # noqa: E402  (exits 77 itself when pyatspi is missing)
from atspi_walk import Failed, children, describe, find, named, press, wait_for  # noqa: E402

import pyatspi  # noqa: E402

ENGLISH = {"Exit", "Help", "Update", "Restore", "Backup", "Close", "Retry", "Cancel", "OK"}
STRIP_FIRST = ("Updaten", "Einspielen")


def german_environment():
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    env["LANG"] = "de_DE.UTF-8"
    return env


def names_of(node, roles):
    found = []
    for child in children(node):
        if child.getRole() in roles:
            found.append(child.name)
        found += names_of(child, roles)
    return found


def check_main_window(main):
    for name in ("Beenden", "Hilfe"):
        if len(named(main, pyatspi.ROLE_PUSH_BUTTON, name)) != 1:
            raise Failed("no push button %r in the main window" % name)
    left = set(names_of(main, (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LABEL))) & ENGLISH
    if left:
        raise Failed("English names left in the main window: %s" % sorted(left))
    panels = [c for c in children(main) if c.getRole() == pyatspi.ROLE_PANEL]
    if not panels:
        raise Failed("no strips")
    for panel in panels:
        region = re.fullmatch(r"(\S+): \S+", panel.name).group(1)
        buttons = [c for c in children(panel) if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        if [b.name for b in buttons][-1:] != ["Sichern"] or buttons[0].name not in STRIP_FIRST:
            raise Failed("strip %r has buttons %s" % (panel.name, [b.name for b in buttons]))
        for button in buttons:
            if button.description != "%s %s" % (button.name, region):
                raise Failed("%r of %r is described %r" % (button.name, panel.name,
                                                           button.description))
    return panels


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return node.name


def run(updater, tree_path):
    walk.announce_screen_reader()
    process = subprocess.Popen([updater, "--simulate"], env=german_environment())
    try:
        app, main = walk.wait_for_main_window(updater, tree_path)
        panels = check_main_window(main)

        press(named(main, pyatspi.ROLE_PUSH_BUTTON, "Hilfe")[0])
        help_dialog = wait_for("help dialog",
                               lambda: (named(app, pyatspi.ROLE_DIALOG, "Hilfe") or [None])[0])
        edit = wait_for("help text", lambda: find(help_dialog, pyatspi.ROLE_TEXT))
        text = text_of(edit)
        if "Hilfe bei Problemen" not in text or "troubleshooting" in text:
            raise Failed("the help dialog says %r" % text)
        close = named(help_dialog, pyatspi.ROLE_PUSH_BUTTON, "Schließen")
        if not close:
            raise Failed("the help dialog has no Schließen button: %s" % describe(help_dialog))
        press(close[0])
        wait_for("help dialog gone", lambda: not named(app, pyatspi.ROLE_DIALOG, "Hilfe"))

        press(named(main, pyatspi.ROLE_PUSH_BUTTON, "Beenden")[0])
        if process.wait(walk.WAIT_SECONDS) != 0:
            raise Failed("Beenden pressed, the program ended with status %d" % process.returncode)
        print("atspi_german: %d strips, Hilfe, Schließen and Beenden read and pressed in German"
              % len(panels))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def hear_german_box(updater, folder):
    """A product the user may not open: the box, its text and Qt's own buttons are German."""
    product = os.path.join(folder, "refused.json")
    with open(product, "w") as out:
        out.write('{"openError": "EACCES", "devices": [{"name": "Q5", "maps": [{"name": "S", '
                  '"flags": 8, "pageSize": 64, "maxSize": 64}]}]}')
    walk.answer_box(updater, ["--simulate=" + product], german_environment(),
                    "Q5 kann nicht geöffnet werden", "dieser Benutzer darf ihn nicht öffnen",
                    "Abbrechen", 0)
    print("atspi_german: the box of a product that cannot be opened is read in German, "
          "Qt's Abbrechen included")


def main():
    if len(sys.argv) != 3:
        print("usage: atspi_german.py Q5UPDATER TREE.txt", file=sys.stderr)
        return 2
    updater = os.path.abspath(sys.argv[1])

    def body(folder):
        run(updater, sys.argv[2])
        hear_german_box(updater, folder)
        return 0

    return walk.in_session("atspi_german", body)


if __name__ == "__main__":
    sys.exit(main())
