#!/usr/bin/env bash
# Builds the mingw prefix of the third-party libraries when it is missing or its inputs changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export ROOT=${KOVA_WINDEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/kova-windeps}
stamp="$ROOT/prefix/.inputs"
want=$(cat "$here"/windeps/build-deps.sh "$here"/../cmake/mingw64-toolchain.cmake \
           "$here"/windeps/seeds/* | sha256sum | cut -c1-64)
if ! { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; }; then
  echo "windeps: building the mingw prefix in $ROOT"
  start=$(date +%s)
  if ! ls -d "$ROOT"/src/icu-[0-9]* >/dev/null 2>&1; then
    "$here/windeps/build-deps.sh" fetch
  fi
  PROFILE=fast "$here/windeps/build-deps.sh"
  echo "$want" > "$stamp"
  echo "windeps: done in $(( $(date +%s) - start )) s"
fi

# Qt for the UI module goes into the same prefix, with its own record of inputs: it takes the
# longest, and changes to the other libraries must not rebuild it.
qt_stamp="$ROOT/prefix/.qt-inputs"
qt_want=$(cat "$here"/windeps/build-qtbase.sh "$here"/../cmake/mingw64-toolchain.cmake \
              | sha256sum | cut -c1-64)
if ! { [ -f "$qt_stamp" ] && [ "$(cat "$qt_stamp")" = "$qt_want" ]; }; then
  echo "windeps: building qtbase for mingw in $ROOT/prefix"
  TIMEFORMAT='windeps: qtbase built in %R s (CPU: %U s user, %S s system)'
  time ROOT="$ROOT" QT_PREFIX="$ROOT/prefix" "$here/windeps/build-qtbase.sh"
  echo "$qt_want" > "$qt_stamp"
fi
