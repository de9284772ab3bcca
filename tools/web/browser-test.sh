#!/usr/bin/env bash
# The browser test of the page in build-web/site (build it with ./web --build-only):
# installs puppeteer-core from npm into build-web/test (no browser download: it
# drives Debian's chromium and firefox-esr) and runs tools/web/test/browser_test.cjs:
# in chromium, then (for the show) in firefox-esr under Xvfb. Arguments go to
# the test (--program probe, --program skumring, --measure FILE).
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-web/test
mkdir -p "$dir"
if ! cmp -s tools/web/test/package-lock.json "$dir/package-lock.json" || [ ! -d "$dir/node_modules/puppeteer-core" ]; then
  cp tools/web/test/package.json tools/web/test/package-lock.json "$dir/"
  (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
# Stills of the native show, when it is built, for the checks that ?from=120 is in the screen room, that a
# click on the seek bar's middle shows 96.5 s and that the seek bar's preview of 16 s is that still.
references=()
if [ -x build/bin/skumring-record ] && [[ " $* " == *" skumring "* ]]; then
  rm -rf "$dir/references"
  mkdir -p "$dir/references"
  SKUMRING_HEADLESS=1 SKUMRING_AUDIO=virtual build/bin/skumring-record --quiet --frames "$dir/references" \
    --at 4,16,30,50,60,75.5,95,96.5,111.5,121,126,150,176
  references=(--references "$dir/references")
fi
status=0
node tools/web/test/browser_test.cjs --site build-web/site --modules "$dir/node_modules" --out "$dir/out" \
  "${references[@]}" "$@" || status=$?
# The show in a second engine: firefox-esr needs a display (Xvfb), and gets
# software WebGL and no sound device there. SKUMRING_WEB_FIREFOX=0 skips it.
if [[ " $* " == *" skumring "* && " $* " != *" --measure "* && "${SKUMRING_WEB_FIREFOX:-1}" != 0 ]]; then
  if [ -x /usr/bin/firefox-esr ] && command -v xvfb-run > /dev/null; then
    echo "--- the show in Firefox ESR"
    xvfb-run -a -s "-screen 0 1024x768x24" node tools/web/test/browser_test.cjs --site build-web/site \
      --modules "$dir/node_modules" --out "$dir/out-firefox" "${references[@]}" --browser firefox "$@" || status=$?
  else
    echo "browser test: no firefox-esr or xvfb-run; tools/web/packages.sh installs them" >&2
    status=1
  fi
fi
exit "$status"
