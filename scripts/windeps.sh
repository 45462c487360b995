#!/usr/bin/env bash
# Builds the mingw prefix of the third-party libraries when it is missing or its inputs changed.
# A prebuilt copy of the whole prefix in ../shared/cache/windeps/ (beside the clone, as on CI and
# in worktrees) is unpacked instead when it was built from the same inputs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The prefix is built once per change of its inputs, so a compiler cache never hits for it; a
# compiler-cache launcher exported for the project's own builds (as scripts/test does) would only
# add a preprocessor run per file (for Qt's sources that also loads and hashes the precompiled
# header: about 20% more user and 70% more system time per compile) and fill the cache with
# objects and precompiled headers that push out the project's.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
export ROOT=${KOVA_WINDEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/kova-windeps}
cache=${KOVA_WINDEPS_CACHE:-$(cd "$here/../.." && pwd)/shared/cache/windeps}
stamp="$ROOT/prefix/.inputs"
want=$(cat "$here"/windeps/build-deps.sh "$here"/../cmake/mingw64-toolchain.cmake \
           "$here"/windeps/seeds/* | sha256sum | cut -c1-64)
# Qt for the UI module goes into the same prefix, with its own record of inputs: it takes the
# longest, and changes to the other libraries must not rebuild it.
qt_stamp="$ROOT/prefix/.qt-inputs"
qt_want=$(cat "$here"/windeps/build-qtbase.sh "$here"/../cmake/mingw64-toolchain.cmake \
              | sha256sum | cut -c1-64)

current() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }

# unpack_cache: replaces the prefix with the cached one when its records match both inputs and
# its tarball matches the checksum recorded beside them; fails (changing nothing) otherwise.
unpack_cache() {
  local records="$cache/inputs.txt" tarball="$cache/prefix.tar.xz" sum
  [ -f "$records" ] && [ -f "$tarball" ] || return 1
  grep -qx "inputs $want" "$records" && grep -qx "qt-inputs $qt_want" "$records" || {
    echo "windeps: the prebuilt prefix in $cache was built from other inputs; building"
    return 1
  }
  sum=$(sed -n 's/^sha256 \([0-9a-f]\{64\}\)$/\1/p' "$records")
  if [ -z "$sum" ] || [ "$(sha256sum < "$tarball" | cut -c1-64)" != "$sum" ]; then
    echo "windeps: $tarball does not match the checksum in $records; building"
    return 1
  fi
  local tmp="$ROOT/prefix.unpacking"
  rm -rf "$tmp" && mkdir -p "$tmp"
  tar -xJf "$tarball" -C "$tmp"
  if ! current "$tmp/prefix/.inputs" "$want" || ! current "$tmp/prefix/.qt-inputs" "$qt_want"; then
    echo "windeps: the prefix inside $tarball records other inputs than $records; building"
    rm -rf "$tmp"
    return 1
  fi
  rm -rf "$ROOT/prefix"
  mv "$tmp/prefix" "$ROOT/prefix"
  rmdir "$tmp"
  echo "windeps: unpacked the prebuilt prefix from $tarball into $ROOT/prefix (no build)"
}

if current "$stamp" "$want" && current "$qt_stamp" "$qt_want"; then
  exit 0
fi
mkdir -p "$ROOT"
if unpack_cache; then
  exit 0
fi

if ! current "$stamp" "$want"; then
  echo "windeps: building the mingw prefix in $ROOT"
  start=$(date +%s)
  if ! ls -d "$ROOT"/src/icu-[0-9]* >/dev/null 2>&1; then
    "$here/windeps/build-deps.sh" fetch
  fi
  PROFILE=fast "$here/windeps/build-deps.sh"
  echo "$want" > "$stamp"
  echo "windeps: done in $(( $(date +%s) - start )) s"
fi

if ! current "$qt_stamp" "$qt_want"; then
  echo "windeps: building qtbase for mingw in $ROOT/prefix"
  TIMEFORMAT='windeps: qtbase built in %R s (CPU: %U s user, %S s system)'
  time ROOT="$ROOT" QT_PREFIX="$ROOT/prefix" "$here/windeps/build-qtbase.sh"
  echo "$qt_want" > "$qt_stamp"
fi
