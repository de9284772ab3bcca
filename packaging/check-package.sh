#!/usr/bin/env bash
# The Debian package as a person gets it, on a machine without the build tree:
#   1. cpack makes it from the build folder, and lintian checks it (any error or
#      warning fails; the informational notes are shown);
#   2. `apt install ./skumring_*.deb` into a scratch Debian 12 system (a folder
#      made by mmdebstrap, entered with chroot in a mount namespace of its own:
#      the machine's own /usr is never touched);
#   3. there: `skumring --version`, `man skumring` (and whatis, the other two
#      pages), bash completion loaded by name, and the menu entry started as a
#      desktop starts it (`gio launch`, as GNOME does) on an X server of its own
#      (Xvfb): the greeting is answered with Enter, the show plays full screen
#      from the installed content, Escape ends it;
#   4. `dpkg -r skumring` leaves no file of it behind.
#
#   packaging/check-package.sh [BUILD_DIR]      (default: build; run by ./test)
#
# The scratch system, with the package's dependencies and the tools the checks
# use inside it, is made once (a few minutes, about 200 MB from the Debian
# mirror) and kept in ~/.cache/skumring-package ($XDG_CACHE_HOME, or
# $SKUMRING_PACKAGE_CACHE), keyed by what went into it; a new key replaces the
# old system. Needs root (chroot, mounts), mmdebstrap, lintian, Xvfb, xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
build=$(realpath "${1:-build}")
say() { echo "package check: $*"; }
fail() {
  echo "package check: FAILED: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root (chroot and mounts for the scratch system)"
for tool in cpack lintian mmdebstrap unshare Xvfb xdotool xwininfo ffmpeg; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-packages.sh installs it)"
done
[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build folder"

# ---- 1. the package and lintian ---------------------------------------------
work="$build/package-check"
rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  fail "cpack"
}
shopt -s nullglob
debs=("$work"/skumring_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "cpack made ${#debs[@]} packages"
deb=${debs[0]}
say "$(basename "$deb") ($(du -h "$deb" | cut -f1))"
echo "--- lintian $(dpkg-query -W -f='${Version}' lintian) -I --pedantic (errors and warnings fail; I: and P: are notes)"
lintian_status=0
lintian -I --pedantic --fail-on error,warning "$deb" >"$work/lintian.raw" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.raw" >"$work/lintian.txt" || true
if [ -s "$work/lintian.txt" ]; then cat "$work/lintian.txt"; else echo "(nothing)"; fi
if [ "$lintian_status" -ne 0 ] || grep -q '^[EW]:' "$work/lintian.txt"; then
  fail "lintian reports errors or warnings (above)"
fi

# ---- 2. the scratch system ----------------------------------------------------
suite=bookworm
# The package's dependencies (first of each alternative, without versions), and
# what the checks use inside: man, bash completion, GLib's desktop launcher.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep . | sort -u | paste -sd,)
include="$depends,man-db,bash-completion,libglib2.0-bin"
cache="${SKUMRING_PACKAGE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/skumring-package}"
key=$(printf '%s\n' "$suite" "$include" "minbase" | sha256sum | cut -c1-16)
mkdir -p "$cache"
cache=$(realpath "$cache")
root="$cache/root-$key"
exec 9>"$cache/lock"
flock 9
if [ ! -f "$root/.complete" ]; then
  say "making the scratch Debian system $root (once for these dependencies)"
  made_at=$(date +%s)
  for old in "$cache"/root-*; do
    [ "$old" = "$root" ] || rm -rf --one-file-system "$old"
  done
  rm -rf --one-file-system "$root"
  mmdebstrap --quiet --mode=root --variant=minbase --include="$include" \
    --aptopt='Acquire::Languages "none"' "$suite" "$root" >"$work/mmdebstrap.log" 2>&1 || {
    tail -n 30 "$work/mmdebstrap.log"
    rm -rf --one-file-system "$root"
    fail "mmdebstrap"
  }
  touch "$root/.complete"
  say "scratch system made in $(($(date +%s) - made_at)) s"
fi

# ---- 3. install, use, remove -------------------------------------------------
# An X server of our own for the menu entry.
xlog="$work/xvfb.log"
Xvfb -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp 7>"$work/display" >"$xlog" 2>&1 &
xvfb=$!
# On the way out: the X server, and whatever of ours still runs in the scratch
# system (a show that did not end).
cleanup() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(head -n1 "$work/display")"
export DISPLAY="$display"

cp "$deb" "$root/tmp/"
expected_version=$("$build/bin/skumring" --version)

# Inside: a private mount namespace (its mounts go when it ends), /proc and the
# X server's socket, the same programs a person would type.
inside() {
  unshare --mount --propagation private -- bash -c '
    set -e
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount -t tmpfs tmpfs "$root/dev/shm"
    mkdir -p "$root/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 \
      DISPLAY="$DISPLAY" TERM=dumb "$@"' inside "$root" "$@"
}

# What is in the system, without what dpkg, apt, man-db and logs keep for themselves.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./dev -o -path ./run -o -path ./var/log \
    -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache -o -path ./root \) -prune -o -print) |
    sort >"$1"
}

# A run that was cut short may have left the package installed.
inside dpkg -r skumring >/dev/null 2>&1 || true
inside dpkg-query -W skumring >/dev/null 2>&1 && fail "skumring is still installed in $root"
snapshot "$work/before.txt"

echo "--- apt install ./$(basename "$deb")"
inside bash -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ./$(basename "$deb")" \
  >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  fail "apt install"
}
grep -E 'newly installed|^Setting up|^Processing triggers' "$work/apt.log" || true

echo "--- skumring --version"
version=$(inside skumring --version)
echo "$version"
[ "$version" = "$expected_version" ] || fail "the installed skumring says '$version', the build's '$expected_version'"

