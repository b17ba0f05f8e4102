#!/bin/sh
# The updater under a real window manager (openbox on Xvfb), driven by real key presses and mouse
# clicks (xdotool), on the simulated product:
# - the captions as the window manager shows them (the main window without a title bar);
# - the action dialog and the wait dialog placed over the main window;
# - Alt+F4 and a click on Exit while a transfer runs (the main window is disabled) change nothing:
#   after "Update done" the device is reset and read again, and the program goes on;
# - Alt+F4 on the main window while Help is open changes nothing either; on the enabled main
#   window it ends the program;
# - Enter on the main window does nothing; Help opened and a region backed up with the keyboard
#   alone; a typed name without a file in the open dialog reaches "File Not Compatible";
# - a start with an unusable runtime folder says so in a message box and ends with status 1.
#   wm_test.sh Q5UPDATER Q5CLI      (needs xvfb-run, openbox, xdotool, xprop, python3)
# Not -e, on purpose: every step is checked and reported (ok or FAIL) and the stage goes on to
# the next, so that one run shows every step that fails, not only the first.
set -u

if [ -z "${Q5_WM_IN_X:-}" ]; then
    for tool in xvfb-run openbox xdotool xprop python3; do
        command -v "$tool" >/dev/null 2>&1 || { echo "wm_test: $tool is missing" >&2; exit 2; }
    done
    Q5_WM_IN_X=1 exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$@"
fi

. "$(dirname "$0")/steps.sh"
updater=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cli=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
root=$(mktemp -d /tmp/q5wm-XXXXXX)
mkdir -m 700 "$root/run"
mkdir "$root/data" "$root/files"
export XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state" Q5_TRACE=1
unset QT_QPA_PLATFORM
log=$root/updater.err
app=
wm=
failures=0

stage=wm_test
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
}
visible_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
is_visible_named() { [ -n "$(visible_named "$1")" ]; }
running() { kill -0 "$app" 2>/dev/null; }
# other_window MAIN: prints a visible window of the program other than MAIN.
other_window() {
    for id in $(xdotool search --onlyvisible --classname q5updater 2>/dev/null); do
        [ "$id" != "$1" ] && { echo "$id"; return 0; }
    done
    return 1
}
has_other() { other_window "$1" >/dev/null; }
show_windows() {
    for id in $(xdotool search --onlyvisible --classname q5updater 2>/dev/null); do
        echo "     shown: \"$(xdotool getwindowname "$id")\""
    done
}
# geometry ID PREFIX: sets PREFIX_X, PREFIX_Y, PREFIX_W, PREFIX_H.
geometry() {
    eval "$(xdotool getwindowgeometry --shell "$1" |
        sed -n "s/^X=/$2_X=/p; s/^Y=/$2_Y=/p; s/^WIDTH=/$2_W=/p; s/^HEIGHT=/$2_H=/p")"
}
# alt_f4 ID: the window manager's close key on the window, given the focus first.
alt_f4() {
    xdotool windowactivate "$1" 2>/dev/null
    sleep 0.3
    xdotool key alt+F4
    sleep 0.5
}
# still_running WHAT: the program has not ended a second after WHAT.
still_running() {
    sleep 1
    if running; then ok "$1 changes nothing"; else fail "$1 ended the program"; finish; fi
}

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
if until_ok 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    ok "openbox runs"
else
    fail "openbox did not start"
    finish
fi

# A start that cannot start (a file where its runtime folder should be) says so in a message box,
# and ends with status 1 once it is answered.
mkdir -m 700 "$root/badrun"
: >"$root/badrun/q5updater"
XDG_RUNTIME_DIR="$root/badrun" "$updater" --simulate 2>"$root/bad.err" &
bad=$!
if until_ok 20 is_visible_named "Q5 Updater"; then
    box=$(visible_named "Q5 Updater")
    xdotool windowactivate "$box" 2>/dev/null
    sleep 0.3
    xdotool key Return
    if until_ok 10 sh -c "! kill -0 $bad 2>/dev/null"; then
        wait "$bad"
        status=$?
        [ "$status" -eq 1 ] && ok "a start that cannot start shows a box and ends with status 1" ||
            fail "a start that cannot start ended with status $status"
    else
        fail "Enter did not answer the box of a start that cannot start"
        kill "$bad" 2>/dev/null
    fi
else
    fail "a start that cannot start showed no box: $(cat "$root/bad.err")"
    kill "$bad" 2>/dev/null
fi

