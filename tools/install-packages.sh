#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, make its content,
# run and test, when any is missing. Sourced by ./run and ./test; does nothing
# with SKUMRING_NO_INSTALL=1.
PACKAGES=(
  libsdl2-dev libpulse-dev libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libvorbis-dev libogg-dev libpng-dev libjpeg-dev libfreetype-dev fonts-dejavu-core fonts-dejavu-extra
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libx11-dev libxtst-dev
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config unar sox ffmpeg xvfb xfonts-base dpkg-dev
  # A sound server of the tests' own (a null sink) and pactl, which shows its streams.
  pulseaudio pulseaudio-utils
  # The install's desktop files and the Debian package: their checkers, man and bash
  # completion for the tests, and for packaging/check-package.sh the scratch system
  # (mmdebstrap) and the X tools that answer the greeting and watch the show's window.
  git lintian desktop-file-utils appstream man-db groff-base bash-completion mmdebstrap xdotool x11-utils
  # MPRIS on the session bus (sd-bus); for its tests a bus of their own, playerctl as the client and
  # Debian's python3 with dbus and gi for the stand-in screensaver service.
  libsystemd-dev dbus playerctl python3-dbus python3-gi
)

install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

[ "${SKUMRING_NO_INSTALL:-0}" = 1 ] || install_packages
