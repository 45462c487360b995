#!/usr/bin/env bash
# What the Linux demo builds (scripts/demo-channel's targets, in the release preset's tree) must
# compile each source once: its launcher and module take the objects of the tree that the service
# is built in, and only the demo channel's unit and the module's entry are compiled for them. A
# second tree, or a setting of the demo's that reaches the libraries' compile lines, compiles the
# launcher's sources again and doubles what a first demo costs.
#   demo_build_test.sh CMAKE NINJA SOURCE_DIR
set -euo pipefail
cmake=$1
ninja=$2
cd "$3"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=scripts/demo-channel
source scripts/demo-channel
# The service's files need not exist: the demo's build reads them only when it writes the unit.
demo_channel_settings "$scratch/run" 47801 47802
"$cmake" --preset release -B "$scratch/tree" "${demo_channel[@]}" >/dev/null
# Every compile step that a first build of those targets runs, each once, by the source it reads.
"$ninja" -C "$scratch/tree" -t commands "${demo_service_targets[@]}" "${demo_launcher_targets[@]}" |
  sed -n 's/.* -c \([^ ]*\)$/\1/p' | sort >"$scratch/compiled"
status=0
twice=$(uniq -d "$scratch/compiled")
if [ -n "$twice" ]; then
  echo "compiled more than once for the demo ($(echo "$twice" | wc -l) sources):"
  echo "$twice" | sed 's/^/  /'
  status=1
fi
# The demo's own units are among them, so the list above is the demo's launcher's too.
for own in /channel/kova_channel_demo.cpp /src/ui/module/module_entry.cpp; do
  grep -q -- "$own\$" "$scratch/compiled" || { echo "not compiled for the demo: $own"; status=1; }
done
[ "$status" = 0 ] && echo "$(wc -l <"$scratch/compiled") sources, each compiled once"
exit "$status"