# A product whose "Settings" region takes long enough to write for the keys and clicks below, and
# a settings file for it, one version newer than the device's.
cd "$root/files" || finish
slow_product product.json 1000
"$cli" --simulate=product.json backup Settings x.kst >/dev/null 2>&1 || { fail "q5cli backup"; finish; }
newer_settings_file x.kst

"$updater" --simulate="$root/files/product.json" x.kst 2>"$log" &
app=$!
until_ok 20 is_visible_named "Q5 Updater" || { fail "no main window"; finish; }
main=$(visible_named "Q5 Updater")
ok "the main window shows"
if xprop -id "$main" _NET_WM_NAME | grep -qF '"Q5 Updater"'; then ok "caption \"Q5 Updater\""
else fail "caption: $(xprop -id "$main" _NET_WM_NAME)"; fi
extents=$(xprop -id "$main" _NET_FRAME_EXTENTS)
case "$extents" in
*"= 0, 0, 0, 0") ok "no title bar or border on the main window" ;;
*) fail "main window frame: $extents" ;;
esac

# The command-line file goes to the strip: the transfer runs under the action dialog.
until_ok 60 has_count "starting write" 1 || { fail "the update did not start writing"; finish; }
geometry "$main" M
action=$(other_window "$main") || { fail "no action dialog"; finish; }
geometry "$action" A
x=$(((M_X + M_X + M_W) / 2 - (A_W / 2 + 6)))
y=$(((M_Y + M_Y + M_H) / 2 - A_H / 2))
if [ "$A_X" -eq "$x" ] && [ "$A_Y" -eq "$y" ]; then ok "action dialog at $A_X,$A_Y over the main window"
else fail "action dialog at $A_X,$A_Y, expected $x,$y (main $M_X,$M_Y ${M_W}x$M_H)"; fi
alt_f4 "$main"
still_running "Alt+F4 on the disabled main window"
alt_f4 "$action"
still_running "Alt+F4 on the action dialog"
xdotool mousemove $((M_X + 688)) $((M_Y + 32)) click 1
still_running "a click on Exit of the disabled main window"
# The keys and the click above count only if they came while the transfer ran.
if [ "$(count "done!")" -eq 0 ]; then ok "the transfer was still running"
else fail "the transfer ended before the keys and the click were tried"; fi

until_ok 60 is_visible_named "Update done" || { fail "no \"Update done\" box"; finish; }
box=$(visible_named "Update done")
ok "the \"Update done\" box shows"
xdotool windowactivate "$box" 2>/dev/null
sleep 0.3
xdotool key Return
until_ok 10 has_count "MorvelApi::SetMode OK" 2 || fail "no SetMode 2 after the box"
if until_ok 10 has_other "$main"; then
    wait_dialog=$(other_window "$main")
    geometry "$main" M
    geometry "$wait_dialog" W
    x=$((M_X + M_W / 2 - W_W / 2))
    y=$((M_Y + M_H / 2 - W_H / 2))
    if [ "$W_X" -eq "$x" ] && [ "$W_Y" -eq "$y" ]; then ok "wait dialog at $W_X,$W_Y over the main window"
    else fail "wait dialog at $W_X,$W_Y, expected $x,$y"; fi
else
    fail "no wait dialog"
fi
if until_ok 30 has_count "name='Settings'" 2; then ok "the device is read again after its reset"
else fail "the device was not read again"; finish; fi
until_ok 10 sh -c "! xdotool search --onlyvisible --classname q5updater | grep -qv '^$main\$'" ||
    fail "the wait dialog stays"
running && ok "the program goes on" || { fail "the program ended"; finish; }

# Enter does nothing in the main window, although the focus is on Exit.
xdotool windowactivate "$main" 2>/dev/null
sleep 0.3
xdotool key Return KP_Enter
still_running "Enter on the main window"

