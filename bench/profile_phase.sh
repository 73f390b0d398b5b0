#!/bin/sh
# Profiles the project's side of one phase of bench_pipeline_peers with
# perf record (only the timed runs are recorded) and prints the top entries:
#   bench/profile_phase.sh <bench_pipeline_peers> <tree> <phase> [extra options...]
# e.g. bench/profile_phase.sh build/release/bench/bench_pipeline_peers tiny write --scale 0.25
set -eu
program=$1 tree=$2 phase=$3
shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/ctl" "$dir/ack"
QUORVEL_PERF_CTL="$dir/ctl" QUORVEL_PERF_ACK="$dir/ack" \
    perf record -q -e cpu-clock -F 2000 -g -D -1 --control="fifo:$dir/ctl,$dir/ack" -o "$dir/perf.data" -- \
    "$program" --media tmpfs --trees "$tree" --phases "$phase" --pairs 1 "$@" >"$dir/bench.txt" 2>&1
cat "$dir/bench.txt" | tail -n 3
echo "--- self time, top entries"
perf report -i "$dir/perf.data" --no-children --sort symbol --stdio -q -g none 2>/dev/null | grep '%' |
    cut -c 1-110 | sed 's/ *$//' | head -n "${TOP:-20}"
echo "--- by library"
perf report -i "$dir/perf.data" --no-children --sort dso --stdio -q -g none 2>/dev/null | grep '%' |
    sed 's/ *$//' | head -n 8
echo "--- by thread"
perf report -i "$dir/perf.data" --no-children --sort comm --stdio -q -g none 2>/dev/null | grep '%' |
    sed 's/ *$//' | head -n 10
