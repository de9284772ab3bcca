#!/usr/bin/env bash
# Runs ./test as a new machine would: in a fresh minimal Debian root (made by
# mmdebstrap from the package archive this machine uses), on a clean clone of
# the checkout's HEAD, with nothing installed by hand (no ccache, no browser
# libraries cached, no fonts or node modules beyond what the scripts install).
# For use before closing an issue that changes install steps; not part of CI.
#
#   tools/fresh-root-test.sh [--keep] [--web-cache DIR] [-- ./test arguments...]
#
#   --keep            leave the root in place afterwards (default: removed)
#   --web-cache DIR   give the root the browser libraries built before (a copy
#                     of ~/.cache/skumring-web): measures the run "with the
#                     browser libraries cached"; without it they build from
#                     nothing as on a new machine
#
# Needs root (chroot, mounts) and mmdebstrap; the root lives in
# ${SKUMRING_FRESH_ROOT:-/var/tmp/skumring-fresh-root}. It prints the time of
# each phase and ./test's result, and exits with ./test's status.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
keep=0 web_cache=""
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --web-cache)
      [ $# -ge 2 ] || { echo "fresh-root-test: --web-cache needs a folder" >&2; exit 2; }
      web_cache="$2"
      shift ;;
    -h|--help) sed -n '2,19s/^# \{0,1\}//p' "$0"; exit 0 ;;
    --) shift; break ;;
    *) echo "fresh-root-test: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "fresh-root-test: needs root (chroot and mounts)" >&2; exit 1; }
if ! command -v mmdebstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mmdebstrap >/dev/null
fi
if [ -n "$web_cache" ] && [ ! -d "$web_cache" ]; then
  echo "fresh-root-test: $web_cache is not a folder" >&2
  exit 1
fi

root="${SKUMRING_FRESH_ROOT:-/var/tmp/skumring-fresh-root}"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
started=$(date +%s)
phase() { echo "fresh-root-test: $* ($(($(date +%s) - started)) s)"; }

if [ -e "$root" ]; then
  echo "fresh-root-test: $root is there already; remove it first (or set SKUMRING_FRESH_ROOT)" >&2
  exit 1
fi
phase "making a minimal $suite root in $root"
# What a new Debian machine of this kind has before anything of the project:
# the base system, sudo-less root, git to clone with, certificates.
mmdebstrap --quiet --mode=root --variant=minbase --include=ca-certificates,git,procps \
  --aptopt='Acquire::Languages "none"' "$suite" "$root"
cleanup() {
  for m in dev/shm dev/pts dev proc sys; do
    mountpoint -q "$root/$m" && umount -l "$root/$m" || true
  done
  if [ "$keep" = 0 ]; then
    rm -rf --one-file-system "$root"
  else
    echo "fresh-root-test: the root stays in $root"
  fi
}
trap cleanup EXIT

phase "cloning HEAD of $here"
git clone --quiet --no-hardlinks "$here" "$root/root/skumring"
git -C "$root/root/skumring" log --oneline -1
if [ -n "$web_cache" ]; then
  mkdir -p "$root/root/.cache"
  cp -a "$web_cache" "$root/root/.cache/skumring-web"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mkdir -p "$root/dev/shm"
mountpoint -q "$root/dev/shm" || mount -t tmpfs tmpfs "$root/dev/shm"

phase "running ./test in the root"
status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb \
  bash -c 'cd /root/skumring && ./test "$@"' ./test "$@" || status=$?
phase "./test ended with status $status"
exit "$status"
