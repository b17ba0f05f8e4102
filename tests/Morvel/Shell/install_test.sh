#!/bin/sh
# Installs the desktop component (.desktop entry, MIME package, icons, metainfo, manual pages,
# completion, udev rule) into a temporary prefix and checks each file with the tool that will read
# it.
#   install_test.sh CMAKE BUILD_FOLDER
set -eu
cmake=$1
build=$2

fail() {
    echo "install_test: $*" >&2
    exit 1
}

prefix=$(mktemp -d /tmp/q5-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" --component desktop >/dev/null ||
    fail "cmake --install failed"
share=$prefix/share

# The menu entry: valid without a single warning, opening a .kst file as argument 1.
desktop=$share/applications/q5updater.desktop
[ -f "$desktop" ] || fail "no $desktop"
if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
else
    echo "install_test: desktop-file-validate not installed, entry not validated" >&2
fi
for line in 'Exec=q5updater %f' 'MimeType=application/x-q5-settings;' 'Icon=q5updater'; do
    grep -qxF "$line" "$desktop" || fail "$desktop lacks: $line"
done

# The MIME package: accepted by update-mime-database, and *.kst resolves to the type.
[ -f "$share/mime/packages/q5updater.xml" ] || fail "no MIME package"
if command -v update-mime-database >/dev/null; then
    # Named in XDG_DATA_DIRS, else the tool adds a note that the folder is not searched.
    out=$(XDG_DATA_DIRS=$share update-mime-database "$share/mime" 2>&1) || fail "update-mime-database: $out"
    [ -z "$out" ] || fail "update-mime-database: $out"
    grep -q '^[0-9]*:application/x-q5-settings:\*\.kst$' "$share/mime/globs2" ||
        fail "*.kst does not resolve to application/x-q5-settings"
    grep -qxF 'application/x-q5-settings:q5updater' "$share/mime/icons" ||
        fail "the MIME type does not name the updater's icon"
else
    echo "install_test: update-mime-database not installed, MIME package not checked" >&2
fi

# The icon the entry and the MIME type name: a PNG at every size of the theme, and an SVG.
for size in 16 24 32 48 64 128 256; do
    png=$share/icons/hicolor/${size}x${size}/apps/q5updater.png
    python3 - "$png" "$size" <<'PY' || fail "$png is not a ${size}x${size} PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
size = int(sys.argv[2])
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
assert struct.unpack(">II", data[16:24]) == (size, size)
PY
done
svg=$share/icons/hicolor/scalable/apps/q5updater.svg
python3 - "$svg" <<'PY' || fail "$svg is not a square SVG image"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg"
x, y, w, h = (float(v) for v in root.get("viewBox").split())
assert w == h > 0
PY
# The committed icons are what the drawing script makes today.
source=$(cd "$(dirname "$0")/../../.." && pwd)
drawn=$prefix/drawn
python3 "$source/resources/make_bitmaps.py" "$drawn" || fail "make_bitmaps.py failed"
diff -r "$source/resources/icons" "$drawn/icons" >/dev/null ||
    fail "resources/icons differ from what resources/make_bitmaps.py draws; run it and commit"

# AppStream metainfo: nothing to remark, even pedantically.
metainfo=$share/metainfo/org.q5updater.updater.metainfo.xml
[ -f "$metainfo" ] || fail "no $metainfo"
if command -v appstreamcli >/dev/null; then
    out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli: $out"
    if echo "$out" | grep -q '^[EWIP]: '; then fail "appstreamcli: $out"; fi
else
    echo "install_test: appstreamcli not installed, metainfo not validated" >&2
fi

# Manual pages: compressed, and formatted without a single warning.
for page in q5updater q5cli q5sim; do
    man=$share/man/man1/$page.1.gz
    [ -f "$man" ] || fail "no $man"
    if command -v groff >/dev/null; then
        out=$(gzip -dc "$man" | LC_ALL=C.UTF-8 groff -man -z -wall 2>&1) || fail "groff $page: $out"
        [ -z "$out" ] || fail "groff $page: $out"
    fi
done

# The package's documents: the licence, in the machine-readable form, and the changelog.
doc=$share/doc/q5updater
grep -qxF 'License: Expat' "$doc/copyright" || fail "$doc/copyright names no licence"
grep -qxF ' Permission is hereby granted, free of charge, to any person obtaining a copy' \
    "$doc/copyright" || fail "$doc/copyright lacks the licence text"
gzip -dc "$doc/changelog.gz" | head -n 1 | grep -q '^q5updater (' || fail "$doc/changelog.gz"

# The completions load in bash and zsh.
completion=$share/bash-completion/completions/q5cli
bash -n "$completion" || fail "$completion is not valid bash"
completion=$share/zsh/vendor-completions/_q5cli
[ -f "$completion" ] || fail "no $completion"
if command -v zsh >/dev/null; then
    zsh -n "$completion" || fail "$completion is not valid zsh"
fi

# The udev rule: every line well formed, and it gives the Q5's hidraw node, and no other, to the
# logged-in user. (udevadm verify does this on newer udev; 252 has no such command.)
rules=$prefix/lib/udev/rules.d/70-q5updater.rules
[ -f "$rules" ] || fail "no udev rule"
python3 - "$rules" <<'PY' || fail "$rules is not well formed"
import fnmatch, re, sys

MATCH = {"ACTION", "DEVPATH", "KERNEL", "KERNELS", "NAME", "SYMLINK", "SUBSYSTEM", "SUBSYSTEMS",
         "DRIVER", "DRIVERS", "ATTR", "ATTRS", "SYSCTL", "ENV", "CONST", "TAG", "TAGS", "TEST",
         "PROGRAM", "RESULT"}
ASSIGN = {"NAME", "SYMLINK", "OWNER", "GROUP", "MODE", "SECLABEL", "ATTR", "SYSCTL", "ENV", "TAG",
          "RUN", "LABEL", "GOTO", "IMPORT", "OPTIONS"}
TOKEN = re.compile(r'\s*([A-Z_]+)(\{[^}]*\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$)')

rules = []
for number, line in enumerate(open(sys.argv[1]), 1):
    line = line.strip()
    if not line or line.startswith("#"):
        continue
    pos, matches, assigns = 0, [], []
    while pos < len(line):
        m = TOKEN.match(line, pos)
        if not m:
            sys.exit("line %d: cannot read %r" % (number, line[pos:]))
        key, attr, op, value, _ = m.groups()
        if op in ("==", "!="):
            if key not in MATCH:
                sys.exit("line %d: %s cannot be matched" % (number, key))
            matches.append((key, op, value))
        else:
            if key not in ASSIGN:
                sys.exit("line %d: %s cannot be assigned" % (number, key))
            assigns.append((key, op, value))
        pos = m.end()
    if not assigns:
        sys.exit("line %d: a rule that assigns nothing" % number)
    rules.append((matches, assigns))


def applies(matches, subsystem, kernels):
    for key, op, value in matches:
        seen = {"SUBSYSTEM": subsystem, "KERNELS": kernels}.get(key)
        if seen is None:
            return False
        hit = any(fnmatch.fnmatchcase(seen, p) for p in value.split("|"))
        if hit != (op == "=="):
            return False
    return True


def grants(subsystem, kernels):
    return any(applies(m, subsystem, kernels) and ("TAG", "+=", "uaccess") in a for m, a in rules)


assert grants("hidraw", "0003:2B94:5105.0007"), "the Q5's hidraw node is not given to the user"
assert grants("hidraw", "0005:2B94:5105.0001"), "the Q5 over another bus is not given to the user"
assert not grants("hidraw", "0003:046D:C077.0001"), "another device's node is given away"
assert not grants("hidraw", "0003:2B94:5106.0001"), "another product of the maker is given away"
assert not grants("input", "0003:2B94:5105.0007"), "the Q5's input devices are given away"
PY

echo "install_test: desktop entry, MIME type, icons, metainfo, manual pages, completions and udev" \
    "rule installed and well formed"
