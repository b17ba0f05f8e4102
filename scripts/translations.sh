#!/usr/bin/env bash
# translations.sh --check: runs lupdate over src/ into a copy of every .ts file and fails when a
# text is missing from one, a translation is unfinished or a text no longer exists in the sources.
# Without --check: brings the .ts files up to date in place (new texts arrive unfinished).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
lupdate=${LUPDATE:-/usr/lib/qt6/bin/lupdate}
# Tr(context, text[, disambiguation, n]) and Q5_TR_NOOP(context, text) are our spellings of Qt's.
# No source locations in the .ts: they would change with every edit of the code around a text.
options=(-tr-function-alias translate+=Tr,QT_TRANSLATE_NOOP+=Q5_TR_NOOP -extensions cpp,h
  -locations none -no-ui-lines)
mapfile -t ts_files < <(ls resources/translations/*.ts)

if [[ "${1:-}" != "--check" ]]; then
  "$lupdate" "${options[@]}" -no-obsolete src -ts "${ts_files[@]}"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bad=0
for ts in "${ts_files[@]}"; do
  copy="$scratch/$(basename "$ts")"
  cp "$ts" "$copy"
  "$lupdate" "${options[@]}" src -ts "$copy" >"$scratch/log" 2>&1 || {
    cat "$scratch/log"
    exit 1
  }
  if grep -q 'Cannot invoke\|Discarding unconsumed' "$scratch/log"; then
    grep 'Cannot invoke\|Discarding unconsumed' "$scratch/log"
    bad=1
  fi
  for kind in unfinished vanished obsolete; do
    count=$(grep -c "type=\"$kind\"" "$copy" || true)
    if ((count > 0)); then
      echo "$ts: $count $kind text(s):"
      awk -v kind="type=\"$kind\"" '/<source>/ { source = $0 } index($0, kind) { print source }' \
        "$copy" | sed 's/^ */  /' | head -20
      bad=1
    fi
  done
  # A plural text needs every form the language has.
  if grep -q '<numerusform></numerusform>' "$copy"; then
    echo "$ts: a plural form is empty"
    bad=1
  fi
done
exit $bad
