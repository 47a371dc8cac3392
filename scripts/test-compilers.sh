#!/usr/bin/env bash
# The C++ suite and the R tests under compilers and flags other than the
# defaults of scripts/test.sh: clang++ for both, each warning-free at
# -Wall -Wextra -pedantic. Every build is in build/, every package library
# in build/*/lib; ./rlib is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZAVOK_NO_SETUP:-}" != 1 ]; then bash scripts/setup.sh; fi
jobs=$(nproc 2>/dev/null || echo 2)

# cpp_suite NAME CMAKE-ARGS...: builds the C++ suite in build/NAME with
# warnings as errors and runs it.
cpp_suite() {
  local dir=build/$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVOK_WERROR=ON "$@" \
    >"$dir.log" 2>&1 && cmake --build "$dir" -j "$jobs" >>"$dir.log" 2>&1 || {
    cat "$dir.log"
    return 1
  }
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" >"$dir/ctest.log" 2>&1 || {
    cat "$dir/ctest.log"
    return 1
  }
  grep -E 'tests passed|tests failed' "$dir/ctest.log"
}

# r_package NAME MAKEVARS-LINES...: installs the package into build/NAME/lib
# with the given user Makevars (as ~/.R/Makevars would be), fails on any
# compiler warning, and runs the R tests against that installation.
r_package() {
  local dir=build/$1
  shift
  rm -rf "$dir" && mkdir -p "$dir/lib"
  printf '%s\n' "$@" >"$dir/Makevars"
  R_MAKEVARS_USER=$PWD/$dir/Makevars R CMD INSTALL --preclean --no-test-load \
    --library="$dir/lib" . >"$dir/install.log" 2>&1 || {
    cat "$dir/install.log"
    return 1
  }
  if grep -q 'warning:' "$dir/install.log"; then
    cat "$dir/install.log"
    echo "compiler warnings in the build above"
    return 1
  fi
  R_LIBS="$dir/lib" Rscript -e '
    res <- as.data.frame(testthat::test_local(".", reporter = "summary",
                                              stop_on_failure = TRUE,
                                              load_package = "installed"))
    failed <- sum(res$failed) + sum(res$error)
    cat(sprintf("%d R expectations passed, %d failed\n", sum(res$nb) - failed, failed))
    if (failed > 0) quit(status = 1)' >"$dir/tests.log" 2>&1 || {
    cat "$dir/tests.log"
    return 1
  }
  tail -n 1 "$dir/tests.log"
}

warnings=(-Wall -Wextra -pedantic)

echo "-- C++ suite, clang++"
cpp_suite clang -DCMAKE_CXX_COMPILER=clang++

echo "-- R tests, package built with clang++ ${warnings[*]}"
r_package clang-r "CXX17 = clang++" "CXX17FLAGS = -O2 ${warnings[*]}" \
  "CXX = clang++" "CXXFLAGS = -O2 ${warnings[*]}"
