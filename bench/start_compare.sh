#!/usr/bin/env bash
# Start time and idle memory of the real launcher against a bare Qt Widgets window with one label
# in the same fonts (start_baseline, built in the same tree with the same Qt), both on one private
# Xvfb screen, run alternately with the medians compared:
#   - first start: a fresh per-user folder, so the launcher writes out and proves its UI module;
#   - later start: the same per-user folder again (the module is only proven);
#   - start time: from just before the program is started to its first window being shown (the
#     launcher's own log line "window: opened", the baseline's "opened" line);
#   - idle memory: resident set size once the window is up, the launcher's first check has ended
#     and the settle time has passed.
# The launcher runs from a copy in a folder of its own under the build folder (its game folder);
# its channel's hosts are not reachable, so its first check ends at once with no host reached.
#
# Run from the repository root with an optimised build:
#   cmake --preset release && cmake --build --preset release -j4 --target launcher start_baseline
#   bash bench/start_compare.sh [build dir, default build/release] [runs, default 7] [settle s, 2]
set -euo pipefail
build=${1:-build/release}
runs=${2:-7}
settle=${3:-2}
launcher=$(find "$build/src/app" -maxdepth 1 -type f -name 'Telvora*' -not -name '*.debug' \
           -not -name '*.Probe' | head -n 1)
baseline="$build/bench/start_baseline"
[ -n "$launcher" ] || { echo "no launcher in $build/src/app: build the launcher target" >&2; exit 2; }
[ -x "$baseline" ] || { echo "no $baseline: build the start_baseline target" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 2; }

# Under the build folder: the launcher refuses a game folder in the temporary folder.
tmp=$(mktemp -d "$(cd "$build" && pwd)/start-compare.XXXXXX")
xvfb_pid=
running=
cleanup() {
  [ -z "$running" ] || { kill "$running" 2>/dev/null; wait "$running" 2>/dev/null; }
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 3>"$tmp/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$tmp/display")"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir "$tmp/game"
cp "$launcher" "$tmp/game/"
game_launcher="$tmp/game/$(basename "$launcher")"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# wait_for <what> <seconds> <test command...>: polls until the command succeeds.
wait_for() {
  local what=$1 limit=$2
  shift 2
  local end=$(( $(now_ms) + limit * 1000 ))
  until "$@"; do
    kill -0 "$running" 2>/dev/null || { echo "the program ended before $what" >&2; exit 1; }
    [ "$(now_ms)" -lt "$end" ] || { echo "no $what within $limit s" >&2; exit 1; }
    sleep 0.02
  done
}
stop() { kill "$running" 2>/dev/null; wait "$running" 2>/dev/null || true; running=; }

# launcher_run <per-user folder>: prints "<ms to the window> <idle KiB>".
launcher_run() {
  local data=$1
  local log lines=0
  log=$(ls "$data"/Telvora/*/launcher.log 2>/dev/null | head -n 1) || true
  [ -z "$log" ] || lines=$(wc -l <"$log")
  local t0
  t0=$(now_ms)
  XDG_DATA_HOME="$data" "$game_launcher" >/dev/null 2>&1 &
  running=$!
  log_has() {
    local f
    f=$(ls "$data"/Telvora/*/launcher.log 2>/dev/null | head -n 1)
    [ -n "$f" ] && tail -n +"$((lines + 1))" "$f" | grep -q "$1"
  }
  wait_for "a window" 60 log_has ' window: opened'
  wait_for "the first check's end" 60 log_has ' stage: check end'
  sleep "$settle"
  local rss
  rss=$(rss_kib "$running")
  stop
  local f opened
  f=$(ls "$data"/Telvora/*/launcher.log | head -n 1)
  opened=$(tail -n +"$((lines + 1))" "$f" | grep -m1 ' window: opened' | cut -d' ' -f1)
  echo "$(( $(date -d "$opened" +%s%3N) - t0 )) $rss"
}

baseline_run() {
  local t0
  t0=$(now_ms)
  "$baseline" >"$tmp/baseline.out" 2>/dev/null &
  running=$!
  wait_for "a window" 60 grep -q '^opened ' "$tmp/baseline.out"
  sleep "$settle"
  local rss
  rss=$(rss_kib "$running")
  stop
  echo "$(( $(awk '/^opened / {print $2}' "$tmp/baseline.out") - t0 )) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$tmp/results"
for ((i = 1; i <= runs; i++)); do
  rm -rf "$tmp/data"
  read -r b_ms b_kib < <(baseline_run)
  read -r f_ms f_kib < <(launcher_run "$tmp/data")
  read -r l_ms l_kib < <(launcher_run "$tmp/data")
  echo "run $i: baseline ${b_ms} ms ${b_kib} KiB; launcher first ${f_ms} ms ${f_kib} KiB," \
       "later ${l_ms} ms ${l_kib} KiB"
  echo "$b_ms $b_kib $f_ms $f_kib $l_ms $l_kib" >>"$tmp/results"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
col() { awk -v c="$1" '{print $c}' "$tmp/results" | median; }
b_ms=$(col 1); b_kib=$(col 2); f_ms=$(col 3); f_kib=$(col 4); l_ms=$(col 5); l_kib=$(col 6)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
echo "medians of $runs paired runs (settle ${settle} s):"
echo "  start to window: baseline ${b_ms} ms, launcher later ${l_ms} ms ($(ratio "$l_ms" "$b_ms")x)," \
     "first ${f_ms} ms ($(ratio "$f_ms" "$b_ms")x)"
echo "  idle resident: baseline $((b_kib / 1024)) MiB, launcher $((l_kib / 1024)) MiB" \
     "($(ratio "$l_kib" "$b_kib")x); after a first start $((f_kib / 1024)) MiB"
