#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks for
#   setup.sh          the tests (and the demo): compilers, CMake, GoogleTest,
#                     clang, valgrind, the R packages the tests use;
#   setup.sh --demo   the demo only: R, what R needs to build the package,
#                     and the R packages the demo uses.
# Safe to run again: it installs nothing that is already there.
set -euo pipefail

# opencv-doc ships the colour photograph (fruits.jpg) of the colour demo
# and of the vignette.
# parallelly is imported: the package's default thread count.
demo=(r-base-dev r-cran-parallelly r-cran-png r-cran-jpeg opencv-doc)
tests=(
  r-cran-testthat r-cran-knitr r-cran-rmarkdown r-cran-terra pandoc qpdf tidy
  r-cran-future r-cran-future.apply r-cran-progressr
  r-cran-magick r-cran-stars r-cran-units r-cran-raster
  g++ cmake make googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev libomp-14-dev valgrind
  devscripts
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
)

case "${1:-}" in
  --demo) packages=("${demo[@]}") ;;
  "") packages=("${demo[@]}" "${tests[@]}") ;;
  *) echo "usage: setup.sh [--demo]" >&2; exit 2 ;;
esac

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
