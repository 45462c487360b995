#!/usr/bin/env bash
# Compares the launcher's chunk verify+decode with the baseline tools on the same data, on one
# core each: for every chunk, SHA-256 of the stored bytes, zstd decoding and SHA-256 of the raw
# bytes, against `sha256sum` of the stored files + `zstd -d` of them + `sha256sum` of the raw
# files (read from the page cache). Prints both times and the ratio (ours / baseline; below 1
# means faster than the tools).
#
# Run from the repository root with an optimised build:
#   cmake --preset release && cmake --build --preset release -j4 --target chunk_bench
#   bash bench/chunk_compare.sh [build dir, default build/release] [chunk count, default 32]
set -euo pipefail
build=${1:-build/release}
count=${2:-32}
bench="$build/bench/chunk_bench"
[ -x "$bench" ] || { echo "no $bench: build the chunk_bench target first" >&2; exit 2; }

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$bench" --write_chunks="$data" --count="$count"
cat "$data"/*.zst "$data"/*.raw >/dev/null  # warm the page cache

source "$(dirname "$0")/timing.sh"
baseline_run() {
  sha256sum "$data"/*.zst
  zstd -q -d -c "$data"/*.zst
  sha256sum "$data"/*.raw
}

baseline=$(best_ms baseline_run)
ours=$("$bench" --chunk_dir="$data" --benchmark_filter=VerifyAndDecodeDir \
         --benchmark_repetitions=3 --benchmark_format=json 2>/dev/null |
       python3 -c 'import json,sys
runs=[b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type")=="iteration"]
print(round(min(b["real_time"] for b in runs)))')
raw_mib=$(( $(cat "$data"/*.raw | wc -c) / 1048576 ))
echo "data: $count chunks, $raw_mib MiB raw"
echo "baseline (sha256sum + zstd -d + sha256sum): $baseline ms"
echo "chunk codec verify+decode:                  $ours ms"
python3 -c "print('ratio ours/baseline: %.2f' % ($ours / max($baseline, 1)))"
