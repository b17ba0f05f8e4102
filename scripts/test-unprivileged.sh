#!/usr/bin/env bash
# Runs the tests whose cases differ for an ordinary user (a key, a file or a folder that may not be
# written) as an unprivileged user, so that a run as root, as in CI, checks them too instead of
# skipping them. As root it makes the system user q5test when missing and runs copies of the test
# programs as that user (the checkout may sit where q5test cannot read); as anyone else it runs
# them as that user. Run after scripts/test.sh has built them.
#   scripts/test-unprivileged.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

# A test program below BUILD_DIR and the tests of it that read no file of the sources.
tests=(
  "tests/Baselib/baselib_tests Registry*"
  "tests/Morvel/Shell/shell_core_tests Roots/FileTypeUnwritable.*"
  "tests/Morvel/Engine/engine_file_tests *"
  "tests/Cli/cli_tests *"
)

user=q5test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
as_user=()
if ((EUID == 0)); then
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  fi
  chown "$user:" "$work"
  as_user=(runuser -u "$user" --)
fi
chmod 700 "$work"

failed=()
for entry in "${tests[@]}"; do
  read -r program filter <<<"$entry"
  if [[ ! -x $build/$program ]]; then
    echo "test-unprivileged.sh: $build/$program is not built" >&2
    failed+=("$program")
    continue
  fi
  copy=$work/$(basename "$program")
  cp "$build/$program" "$copy"
  chmod 755 "$copy"
  echo "test-unprivileged.sh: $(basename "$program") --gtest_filter='$filter' as $("${as_user[@]}" id -un)"
  if ! "${as_user[@]}" env -u XDG_RUNTIME_DIR -u XDG_DATA_HOME -u XDG_CACHE_HOME \
      HOME="$work" TMPDIR="$work" QT_QPA_PLATFORM=offscreen \
      "$copy" --gtest_filter="$filter" --gtest_brief=1; then
    failed+=("$program")
  fi
done
if ((${#failed[@]} > 0)); then
  echo "test-unprivileged.sh: failures in: ${failed[*]}" >&2
  exit 1
fi
