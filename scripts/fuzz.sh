#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz and runs each for a bounded time, all at once: FUZZ_SECONDS each (default 60).
# Each run starts from the seeds in fuzz/corpus/<target> and the kept failures in
# fuzz/regressions/<target>; what it learns stays in build-fuzz/corpus/<target>, never in the
# repository. Exits non-zero when any target crashes, leaks, times out or finds a difference;
# the input that did it is left in build-fuzz/artifacts/<target>/ and the log in
# build-fuzz/logs/<target>.log.
#
#   scripts/fuzz.sh                       every target, 60 s each
#   FUZZ_SECONDS=20 scripts/fuzz.sh       shorter
#   scripts/fuzz.sh fuzz_config           only the named targets
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=(fuzz_request fuzz_template fuzz_config fuzz_subst_diff fuzz_host_status fuzz_exports
           fuzz_interface)
  for host_target in fuzz_host_json fuzz_host_script fuzz_host_csv fuzz_render; do
    if [ -f "fuzz/$host_target.cpp" ]; then
      targets+=("$host_target")
    fi
  done
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRANDLE_FUZZ=ON -DPRANDLE_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
# Only the fuzz targets and what they link: the rest of the tree is the normal build's job.
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
mkdir -p "$build/logs"
declare -A pids
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  seeds=("fuzz/corpus/$target")
  if [ -d "fuzz/regressions/$target" ]; then
    seeds+=("fuzz/regressions/$target")
  fi
  "$build/bin/$target" -max_total_time="$seconds" -detect_leaks=1 -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "${seeds[@]}" >"$build/logs/$target.log" 2>&1 &
  pids[$target]=$!
done

status=0
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  if wait "${pids[$target]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "ok    $target: ${runs:-?} executions in ${seconds} s"
  else
    status=1
    echo "FAIL  $target (log: $log, inputs: $build/artifacts/$target/)"
    grep -E 'ERROR|SUMMARY|fuzz check failed|runtime error|Test unit written' "$log" | head -20 || true
  fi
done
exit $status
