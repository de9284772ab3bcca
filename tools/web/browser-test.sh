#!/usr/bin/env bash
# The browser test of the page in build-web/site (build it with ./web --build-only):
# installs puppeteer-core from npm into build-web/test (no browser download: it
# drives Debian's chromium) and runs tools/web/test/browser_test.cjs. Arguments
# go to the test (--program probe).
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build-web/test
mkdir -p "$dir"
if ! cmp -s tools/web/test/package-lock.json "$dir/package-lock.json" || [ ! -d "$dir/node_modules/puppeteer-core" ]; then
  cp tools/web/test/package.json tools/web/test/package-lock.json "$dir/"
  (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
exec node tools/web/test/browser_test.cjs --site build-web/site --modules "$dir/node_modules" --out "$dir/out" "$@"