# Help, from the keyboard: the focus starts on Exit, Tab moves it to Help, Space presses it. The
# Tab shows where the focus went: on the screen, a dotted rectangle 4 pixels inside the Help
# button (107 x 27) is all that changes.
import -window "$main" "ppm:$root/before.ppm" 2>/dev/null
xdotool key Tab
sleep 0.5
import -window "$main" "ppm:$root/after.ppm" 2>/dev/null
cue=$(python3 - "$root/before.ppm" "$root/after.ppm" <<'PY'
import sys
def read(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    size = 3 * (2 if int(fields[3]) > 255 else 1)  # bytes per pixel
    return width, height, size, data[at + 1:at + 1 + size * width * height]
w, h, n, before = read(sys.argv[1])
w2, h2, n2, after = read(sys.argv[2])
if (w, h, n) != (w2, h2, n2):
    print("sizes differ")
    sys.exit()
changed = [(i // n % w, i // n // w) for i in range(0, len(before), n)
           if before[i:i + n] != after[i:i + n]]
if not changed:
    print("nothing changed")
    sys.exit()
xs = [x for x, _ in changed]
ys = [y for _, y in changed]
print("%dx%d" % (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1))
PY
)
if [ "$cue" = "99x19" ]; then ok "Tab shows a focus rectangle on Help"
else fail "after Tab the main window changed by: $cue (a 99x19 rectangle expected)"; fi
xdotool key space
if until_ok 10 is_visible_named "Help"; then
    help=$(visible_named "Help")
    ok "Tab and Space on the main window open Help"
    extents=$(xprop -id "$help" _NET_FRAME_EXTENTS)
    top=$(echo "$extents" | sed -n 's/.*= [0-9]*, [0-9]*, \([0-9]*\),.*/\1/p')
    if [ "${top:-0}" -gt 0 ]; then ok "Help has the window manager's title bar ($extents)"
    else fail "Help without a title bar: $extents"; fi
    alt_f4 "$main"
    still_running "Alt+F4 on the main window while Help is open"
    alt_f4 "$help"
    until_ok 5 sh -c "! xdotool search --onlyvisible --name '^Help\$' | grep -q ." ||
        fail "Alt+F4 did not close Help"
    still_running "closing Help"
else
    fail "Tab and Space did not open Help"
fi

# A backup from the keyboard alone: the focus is back on Help, from where Tab twice reaches the
# strip's Backup button, Space opens the save dialog, a typed name and Enter write the file, and
# Enter answers the box that says so.
has_backup() { [ -f "$root/files/kb.kst" ] && [ "$(wc -c <"$root/files/kb.kst")" -gt 48 ]; }
xdotool windowactivate "$main" 2>/dev/null
sleep 0.3
xdotool key Tab Tab space
if until_ok 10 is_visible_named "Backup Settings to"; then
    ok "Tab, Tab and Space open the backup's save dialog"
    sleep 0.5
    xdotool type --delay 20 "$root/files/kb.kst"
    xdotool key Return
    if until_ok 30 is_visible_named "Backup Succeeded"; then
        xdotool windowactivate "$(visible_named "Backup Succeeded")" 2>/dev/null
        sleep 0.3
        xdotool key Return
        until_ok 10 sh -c "! xdotool search --onlyvisible --name '^Backup Succeeded\$' | grep -q ." ||
            fail "Enter did not close the \"Backup Succeeded\" box"
    fi
    if has_backup; then ok "the region was backed up from the keyboard"
    else fail "no backup file after the save dialog"; fi
else
    fail "Tab, Tab and Space did not open the backup's save dialog"
    show_windows
fi

# A typed name with no file behind it: the open dialog takes it, and the strip says the file is
# not compatible (the focus is on Backup; Shift+Tab reaches Update). Escape answers Cancel.
xdotool windowactivate "$main" 2>/dev/null
sleep 0.3
xdotool key shift+Tab space
if until_ok 10 is_visible_named "Update Settings from"; then
    sleep 0.5
    xdotool type --delay 20 "$root/files/none.kst"
    xdotool key Return
    if until_ok 10 is_visible_named "File Not Compatible"; then
        ok "a typed name without a file shows \"File Not Compatible\""
        xdotool windowactivate "$(visible_named "File Not Compatible")" 2>/dev/null
        sleep 0.3
        xdotool key Escape
        until_ok 10 sh -c "! xdotool search --onlyvisible --name '^File Not Compatible\$' | grep -q ." ||
            fail "Escape did not close the \"File Not Compatible\" box"
    else
        fail "a typed name without a file did not reach the box"
        show_windows
    fi
    has_count "Can't find file '$root/files/none.kst'" 1 || fail "no \"Can't find file\" trace"
else
    fail "Shift+Tab and Space did not open the update's open dialog"
    show_windows
fi

alt_f4 "$main"
if until_ok 10 sh -c "! kill -0 $app 2>/dev/null"; then
    wait "$app"
    status=$?
    app=
    if [ "$status" -eq 0 ]; then ok "Alt+F4 on the enabled main window ended the program"
    else fail "the program ended with status $status"; fi
else
    fail "Alt+F4 on the enabled main window did not end the program"
    show_windows
fi
finish
