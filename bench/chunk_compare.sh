#!/usr/bin/env bash
# Compares the launcher's chunk verify+decode with the baseline tools on the same data, on one
# core each and as whole processes on both sides: for every chunk, SHA-256 of the stored bytes,
# zstd decoding and SHA-256 of the decoded bytes. The baseline is `openssl dgst -sha256` of the
# stored files and `zstd -d -c` of each piped into `openssl dgst -sha256` (KOVA_BENCH_SHA256SUM=1
# also times coreutils sha256sum, which has no SHA extensions); ours is `chunk_bench
# --verify_dir`, which reads the chunk files, verifies and decodes them. The two run alternately
# and the medians are compared (ours / baseline; below 1 means faster than the tools).
#
# Run from the repository root with an optimised build:
#   cmake --preset release && cmake --build --preset release -j4 --target chunk_bench
#   bash bench/chunk_compare.sh [build dir, default build/release] [chunk count, default 32]
#                               [runs, default 7]
set -euo pipefail
build=${1:-build/release}
count=${2:-32}
runs=${3:-7}
bench="$build/bench/chunk_bench"
[ -x "$bench" ] || { echo "no $bench: build the chunk_bench target first" >&2; exit 2; }
for tool in openssl zstd; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$bench" --write_chunks="$data" --count="$count"
rm -f "$data"/*.raw
cat "$data"/*.zst >/dev/null  # warm the page cache

source "$(dirname "$0")/timing.sh"
baseline_run() {
  openssl dgst -sha256 "$data"/*.zst
  for f in "$data"/*.zst; do zstd -q -d -c "$f" | openssl dgst -sha256; done
}
baseline_sha256sum_run() {
  sha256sum "$data"/*.zst
  for f in "$data"/*.zst; do zstd -q -d -c "$f" | sha256sum; done
}
ours_run() { "$bench" --verify_dir="$data"; }

read -r baseline ours < <(paired_ms "$runs" baseline_run ours_run)
echo "data: $count chunks, medians of $runs alternating runs"
echo "baseline (openssl dgst + zstd -d | openssl dgst): $baseline ms"
echo "chunk codec verify+decode (chunk_bench process):  $ours ms"
python3 -c "print('ratio ours/baseline: %.2f' % ($ours / max($baseline, 1)))"
if [ "${KOVA_BENCH_SHA256SUM:-0}" = 1 ]; then
  read -r baseline ours < <(paired_ms "$runs" baseline_sha256sum_run ours_run)
  echo "baseline with sha256sum: $baseline ms against $ours ms" \
    "(ratio $(python3 -c "print('%.2f' % ($ours / max($baseline, 1)))"))"
fi
