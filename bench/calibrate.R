# Calibration time against one smoothing call with the settings it chose,
# side by side in one run, for cggm() and cggm_lts(): grey and colour,
# 512 x 512 and 2048 x 2048 (baboon.jpg from opencv-doc tiled, Gaussian
# noise of sd 0.05, and for cggm_lts() also 5 % salt and pepper), and
# noise_sd() on the same pictures. Medians of ZAVOK_BENCH_REPS runs
# (default 5), all on ZAVOK_BENCH_THREADS threads (default 8), for the
# sides in ZAVOK_BENCH_SIZES (default "512,2048").
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/calibrate.R
suppressPackageStartupMessages(library(zavok))
reps <- as.integer(Sys.getenv("ZAVOK_BENCH_REPS", "5"))
threads <- as.integer(Sys.getenv("ZAVOK_BENCH_THREADS", "8"))
photo <- jpeg::readJPEG("/usr/share/doc/opencv-doc/examples/data/baboon.jpg")
tiled <- function(n) {
  a <- array(0, c(n, n, 3))
  for (i in seq(0, n - 1, 512)) for (j in seq(0, n - 1, 512)) a[i + 1:512, j + 1:512, ] <- photo
  a
}
med <- function(f) stats::median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
cat("| picture | smoother | calibrate() s | chosen settings | the smoother with them s | ratio | noise_sd() s |\n")
cat("|---|---|---:|---|---:|---:|---:|\n")
set.seed(1)
sizes <- as.integer(strsplit(Sys.getenv("ZAVOK_BENCH_SIZES", "512,2048"), ",")[[1L]])
for (n in sizes) {
  colour <- tiled(n)
  colour <- colour + rnorm(length(colour), sd = 0.05)
  grey <- 0.299 * colour[, , 1] + 0.587 * colour[, , 2] + 0.114 * colour[, , 3]
  # The same with 5 % salt and pepper, for cggm_lts().
  spoiled <- grey
  hit <- runif(length(spoiled)) < 0.05
  spoiled[hit] <- as.double(runif(sum(hit)) < 0.5)
  cases <- list(list("grey", grey, "cggm"), list("colour", colour, "cggm"),
                list("grey", grey, "cggm_lts"), list("grey, 5 % salt and pepper", spoiled, "cggm_lts"))
  for (case in cases) {
    x <- case[[2L]]
    smoother <- case[[3L]]
    cal <- calibrate(x, smoother, threads = threads)
    t_cal <- med(function() calibrate(x, smoother, threads = threads))
    args <- c(list(x, threads = threads, progress = FALSE), as.list(cal))
    t_call <- med(function() do.call(smoother, args))
    t_noise <- med(function() noise_sd(x, threads = threads))
    cat(sprintf("| %d x %d %s | %s | %.3f | radius %d, bandwidth %.2f, sigma %.3g%s | %.3f | %.2f | %.3f |\n",
                n, n, case[[1L]], smoother, t_cal, cal$radius, cal$bandwidth, cal$sigma,
                if (smoother == "cggm_lts") sprintf(", trim %g", cal$trim) else "", t_call,
                t_cal / t_call, t_noise))
  }
}
