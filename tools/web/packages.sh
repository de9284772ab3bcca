#!/usr/bin/env bash
# Installs the Debian packages of the browser build when any is missing:
# those of the normal build (its content generator makes data.dat), then
# emscripten (with node-acorn, which Debian's emscripten needs), dpkg-dev
# (unpacks the libraries' source packages), python3 (serves the page),
# chromium and firefox-esr with xvfb (the browser tests: Firefox needs a
# display). Sourced by ./web; does nothing with
# SKUMRING_NO_INSTALL=1.
source "$(dirname "${BASH_SOURCE[0]}")/../install-packages.sh"
PACKAGES=(emscripten node-acorn dpkg-dev python3 chromium firefox-esr xvfb xauth)
# Node and npm: the machine's own when it has them, else Debian's.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)
[ "${SKUMRING_NO_INSTALL:-0}" = 1 ] || install_packages
