#!/usr/bin/env bash
# Compares a full check of a generated client tree (a few large files and many small ones) with
# `find -print0 | xargs -0 -P<cores> -n 8 sha256sum` over the same files, warm page cache, best of
# three each. Prints both times and the ratio baseline / checker (1 or more: the checker is at
# least as fast). `-n 8`: batches small enough for -P to spread the files over the cores, large
# enough that process starts do not dominate (`-n 1` was four times slower here).
#
# Run from the repository root with an optimised build:
#   cmake --preset release && cmake --build --preset release -j4 --target checker_bench
#   bash bench/checker_compare.sh [build dir, default build/release] [extra generator flags]
set -euo pipefail
build=${1:-build/release}
shift || true
bench="$build/bench/checker_bench"
[ -x "$bench" ] || { echo "no $bench: build the checker_bench target first" >&2; exit 2; }
cores=$(nproc)

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$bench" --write_tree="$data" "$@"
find "$data/client" -type f -print0 | xargs -0 cat >/dev/null  # warm the page cache

source "$(dirname "$0")/timing.sh"
baseline_run() { find "$data/client" -type f -print0 | xargs -0 -P"$cores" -n 8 sha256sum; }

"$bench" --check="$data" >/dev/null  # fails loudly when the tree does not check
baseline=$(best_ms baseline_run)
ours=$(best_ms "$bench" --check="$data" --parallelism="$cores")
bytes=$(du -sb "$data/client" | cut -f1)
echo "tree: $bytes bytes, $cores cores"
echo "sha256sum (xargs -P$cores): ${baseline} ms"
echo "checker (parallelism $cores): ${ours} ms"
awk -v b="$baseline" -v o="$ours" 'BEGIN { printf "ratio baseline/checker: %.2f\n", b / o }'
