# What the progress report costs: whole calls with progress = TRUE (the line
# drawn to a null device) next to progress = FALSE, on a matrix and on a
# raster smoothed file to file in strips.
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/progress.R
#
# The compiled code hands its counts to R's reporter at every poll (about
# every 20 ms); the raster loop adds its reads and writes. Run it with two
# builds' libraries in turn to compare them. The configurations run in turn
# within each repetition, so that the machine's noise spreads over all of
# them alike; the table gives medians.
#
# Environment:
#   ZAVOK_BENCH_REPS     repetitions (default 5)
#   ZAVOK_BENCH_THREADS  threads for the smoother (default 4)

suppressPackageStartupMessages({
  library(terra)
  library(zavok)
})
env_num <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) as.numeric(v) else default
}
reps <- env_num("ZAVOK_BENCH_REPS", 5)
threads <- as.integer(env_num("ZAVOK_BENCH_THREADS", 4))

set.seed(1)
img <- matrix(runif(2000 * 2000), 2000, 2000)
dir <- tempfile("bench-progress-")
dir.create(dir)
input <- file.path(dir, "in.tif")
r <- rast(nrows = 3000, ncols = 3000, xmin = 0, xmax = 3000, ymin = 0, ymax = 3000)
values(r) <- runif(ncell(r))
writeRaster(r, input, datatype = "FLT4S")
x <- rast(input)
# terra then cuts the 3000 x 3000 raster into strips of about 40 rows.
terraOptions(memmax = 0.01)

quiet <- function(expr) {
  sink(nullfile())
  on.exit(sink())
  force(expr)
}
configs <- list(
  "matrix 2000^2, radius 2" = function(progress) {
    cggm(img, 0.1, radius = 2, threads = threads, progress = progress)
  },
  "raster 3000^2 file to file, strips" = function(progress) {
    cggm(x, 0.1, radius = 2, threads = threads, progress = progress,
         filename = file.path(dir, "out.tif"), overwrite = TRUE,
         wopt = list(datatype = "FLT4S"))
  })
times <- array(NA_real_, c(reps, length(configs), 2))
for (rep in seq_len(reps)) {
  for (i in seq_along(configs)) {
    for (j in 1:2) {
      started <- proc.time()[["elapsed"]]
      quiet(configs[[i]](j == 2))
      times[rep, i, j] <- proc.time()[["elapsed"]] - started
    }
  }
}
med <- apply(times, c(2, 3), median)
cat(sprintf("%-38s %14s %14s %8s\n", "call", "progress FALSE", "progress TRUE", "ratio"))
for (i in seq_along(configs)) {
  cat(sprintf("%-38s %12.3f s %12.3f s %8.3f\n", names(configs)[[i]], med[i, 1], med[i, 2],
              med[i, 2] / med[i, 1]))
}
unlink(dir, recursive = TRUE)
