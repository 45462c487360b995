#!/usr/bin/env bash
# Compares a full check of a generated client tree (a few large files and many small ones) with
# `openssl dgst -sha256` over the same files through `xargs -0 -P<cores>`: files of 1 MiB or more
# one per process (`-n 1`, so no process holds two big files), the small ones 8 per process.
# Warm page cache; the two sides run alternately (KOVA_BENCH_RUNS times each, default 5) and the
# medians are compared. Prints both times and the ratio baseline / checker (1 or more: the
# checker is at least as fast). Set KOVA_BENCH_SHA256SUM=1 to time coreutils sha256sum (no SHA
# instructions) as well.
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
runs=${KOVA_BENCH_RUNS:-5}
# Both sides hash every file; the big ones one per process, both groups at once (the hashing is
# CPU-bound, so the second group only fills cores the first leaves idle).
hash_with() {
  { find "$data/client" -type f -size +1023k -print0 | xargs -0 -P"$cores" -n 1 "$@" &
    find "$data/client" -type f -size -1024k -print0 | xargs -0 -P"$cores" -n 8 "$@"; wait; }
}
baseline_run() { hash_with openssl dgst -sha256; }
sha256sum_run() { hash_with sha256sum; }
ours_run() { "$bench" --check="$data" --parallelism="$cores"; }

"$bench" --check="$data" >/dev/null  # fails loudly when the tree does not check
read -r baseline ours < <(paired_ms "$runs" baseline_run ours_run)
bytes=$(du -sb "$data/client" | cut -f1)
echo "tree: $bytes bytes, $cores cores, medians of $runs alternating runs, load $(cut -d' ' -f1 /proc/loadavg)"
echo "openssl dgst -sha256 (xargs -P$cores): ${baseline} ms"
echo "checker (parallelism $cores): ${ours} ms"
awk -v b="$baseline" -v o="$ours" 'BEGIN { printf "ratio baseline/checker: %.2f\n", b / o }'
if [ "${KOVA_BENCH_SHA256SUM:-0}" = 1 ]; then
  read -r sums ours2 < <(paired_ms "$runs" sha256sum_run ours_run)
  echo "sha256sum (xargs -P$cores): ${sums} ms against checker ${ours2} ms"
fi
