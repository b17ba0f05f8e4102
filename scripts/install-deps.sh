#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, only those missing.
# Idempotent; needs root (uses sudo when run as another user and sudo exists).
set -euo pipefail
# A caller that has already installed everything (CI, once at its start) says so, and the scripts
# it runs skip the check.
if [[ "${Q5_DEPS_READY:-0}" == 1 ]]; then
  exit 0
fi

packages=(
  build-essential cmake pkg-config git
  clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libudev-dev nlohmann-json3-dev zlib1g-dev
  xvfb xauth imagemagick fonts-liberation2 fonts-wine openbox xdotool x11-utils python3
  desktop-file-utils shared-mime-info udev appstream groff-base
  bash-completion zsh
  dbus at-spi2-core python3-pyatspi weston qt6-wayland
)
# The package stage (scripts/package-test.sh) builds, checks and installs the Debian package
# and the RPM.
if [[ "${Q5_WITH_PACKAGE:-0}" == 1 ]]; then
  packages+=(lintian man-db libglib2.0-bin rpm rpmlint busybox-static)
fi
if [[ "${Q5_WITH_QEMU:-0}" == 1 ]]; then
  packages+=(qemu-system-x86 busybox-static cpio kmod)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

run_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "install-deps: need root to install: ${missing[*]}" >&2
    exit 1
  fi
}
echo "install-deps: installing ${missing[*]}"
run_root apt-get update -qq
run_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
