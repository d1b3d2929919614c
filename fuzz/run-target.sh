#!/usr/bin/env bash
# Runs one fuzz target: each kept regression input once, then fuzzing for SECONDS from its seed
# corpus, with the dictionary NAME.dict beside this script when there is one. New inputs it finds
# go to WORK/corpus/NAME, findings (crash-*, leak-*, timeout-*) to WORK/findings/NAME; the sources
# stay untouched. Exits non-zero on any finding.
# usage: run-target.sh BINARY NAME SECONDS WORK
set -euo pipefail
binary=$1 name=$2 seconds=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
corpus="$work/corpus/$name"
findings="$work/findings/$name"
mkdir -p "$corpus" "$findings"

shopt -s nullglob
kept=("$here/regressions/$name"/*)
if [ ${#kept[@]} -gt 0 ]; then
    echo "fuzz $name: running ${#kept[@]} regression inputs"
    "$binary" "${kept[@]}"
fi

seeds=()
[ -d "$here/corpus/$name" ] && seeds+=("$here/corpus/$name")
options=()
[ -f "$here/$name.dict" ] && options+=("-dict=$here/$name.dict")
echo "fuzz $name: fuzzing for $seconds s"
"$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}"
