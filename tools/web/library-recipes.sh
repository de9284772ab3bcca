# How each C library of the browser build is configured and built: sourced by
# tools/web/libraries.sh, which runs build_NAME in a fresh $work/NAME (the
# Debian source package unpacked with its patches, by `unpack NAME`) and
# installs into $prefix. Every command and flag that decides what comes out is
# in this file: the cache key is a hash of it (comments and blank lines aside).

# Source packages, by Debian source name.
SOURCES=(zlib libpng1.6 libjpeg-turbo libogg libvorbis libsdl2 ffmpeg)
# The compiler flags of every library: the program links with -pthread, and
# then every object in it must have been compiled with -pthread.
CFLAGS_ALL="-O2 -pthread"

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
  local tarball names
  tarball="$(source_file libpng1.6 '\.orig\.tar\.[a-z0-9]+$')"
  names="$(tar -tf "$tarball" | grep -E '^[^/]+/config\.(sub|guess)$')"
  # shellcheck disable=SC2086
  tar -xf "$tarball" --strip-components=1 $names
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
    install-pkgconfigDATA install-header-links install-library-links install-libpng-pc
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

# After every library: a prefix that can move. Its pkg-config files name their
# places relative to themselves; libtool's archives (absolute paths) go.
finish_prefix() {
  sed -i "s|$prefix|\${pcfiledir}/../..|g" "$prefix"/lib/pkgconfig/*.pc
  rm -f "$prefix"/lib/*.la
}
