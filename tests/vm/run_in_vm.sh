#!/usr/bin/env bash
# Runs a job script in a small virtual machine under qemu's software
# emulation, for machines whose own kernel runs no 32-bit code: Debian's
# kernel in the machine does. The machine's root is this machine's root,
# shared read-only under a writable layer in memory, so it has every package
# installed here; the project's folder is shared writable at the same path.
# It has no network. It powers itself off when the job ends. It may take as
# long as it needs on a slow or busy machine, but no longer than it shows
# progress: one whose console and progress file stand still for STALL_SECONDS
# is taken for hung and ended.
#
#   run_in_vm.sh JOB OUT_DIR [STALL_SECONDS]
#
# JOB is a bash script inside the project's folder, run as root in the
# machine with a clean environment but for VM_PROGRESS_FILE: a file the job
# may append a line to whenever it goes on without output (OUT_DIR/progress.log,
# when OUT_DIR lies inside the project's folder). OUT_DIR receives
# console.log (the machine's console, the job's output included). Exits with
# the job's status, or 124 when the machine stood still for STALL_SECONDS
# (default 600).
set -uo pipefail
root=$(CDPATH="" cd -- "$(dirname -- "$0")/../.." && pwd)
job=${1:?usage: run_in_vm.sh JOB OUT_DIR [STALL_SECONDS]}
out=${2:?usage: run_in_vm.sh JOB OUT_DIR [STALL_SECONDS]}
stall=${3:-600}
job=$(realpath -- "$job")
[[ "$job" == "$root"/* ]] || { echo "run_in_vm.sh: $job is not inside $root" >&2; exit 2; }

"$root/scripts/install_deps.sh" vm || exit 1
mkdir -p "$out" || exit 1
out=$(realpath -- "$out")
mapfile -t boot < <("$root/tests/vm/make_initramfs.sh" "$out") || exit 1
[[ ${#boot[@]} -eq 2 ]] || { echo "run_in_vm.sh: no kernel and initramfs" >&2; exit 1; }

status_file=$out/job.status
progress_file=""
[[ "$out" != "$root"/* ]] || progress_file=$out/progress.log
rm -f -- "$status_file" "$out/console.log" "$out/progress.log"
qemu_pid=""
# shellcheck disable=SC2317 # called at exit
stop_machine() {
  [[ -z "$qemu_pid" ]] || kill -KILL "$qemu_pid" 2>/dev/null
  [[ -z "$qemu_pid" ]] || wait "$qemu_pid" 2>/dev/null
  qemu_pid=""
}
trap stop_machine EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The default processor model: with -cpu max, this qemu's emulation of a
# 32-bit process's iret faults in the kernel. Two processors, as the host.
qemu-system-x86_64 -machine pc -smp 2 -m 6144 \
  -accel tcg,thread=multi -display none -monitor none -serial "file:$out/console.log" \
  -no-reboot -nic none -kernel "${boot[0]}" -initrd "${boot[1]}" \
  -append "console=ttyS0 panic=-1 quiet vm.job=$job vm.status=$status_file vm.project=$root vm.progress=$progress_file" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$root,mount_tag=project,security_model=none,multidevs=remap" \
  </dev/null >"$out/qemu.log" 2>&1 &
qemu_pid=$!

# Bytes the machine has written where we can see them.
shown() {
  local file total=0
  for file in "$out/console.log" "$progress_file"; do
    [[ -n "$file" && -f "$file" ]] && total=$((total + $(stat -c %s -- "$file")))
  done
  echo "$total"
}

# Until qemu has ended (gone, or a zombie not yet waited for).
seen=-1 still_since=$SECONDS stalled=""
while read -r _ _ state _ 2>/dev/null <"/proc/$qemu_pid/stat" && [[ $state != Z ]]; do
  now=$(shown)
  if [[ $now != "$seen" ]]; then
    seen=$now still_since=$SECONDS
  elif ((SECONDS - still_since >= stall)); then
    stalled=yes
    kill -KILL "$qemu_pid" 2>/dev/null
    break
  fi
  sleep 5
done
wait "$qemu_pid"
machine=$?
qemu_pid=""
if [[ -n "$stalled" ]]; then
  echo "run_in_vm.sh: the machine showed no progress for $stall s: neither its console nor the job's" \
    "progress file grew (see $out/console.log${progress_file:+, $progress_file})" >&2
  exit 124
fi
if [[ ! -s "$status_file" ]]; then
  echo "run_in_vm.sh: the job left no status (qemu $machine; see $out/console.log, $out/qemu.log)" >&2
  exit 1
fi
exit "$(cat "$status_file")"