echo "--- man skumring"
page=$(inside bash -c 'MANWIDTH=80 man skumring') || fail "man skumring"
head -n 12 <<<"$page"
grep -q 'skumring - a real-time audiovisual show' <<<"$page" || fail "man skumring shows no NAME line"
for name in skumring-record skumring-data; do
  page=$(inside bash -c "MANWIDTH=80 man $name") || fail "man $name"
  grep -q "^NAME" <<<"$page" || fail "man $name shows no page"
done
echo "--- whatis"
inside whatis skumring skumring-record skumring-data || fail "whatis does not know the pages"

echo "--- bash completion, loaded by each program's name"
for program in skumring skumring-record skumring-data; do
  # The loader answers 124 ("found it, try again"), as bash-completion's loaders do.
  inside bash -c "source /usr/share/bash-completion/bash_completion; _completion_loader $program; complete -p $program" ||
    fail "no completion for $program"
done

echo "--- the menu entry"
inside grep -E '^(Name|Exec|Icon|Categories)=' /usr/share/applications/skumring.desktop
for icon in 48x48/apps/skumring.png 128x128/apps/skumring.png 256x256/apps/skumring.png scalable/apps/skumring.svg; do
  [ -f "$root/usr/share/icons/hicolor/$icon" ] || fail "no icon $icon"
done
launched=$(date +%s)
# The show keeps the launcher's output open: it goes to files, not to this script's output.
inside bash -c 'gio launch /usr/share/applications/skumring.desktop >/tmp/launch.out 2>/tmp/launch.err' ||
  fail "gio launch"
wait_window() { # title seconds -> window id (by its _NET_WM_NAME, which xdotool's search does not read)
  local id=""
  for _ in $(seq $(($2 * 5))); do
    id=$(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"$1\": .*/\1/p" | head -n1)
    [ -n "$id" ] && break
    sleep 0.2
  done
  echo "$id"
}
greeting=$(wait_window "jub in da house" 60)
[ -n "$greeting" ] || fail "no greeting box within 60 s of launching the menu entry"
say "the greeting after $(($(date +%s) - launched)) s; answered with Enter"
sleep 0.5
xdotool windowfocus "$greeting" sleep 0.2 key Return
show=$(wait_window "jub : skumring" 120)
[ -n "$show" ] || fail "no show window after the greeting"
# Full screen: the window grows to the screen once the show has loaded.
for _ in $(seq 300); do
  eval "$(xdotool getwindowgeometry --shell "$show")"
  [ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 1024 ] && break
  sleep 0.2
done
say "the show's window: ${WIDTH}x${HEIGHT} on the 1280x1024 screen, after $(($(date +%s) - launched)) s"
[ "$WIDTH" = 1280 ] && [ "$HEIGHT" = 1024 ] || fail "the show is not full screen"
# Its window class is the menu entry's StartupWMClass, so docks put it with the entry.
classed=$(xdotool search --class '^skumring$' || true)
grep -qx "$((show))" <<<"$classed" || fail "the show's window class is not skumring"
pid=$(xdotool getwindowpid "$show")
exe=$(readlink "/proc/$pid/exe")
[ "$exe" = "$root/usr/bin/skumring" ] || [ "$exe" = /usr/bin/skumring ] || fail "the window belongs to $exe"
tr '\0' ' ' <"/proc/$pid/cmdline" | sed 's/^/the command line: /; s/$/\n/'
# Let it play a little and look at the screen (the picture, not a black or
# empty one: a PNG of the screen is then well over 100 kB), then Escape, as a
# person ends it. The show opens on black and a busy machine draws its first
# pictures late, so the screen is looked at every 2 s for up to a minute.
shot_size=0
for waited in $(seq 2 2 60); do
  sleep 2
  ffmpeg -loglevel error -y -f x11grab -video_size 1280x1024 -i "$display" -frames:v 1 "$work/menu-launch.png" ||
    fail "cannot take a picture of the screen"
  shot_size=$(stat -c %s "$work/menu-launch.png")
  [ "$shot_size" -gt 100000 ] && break
done
say "the screen $waited s into the show: $work/menu-launch.png ($((shot_size / 1024)) kB)"
[ "$shot_size" -gt 100000 ] || fail "the screen shows no picture"
xdotool windowfocus "$show" sleep 0.2 key Escape
for _ in $(seq 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "the show did not end on Escape"
cat "$root/tmp/launch.err"
grep -q 'skumring: full screen' "$root/tmp/launch.err" || fail "the show did not say it played full screen"
# Its own lines: only the start-up line and, as the scratch system has no session
# bus, the note that there are no media keys (the sound library may add its own
# complaints: the scratch system has no sound device).
if grep '^skumring:' "$root/tmp/launch.err" | grep -v -e '^skumring: full screen' \
  -e '^skumring: no media keys or desktop player controls: no session bus'; then
  fail "the show reported a problem"
fi

echo "--- the installed files"
inside dpkg -L skumring | sed 's/^/  /' | grep -v '^  /\.$' | tee "$work/installed.txt" | grep -c . | sed 's/$/ paths/'

echo "--- dpkg -r skumring"
inside dpkg -r skumring
rm -f "$root/tmp/$(basename "$deb")" "$root/tmp/launch.out" "$root/tmp/launch.err"
status=$(inside dpkg-query -W -f='${db:Status-Abbrev}' skumring 2>/dev/null || true)
[ -z "$status" ] || [ "${status:0:2}" = "un" ] || fail "dpkg still knows skumring: '$status'"
snapshot "$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" >"$work/left.txt"; then
  cat "$work/left.txt"
  fail "dpkg -r left these behind"
fi
say "nothing left behind"
say "took $(($(date +%s) - start)) s"
