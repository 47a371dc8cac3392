#!/usr/bin/env bash
# The main job: set up what the demo needs, build, install into ./rlib and
# smooth the bundled synthetic image and a colour photograph.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --demo
bash scripts/install.sh
R_LIBS=rlib Rscript scripts/demo.R
R_LIBS=rlib Rscript scripts/demo-colour.R
