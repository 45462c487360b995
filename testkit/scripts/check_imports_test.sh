#!/usr/bin/env bash
# scripts/check-imports must pass a copy of a Windows build's launcher (with its .debug file) and
# UI module, and fail, saying why, when the copied launcher is broken in any of the ways below:
# a first TLS callback that is not the DLL search narrowing, symbols that cannot name it, or an
# import table that cannot be read.
#   check_imports_test.sh BUILD
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build folder}" && pwd)
launcher=
for exe in "$build"/src/app/*.exe; do
  if [ -f "$exe.debug" ]; then
    launcher=$exe
    break
  fi
done
module=$build/src/ui/KovaUi.dll
if [ -z "$launcher" ] || [ ! -f "$module" ]; then
  echo "no shipped launcher with its .debug file in $build/src/app, or no $module"
  exit 1
fi
name=$(basename "$launcher")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# How the copy is broken | the one line check-imports prints about the copy (empty: it passes).
cases=(
  "nothing|"
  "swap-first-tls-callbacks|has as its first TLS callback __dyn_tls_init, not NarrowDllSearch"
  "remove-debug-file|has its symbols in $name.debug, which is not beside it"
  "alter-debug-file|was not linked with the $name.debug beside it"
  "import-table-outside-image|no imported DLL read from COPY: its import table cannot be read"
  "import-table-empty|no imported DLL read from COPY: its import table cannot be read"
)
failed=0
for case in "${cases[@]}"; do
  how=${case%%|*}
  expected=${case#*|}
  tree=$tmp/$how
  copy=$tree/src/app/$name
  mkdir -p "$tree/src/app" "$tree/src/ui"
  cp "$launcher" "$launcher.debug" "$tree/src/app/"
  cp "$module" "$tree/src/ui/"
  case "$how" in
    nothing) ;;
    remove-debug-file) rm "$copy.debug" ;;
    alter-debug-file) printf '\0' >>"$copy.debug" ;;
    *)
      python3 - "$top/scripts" "$how" "$copy" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv[1])
from pe_file import PeFile
how, path = sys.argv[2], sys.argv[3]
pe = PeFile(path, writable=True)
if how == "swap-first-tls-callbacks":
    first, second = pe.tls_callbacks()[:2]
    pe.put(pe.tls_callback_array(), struct.pack("<QQ", second, first))
elif how == "import-table-outside-image":
    pe.put(pe.directory_at(1), struct.pack("<II", 0x7FFF0000, 20))
elif how == "import-table-empty":
    # The list of import descriptors ends at an all-zero one: here its first.
    pe.put(pe.offset(pe.directory(1)[0]), bytes(20))
PY
      ;;
  esac
  rc=0
  out=$(bash "$top/scripts/check-imports" "$tree" 2>&1) || rc=$?
  expected=${expected//COPY/$copy}
  if [ -z "$expected" ]; then
    if [ "$rc" -ne 0 ]; then
      echo "FAIL $how: check-imports failed on the unbroken copy:"
      echo "$out"
      failed=1
    else
      echo "ok $how: $out"
    fi
  elif [ "$rc" -eq 0 ] || [ "$(wc -l <<<"$out")" -ne 1 ] ||
       [[ "$out" != "check-imports: "*"$expected"* ]] || [[ "$out" != *"$copy"* ]]; then
    echo "FAIL $how: check-imports ended with $rc, not with the one line \"... $expected\":"
    echo "$out"
    failed=1
  else
    echo "ok $how: $out"
  fi
done
exit "$failed"
