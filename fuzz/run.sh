#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each for SECONDS (default 60).
#   fuzz/run.sh [SECONDS] [TARGET...]     FUZZ_JOBS=2 runs two targets at a time
# Each target starts from its seeds in fuzz/corpus/<target> and keeps what it finds in
# build-fuzz/corpus/<target>; a crash leaves its input in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
ensure_packages "${VELMIRA_PACKAGES[@]}" clang-14 libclang-rt-14-dev

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_settings_list fuzz_decipher fuzz_divide_ansi fuzz_login_text)
jobs=${FUZZ_JOBS:-1}

out=build-fuzz
if [ ! -f "$out/build.ninja" ]; then
  cmake -S fuzz -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14
fi
cmake --build "$out" -j 2 --target "${targets[@]}"
mkdir -p "$out/artifacts" "$out/logs"

run_one() {
  local target=$1
  mkdir -p "$out/corpus/$target"
  # Qt's own leaks at exit are not ours to chase.
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -timeout=20 \
    -artifact_prefix="$out/artifacts/$target-" -print_final_stats=1 \
    "$out/corpus/$target" "fuzz/corpus/$target" >"$out/logs/$target.log" 2>&1
}

status=0
pids=()
names=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || { echo "${names[0]}: FAILED (see $out/logs/${names[0]}.log)"; status=1; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "${names[$i]}: FAILED (see $out/logs/${names[$i]}.log)"; status=1; }
done

for target in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$target.log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$out/logs/$target.log" | tail -1 || echo "")
  found=$(ls "$out/artifacts/" | grep -c "^$target-" || true)
  echo "$target: $runs runs in ${seconds}s, $cov, $found crash or timeout inputs"
done
exit $status
