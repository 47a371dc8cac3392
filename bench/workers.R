# File raster to file raster on future workers against one process with all
# cores: cggm() at radius 5 on a GeoTIFF of 4096 x 4096 doubles, under
# plan(sequential) with `threads` = all cores, and under plan(multisession)
# with 1, 2 and 4 workers of cores / workers threads each.
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/workers.R
#
# Each repetition runs every configuration once, one after the other, so
# that the columns of one run see the same load; medians are reported.
# Starting the workers (plan() and zavok loaded in each) is timed apart
# from the smoothing, which is timed from the call to the finished file.
# Every configuration's file is checked to hold, bit for bit, the
# single-process result.
#
# Environment:
#   ZAVOK_BENCH_SIZE     raster side in cells (default 4096)
#   ZAVOK_BENCH_RADIUS   window radius (default 5)
#   ZAVOK_BENCH_REPS     repetitions (default 3)
#   ZAVOK_BENCH_CORES    cores to use (default: every core)
#   ZAVOK_BENCH_WORKERS  worker counts (default "1,2,4")
#   ZAVOK_BENCH_EXACT    "FALSE" for the vectorised kernel (default TRUE)

suppressPackageStartupMessages({
  library(zavok)
  library(terra)
  library(future)
})

env_num <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) as.numeric(v) else default
}
n <- env_num("ZAVOK_BENCH_SIZE", 4096)
radius <- env_num("ZAVOK_BENCH_RADIUS", 5)
reps <- env_num("ZAVOK_BENCH_REPS", 3)
cores <- as.integer(env_num("ZAVOK_BENCH_CORES", parallel::detectCores()))
worker_counts <- as.integer(strsplit(Sys.getenv("ZAVOK_BENCH_WORKERS", "1,2,4"), ",")[[1]])
exact <- !identical(toupper(Sys.getenv("ZAVOK_BENCH_EXACT", "TRUE")), "FALSE")

dir <- tempfile("zavok-bench-workers-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)

# A terrain-like surface with a cliff and a plateau under Gaussian noise.
cat(sprintf("Writing a %d x %d GeoTIFF of doubles ...\n", n, n))
input <- file.path(dir, "input.tif")
local({
  r <- terra::rast(nrows = n, ncols = n, xmin = 0, xmax = n, ymin = 0, ymax = n)
  b <- terra::writeStart(r, input, wopt = list(datatype = "FLT8S"))
  set.seed(1)
  for (i in seq_len(b$n)) {
    rows <- b$row[[i]] + seq_len(b$nrows[[i]]) - 1
    y <- rep(rows / n, each = n)
    x <- rep(seq_len(n) / n, times = length(rows))
    v <- 100 * sin(3 * x) * cos(2 * y) + 40 * (x + y > 1) +
      25 * ((x - 0.3)^2 + (y - 0.6)^2 < 0.02) + rnorm(length(x), sd = 4)
    terra::writeValues(r, v, b$row[[i]], b$nrows[[i]])
  }
  invisible(terra::writeStop(r))
})
x <- terra::rast(input)
sigma <- 12

smooth_to <- function(file, threads = NULL) {
  args <- list(x, sigma = sigma, radius = radius, exact = exact, progress = FALSE,
               filename = file, overwrite = TRUE)
  if (!is.null(threads)) args$threads <- threads
  cpu0 <- proc.time()
  t0 <- Sys.time()
  do.call(cggm, args)
  elapsed <- as.numeric(Sys.time() - t0, units = "secs")
  cpu <- proc.time() - cpu0
  c(elapsed = elapsed, cpu = cpu[["user.self"]] + cpu[["sys.self"]])
}

same_file <- function(a, b) {
  identical(terra::values(terra::rast(a)), terra::values(terra::rast(b)))
}

configs <- c("single process", paste(worker_counts, "workers"))
timing <- list()
record <- function(config, what, value) {
  key <- paste(config, what)
  timing[[key]] <<- c(timing[[key]], value)
}
reference <- file.path(dir, "single.tif")
checked <- character(0)

cat(sprintf("cggm(), radius %g, %s kernel, %d cores, %d repetitions; load average %s\n",
            radius, if (exact) "exact" else "vectorised", cores, reps,
            tryCatch(readLines("/proc/loadavg", warn = FALSE), error = function(e) "?")))
for (rep in seq_len(reps)) {
  plan(sequential)
  t <- smooth_to(reference, threads = cores)
  record(configs[[1]], "smooth", t[["elapsed"]])
  record(configs[[1]], "cpu", t[["cpu"]])
  cat(sprintf("rep %d  %-15s smoothing %7.2f s\n", rep, configs[[1]], t[["elapsed"]]))
  for (w in worker_counts) {
    config <- paste(w, "workers")
    per_worker <- max(1L, cores %/% w)
    t0 <- Sys.time()
    # I(w): one multisession worker stays a worker rather than the plan
    # falling back to sequential. The environment variable tells parallelly
    # in each worker how many cores it may use.
    plan(multisession, workers = I(w),
         rscript_envs = c(R_PARALLELLY_AVAILABLECORES_MIN = as.character(per_worker)))
    seen <- unlist(future.apply::future_lapply(seq_len(w), function(i) {
      loadNamespace("zavok")
      Sys.sleep(0.2)  # so that every worker takes one
      c(Sys.getpid(), parallelly::availableCores())
    }, future.chunk.size = 1L))
    startup <- as.numeric(Sys.time() - t0, units = "secs")
    if (rep == 1) {
      cat(sprintf("        %-15s threads per worker as the workers see them: %s\n", config,
                  paste(unique(seen[c(FALSE, TRUE)]), collapse = ", ")))
    }
    out <- file.path(dir, paste0("workers-", w, ".tif"))
    t <- smooth_to(out)
    record(config, "startup", startup)
    record(config, "smooth", t[["elapsed"]])
    record(config, "cpu", t[["cpu"]])
    if (!config %in% checked) {
      if (!same_file(out, reference)) stop(config, ": the result differs from the single process")
      checked <- c(checked, config)
    }
    cat(sprintf("rep %d  %-15s start-up %5.2f s, smoothing %7.2f s\n", rep, config, startup,
                t[["elapsed"]]))
    plan(sequential)
    unlink(out)
  }
}

med <- function(key) if (is.null(timing[[key]])) NA_real_ else stats::median(timing[[key]])
single <- med(paste(configs[[1]], "smooth"))
cat(sprintf("\nMedians of %d repetitions, %d x %d cells, radius %g, %d cores (results identical: %s)\n",
            reps, n, n, radius, cores, paste(checked, collapse = ", ")))
cat(sprintf("%-15s %8s %9s %10s %12s %10s %12s\n", "configuration", "threads", "start-up",
            "smoothing", "vs single", "Mpix/s", "main CPU"))
for (config in configs) {
  w <- suppressWarnings(as.integer(sub(" workers", "", config)))
  threads <- if (is.na(w)) sprintf("%d", cores) else sprintf("%d x %d", w, max(1L, cores %/% w))
  s <- med(paste(config, "smooth"))
  cat(sprintf("%-15s %8s %9s %9.2fs %11.2fx %10.1f %11.2fs\n", config, threads,
              if (is.na(w)) "-" else sprintf("%.2fs", med(paste(config, "startup"))),
              s, single / s, n * n / s / 1e6, med(paste(config, "cpu"))))
}
cat("\n'vs single' is the single process's smoothing time over this one's (above 1: faster);",
    "'main CPU' is the CPU time of the calling R process during the smoothing",
    "(for the single process, that of all its threads).\n")
