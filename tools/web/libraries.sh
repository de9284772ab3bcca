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
#   libs-KEY/     one built prefix; KEY is a hash of this file's commands (every
#                 flag is in them), the emscripten version and the exact source
#                 packages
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
# The compiler flags of every library: the program links with -pthread, and
# then every object in it must have been compiled with -pthread.
CFLAGS_ALL="-O2 -pthread"

# Source packages, by Debian source name.
SOURCES=(zlib libpng1.6 libjpeg-turbo libogg libvorbis libsdl2 ffmpeg)

log() { printf 'web libraries: %s\n' "$*" >&2; }
die() { printf 'web libraries: %s\n' "$*" >&2; exit 1; }

# --- the private apt configuration -----------------------------------------------
# deb-src entries for the archives the machine installs from, in files of our
# own: nothing under /etc/apt changes. The security archive is left out: its
# pool does not serve source packages everywhere, and the main suite's point
# releases carry its fixes too.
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
recipe="$(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$here/libraries.sh" "$here/env.sh")"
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
(cd "$cache/sources" && apt-get "${APT_OPTS[@]}" -qq source --download-only "${SOURCES[@]}" >&2) ||
  { apt_update; (cd "$cache/sources" && apt-get "${APT_OPTS[@]}" -qq source --download-only "${SOURCES[@]}" >&2); } ||
  die "could not download the source packages ${SOURCES[*]}"

# Unpacks a source package with Debian's patches applied into $work/NAME.
unpack() {
  local name="$1" dsc
  dsc="$(echo "$files" | awk -v n="$name" 'index($1, n "_") == 1 && $1 ~ /\.dsc$/ { print $1 }')"
  [ -n "$dsc" ] || die "no source package $name"
  rm -rf "${work:?}/$name"
  dpkg-source --no-copy -x "$cache/sources/$dsc" "$work/$name" > "$logs/$name.unpack.log" 2>&1 ||
    die "could not unpack $dsc (see $logs/$name.unpack.log)"
}

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""
# Test programs that configure steps run under node: emscripten 3.1.6's
# generated code takes the fetch path on newer node and then gives wrong answers.
EMULATOR="$(command -v node);--no-experimental-fetch"

build_zlib() {
  unpack zlib
  cd "$work/zlib"
  CFLAGS="$CFLAGS_ALL" emconfigure ./configure --static --prefix="$prefix"
  emmake make -j"$jobs" libz.a
  install -m 644 libz.a "$prefix/lib/"
  install -m 644 zlib.h zconf.h "$prefix/include/"
  install -m 644 zlib.pc "$prefix/lib/pkgconfig/"
}

# Autotools packages: libpng's config.sub/config.guess, newer than libogg's
# and libvorbis's, which predate the wasm32-unknown-emscripten triplet.
autotools_configure() {
  cp "$work/libpng1.6/config.sub" "$work/libpng1.6/config.guess" .
  CFLAGS="$CFLAGS_ALL" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
    emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$prefix" --disable-shared --enable-static "$@"
}

build_libpng() {
  unpack libpng1.6
  cd "$work/libpng1.6"
  CFLAGS="$CFLAGS_ALL" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
    emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$prefix" --disable-shared --enable-static \
    --disable-hardware-optimizations
  # The library alone: the package's programs are of no use here.
  emmake make -j"$jobs" libpng16.la
  emmake make install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS \
    install-pkgconfigDATA install-header-links install-library-links
}

build_libjpeg_turbo() {
  unpack libjpeg-turbo
  emcmake cmake -S "$work/libjpeg-turbo" -B "$work/libjpeg-turbo/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG" -DCMAKE_C_FLAGS="$CFLAGS_ALL" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$EMULATOR" \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DENABLE_SHARED=OFF -DENABLE_STATIC=ON
  cmake --build "$work/libjpeg-turbo/build" -j"$jobs" --target jpeg-static
  local b="$work/libjpeg-turbo/build" s="$work/libjpeg-turbo"
  install -m 644 "$b/libjpeg.a" "$prefix/lib/"
  install -m 644 "$b/jconfig.h" "$s/jerror.h" "$s/jmorecfg.h" "$s/jpeglib.h" "$prefix/include/"
  install -m 644 "$b/pkgscripts/libjpeg.pc" "$prefix/lib/pkgconfig/"
}

build_libogg() {
  unpack libogg
  cd "$work/libogg"
  autotools_configure
  emmake make -j"$jobs" -C src
  emmake make -C src install
  emmake make -C include install
  emmake make install-pkgconfigDATA
}

build_libvorbis() {
  unpack libvorbis
  cd "$work/libvorbis"
  autotools_configure --disable-oggtest
  emmake make -j"$jobs" -C lib
  emmake make -C lib install
  emmake make -C include install
  emmake make install-pkgconfigDATA
}

build_libsdl2() {
  unpack libsdl2
  # Threads are off by default under emscripten; the audio and the show's own
  # threads need them.
  emcmake cmake -S "$work/libsdl2" -B "$work/libsdl2/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG" -DCMAKE_C_FLAGS="$CFLAGS_ALL" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_PTHREADS=ON -DSDL_THREADS=ON
  cmake --build "$work/libsdl2/build" -j"$jobs"
  cmake --install "$work/libsdl2/build"
}

build_ffmpeg() {
  unpack ffmpeg
  cd "$work/ffmpeg"
  # Only what the show's clip needs: the MPEG-4 Part 2 decoder and swscale.
  emconfigure ./configure --prefix="$prefix" --enable-cross-compile --target-os=none --arch=x86_32 \
    --cc=emcc --cxx=em++ --ar=emar --ranlib=emranlib --nm=emnm \
    --disable-asm --disable-x86asm --disable-inline-asm --disable-programs --disable-doc --disable-debug \
    --disable-autodetect --disable-network --disable-iconv --disable-everything \
    --disable-avformat --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc \
    --enable-avcodec --enable-avutil --enable-swscale --enable-decoder=mpeg4 \
    --enable-pthreads --enable-static --disable-shared --extra-cflags="$CFLAGS_ALL"
  emmake make -j"$jobs"
  emmake make install
}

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

others() {
  step zlib
  step libpng
  step libjpeg-turbo
  step libogg
  step libvorbis
  step libsdl2
}

# Two lanes: FFmpeg's configure runs one check after another for minutes,
# so the others build beside it.
step ffmpeg &
ffmpeg_lane=$!
others &
others_lane=$!
status=0
wait "$others_lane" || status=1
wait "$ffmpeg_lane" || status=1
[ "$status" -eq 0 ] || die "the libraries did not build"

rm -rf "$work"
{
  echo "emscripten: $emscripten_version"
  echo "flags: $CFLAGS_ALL"
  echo "built in $((SECONDS - started)) s on $(date -u +%Y-%m-%dT%H:%M:%SZ) with $jobs jobs"
  echo "source packages:"
  echo "$files" | sed 's/^/  /'
  echo "libraries:"
  (cd "$prefix/lib" && ls -l ./*.a | awk '{ printf "  %-16s %9d bytes\n", $NF, $5 }' | sed 's|\./||')
} > "$prefix_root/manifest.txt"
touch "$prefix_root/complete"
log "built the libraries in $((SECONDS - started)) s: $prefix_root"
link_prefix
