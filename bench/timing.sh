# Shared by the compare scripts (sourced): best_ms <command...> prints the best of three runs of
# the command, in milliseconds.
best_ms() {
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# paired_ms <runs> <baseline function> <our function>: runs the two alternately, <runs> times
# each, so both see the same machine load, and prints "<baseline median ms> <our median ms>".
paired_ms() {
  local runs=$1 base=$2 ours=$3
  local b=() o=()
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(date +%s%N); "$base" >/dev/null; t1=$(date +%s%N)
    b+=($(( (t1 - t0) / 1000000 )))
    t0=$(date +%s%N); "$ours" >/dev/null; t1=$(date +%s%N)
    o+=($(( (t1 - t0) / 1000000 )))
  done
  echo "$(printf '%s\n' "${b[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')" \
    "$(printf '%s\n' "${o[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
}
