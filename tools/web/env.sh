# The environment of Debian's emscripten, for the scripts of the browser build
# (sourced by ./web and tools/web/libraries.sh).

# Debian's emscripten with a node that is not Debian's own needs Debian's node
# modules (acorn) on the module path.
case ":${NODE_PATH:-}:" in
  *:/usr/share/nodejs:*) ;;
  *) export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs" ;;
esac
# emcc is a Python program started once for every file it compiles: it runs on
# Debian's python3 (the one it is packaged for) rather than a version manager's
# shim in front of python3, which costs seconds a call.
if [ -z "${EMSDK_PYTHON:-}" ] && [ -x /usr/bin/python3 ]; then
  export EMSDK_PYTHON=/usr/bin/python3
fi
