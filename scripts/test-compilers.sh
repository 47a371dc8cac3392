#!/usr/bin/env bash
# The C++ suite and the R tests of the compiled arithmetic under compilers
# and flags other than the defaults of scripts/test.sh, each build
# warning-free at -Wall -Wextra -pedantic:
# - clang++, for both;
# - GCC with -O3 -march=haswell (FMA available) and no -ffp-contract=off
#   (the R package with -ffp-contract=fast after its own flag), run with
#   SIMD on and with ZAVOK_SIMD=0, so that the scalar exact passes too must
#   round as written; the exact kernels' objects must hold no FMA at all.
# Every build is in build/, every package library in build/*/lib; ./rlib is
# left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZAVOK_NO_SETUP:-}" != 1 ]; then bash scripts/setup.sh; fi
jobs=$(nproc 2>/dev/null || echo 2)

# cpp_build NAME CMAKE-ARGS...: builds the C++ suite in build/NAME with
# warnings as errors.
cpp_build() {
  local dir=build/$1
  shift
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVOK_WERROR=ON "$@" &&
         cmake --build "$dir" -j "$jobs"; } >"$dir.log" 2>&1; then
    cat "$dir.log"
    return 1
  fi
}

# cpp_run NAME [VAR=VALUE...]: runs the suite built in build/NAME with the
# given environment.
cpp_run() {
  local dir=build/$1
  shift
  if ! env "$@" ctest --test-dir "$dir" --output-on-failure -j "$jobs" >"$dir/ctest.log" 2>&1
  then
    cat "$dir/ctest.log"
    return 1
  fi
  grep -E 'tests passed|tests failed' "$dir/ctest.log"
}

# r_package NAME MAKEVARS-LINES...: installs the package into build/NAME/lib
# with the given user Makevars (as ~/.R/Makevars would be) and fails on any
# compiler warning.
r_package() {
  local dir=build/$1
  shift
  rm -rf "$dir" && mkdir -p "$dir/lib"
  printf '%s\n' "$@" >"$dir/Makevars"
  if ! R_MAKEVARS_USER=$PWD/$dir/Makevars R CMD INSTALL --preclean --no-test-load \
         --library="$dir/lib" . >"$dir/install.log" 2>&1; then
    cat "$dir/install.log"
    return 1
  fi
  if grep -qi 'warning:' "$dir/install.log"; then
    cat "$dir/install.log"
    echo "compiler warnings in the build above"
    return 1
  fi
}

# The R test files whose results the compiler's arithmetic decides: the
# comparisons with the literal evaluations and the bits kept across strips,
# threads, windows, scales and SIMD forms. The other files test what the R
# code does with those results, which no compiler or flag changes;
# scripts/test.sh runs every file once, on the default build.
compiled_tests='^(cggm|colour|colour-strips|engines|entry-bad-input|map-units|na-rm|noise|pictures|raster-strips|rectangles|scale|simd|threads|window)$'

# r_tests NAME [VAR=VALUE...]: runs the R test files of compiled_tests
# against build/NAME/lib with the given environment.
r_tests() {
  local dir=build/$1
  shift
  if ! env R_LIBS="$dir/lib" ZAVOK_COMPILED_TESTS="$compiled_tests" "$@" Rscript -e '
    res <- as.data.frame(testthat::test_local(".", reporter = "summary",
                                              filter = Sys.getenv("ZAVOK_COMPILED_TESTS"),
                                              stop_on_failure = TRUE,
                                              load_package = "installed"))
    failed <- sum(res$failed) + sum(res$error)
    cat(sprintf("%d R expectations passed, %d failed\n", sum(res$nb) - failed, failed))
    if (failed > 0) quit(status = 1)' >"$dir/tests.log" 2>&1; then
    cat "$dir/tests.log"
    return 1
  fi
  tail -n 1 "$dir/tests.log"
}

warnings=(-Wall -Wextra -pedantic)

# Code built with -march=haswell runs only where the CPU has what it uses.
haswell_cpu() {
  local f
  for f in avx2 fma bmi2 movbe f16c; do
    grep -qw "$f" /proc/cpuinfo 2>/dev/null || return 1
  done
}

echo "-- C++ suite, clang++"
cpp_build clang -DCMAKE_CXX_COMPILER=clang++
cpp_run clang

if haswell_cpu; then
  echo "-- C++ suite, g++ -O3 -march=haswell, no -ffp-contract flag: SIMD on, then ZAVOK_SIMD=0"
  cpp_build haswell -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-O3 -march=haswell" \
    -DZAVOK_FP_CONTRACT_OFF=OFF
  cpp_run haswell
  cpp_run haswell ZAVOK_SIMD=0
  bash scripts/check-no-fma.sh objdump build/haswell yes
else
  echo "-- no -march=haswell builds: this CPU cannot run them"
fi

echo "-- R tests, package built with clang++ ${warnings[*]}"
r_package clang-r "CXX17 = clang++" "CXX17FLAGS = -O2 ${warnings[*]}" \
  "CXX = clang++" "CXXFLAGS = -O2 ${warnings[*]}"
r_tests clang-r

if haswell_cpu; then
  echo "-- R tests with ZAVOK_SIMD=0, package built with g++ -O3 -march=haswell -ffp-contract=fast"
  flags="-O3 -march=haswell -ffp-contract=fast ${warnings[*]}"
  r_package haswell-r "CXX17FLAGS = $flags" "CXXFLAGS = $flags"
  r_tests haswell-r ZAVOK_SIMD=0
fi
