#!/usr/bin/env bash
# The main job: set up, build, install into ./rlib and smooth the bundled
# synthetic image.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/install.sh
R_LIBS=rlib Rscript scripts/demo.R
