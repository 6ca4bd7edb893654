#!/bin/sh
# The first process of the test machine (its initramfs's /init). It mounts
# the host's root, read-only, under a writable layer in memory, mounts the
# project's folder writable at the same path, runs the job named on the
# kernel's command line (vm.job=PATH) as root in that root, leaves the job's
# status in the file named by vm.status=PATH, and powers the machine off,
# whatever happened. The job finds in VM_PROGRESS_FILE the file named by
# vm.progress=PATH, where it tells the host that it goes on.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

job="" status_file="" project="" progress_file=""
for word in $(cat /proc/cmdline); do
  case "$word" in
    vm.job=*) job=${word#vm.job=} ;;
    vm.status=*) status_file=${word#vm.status=} ;;
    vm.project=*) project=${word#vm.project=} ;;
    vm.progress=*) progress_file=${word#vm.progress=} ;;
  esac
done

fail() {
  dmesg | tail -n 8
  echo "vm: $*"
  poweroff -f
}

while read -r module; do
  insmod "/lib/modules/$module" || fail "cannot load $module"
done </modules.order

mkdir -p /lower /layer /root
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000 hostroot /lower ||
  fail "cannot mount the host's root"
mount -t tmpfs -o size=6g layer /layer && mkdir /layer/upper /layer/work ||
  fail "cannot make the writable layer"
mount -t overlay overlay -o lowerdir=/lower,upperdir=/layer/upper,workdir=/layer/work /root ||
  fail "cannot lay the writable layer over the host's root"
mount -t proc proc /root/proc
mount -t sysfs sys /root/sys
mount -t devtmpfs dev /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts devpts /root/dev/pts
mount -t tmpfs tmp /root/tmp
mount -t tmpfs shm /root/dev/shm
# Last, so that no mount above hides it: a checkout may well lie in /tmp.
mkdir -p "/root$project"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 project "/root$project" ||
  fail "cannot mount the project's folder at $project"

echo "vm: running $job"
chroot /root /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
  VM_PROGRESS_FILE="$progress_file" /bin/bash "$job"
echo $? >"/root$status_file"
sync
poweroff -f
