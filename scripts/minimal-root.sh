#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# A minimal Debian 12 root for the wheel's smoke test: debootstrap
# --variant=minbase with python3 and nothing else (no mbed TLS), made once in
# DIR and kept while its stamp matches. Downloading it takes most of its time,
# so CI starts it in the background at the beginning of a run; a second call
# waits for the first (a lock beside DIR) and then finds the root made.
#   scripts/minimal-root.sh DIR
source "$(dirname "$0")/common.sh"
chroot_dir=${1:?usage: minimal-root.sh DIR}
[[ $(id -u) -eq 0 ]] || { echo "minimal-root: debootstrap needs root" >&2; exit 1; }
scripts/install-deps.sh wheel
mkdir -p "$(dirname "$chroot_dir")"
exec 9>"$chroot_dir.lock"
flock 9
# The archive of the system's own Debian 12 sources.
mirror=$(awk 'BEGIN { RS = "" } /debian-archive-keyring/ && /Suites:[^\n]*bookworm/ && !/-security/ {
                  if (match($0, /URIs: *[^ \n]+/)) { print substr($0, RSTART + 6, RLENGTH - 6); exit } }' \
             /etc/apt/sources.list.d/*.sources 2>/dev/null | sed 's/^ *//')
if [[ -z $mirror && -f /etc/apt/sources.list ]]; then
    mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list)
fi
[[ -n $mirror ]] || { echo "minimal-root: no Debian 12 archive among the package sources" >&2; exit 1; }
stamp="bookworm minbase python3; $(dpkg-query -W -f='${Version}' debootstrap); $mirror"
if [[ ! -x $chroot_dir/usr/bin/python3 || "$(cat "$chroot_dir/talven-root.stamp" 2>/dev/null)" != "$stamp" ]]; then
    echo "== minimal root: debootstrap --variant=minbase bookworm, python3 (once; kept in $(basename "$chroot_dir"))"
    # A debootstrap that stopped half-way may leave /proc or /sys mounted
    # there: those go first, never through rm.
    { findmnt -rn -o TARGET | grep "^$chroot_dir/" || true; } | sort -r | while read -r m; do umount -l "$m"; done
    rm -rf --one-file-system "$chroot_dir"
    debootstrap --variant=minbase --include=python3 bookworm "$chroot_dir" "$mirror" >/dev/null
    rm -rf "$chroot_dir/var/cache/apt/archives/"*.deb
    echo "$stamp" >"$chroot_dir/talven-root.stamp"
fi
