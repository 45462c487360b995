#!/usr/bin/env bash
# Chunk download throughput: the launcher's fetcher (which verifies every chunk) against
# `curl --parallel` on the same URLs followed by `openssl dgst -sha256` of what it saved, with the
# same parallelism, both from a loopback nginx over TLS that the benchmark starts and stops
# itself. The sides run alternately; prints the medians and the ratio of throughputs (launcher /
# curl; 1 is equal).
#
# Run from the repository root with an optimised build:
#   cmake --preset release && cmake --build --preset release -j4 --target fetch_bench
#   bash bench/fetch_compare.sh [build dir, default build/release] [fetch_bench options]
# Options (defaults): --count=300 --size=1048576 --parallel=4 --reps=5 --nginx_workers=2
set -euo pipefail
build=${1:-build/release}
shift || true
bench="$build/bench/fetch_bench"
[ -x "$bench" ] || { echo "no $bench: build the fetch_bench target first" >&2; exit 2; }
for tool in curl openssl; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done
[ -x /usr/sbin/nginx ] || { echo "/usr/sbin/nginx is not installed (scripts/deps installs it)" >&2; exit 2; }
exec "$bench" "$@"
