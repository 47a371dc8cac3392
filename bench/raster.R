# Rasters file to file: cggm() and cggm_lts() on a 2048 x 2048 GeoTIFF, in
# memory and in strips, next to terra::focal(w = 11, fun = "median") on the
# same file.
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/raster.R
#
# Every configuration reads the input file and writes a new GeoTIFF
# (FLT8S, as cggm() writes by default). "In strips" runs the package's
# strip driver with 16 strips of 128 rows, each read with its halo, as
# terra's memory rules would for a raster that does not fit (a raster this
# small always fits: terra keeps anything under its 1 GB memmin in memory);
# the result is checked to be the in-memory one, bit for bit. The configurations run in
# turn within each repetition, so that the machine's noise spreads over
# all of them alike; the table gives medians.
#
# Environment:
#   ZAVOK_BENCH_REPS     repetitions (default 3)
#   ZAVOK_BENCH_THREADS  threads for the smoothers (default: every core)

suppressPackageStartupMessages({
  library(terra)
  library(zavok)
})
env_num <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) as.numeric(v) else default
}
reps <- env_num("ZAVOK_BENCH_REPS", 3)
threads <- as.integer(env_num("ZAVOK_BENCH_THREADS", parallel::detectCores()))
terraOptions(progress = 0)

# An elevation-like surface with ridges and noise of sd 2.
n <- 2048
dir <- tempfile("zavok-raster-bench-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)
set.seed(1)
u <- rep(seq_len(n) / n, each = n)
v <- rep(seq_len(n) / n, times = n)
surface <- 300 + 80 * sin(6 * u) * cos(4 * v) + 40 * (u + v > 1) + rnorm(n * n, sd = 2)
input <- file.path(dir, "input.tif")
r <- rast(nrows = n, ncols = n, xmin = 0, xmax = n, ymin = 0, ymax = n, crs = "EPSG:32633")
values(r) <- surface
writeRaster(r, input, wopt = list(datatype = "FLT8S"))
rm(r, surface, u, v)

heights <- rep(128, 16)

# The strip driver behind cggm() and cggm_lts(), with the parameters they
# would pass.
in_strips <- function(out, sigma, trim = NULL, exact = TRUE) {
  x <- rast(input)
  args <- list(sigma = sigma, radius = 5, trim = trim, na.rm = FALSE, clamp = TRUE,
               channels = NULL, alpha = NULL, threads = threads, progress = FALSE,
               exact = exact, units = "cells", filename = out, overwrite = FALSE,
               wopt = list())
  trimmed <- !is.null(trim)
  params <- zavok:::smooth_params(x, zavok:::fill_args(x, args, trimmed), trimmed)
  zavok:::write_raster(x, params, out, list(), heights = heights)
}

configs <- list(
  list(name = "cggm() r=5 (11 x 11), exact", strips = FALSE,
       run = function(out) cggm(rast(input), 6, radius = 5, threads = threads,
                                progress = FALSE, filename = out)),
  list(name = "cggm() r=5 (11 x 11), exact", strips = TRUE,
       run = function(out) in_strips(out, 6)),
  list(name = "cggm() r=5 (11 x 11), exact = FALSE", strips = FALSE,
       run = function(out) cggm(rast(input), 6, radius = 5, threads = threads,
                                progress = FALSE, exact = FALSE, filename = out)),
  list(name = "cggm() r=5 (11 x 11), exact = FALSE", strips = TRUE,
       run = function(out) in_strips(out, 6, exact = FALSE)),
  list(name = "cggm_lts() r=5, trim 0.2", strips = FALSE,
       run = function(out) cggm_lts(rast(input), 6, trim = 0.2, radius = 5, threads = threads,
                                    progress = FALSE, filename = out)),
  list(name = "cggm_lts() r=5, trim 0.2", strips = TRUE,
       run = function(out) in_strips(out, 6, trim = 0.2)),
  list(name = "terra::focal(w = 11, fun = \"median\")", strips = FALSE,
       run = function(out) focal(rast(input), w = 11, fun = "median", filename = out,
                                 wopt = list(datatype = "FLT8S")))
)

times <- matrix(NA_real_, reps, length(configs))
blocks <- integer(length(configs))
results <- vector("list", length(configs))
for (rep in seq_len(reps)) {
  for (i in seq_along(configs)) {
    cfg <- configs[[i]]
    blocks[[i]] <- if (cfg$strips) length(heights) else 1L
    out <- file.path(dir, sprintf("out-%d-%d.tif", i, rep))
    gc()
    times[rep, i] <- system.time(res <- cfg$run(out))[["elapsed"]]
    if (rep == 1) results[[i]] <- values(res, mat = FALSE)
    unlink(paste0(out, c("", ".aux.json", ".aux.xml")))
  }
}

# Strips give the in-memory result, bit for bit.
for (i in which(vapply(configs, `[[`, TRUE, "strips"))) {
  if (!identical(results[[i]], results[[i - 1]])) stop("strips differ in ", configs[[i]]$name)
}

medians <- apply(times, 2, stats::median)
focal_time <- medians[[length(configs)]]
cat(sprintf("2048 x 2048 GeoTIFF, file to file, %d threads for zavok, median of %d runs\n\n",
            threads, reps))
cat("| run | blocks | seconds | vs focal median |\n|---|---:|---:|---:|\n")
for (i in seq_along(configs)) {
  cfg <- configs[[i]]
  label <- if (grepl("focal", cfg$name)) cfg$name else
    paste0(cfg$name, if (cfg$strips) ", strips" else ", in memory")
  cat(sprintf("| %s | %d | %.2f | %.2f |\n", label, blocks[[i]], medians[[i]],
              medians[[i]] / focal_time))
}
