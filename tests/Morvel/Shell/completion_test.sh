#!/bin/bash
# The bash and zsh completions of q5cli, loaded from the sources, against the built q5cli on the
# simulated product: commands, options, settings files and region names.
#   completion_test.sh PACKAGING_FOLDER Q5CLI
set -euo pipefail
folder=$(cd "$1" && pwd)/completion
completion=$folder/q5cli
q5cli=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "$0")" && pwd)

if [[ ! -f /usr/share/bash-completion/bash_completion ]]; then
    echo "completion_test: bash-completion not installed, completion not tried" >&2
    exit 0
fi
tmp=$(mktemp -d /tmp/q5-completion-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/run" "$tmp/files/folder"
chmod 700 "$tmp/run"
touch "$tmp/files/a.kst" "$tmp/files/B.KST" "$tmp/files/notes.txt"

failed=0
# expect "OFFERS (sorted, one space after each)" WORD...
expect() {
    local want=$1
    shift
    local got
    got=$(cd "$tmp/files" && env -i PATH=/usr/bin:/bin HOME="$tmp" XDG_RUNTIME_DIR="$tmp/run" \
        bash -i "$here/complete_words.sh" --source "$completion" "$@" </dev/null 2>/dev/null |
        sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
    if [[ $got != "$want" ]]; then
        echo "completion_test: '$*' offers '$got', not '$want'" >&2
        failed=1
    fi
}

expect 'backup list update verify ' q5cli ''
expect 'verify ' q5cli v
expect '--help --json --simulate --simulate= --version ' q5cli --
expect '--json --region --simulate --simulate= --yes ' q5cli update --
expect '--json --region --simulate --simulate= ' q5cli verify -
expect 'B.KST a.kst folder ' q5cli update ''
expect 'B.KST a.kst folder ' q5cli --json verify ''
expect 'B.KST a.kst folder ' q5cli backup Settings ''
expect '' q5cli list ''
# Regions: those offering a backup, those that can be written, and any.
expect 'Config Log Scenes Settings ' "$q5cli" --simulate backup ''
writable='Boot Calibration Config Presets Scenes Settings '
every='Boot Calibration Config Log Presets Scenes Settings '
expect "$writable" "$q5cli" --simulate update a.kst --region ''
expect 'Scenes Settings ' "$q5cli" --simulate verify a.kst --region S
expect "$every" "$q5cli" verify a.kst --simulate --region ''
# No product answers without --simulate here: nothing is offered, and nothing hangs.
expect '' "$q5cli" backup ''
# Members in another order and spaced, a name with an escaped quote, other events around: the
# names are still found, and the one that cannot be typed as it stands is left out.
cat >"$tmp/compact-q5cli" <<'EOF'
#!/bin/sh
echo '{"event":"start","format":1,"command":"list"}'
echo '{"event":"region","device":"Q5","actions":["update","backup"],"region":"Settings"}'
echo '{"region": "Lo\"g", "actions": ["backup"], "event": "region"}'
echo '{"region":"Boot","actions":["update","restore"],"event":"region"}'
echo '{"event":"result","ok":true,"region":null,"regions":3}'
EOF
chmod +x "$tmp/compact-q5cli"
expect 'Settings ' "$tmp/compact-q5cli" backup ''
expect 'Boot Settings ' "$tmp/compact-q5cli" update a.kst --region ''

# zsh: the same cases, fewer of them; the words are typed as one line.
expect_zsh() {
    local want=$1 got
    got=$(cd "$tmp/files" && env -i PATH=/usr/bin:/bin HOME="$tmp" XDG_RUNTIME_DIR="$tmp/run" \
        zsh -f "$here/zsh_complete_words.zsh" "$folder" "$2" </dev/null 2>/dev/null |
        LC_ALL=C sort | tr '\n' ' ')
    if [[ $got != "$want" ]]; then
        echo "completion_test: zsh: '$2' offers '$got', not '$want'" >&2
        failed=1
    fi
}
if command -v zsh >/dev/null; then
    expect_zsh 'backup list update verify ' 'q5cli '
    expect_zsh '--help --json --region --simulate --version --yes -h -y ' 'q5cli update -'
    expect_zsh 'B.KST a.kst folder ' 'q5cli verify '
    expect_zsh 'Config Log Scenes Settings ' "$q5cli --simulate backup "
    expect_zsh "$writable" "$q5cli --simulate update a.kst --region="
    expect_zsh "$every" "$q5cli --simulate verify a.kst --region="
else
    echo "completion_test: zsh not installed, its completion not tried" >&2
fi

((failed == 0)) && echo "completion_test: passed"
exit "$failed"
