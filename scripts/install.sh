#!/usr/bin/env bash
# Builds the package and installs it into the project-local library ./rlib.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p rlib
R CMD INSTALL --preclean --no-test-load --library=rlib . >build-install.log 2>&1 || {
  cat build-install.log
  exit 1
}
rm -f build-install.log
