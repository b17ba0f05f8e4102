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
  qt6-l10n-tools qt6-translations-l10n locales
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

run_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else
    echo "install-deps: need root for: $*" >&2
    exit 1
  fi
}

# The German tests run under LANG=de_DE.UTF-8: the locale is generated once.
german_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
    return 0
  fi
  echo "install-deps: generating the de_DE.UTF-8 locale"
  if [[ -f /etc/locale.gen ]] && command -v locale-gen >/dev/null; then
    run_root sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen ||
      echo 'de_DE.UTF-8 UTF-8' | run_root tee -a /etc/locale.gen >/dev/null
    run_root locale-gen >/dev/null
  else
    run_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  german_locale
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
run_root apt-get update -qq
run_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
german_locale
