#!/usr/bin/env bash
# The C libraries of the browser build (SDL2, libogg, libvorbis, zlib, libpng,
# libjpeg-turbo and FFmpeg cut down to the MPEG-4 Part 2 decoder and swscale),
# built with emscripten from Debian's source packages as static libraries in
# one prefix, and cached outside the checkout.
#
#   tools/web/libraries.sh LINK
#
# makes LINK a symbolic link to the prefix (include/, lib/, lib/pkgconfig/).
# The cache lives in $SKUMRING_WEB_CACHE, by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/skumring-web:
#   apt/          a private apt configuration with deb-src entries, and its lists
#   sources/      the downloaded source packages
#   libs-KEY/     one built prefix; KEY is a hash of the recipes (every command
#                 and flag, in library-recipes.sh), the emscripten version and
#                 the exact source packages
#   libs-KEY/manifest.txt  what went into it, and the sizes of the libraries
# A prefix is used only once it is complete; an interrupted build starts over.
# Emscripten's own "ports" are not used: they download from the internet.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: tools/web/libraries.sh LINK" >&2
  exit 2
fi
link="$1"
here="$(cd "$(dirname "$0")" && pwd)"
cache="${SKUMRING_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/skumring-web}"
jobs="$(nproc)"

source "$here/env.sh"
source "$here/library-recipes.sh"

log() { printf 'web libraries: %s\n' "$*" >&2; }
die() { printf 'web libraries: %s\n' "$*" >&2; exit 1; }

# --- the private apt configuration -----------------------------------------------
# deb-src entries for the archives the machine installs from, in files of our
# own: nothing under /etc/apt changes. The security archive is left out: its
# pool does not serve source packages everywhere (the main suite's point
# releases take its fixes in later).
apt_dir="$cache/apt"
APT_OPTS=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
[ "$(id -u)" -ne 0 ] || APT_OPTS+=(-o "APT::Sandbox::User=root")

apt_configure() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local entries
  entries="$(apt-cache policy 2>/dev/null | awk '$NF == "Packages" && $2 ~ /^(https?|file):/ {
      split($3, sc, "/"); if (sc[1] ~ /-security$/) next; print "deb-src " $2 " " sc[1] " " sc[2] }' | sort -u)"
  [ -n "$entries" ] || die "apt knows no Debian archive to take source packages from (run apt-get update)"
  local file="$apt_dir/sources.list.new"
  printf '# Written by tools/web/libraries.sh: source packages for the browser build.\n%s\n' "$entries" > "$file"
  if ! cmp -s "$file" "$apt_dir/sources.list"; then
    mv "$file" "$apt_dir/sources.list"
    rm -f "$apt_dir/lists/updated"
  else
    rm -f "$file"
  fi
}

apt_update() {
  log "reading the source package lists"
  apt-get "${APT_OPTS[@]}" -qq update >&2 || die "apt-get update failed for the deb-src entries in $apt_dir/sources.list"
  touch "$apt_dir/lists/updated"
}

# The files of the source packages apt would fetch: "name size sha256" lines.
source_files() {
  apt-get "${APT_OPTS[@]}" -qq source --print-uris "${SOURCES[@]}" 2>/dev/null | awk '{ print $2, $3, $4 }'
}

# --- the cache key ------------------------------------------------------------------
apt_configure
[ -e "$apt_dir/lists/updated" ] || apt_update
files="$(source_files || true)"
if [ -z "$files" ]; then
  apt_update
  files="$(source_files)" || die "apt-get source cannot find ${SOURCES[*]}"
fi
emscripten_version="$(emcc --version | head -n 1)"
recipe="$(cd "$here" && grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' library-recipes.sh env.sh)"
key="$( { echo "$recipe"; echo "$emscripten_version"; echo "$files"; } | sha256sum | cut -c1-16)"
prefix_root="$cache/libs-$key"
prefix="$prefix_root/prefix"

link_prefix() {
  mkdir -p "$(dirname "$link")"
  ln -sfn "$prefix" "$link"
}

if [ -e "$prefix_root/complete" ]; then
  log "cached: $prefix_root"
  link_prefix
  exit 0
fi

# --- building -------------------------------------------------------------------------
mkdir -p "$cache"
exec 9>"$cache/libs-$key.lock"
flock 9
if [ -e "$prefix_root/complete" ]; then  # another build finished meanwhile
  link_prefix
  exit 0
fi
started=$SECONDS
rm -rf "$prefix_root"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$cache/sources"
work="$prefix_root/work"
logs="$prefix_root/logs"
mkdir -p "$work" "$logs"

log "fetching the source packages into $cache/sources"
if ! (cd "$cache/sources" && apt-get "${APT_OPTS[@]}" -qq source --download-only "${SOURCES[@]}" >&2); then
  # The lists may name versions the archive no longer has: read them anew and
  # start over with the versions they name now (a new key).
  [ -z "${SKUMRING_WEB_LISTS_RENEWED:-}" ] || die "could not download the source packages ${SOURCES[*]}"
  rm -rf "$prefix_root"
  apt_update
  SKUMRING_WEB_LISTS_RENEWED=1 exec "$0" "$link"
fi

# The downloaded file of source package NAME whose name matches PATTERN.
source_file() {
  local file
  file="$(echo "$files" | awk -v n="$1" -v p="$2" 'index($1, n "_") == 1 && $1 ~ p { print $1; exit }')"
  [ -n "$file" ] || die "no file $2 in source package $1"
  echo "$cache/sources/$file"
}

# Unpacks a source package with Debian's patches applied into $work/NAME.
unpack() {
  local name="$1" dsc
  dsc="$(source_file "$name" '\.dsc$')"
  rm -rf "${work:?}/$name"
  dpkg-source --no-copy -x "$dsc" "$work/$name" > "$logs/$name.unpack.log" 2>&1 ||
    die "could not unpack $dsc (see $logs/$name.unpack.log)"
}

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""

# Runs build_NAME with its output in logs/NAME.log and a line when it is done.
# (A job in the background keeps `set -e` in force inside it; a command
# tested by if, && or || would not.)
step() {
  local name="$1" t=$SECONDS status=0
  log "building $name"
  ( "build_${name//-/_}" ) > "$logs/$name.log" 2>&1 &
  wait $! || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$logs/$name.log" >&2
    die "building $name failed (whole log: $logs/$name.log)"
  fi
  log "built $name in $((SECONDS - t)) s"
}

# Two lanes of about the same length, one core each: most of the time goes to
# configure steps, which run one check (one compiler start) after another.
lane_one() {
  step ffmpeg
  step libogg
  step libvorbis
}
lane_two() {
  step zlib
  step libpng
  step libjpeg-turbo
  step libsdl2
}
lane_one &
first=$!
lane_two &
second=$!
status=0
wait "$first" || status=1
wait "$second" || status=1
[ "$status" -eq 0 ] || die "the libraries did not build"
finish_prefix

rm -rf "$work"
{
  echo "emscripten: $emscripten_version"
  echo "flags: $CFLAGS_ALL"
  echo "built in $((SECONDS - started)) s on $(date -u +%Y-%m-%dT%H:%M:%SZ) with $jobs jobs"
  echo "source packages:"
  echo "$files" | sed 's/^/  /'
  echo "libraries:"
  for library in "$prefix"/lib/*.a; do
    [ -L "$library" ] || printf '  %-16s %9d bytes\n' "${library##*/}" "$(stat -c %s "$library")"
  done
} > "$prefix_root/manifest.txt"
touch "$prefix_root/complete"
log "built the libraries in $((SECONDS - started)) s: $prefix_root"
link_prefix
