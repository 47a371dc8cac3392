#!/usr/bin/env bash
# Cross-builds the C++ suite for arm64 with Debian's g++-aarch64-linux-gnu
# and runs it under qemu-user. No -ffp-contract flag is passed: GCC contracts
# a * b + c into fused multiply-adds by default on arm64, so this shows that
# the sources alone keep the exact path exact. GoogleTest is built with the
# cross compiler from the sources Debian ships in the googletest package.
#
# Emulation is slow: ZAVOK_TEST_SCALE (default 0.1 here) scales down the
# random case counts of the suite's fuzz-style loops.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZAVOK_NO_SETUP:-}" != 1 ]; then bash scripts/setup.sh; fi
jobs=$(nproc 2>/dev/null || echo 2)
sysroot=/usr/aarch64-linux-gnu
top=$PWD/build/arm64
mkdir -p "$top"

# The emulator runs the test binary for ctest and for gtest_discover_tests.
cat >"$top/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_FIND_ROOT_PATH $sysroot $top/gtest-install)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L $sysroot)
EOF

echo "-- GoogleTest for arm64"
if [ ! -f "$top/gtest-install/.built" ]; then
  rm -rf "$top/gtest" "$top/gtest-install"
  cmake -S /usr/src/googletest -B "$top/gtest" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/toolchain.cmake" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -DCMAKE_INSTALL_PREFIX="$top/gtest-install" >"$top/gtest.log" 2>&1 &&
    cmake --build "$top/gtest" -j "$jobs" >>"$top/gtest.log" 2>&1 &&
    cmake --install "$top/gtest" >>"$top/gtest.log" 2>&1 || {
    cat "$top/gtest.log"
    exit 1
  }
  touch "$top/gtest-install/.built"
fi

echo "-- zavok's C++ suite for arm64 (GCC's default contraction)"
cmake -S . -B "$top/suite" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/toolchain.cmake" -DZAVOK_FP_CONTRACT_OFF=OFF -DZAVOK_WERROR=ON \
  -DCMAKE_PREFIX_PATH="$top/gtest-install" >"$top/suite.log" 2>&1 &&
  cmake --build "$top/suite" -j "$jobs" >>"$top/suite.log" 2>&1 || {
  cat "$top/suite.log"
  exit 1
}
bash scripts/check-no-fma.sh aarch64-linux-gnu-objdump "$top/suite" no
readelf -h "$top/suite/zavok_tests" | sed -n "s/^ *Machine: *\(.*\)/test binary built for: \1/p"

# qemu-user cannot start threads in a process forked from one that ran
# threads (its own assertions fail in the child), so the fork test runs on
# the native builds only.
ZAVOK_TEST_SCALE=${ZAVOK_TEST_SCALE:-0.1} ctest --test-dir "$top/suite" --output-on-failure \
  -E '^Pool\.ForkedChildRunsThreadedCalls$' -j "$jobs" --timeout 900 >"$top/ctest.log" 2>&1 || status=$?
# The summary, and every failure in full.
grep -E '(tests passed|tests failed|Total Test time|\*\*\*Failed|Not Run|Timeout)' "$top/ctest.log" || true
if [ "${status:-0}" -ne 0 ]; then
  cat "$top/ctest.log"
  exit 1
fi
