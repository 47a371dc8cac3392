#!/usr/bin/env bash
# Runs a small R script against the installed package under valgrind's
# memcheck: the .C entry points (with values that are not numbers, errors
# and an empty image), and cggm()/cggm_lts().
# Fails on any invalid read or write, use of uninitialised memory, or
# definitely lost block. R itself runs clean under memcheck, so no
# suppressions are needed; "possibly lost" blocks (thread stacks, R's own
# caches) are not errors.
#
#   ZAVOK_VALGRIND_NO_INSTALL=1  use the package already in ./rlib
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${ZAVOK_VALGRIND_NO_INSTALL:-0}" != 1 ] || [ ! -d rlib/zavok ]; then
  bash scripts/install.sh
fi

script=$(mktemp --suffix=.R)
log=$(mktemp)
trap 'rm -f "$script" "$log"' EXIT

cat >"$script" <<'EOF'
library(zavok)
set.seed(7)
img <- matrix(round(runif(9 * 8, 0, 4), 1), 9, 8)
img[3, 4] <- NA
img[7, 7] <- NaN
img[9, 1] <- Inf
img[1, 8] <- -Inf

c_cggm <- function(x, sigma, spatial) {
  .C("c_cggm", as.double(x), nrow(x), ncol(x), as.double(sigma), as.double(spatial),
     result = double(length(x)), NAOK = TRUE, PACKAGE = "zavok")$result
}
c_cggm_lts <- function(x, sigma, spatial, trim) {
  .C("c_cggm_lts", as.double(x), nrow(x), ncol(x), as.double(sigma),
     as.double(spatial), as.double(trim), result = double(length(x)), NAOK = TRUE,
     PACKAGE = "zavok")$result
}
quiet <- function(expr) {
  out <- NULL
  utils::capture.output(out <- expr)
  out
}
fails <- function(expr) inherits(tryCatch(quiet(expr), error = identity), "error")

plain <- quiet(c_cggm(img, 0.5, 0.25))
stopifnot(length(plain) == length(img), is.na(plain[is.na(img)]))
trimmed <- quiet(c_cggm_lts(img, 0.5, 0.25, 0.2))
stopifnot(length(trimmed) == length(img))
stopifnot(all(quiet(c_cggm(img, 0.5, -0.5)) - as.vector(img) > 0, na.rm = TRUE))
stopifnot(identical(quiet(c_cggm_lts(img, 0.5, 0.25, 1)),
                    quiet(c_cggm_lts(img, 0.5, 0.25, 5))))
stopifnot(length(quiet(.C("c_cggm", double(0), 3L, 0L, 1, 0.5, result = double(0),
                          PACKAGE = "zavok")$result)) == 0)
stopifnot(fails(c_cggm(img, 1, NaN)), fails(c_cggm(img, 1, 1e12)),
          fails(c_cggm(matrix(1, 1, 1), 1, 1073741823)),
          fails(c_cggm_lts(matrix(1, 1, 1), 1, 1073741823, 0.1)),
          fails(c_cggm_lts(img, 1, 0.3, NaN)))

finite <- img
finite[!is.finite(finite)] <- 2
for (exact in c(TRUE, FALSE)) {
  a <- cggm(finite, 0.5, 0.25, threads = 2, progress = TRUE, exact = exact)
  b <- cggm_lts(finite, 0.5, 0.25, trim = 0.2, threads = 2, exact = exact)
  stopifnot(identical(dim(a), dim(finite)), all(is.finite(a)), all(is.finite(b)))
}
slices <- array(c(finite, rev(finite)), c(dim(finite), 2))
s <- cggm(slices, 0.5, 0.25, channels = "separate", alpha = FALSE, threads = 2)
stopifnot(identical(s[, , 1], cggm(finite, 0.5, 0.25, threads = 1)))
# Colours searched jointly, with alpha (0 where finite is at most 1, else
# opaque or partly transparent).
rgba <- array(c(finite, rev(finite), finite / 2, (finite > 1) * c(1, 0.5)), c(dim(finite), 4))
for (exact in c(TRUE, FALSE)) {
  j <- cggm(rgba, 0.5, 0.25, threads = 2, exact = exact, alpha = TRUE)
  k <- cggm_lts(rgba, 0.5, 0.25, trim = 0.2, threads = 2, exact = exact, alpha = TRUE)
  stopifnot(identical(j[, , 4], rgba[, , 4]), all(is.finite(j)), all(is.finite(k)))
}
stopifnot(identical(cggm(rgba, 0.5, 0.25, channels = "separate", alpha = TRUE)[, , 4],
                    rgba[, , 4]))
with_na <- as.vector(cggm(img, 0.5, 0.25, tol = 0.01, clamp = FALSE, threads = 2))
stopifnot(identical(is.na(with_na), is.na(plain)),
          identical(with_na[!is.na(plain)], plain[!is.na(plain)]))
stopifnot(fails(cggm(finite, 0.5, 1e12)), fails(cggm(finite, -1, 0.2)))
cat("valgrind smoke script: done\n")
EOF

echo "valgrind: R smoke script under memcheck"
status=0
R_LIBS="$PWD/rlib" R -d "valgrind --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-origins=yes" \
  --vanilla --slave -f "$script" >"$log" 2>&1 || status=$?

summary=$(grep -E 'ERROR SUMMARY' "$log" | tail -n 1 || true)
lost=$(grep -E 'definitely lost:' "$log" | tail -n 1 || true)
if [ "$status" -ne 0 ] || ! grep -q 'valgrind smoke script: done' "$log"; then
  cat "$log"
  echo "valgrind: FAILED (exit $status)"
  exit 1
fi
echo "valgrind: ok: ${summary#==*== }; ${lost#==*== }"
