#!/usr/bin/env bash
# Builds the test machine's initramfs for the newest kernel installed here:
# a static busybox, the modules that reach the host's files (9p over virtio)
# and lay a writable layer over them (overlay), and tests/vm/guest_init.sh as
# /init. Prints the kernel's and the initramfs's paths, one a line.
#
#   make_initramfs.sh OUT_DIR
set -euo pipefail
root=$(CDPATH="" cd -- "$(dirname -- "$0")/../.." && pwd)
out=${1:?usage: make_initramfs.sh OUT_DIR}

kernel="" release=""
for candidate in /boot/vmlinuz-*; do
  [[ -e "$candidate" ]] || continue
  version=${candidate#/boot/vmlinuz-}
  [[ -d "/lib/modules/$version" ]] || continue
  if [[ -z "$release" ]] || [[ "$(printf '%s\n%s\n' "$release" "$version" | sort -V | tail -n 1)" == "$version" ]]; then
    kernel=$candidate release=$version
  fi
done
[[ -n "$kernel" ]] || { echo "make_initramfs.sh: no kernel with its modules in /boot and /lib/modules" >&2; exit 1; }

tree=$out/initramfs
rm -rf -- "$tree"
mkdir -p "$tree/bin" "$tree/lib/modules" "$tree/proc" "$tree/sys" "$tree/dev"
cp /bin/busybox "$tree/bin/busybox"
ln -s busybox "$tree/bin/sh"
# Each module after those it needs, each once.
for module in 9p 9pnet_virtio virtio_pci overlay; do
  modprobe --show-depends -S "$release" "$module"
done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' >"$out/modules.list"
: >"$tree/modules.order"
while read -r module; do
  cp -- "$module" "$tree/lib/modules/"
  basename -- "$module" >>"$tree/modules.order"
done <"$out/modules.list"
cp "$root/tests/vm/guest_init.sh" "$tree/init"
chmod 755 "$tree/init"
(cd "$tree" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$out/initramfs.cpio.gz"
echo "$kernel"
echo "$out/initramfs.cpio.gz"
