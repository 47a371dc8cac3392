#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the demo and the
# tests need and this machine lacks. Safe to run again: it installs nothing
# that is already there.
set -euo pipefail

packages=(
  r-base-dev r-cran-testthat r-cran-knitr r-cran-rmarkdown r-cran-png pandoc qpdf tidy
  g++ cmake make googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev libomp-14-dev valgrind
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
