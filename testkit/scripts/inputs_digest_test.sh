#!/usr/bin/env bash
# scripts/inputs-digest must give a tree the same digest after the tree is configured again with
# nothing changed, or a second run of scripts/test runs again the suites it could skip. The fuzz
# preset is the one that names its compilers.
#   inputs_digest_test.sh CMAKE SOURCE_DIR
set -euo pipefail
cmake=$1
cd "$2"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
"$cmake" --preset fuzz -B "$tree" >/dev/null
printf '# ninja log v5\n' >"$tree/.ninja_log"
first=$(bash scripts/inputs-digest "$tree")
"$cmake" --preset fuzz -B "$tree" >/dev/null
second=$(bash scripts/inputs-digest "$tree")
if [ "$first" != "$second" ]; then
  echo "the digest changed when the tree was configured again: $first, then $second"
  exit 1
fi
echo "the same digest after a second configure: $first"
