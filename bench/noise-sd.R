# noise_sd() of two installed builds of zavok side by side: a 2048 x 2048
# colour picture (baboon.jpg from opencv-doc tiled, Gaussian noise of sd
# 0.05) and its grey version, on ZAVOK_BENCH_THREADS threads (default 8).
# Each repetition runs one fresh R process per library in turn, so that
# the machine's load falls on both alike; each process makes one call per
# picture to warm up and times the next. Medians of ZAVOK_BENCH_REPS
# repetitions (default 5).
#
#   Rscript bench/noise-sd.R OLD_LIBRARY NEW_LIBRARY
libs <- commandArgs(trailingOnly = TRUE)
if (length(libs) != 2L) stop("give two libraries, each with zavok installed", call. = FALSE)
reps <- as.integer(Sys.getenv("ZAVOK_BENCH_REPS", "5"))
threads <- as.integer(Sys.getenv("ZAVOK_BENCH_THREADS", "8"))
child <- tempfile(fileext = ".R")
writeLines(c(
  "suppressPackageStartupMessages(library(zavok, lib.loc = commandArgs(TRUE)[[1]]))",
  "threads <- as.integer(commandArgs(TRUE)[[2]])",
  "photo <- jpeg::readJPEG('/usr/share/doc/opencv-doc/examples/data/baboon.jpg')",
  "x <- array(0, c(2048, 2048, 3))",
  "for (i in seq(0, 1535, 512)) for (j in seq(0, 1535, 512)) x[i + 1:512, j + 1:512, ] <- photo",
  "set.seed(1)",
  "x <- x + rnorm(length(x), sd = 0.05)",
  "grey <- 0.299 * x[, , 1] + 0.587 * x[, , 2] + 0.114 * x[, , 3]",
  "for (p in list(x, grey)) {",
  "  est <- noise_sd(p, threads = threads)",
  "  t <- system.time(again <- noise_sd(p, threads = threads))[['elapsed']]",
  "  stopifnot(identical(est, again))",
  "  cat(t, sprintf('%.17g', est), '\\n')",
  "}"), child)
pictures <- c("colour", "grey")
times <- array(NA_real_, c(reps, 2L, 2L))  # repetition, library, picture
estimates <- matrix("", 2L, 2L)
for (r in seq_len(reps)) {
  for (k in 1:2) {
    out <- system2(file.path(R.home("bin"), "Rscript"), c(child, libs[[k]], threads), stdout = TRUE)
    for (p in 1:2) {
      fields <- strsplit(trimws(out[[length(out) - 2L + p]]), " ")[[1]]
      times[r, k, p] <- as.double(fields[[1]])
      estimates[k, p] <- paste(fields[-1], collapse = " ")
    }
  }
}
cat(sprintf("noise_sd(), 2048 x 2048, %d threads, medians of %d:\n", threads, reps))
cat(sprintf("| picture | %s s | %s s | ratio | same estimates |\n", libs[[1]], libs[[2]]))
cat("|---|---:|---:|---:|---|\n")
for (p in 1:2) {
  m <- apply(times[, , p], 2, stats::median)
  cat(sprintf("| %s | %.3f | %.3f | %.2f | %s |\n", pictures[[p]], m[[1]], m[[2]], m[[2]] / m[[1]],
              identical(estimates[1, p], estimates[2, p])))
}
