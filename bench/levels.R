# The level-stack engine as a whole call: time against the radius for the
# exact, vectorised and level engines side by side (one picture, each call
# timed in turn, medians of reps), peak memory of a levels call, and the
# error of levels against exact on the opencv-doc photographs and terra's
# elev.tif.
#
#   R_LIBS=rlib Rscript bench/levels.R time      # time against the radius
#   R_LIBS=rlib Rscript bench/levels.R error     # error against exact
#   R_LIBS=rlib Rscript bench/levels.R memory    # peak memory, 4096^2 (Linux)
#
# Environment (time): ZAVOK_BENCH_SIDES (default "1024,4096"),
# ZAVOK_BENCH_RADII ("1,2,3,6,12,25,50"), ZAVOK_BENCH_THREADS ("1,4"),
# ZAVOK_BENCH_ENGINES ("exact,vector,levels"), ZAVOK_BENCH_CAP (seconds: a call whose engine took longer at a smaller
# radius of the same side and threads is not run at a larger one; default
# 120), ZAVOK_BENCH_REPS (default 3; 1 for calls over 10 s).
# The picture: baboon.jpg in grey, 0 to 255, tiled to the side; sigma 10.
suppressMessages(library(zavok))
data_dir <- "/usr/share/doc/opencv-doc/examples/data"
env_num <- function(name, default) as.numeric(strsplit(Sys.getenv(name, default), ",")[[1]])

grey <- function(file) {
  path <- file.path(data_dir, file)
  img <- if (grepl("\\.png$", file)) png::readPNG(path) else jpeg::readJPEG(path)
  if (length(dim(img)) == 2L) return(img * 255)
  (0.299 * img[, , 1] + 0.587 * img[, , 2] + 0.114 * img[, , 3]) * 255
}

tiled <- function(g, side) {
  rows <- rep_len(c(seq_len(nrow(g)), rev(seq_len(nrow(g)))), side)
  cols <- rep_len(c(seq_len(ncol(g)), rev(seq_len(ncol(g)))), side)
  g[rows, cols]
}

engine_call <- function(x, engine, radius, threads, sigma = 10, na.rm = FALSE) {
  cggm(x, sigma = sigma, radius = radius, engine = engine, threads = threads,
       progress = FALSE, na.rm = na.rm)
}

bench_time <- function() {
  cap <- env_num("ZAVOK_BENCH_CAP", "120")
  reps <- env_num("ZAVOK_BENCH_REPS", "3")
  photo <- grey("baboon.jpg")
  for (side in env_num("ZAVOK_BENCH_SIDES", "1024,4096")) {
    x <- tiled(photo, side)
    for (threads in env_num("ZAVOK_BENCH_THREADS", "1,4")) {
      slow <- character(0)
      for (radius in env_num("ZAVOK_BENCH_RADII", "1,2,3,6,12,25,50")) {
        t <- c(exact = NA, vector = NA, levels = NA)
        engines <- strsplit(Sys.getenv("ZAVOK_BENCH_ENGINES", "exact,vector,levels"), ",")[[1]]
        for (engine in setdiff(intersect(names(t), engines), slow)) {
          first <- system.time(engine_call(x, engine, radius, threads))[["elapsed"]]
          more <- if (first > 10 || reps <= 1) numeric(0) else
            replicate(reps - 1, system.time(engine_call(x, engine, radius, threads))[["elapsed"]])
          t[[engine]] <- median(c(first, more))
          if (t[[engine]] > cap) slow <- c(slow, engine)
        }
        cat(sprintf(paste0("%5d^2 threads %d radius %2d: exact %7.2f s  vector %7.2f s  ",
                           "levels %7.2f s (%5.2f Mpx/s)  vector/levels %6.2f\n"),
                    side, threads, radius, t[["exact"]], t[["vector"]], t[["levels"]],
                    side^2 / 1e6 / t[["levels"]], t[["vector"]] / t[["levels"]]))
      }
    }
  }
}

# The error of levels against exact: the share of cells within 1e-3 sigma,
# the worst difference in sigmas, and the PSNR of the difference with the
# data's range for the peak.
error_row <- function(name, x, sigma, radius, na.rm = FALSE) {
  e <- engine_call(x, "exact", radius, 4, sigma, na.rm)
  l <- engine_call(x, "levels", radius, 4, sigma, na.rm)
  ok <- !is.na(e)
  d <- abs(l[ok] - e[ok])
  rng <- diff(range(x, na.rm = TRUE))
  psnr <- if (all(d == 0)) Inf else 20 * log10(rng / sqrt(mean(d^2)))
  cat(sprintf("%-14s %4d x %4d sigma %4.1f radius %2d: %8.4f %% within 1e-3 sigma, worst %.2e sigma, PSNR %6.1f dB\n",
              name, nrow(x), ncol(x), sigma, radius, 100 * mean(d <= 1e-3 * sigma),
              max(d) / sigma, psnr))
}

bench_error <- function() {
  photos <- c("baboon.jpg", "fruits.jpg", "building.jpg", "lena.jpg", "aero1.jpg")
  photos <- photos[file.exists(file.path(data_dir, photos))]
  for (radius in c(3, 12, 25)) {
    for (p in photos) error_row(p, grey(p), 10, radius)
    elev <- terra::as.matrix(terra::rast(system.file("ex/elev.tif", package = "terra")),
                             wide = TRUE)
    error_row("elev.tif", elev, 5, radius, na.rm = TRUE)
  }
}

bench_memory <- function() {
  n <- 4096
  status <- function(field) {
    s <- readLines("/proc/self/status")
    as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep(field, s, value = TRUE))) / 1024
  }
  x <- tiled(grey("baboon.jpg"), n)
  input <- 8 * n * n / 2^20
  invisible(engine_call(x[1:64, 1:64], "levels", 12, 4))
  for (threads in c(1, 4)) for (radius in c(12, 25)) {
    gc()
    base <- status("VmRSS")
    writeLines("5", "/proc/self/clear_refs")
    y <- engine_call(x, "levels", radius, threads)
    peak <- status("VmHWM") - base
    cat(sprintf("levels radius %d, %d threads: peak %4.0f MB above the baseline = %.2f x the input (%.0f MB)\n",
                radius, threads, peak, peak / input, input))
    rm(y)
  }
}

what <- commandArgs(trailingOnly = TRUE)
if (length(what) == 0L) what <- c("error", "time")
for (w in what) switch(w, time = bench_time(), error = bench_error(), memory = bench_memory(),
                       stop("unknown part: ", w))
