#!/usr/bin/env bash
# Runs the guest test (hid_linux_kernel_tests) against a real kernel HID stack: boots Debian's
# kernel in qemu with a busybox initramfs, makes HID devices through /dev/uhid (test devices and the
# simulated product) and drives them through hidraw and libudev, with the USB layer and q5cli.
#
#   scripts/kernel-test.sh [TEST_BINARY [Q5CLI [Q5UHID]]]
#
# TEST_BINARY defaults to build/tests/Platform/Hid/Linux/hid_linux_kernel_tests, the programs to
# src/Cli/q5cli and src/Simulator/q5uhid of the same build folder. The kernel is
# fetched once with apt-get download (the version linux-image-amd64 depends on) into
# $Q5_KERNEL_CACHE (default ~/.cache/q5updater/kernel), unpacked, never installed.
# Q5_KEEP_RECORDINGS=FOLDER keeps the recordings of q5cli runs the guest makes (and the files
# they wrote) in FOLDER; tests/data/recordings holds the suite's (docs/recording.md).
# Exit status: 0 passed, 1 failed, 77 skipped (no qemu, busybox, cpio or kernel to be had).
# Needs: qemu-system-x86 busybox-static cpio kmod (Q5_WITH_QEMU=1 scripts/install-deps.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$root/build/tests/Platform/Hid/Linux/hid_linux_kernel_tests}
build=${binary%/tests/Platform/Hid/Linux/*}
cli=${2:-$build/src/Cli/q5cli}
uhid=${3:-$build/src/Simulator/q5uhid}
cache=${Q5_KERNEL_CACHE:-${HOME:-/tmp}/.cache/q5updater/kernel}
skip=77

skip_because() {
  echo "kernel-test: SKIPPED: $*"
  exit $skip
}

[[ "${Q5_SKIP_KERNEL_TEST:-0}" == 1 ]] && skip_because "Q5_SKIP_KERNEL_TEST=1"
for tool in qemu-system-x86_64 cpio timeout ldd gzip apt-cache apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || skip_because "$tool not installed"
done
# The guest has no libraries for busybox: it must be the static one.
busybox=/bin/busybox
[[ -x $busybox ]] && ! ldd "$busybox" >/dev/null 2>&1 || skip_because "busybox-static not installed"
for program in "$binary" "$cli" "$uhid"; do
  [[ -x "$program" ]] || { echo "kernel-test: no program at $program (build hid_linux_kernel_tests)"; exit 1; }
done

# The kernel package: whatever version linux-image-amd64 currently depends on.
fetch_kernel() {
  mkdir -p "$cache"
  local package
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
            awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
  [[ -n "$package" ]] || return 1
  local tree=$cache/$package
  if [[ ! -f $tree/done ]]; then
    rm -rf "$tree" && mkdir -p "$tree"
    (cd "$tree" && apt-get download "$package" >/dev/null 2>&1) || return 1
    dpkg-deb -x "$tree"/*.deb "$tree/full" || return 1
    rm -f "$tree"/*.deb
    # Keep only what the test boots: the kernel and the three HID modules (400 MB less).
    local hid
    hid=$(ls -d "$tree"/full/lib/modules/*/kernel/drivers/hid | head -n1)
    mkdir -p "$tree/x/boot" "$tree/x/${hid#"$tree"/full/}"
    cp "$tree"/full/boot/vmlinuz-* "$tree/x/boot/"
    cp "$hid"/{hid,hid-generic,uhid}.ko "$tree/x/${hid#"$tree"/full/}/"
    rm -rf "$tree/full"
    touch "$tree/done"
  fi
  echo "$tree/x"
}
kernel_tree=$(fetch_kernel) || skip_because "the kernel package cannot be fetched"
vmlinuz=$(ls "$kernel_tree"/boot/vmlinuz-* 2>/dev/null | head -n1)
modules=$(ls -d "$kernel_tree"/lib/modules/*/kernel/drivers/hid 2>/dev/null | head -n1)
[[ -f "$vmlinuz" && -d "$modules" ]] || skip_because "no kernel or HID modules in $kernel_tree"

work=$(mktemp -d "${TMPDIR:-/tmp}/q5-kernel-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
initrd=$work/root
mkdir -p "$initrd"/{bin,dev,proc,sys,q5/lib,lib/modules}
cp "$busybox" "$initrd/bin/busybox"
cp "$root/tests/kernel/init" "$initrd/init"
chmod +x "$initrd/init"
for module in hid hid-generic uhid; do
  cp "$modules/$module.ko" "$initrd/lib/modules/"
done
# The udev rule is checked with udevadm's dry run when the host has udevadm.
programs=("$binary" "$cli" "$uhid")
if udevadm=$(command -v udevadm); then
  programs+=("$udevadm")
  mkdir -p "$initrd/etc/udev/rules.d"
  cp "$root/packaging/70-q5updater.rules" "$initrd/etc/udev/rules.d/"
fi
# The programs are dynamic (Debian ships no static libudev): bring their libraries along, the
# loader at the path the programs name.
for program in "${programs[@]}"; do
  cp -L "$program" "$initrd/q5/"
  while read -r lib; do
    [[ -f "$lib" ]] || continue
    case "$lib" in
      */ld-linux*) mkdir -p "$initrd$(dirname "$lib")" && cp -L "$lib" "$initrd$lib" ;;
      *) cp -L "$lib" "$initrd/q5/lib/" ;;
    esac
  done < <(ldd "$program" | awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^\//) print $i }')
done
(cd "$initrd" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"

log=$work/console.log
start=$(date +%s)
# TCG always: Debian's kernel hangs under KVM on this kind of host.
set +e
timeout 300 qemu-system-x86_64 -accel tcg -m 512 -smp 1 -no-reboot \
  -display none -monitor none -serial stdio -nodefaults \
  -kernel "$vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3" </dev/null >"$log" 2>&1
qemu_status=$?
set -e
elapsed=$(( $(date +%s) - start ))
tr -d '\r' < "$log" | grep -v '^Running main()' |
  awk '/^Q5-KEEP-BEGIN / { skip = 1; print; next } /^Q5-KEEP-END$/ { skip = 0; next } !skip'
echo "kernel-test: qemu ran ${elapsed} s (status $qemu_status)"
# Files the guest printed for keeping (recordings of q5cli runs through the kernel): into
# $Q5_KEEP_RECORDINGS when it names a folder (tests/data/recordings to renew the suite's).
if [[ -n "${Q5_KEEP_RECORDINGS:-}" ]]; then
  mkdir -p "$Q5_KEEP_RECORDINGS"
  tr -d '\r' < "$log" | awk -v dir="$Q5_KEEP_RECORDINGS" '
    /^Q5-KEEP-BEGIN / { name = $2; file = dir "/" name; printf "" > file; next }
    /^Q5-KEEP-END$/ { close(file); name = ""; next }
    name != "" { print >> file }'
  for hex in "$Q5_KEEP_RECORDINGS"/*.hex; do
    [[ -f "$hex" ]] || continue
    perl -ne 'chomp; print pack("H*", $_)' "$hex" > "${hex%.hex}" && rm -f "$hex"
  done
  echo "kernel-test: recordings kept in $Q5_KEEP_RECORDINGS"
fi
result=$(tr -d '\r' < "$log" | sed -n 's/^Q5-KERNEL-TEST-EXIT=\([0-9]*\).*/\1/p' | tail -n1)
if [[ -z "$result" ]]; then
  echo "kernel-test: FAILED: the guest test did not finish"
  exit 1
fi
[[ "$result" == 0 ]] || { echo "kernel-test: FAILED (guest test exit $result)"; exit 1; }
echo "kernel-test: PASSED"
