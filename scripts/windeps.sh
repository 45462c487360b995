#!/usr/bin/env bash
# Builds the mingw prefix of the third-party libraries when it is missing or its inputs changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export ROOT=${KOVA_WINDEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/kova-windeps}
stamp="$ROOT/prefix/.inputs"
want=$(cat "$here"/windeps/build-deps.sh "$here"/../cmake/mingw64-toolchain.cmake \
           "$here"/windeps/seeds/* | sha256sum | cut -c1-64)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
echo "windeps: building the mingw prefix in $ROOT"
start=$(date +%s)
if ! ls -d "$ROOT"/src/icu-[0-9]* >/dev/null 2>&1; then
  "$here/windeps/build-deps.sh" fetch
fi
PROFILE=fast "$here/windeps/build-deps.sh"
echo "$want" > "$stamp"
echo "windeps: done in $(( $(date +%s) - start )) s"
