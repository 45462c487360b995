#!/usr/bin/env bash
# Whole-update throughput and peak memory of the launcher's updater on one generated release,
# each side against the command-line tools doing the same work with the same parallelism, whole
# processes on both sides, run alternately with the medians compared: staging from a local ZIP
# client pack against `unzip` + `openssl dgst -sha256` of the same ZIP's entries, and against the
# same with `sync` of each file written (the durable baseline: the updater flushes every file it
# stages and every chunk cache entry to the disk, and plain unzip does not); an update from a
# loopback nginx over TLS against `curl --parallel --parallel-max N` + `openssl dgst -sha256` +
# `zstd -d` + `openssl dgst -sha256`; a repair of the host run's client folder from its chunk
# cache against `zstd -d` + `openssl dgst -sha256` of the cache's files. Prints times, throughput
# ratios (launcher / baseline; 1 is equal) and each updater side's peak resident memory against
# 128 MiB + 16 MiB per parallel chunk.
#
# Run from the repository root with an optimised build:
#   cmake --preset release && cmake --build --preset release -j4 --target update_bench
#   bash bench/update_compare.sh [build dir, default build/release] [update_bench options]
# Options (defaults): --megabytes=512 --parallel=4 --chunk_mib=1 --runs=3 --nginx_workers=2
set -euo pipefail
build=${1:-build/release}
shift || true
bench="$build/bench/update_bench"
[ -x "$bench" ] || { echo "no $bench: build the update_bench target first" >&2; exit 2; }
for tool in curl zstd openssl unzip xargs sync; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done
[ -x /usr/sbin/nginx ] || { echo "/usr/sbin/nginx is not installed (scripts/deps installs it)" >&2; exit 2; }
exec "$bench" "$@"
