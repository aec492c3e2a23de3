#!/usr/bin/env bash
# Builds the benchmarks in build-bench (Release, no tests) and runs them: Google Benchmark's
# table, then the ratios of the print path to its floor and to the std::ostringstream
# reference, the driver's share of the wire time and the growth figures, all from this one run;
# then the label renderer's figures; then the whole program beside its contenders
# (bench/side_by_side.py), which prints every goal's ratio.
# Arguments go to the benchmark program (e.g. --benchmark_filter=print/).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPRANDLE_BENCH=ON -DPRANDLE_TESTS=OFF \
  -DPRANDLE_SANITIZE=OFF -DPRANDLE_TSAN=OFF \
  >/dev/null
cmake --build build-bench -j2 --target prandle_bench prandle_render_bench prandle_host \
  driver_probe contender_runs status_sink prandle_stored_bench prandle_journal_bench
build-bench/bin/prandle_bench --benchmark_out=build-bench/bench.json --benchmark_out_format=json \
  "$@"
# The label renderer: the example label against its wire time, the editor pane's redraw.
build-bench/bin/prandle_render_bench
# Bytes a label and labels a minute at 9600 7E2, each example template whole and stored.
build-bench/bin/prandle_stored_bench
# The journal: its cost per label over loopback TCP, a query by row in 1,000,000 labels.
build-bench/bin/prandle_journal_bench
# The whole program beside Python, C++, mawk and sendall contenders, the driver through its C
# interface and the start-up, with each goal's ratio. PRANDLE_BENCH_OLD=BUILD measures an older
# build beside (a build folder with bin/prandle and lib/libprandle.so); PRANDLE_BENCH_RUNS=N
# times each command N times instead of 11, in turns with its contenders.
python3 bench/side_by_side.py --build build-bench --bench-json build-bench/bench.json \
  ${PRANDLE_BENCH_OLD:+--old "$PRANDLE_BENCH_OLD"} ${PRANDLE_BENCH_RUNS:+--runs "$PRANDLE_BENCH_RUNS"}
