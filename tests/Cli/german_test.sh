#!/bin/sh
# q5cli and q5updater's usage under LANG=de_DE.UTF-8 against the same runs in English (LANG=C):
# the usage, the messages and the human output are German; every --json line is byte for byte
# the English one; the trace lines (Q5_TRACE=1) are the same lines, figures aside.
#   german_test.sh Q5CLI Q5UPDATER
# Exit status 77 when the de_DE.UTF-8 locale is not generated (scripts/install-deps.sh does it).
# Not -e, on purpose: every step is checked and reported, and the stage goes on to the next.
set -u
cli=$1
updater=$2
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
    echo "german_test: the de_DE.UTF-8 locale is missing" >&2
    exit 77
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
failures=0
fail() {
    printf 'FAIL %s\n' "$*"
    failures=$((failures + 1))
}
# run_in LANG ARGS...: q5cli in that language on the simulated product, output in $folder/LANG.*
run_in() {
    lang=$1
    shift
    env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u Q5_TRACE LANG="$lang" "$cli" --simulate "$@" \
        >"$folder/$lang.out" 2>"$folder/$lang.err" </dev/null
    status=$?
}
has() {  # has LANG STREAM TEXT
    grep -qF -- "$3" "$folder/$1.$2" || fail "$step: $1 $2 lacks '$3': $(cat "$folder/$1.$2")"
}
hasnt() {
    grep -qF -- "$3" "$folder/$1.$2" && fail "$step: $1 $2 still says '$3'"
}
de=de_DE.UTF-8

step="--help"
run_in $de --help
has $de out "Aufruf: q5cli [OPTIONS] COMMAND [ARGUMENTS]"
has $de out "alle Geräte und Bereiche anzeigen"
has $de out "JSON-Zeilen auf der Standardausgabe"
has $de out "dieser Text"
hasnt $de out "show every device"
hasnt $de out "this text"
env -u LANGUAGE -u LC_ALL LANG=$de "$updater" --help >"$folder/$de.out" 2>&1
has $de out "Aufruf: q5updater"
has $de out "Optionen:"
hasnt $de out "options:"

step="usage errors"
for args in "frob" "--bogus list" "backup Settings"; do
    run_in $de $args
    [ "$status" -eq 2 ] || fail "$step: '$args' ended with status $status"
    has $de err "(q5cli --help sagt mehr)"
done
run_in $de frob
has $de err "q5cli: unbekannter Befehl „frob“"
run_in $de --bogus list
has $de err "q5cli: unbekannte Option „--bogus“"

step="list"
run_in C list
run_in $de list
has $de out "Gerät"
has $de out "Max. Größe"
# The German headings stand over the same columns as the English ones, umlauts and all.
python3 - "$folder/C.out" "$folder/$de.out" <<'PY' || fail "$step: the German headings are not aligned"
import sys
english, german = (open(p, encoding="utf-8").read().splitlines()[0] for p in sys.argv[1:])
starts = lambda line: [i for i, c in enumerate(line) if c != " " and (i == 0 or line[i - 1] == " ")]
sys.exit(0 if starts(english.replace("File type", "File_type").replace("Max size", "Max_size"))
         == starts(german.replace("Max. Größe", "Max._Größe")) else 1)
PY

step="backup, verify, update"
run_in $de backup Settings "$folder/settings.kst"
[ "$status" -eq 0 ] || fail "$step: backup ended with status $status"
has $de out "Sicherung erfolgreich: Settings: 1.02 gesichert als „settings“"
run_in $de verify "$folder/settings.kst"
has $de out "Prüfung: Der Bereich Q5 Settings enthält die Daten von „$folder/settings.kst“ (2048 Byte)."
run_in $de update "$folder/settings.kst"
[ "$status" -eq 1 ] || fail "$step: unconfirmed update ended with status $status"
has $de err "Gleiche Version installiert"
has $de err "q5cli: nicht bestätigt"
run_in $de update "$folder/settings.kst" --yes
has $de out "Warten auf Neustart . . ."
has $de out "Der Bereich Q5 Settings meldet jetzt Version 1.02."
run_in $de verify "$folder/missing.kst"
has $de err "Datei nicht kompatibel: Die ausgewählte Datei ist nicht kompatibel."
has $de err "die Datei kann nicht geöffnet werden"

step="--json"
for args in "list" "frob" "verify $folder/settings.kst" "verify $folder/missing.kst" \
    "update $folder/settings.kst" "backup Nowhere $folder/x.kst" "--bogus list"; do
    run_in C --json $args
    cp "$folder/C.out" "$folder/english.json"
    run_in $de --json $args
    cmp -s "$folder/english.json" "$folder/$de.out" ||
        fail "$step $args: the German lines differ: $(diff "$folder/english.json" "$folder/$de.out")"
    [ -s "$folder/$de.out" ] || fail "$step $args: no lines"
done

step="--all-units"
# Two units of a small product: the station's report and summary in German; its --json lines
# the English ones (the units run at once, so their lines interleave differently: sorted).
printf '%s\n' '{"units": 2, "devices": [{"name": "Q5", "maps": [{"name": "Settings",' \
    '"version": "1.02", "flags": 12, "fileType": 257, "startAddress": 4096, "pageSize": 256,' \
    '"maxSize": 2048}]}]}' >"$folder/units.json"
mkdir "$folder/units"
station() {  # station LANG ARGS...
    lang=$1
    shift
    rm -f "$folder/units/"*
    env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u Q5_TRACE LANG="$lang" "$cli" \
        --simulate="$folder/units.json" "$@" backup --all-units Settings "$folder/units" \
        >"$folder/$lang.out" 2>"$folder/$lang.err" </dev/null
}
station $de
has $de out "1: ok: Settings: 1.02 gesichert als „1-Settings“"
has $de out "q5cli: backup auf allen 2 Einheiten erfolgreich"
hasnt $de out "succeeded"
station C --json
sort "$folder/C.out" >"$folder/english.json"
station $de --json
sort "$folder/$de.out" | cmp -s "$folder/english.json" - ||
    fail "$step: the German lines differ: $(sort "$folder/$de.out" | diff "$folder/english.json" -)"

step="traces"
# The same trace lines in the same order; figures (times, estimates) may differ between runs,
# and the line that names the catalogue loaded says which language it is.
traces() {
    env -u LANGUAGE -u LC_ALL LANG="$1" Q5_TRACE=1 "$cli" --simulate update "$folder/settings.kst" --yes \
        2>&1 >/dev/null | grep -v '^q5cli: \|^LoadLanguage: ' | sed 's/[0-9]\+/N/g'
}
traces C >"$folder/english.trace"
traces $de >"$folder/german.trace"
[ "$(wc -l <"$folder/english.trace")" -gt 5 ] || fail "$step: hardly any trace lines"
cmp -s "$folder/english.trace" "$folder/german.trace" ||
    fail "$step: the German trace differs: $(diff "$folder/english.trace" "$folder/german.trace" | head)"

if [ "$failures" -ne 0 ]; then
    echo "german_test: $failures failure(s)"
    exit 1
fi
echo "german_test: usage, messages and output German; --json and traces as in English"
