#!/usr/bin/env bash
# The web pages' tests: web/serve.py on its own, then the pages in headless
# Chromium against the native program of the same tree.
#
#   tests/web/run.sh BUILD_DIR SITE_DIR [TEST...]
#
# BUILD_DIR is the native build (velmora and tests/web/web_test_tool), SITE_DIR
# what ./build.sh web wrote (build-web/site); TEST names unittest cases, e.g.
# test_pages.KeysTest. Chromium is `chromium` on PATH or $VELMORA_CHROMIUM.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { echo "usage: tests/web/run.sh BUILD_DIR SITE_DIR [TEST...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
site=$(cd "$2" && pwd)
shift 2

# Debian's python3-websockets belongs to Debian's python, which another python
# first on PATH (pyenv, a virtual environment) does not see.
python=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c "import websockets" 2>/dev/null; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "no python3 with websockets (Debian: apt-get install python3-websockets)" >&2; exit 1; }

[ $# -gt 0 ] || set -- test_serve test_pages
cd "$here"
PYTHONDONTWRITEBYTECODE=1 VELMORA_BUILD_DIR=$build VELMORA_WEB_SITE=$site exec "$python" -m unittest -v "$@"
