#!/usr/bin/env bash
# Every test: the C++ suite (plain and under address/undefined-behaviour
# sanitizers) and the R tests against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "== C++ tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs" >/dev/null
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DZAVOK_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$jobs" >/dev/null
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== R tests"
bash scripts/install.sh
R_LIBS=rlib Rscript -e 'testthat::test_local(".", reporter = "summary", stop_on_failure = TRUE, load_package = "installed")'
