# Whole-call time of the joint colour search (exact and vectorised) against
# three separate grey searches (the same two paths), on a 3-channel picture of 1024 x 1024 at radius 5, side by side
# in one run (the configurations take turns, and the median is reported).
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/colour.R
#
# Environment:
#   ZAVOK_BENCH_REPS     repetitions of each configuration (default 3)
#   ZAVOK_BENCH_SIZE     side of the picture (default 1024)
#   ZAVOK_BENCH_THREADS  threads for "all cores" (default: every core)
library(zavok)

env_num <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) as.numeric(v) else default
}
reps <- env_num("ZAVOK_BENCH_REPS", 3)
n <- as.integer(env_num("ZAVOK_BENCH_SIZE", 1024))
cores <- as.integer(env_num("ZAVOK_BENCH_THREADS", parallel::detectCores()))

# A photograph when one is installed (scaled up by repeating pixels), else
# coloured discs on a gradient; noise of sd 0.03 either way.
photo <- "/usr/share/doc/opencv-doc/examples/data/fruits.jpg"
set.seed(1)
if (file.exists(photo) && requireNamespace("jpeg", quietly = TRUE)) {
  src <- jpeg::readJPEG(photo)
  rows <- (seq_len(n) - 1L) %% nrow(src) + 1L
  cols <- (seq_len(n) - 1L) %% ncol(src) + 1L
  clean <- src[rows, cols, 1:3]
  what <- sprintf("%s, repeated to %d x %d", basename(photo), n, n)
} else {
  u <- (seq_len(n) - 0.5) / n
  r <- matrix(u, n, n); c <- matrix(u, n, n, byrow = TRUE)
  clean <- array(0, c(n, n, 3))
  for (a in 1:3) clean[, , a] <- 0.2 + 0.3 * c * a / 3
  disc <- (r - 0.4)^2 + (c - 0.5)^2 < 0.1
  clean[, , 1][disc] <- 0.8; clean[, , 2][disc] <- 0.4; clean[, , 3][disc] <- 0.3
  what <- sprintf("synthetic, %d x %d", n, n)
}
x <- clean + rnorm(length(clean), sd = 0.03)
sigma <- 0.1
spatial <- 5 / n  # radius 5

configs <- list(
  "joint, exact" = function(t) cggm(x, sigma, spatial, channels = "joint", threads = t,
                                    progress = FALSE),
  "joint, vector" = function(t) cggm(x, sigma, spatial, channels = "joint", threads = t,
                                     progress = FALSE, exact = FALSE),
  "3 x grey, exact" = function(t) cggm(x, sigma, spatial, channels = "separate",
                                       threads = t, progress = FALSE),
  "3 x grey, vector" = function(t) cggm(x, sigma, spatial, channels = "separate",
                                        threads = t, progress = FALSE, exact = FALSE)
)
threads <- unique(c(1L, cores))
times <- array(NA_real_, c(length(configs), length(threads), reps),
               dimnames = list(names(configs), paste0(threads, "t"), NULL))
for (rep in seq_len(reps)) for (ti in seq_along(threads)) for (ci in seq_along(configs)) {
  times[ci, ti, rep] <- system.time(configs[[ci]](threads[[ti]]))[["elapsed"]]
}
med <- apply(times, 1:2, stats::median)
cat(sprintf("%s x 3 channels, radius 5, sigma %.2f; median of %d runs, seconds\n",
            what, sigma, reps))
print(round(med, 3))
cat("\nratio to joint, exact (same column):\n")
print(round(sweep(med, 2, med["joint, exact", ], "/"), 2))
