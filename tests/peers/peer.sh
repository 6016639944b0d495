#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Peer harness: boots Debian's kernel under QEMU with a busybox initramfs of our own and runs one guest
# script as root. Sourced by run.sh; every function prints what it did on standard error.
#
#   peer_install                 qemu-system-x86, busybox-static, cpio (apt, when missing)
#   peer_kernel                  fetch (apt-get download) and unpack the kernel package once, into the cache
#   peer_base_layer              busybox, /init and the SCSI modules with their dependencies (cached cpio)
#   peer_program_layer DIR FILE  the programs, their shared libraries and DIR's files under /peer
#   peer_boot INITRD OUT         one boot: OUT/console.log (kernel and guest console), OUT/results.log
#                                (what the case wrote to the second serial port), OUT/boot-ms
set -euo pipefail

PEER_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PEER_CACHE=${FWTOOL_PEER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/fwtool-peers}
# The Debian kernel series the cases were written against; the newest ABI of it the archive offers.
PEER_KERNEL_SERIES=${FWTOOL_PEER_KERNEL:-6.1.0}
PEER_MODULES=(scsi_debug sr_mod sg target_core_user tcm_loop)

peer_log() { echo "peer: $*" >&2; }

peer_install() {
  local need=()
  command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
  [ -x /bin/busybox ] && /bin/busybox --list 2>/dev/null | grep -x insmod >/dev/null || need+=(busybox-static)
  command -v cpio >/dev/null || need+=(cpio)
  command -v dpkg-deb >/dev/null || need+=(dpkg)
  if [ ${#need[@]} -gt 0 ]; then
    local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    peer_log "installing ${need[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >&2
  fi
  # busybox must be the static one: the guest has no C library of its own
  if ldd /bin/busybox >/dev/null 2>&1; then
    echo "peer: /bin/busybox is linked dynamically; install busybox-static" >&2; return 1
  fi
}

# Sets PEER_KROOT (the unpacked package) and PEER_KVER.
peer_kernel() {
  mkdir -p "$PEER_CACHE"
  local deb
  deb=$(ls "$PEER_CACHE"/linux-image-"$PEER_KERNEL_SERIES"-*-amd64_*.deb 2>/dev/null | sort -V | tail -n1 || true)
  if [ -z "$deb" ]; then
    local pkg pattern="^linux-image-${PEER_KERNEL_SERIES//./\\.}-[0-9]+-amd64\$"
    pkg=$(apt-cache search --names-only "$pattern" | awk '{print $1}' | sort -V | tail -n1)
    if [ -z "$pkg" ]; then
      local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
      $sudo apt-get update -qq >&2
      pkg=$(apt-cache search --names-only "$pattern" | awk '{print $1}' | sort -V | tail -n1)
    fi
    if [ -z "$pkg" ]; then
      peer_log "no linux-image-$PEER_KERNEL_SERIES-*-amd64 in the package lists (apt-get update?)"; return 1
    fi
    peer_log "fetching $pkg"
    (cd "$PEER_CACHE" && apt-get download "$pkg" >&2)
    deb=$(ls "$PEER_CACHE"/"$pkg"_*.deb | tail -n1)
  fi
  PEER_KROOT="$PEER_CACHE/$(basename "$deb" .deb)"
  if [ ! -d "$PEER_KROOT/boot" ]; then
    rm -rf "$PEER_KROOT.tmp" && dpkg-deb -x "$deb" "$PEER_KROOT.tmp" && mv "$PEER_KROOT.tmp" "$PEER_KROOT"
  fi
  PEER_KVER=$(ls "$PEER_KROOT/lib/modules" | head -n1)
}

# The module names a module needs, from its .modinfo section (the package ships no modules.dep).
peer_module_deps() {
  tr '\0' '\n' <"$1" | sed -n 's/^depends=//p' | tr ',' ' '
}

peer_base_layer() {
  local out="$PEER_CACHE/base-$PEER_KVER.cpio"
  if [ -f "$out" ] && [ "$out" -nt "$PEER_DIR/guest/init" ] && [ "$out" -nt "${BASH_SOURCE[0]}" ]; then
    PEER_BASE="$out"; return
  fi
  local root; root=$(mktemp -d)
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,run,lib/modules,peer}
  cp /bin/busybox "$root/bin/busybox"
  cp "$PEER_DIR/guest/init" "$root/init"
  chmod +x "$root/init"
  # name -> file of every module of the package (names use _ where file names may use -)
  declare -A file=()
  local f n
  while IFS= read -r f; do
    n=$(basename "$f" .ko); file[${n//-/_}]=$f
  done < <(find "$PEER_KROOT/lib/modules/$PEER_KVER/kernel" -name '*.ko')
  # Every wanted module after its dependencies: the guest loads them in this order.
  declare -A done_=()
  local order=()
  visit() {
    local m=${1//-/_} d
    [ -n "${done_[$m]:-}" ] && return
    done_[$m]=1
    [ -n "${file[$m]:-}" ] || { peer_log "module $m not in the package"; return 1; }
    for d in $(peer_module_deps "${file[$m]}"); do visit "$d"; done
    order+=("$m")
  }
  for n in "${PEER_MODULES[@]}"; do visit "$n"; done
  : >"$root/lib/modules/order"
  for n in "${order[@]}"; do
    cp "${file[$n]}" "$root/lib/modules/$n.ko"
    echo "$n $(peer_module_deps "${file[$n]}" | tr ' ' ',')" >>"$root/lib/modules/order"
  done
  (cd "$root" && find . | cpio -o -H newc --quiet) >"$out.tmp"
  mv "$out.tmp" "$out"
  rm -rf "$root"
  PEER_BASE="$out"
  peer_log "base layer: ${#order[@]} modules ($(du -k "$out" | cut -f1) KiB)"
}

# peer_program_layer OUT PROGRAM... : each program with its shared libraries (from ldd) into /bin and
# their paths; everything in $PEER_FILES (a folder) into /peer.
peer_program_layer() {
  local out=$1; shift
  local root; root=$(mktemp -d)
  mkdir -p "$root/bin" "$root/peer"
  local p lib
  for p in "$@"; do
    cp "$p" "$root/bin/"
    for lib in $(ldd "$p" 2>/dev/null | grep -o '/[^ ]*' || true); do
      mkdir -p "$root$(dirname "$lib")"
      cp -L "$lib" "$root$lib"
    done
  done
  [ -n "${PEER_FILES:-}" ] && cp -r "$PEER_FILES"/. "$root/peer/"
  (cd "$root" && find . | cpio -o -H newc --quiet) >"$out"
  rm -rf "$root"
}

# A single-file layer: the case script as /peer/case.sh.
peer_case_layer() {
  local script=$1 out=$2
  local root; root=$(mktemp -d)
  mkdir -p "$root/peer"
  cp "$script" "$root/peer/case.sh"
  (cd "$root" && find . | cpio -o -H newc --quiet) >"$out"
  rm -rf "$root"
}

# TCG unless asked for KVM (FWTOOL_PEER_KVM=1): the guest hung under this machine's nested KVM.
peer_accel() {
  if [ -n "${FWTOOL_PEER_KVM:-}" ]; then echo "-accel kvm -cpu host"; else echo "-accel tcg"; fi
}

# peer_boot INITRD OUTDIR [TIMEOUT_S]; PEER_GUEST_MEM (MiB) and PEER_GUEST_SMP size the guest.
peer_boot() {
  local initrd=$1 out=$2 limit=${3:-240}
  mkdir -p "$out"
  local t0 t1 rc=0
  t0=$(date +%s%N)
  # shellcheck disable=SC2046
  timeout "$limit" qemu-system-x86_64 -M pc -m "${PEER_GUEST_MEM:-512}" -smp "${PEER_GUEST_SMP:-1}" $(peer_accel) -nodefaults -no-reboot \
    -display none -kernel "$PEER_KROOT/boot/vmlinuz-$PEER_KVER" -initrd "$initrd" \
    -append "console=ttyS0 loglevel=5 panic=-1 rdinit=/init" \
    -serial "file:$out/console.log" -serial "file:$out/results.log" </dev/null >"$out/qemu.log" 2>&1 || rc=$?
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000)) >"$out/boot-ms"
  return $rc
}
