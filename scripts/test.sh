#!/usr/bin/env bash
# Every test: the C++ suite (plain and under address/undefined-behaviour
# sanitizers) and the R tests against the installed package, then the C++
# suite and the R tests of the compiled arithmetic with other compilers and
# flags, and the C++ suite on arm64 under emulation; R CMD check without
# the tests, which ran once already.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "== C++ tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVOK_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs" >/dev/null
ctest --test-dir build/release --output-on-failure -j "$jobs" | tee build/ctest.log
cpp_tests=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' build/ctest.log | tail -n 1)

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DZAVOK_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$jobs" >/dev/null
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== R tests"
bash scripts/install.sh
R_LIBS=rlib Rscript -e '
  res <- as.data.frame(testthat::test_local(".", reporter = "summary", stop_on_failure = TRUE,
                                            load_package = "installed"))
  failed <- sum(res$failed) + sum(res$error)
  cat(sum(res$nb) - failed, file = "build/r-tests.count")
  if (failed > 0) quit(status = 1)'
r_tests=$(cat build/r-tests.count)

echo "== C++ suite and R tests with other compilers and flags"
ZAVOK_NO_SETUP=1 bash scripts/test-compilers.sh

echo "== C++ suite on arm64 under emulation"
ZAVOK_NO_SETUP=1 bash scripts/test-arm64.sh

echo "== R CMD build and R CMD check --as-cran --no-tests"
# Offline: no CRAN incoming checks and no time server; Suggests that are
# missing are skipped rather than fatal. The R tests ran above against the
# same sources; the check builds, documents and runs the examples and the
# vignette.
rm -rf build/check && mkdir -p build/check
(
  cd build/check
  R CMD build ../.. >build.log 2>&1 || { cat build.log; exit 1; }
  export _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_=false \
    _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false
  status=0
  R CMD check --as-cran --no-manual --no-tests zavok_*.tar.gz >check.log 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -Eq '^Status: .*(ERROR|WARNING)' check.log; then
    cat check.log
    for f in zavok.Rcheck/tests/*.Rout.fail; do [ -f "$f" ] && cat "$f"; done
    exit 1
  fi
  grep '^Status:' check.log
)

echo "== Fuzzing (libFuzzer, ${ZAVOK_FUZZ_SECONDS:-60} s per target)"
bash scripts/fuzz.sh

echo "== R smoke script under valgrind"
ZAVOK_VALGRIND_NO_INSTALL=1 bash scripts/valgrind.sh

echo "C++ tests: ${cpp_tests:-0} (also sanitized), R expectations: ${r_tests}"
echo "zavok: $(( ${cpp_tests:-0} + r_tests )) passed, 0 failed"
