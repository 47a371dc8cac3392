#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang++ and runs each, starting
# from its seed corpus in fuzz/corpus/, for a bounded time. Fails on any
# finding (a failed invariant, a sanitizer report, a hang or a leak) and
# prints the input that caused it. New inputs go to a temporary corpus, never
# into the repository.
#
#   ZAVOK_FUZZ_SECONDS  seconds per target (default 60; 0 runs the seeds only)
#   ZAVOK_FUZZ_TARGETS  targets to run, e.g. "sort lts" (default: every
#                       fuzz/fuzz_*.cpp)
#   ZAVOK_FUZZ_PARALLEL how many targets run at once (default: all of them)
#
# A finding is kept in build/fuzz/findings/<target>/. To replay it:
#   build/fuzz/fuzz_<target> build/fuzz/findings/<target>/crash-...
# and to shrink it: add -minimize_crash=1 -runs=100000.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${ZAVOK_FUZZ_SECONDS:-60}
if [ -n "${ZAVOK_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$ZAVOK_FUZZ_TARGETS"
else
  targets=()
  for f in fuzz/fuzz_*.cpp; do
    name=${f#fuzz/fuzz_}
    targets+=("${name%.cpp}")
  done
fi
parallel=${ZAVOK_FUZZ_PARALLEL:-${#targets[@]}}
jobs=$(nproc 2>/dev/null || echo 2)
build=build/fuzz
findings="$PWD/$build/findings"

log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$work" "$log"' EXIT

if ! { cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DZAVOK_FUZZ=ON &&
       cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"; } >"$log" 2>&1; then
  cat "$log"
  echo "fuzz: build failed"
  exit 1
fi

if [ "$seconds" -gt 0 ]; then
  limit=(-max_total_time="$seconds")
else
  limit=(-runs=0)
fi

build_abs="$PWD/$build"
# Each target fuzzes in its own temporary directory; a hang of 30 s on one
# input counts as a finding.
run_target() {
  local t=$1 dir="$work/$1" rc=0
  rm -rf "${findings:?}/$t"
  mkdir -p "$dir/corpus" "$findings/$t"
  cp fuzz/corpus/"$t"/* "$dir/corpus/"
  (cd "$dir" &&
     ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
       "$build_abs/fuzz_$t" "${limit[@]}" -timeout=30 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/$t/" corpus >log 2>&1) || rc=$?
  echo "$rc" >"$dir/rc"
}

echo "fuzz: ${targets[*]}, ${seconds} s each"
running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
for t in "${targets[@]}"; do
  dir="$work/$t"
  rc=$(cat "$dir/rc")
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$dir/log" | tail -n 1 || true)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  if [ "$rc" -eq 0 ]; then
    echo "fuzz_$t: ok, ${done_line#Done }, corpus $corpus inputs"
  else
    failed=1
    echo "fuzz_$t: FINDING (exit $rc)"
    grep -v -E '^#[0-9]+' "$dir/log" | tail -n 60
    for f in "$findings/$t"/*; do
      [ -f "$f" ] || continue
      echo "input $f ($(wc -c <"$f") bytes):"
      od -An -tx1 -v "$f" | head -n 40
    done
  fi
done
exit "$failed"
