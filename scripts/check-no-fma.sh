#!/usr/bin/env bash
# Fails when an object of the core built in BUILD_DIR holds a fused
# multiply-add where its source asks for none: the exact kernels must round
# every product on its own. Only sources that use FMA intrinsics, directly or
# through exp-avx2.h (the vectorised searches), may hold them, and with
# ASKED=yes they then must, so that a pattern matching nothing cannot pass
# unnoticed (off x86 they are compiled out).
#
#   scripts/check-no-fma.sh OBJDUMP BUILD_DIR ASKED
#   e.g. scripts/check-no-fma.sh objdump build/haswell yes
set -euo pipefail
cd "$(dirname "$0")/.."
objdump=$1
dir=$2
asked=$3
# x86: vfmadd132pd, vfnmsub231sd, vfmaddsub...; arm64: fmadd, fnmsub, and
# the vector fmla, fmls.
pattern='[[:space:]](vf(n)?m(add|sub)[a-z0-9]*|f(n)?m(add|sub)|fml[as])[[:space:]]'
status=0
clean=0
fused=()
for src in src/smoothing/*.cpp src/robust/*.cpp; do
  obj=$dir/CMakeFiles/zavok_core.dir/$src.o
  if [ ! -f "$obj" ]; then
    echo "check-no-fma: $obj is missing"
    exit 1
  fi
  count=$("$objdump" -d --no-show-raw-insn "$obj" | grep -cE "$pattern" || true)
  if grep -qE '_mm256_f(n)?m(add|sub)|"smoothing/exp-avx2\.h"' "$src"; then
    fused+=("$src")
    if [ "$asked" = yes ] && [ "$count" -eq 0 ]; then
      echo "check-no-fma: $src holds no FMA, though it asks for them"
      status=1
    fi
  elif [ "$count" -ne 0 ]; then
    echo "check-no-fma: $src holds $count FMA instructions:"
    "$objdump" -d --no-show-raw-insn "$obj" | grep -E "$pattern" | head -n 5
    status=1
  else
    clean=$((clean + 1))
  fi
done
if [ "$status" -eq 0 ]; then
  echo "no FMA in $clean objects of the core; FMAs asked for in ${fused[*]}"
fi
exit "$status"
