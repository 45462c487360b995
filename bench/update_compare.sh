#!/usr/bin/env bash
# Whole-update throughput and peak memory of the launcher's updater on one generated release:
# staging from a local ZIP client pack and into a second client folder sharing the state (its
# chunk cache) against `zstd -d` + `sha256sum`
# over the chunk files (xargs -P N), and an update from a loopback nginx over TLS against
# `curl --parallel --parallel-max N` + `zstd -d`. Prints times, throughput ratios (launcher /
# baseline; 1 is equal) and each updater run's peak resident memory against 128 MiB + 16 MiB per
# parallel chunk.
#
# Run from the repository root with an optimised build:
#   cmake --preset release && cmake --build --preset release -j4 --target update_bench
#   bash bench/update_compare.sh [build dir, default build/release] [update_bench options]
# Options (defaults): --megabytes=512 --parallel=4 --nginx_workers=2
set -euo pipefail
build=${1:-build/release}
shift || true
bench="$build/bench/update_bench"
[ -x "$bench" ] || { echo "no $bench: build the update_bench target first" >&2; exit 2; }
for tool in curl zstd sha256sum xargs; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done
[ -x /usr/sbin/nginx ] || { echo "/usr/sbin/nginx is not installed (scripts/deps installs it)" >&2; exit 2; }
exec "$bench" "$@"
