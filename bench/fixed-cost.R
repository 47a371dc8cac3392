# What a call costs beyond its window cells, side by side for two builds:
# the Google Benchmark BM_FixedCost (the C++ core alone) and cggm() itself
# (the R surface too), 1024 x 1024, exact = FALSE, radius 1 to 4, on one
# thread, four and all cores. Rounds alternate between the builds, so that
# both see the same load; medians over the rounds are reported.
#
#   Rscript bench/fixed-cost.R
#
# Run from the repository root. Environment:
#   ZAVOK_BENCH_BINS  name=path pairs of zavok_bench binaries (built with
#                     -DZAVOK_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release),
#                     comma-separated; default "new=build/bench/zavok_bench".
#   ZAVOK_BENCH_LIBS  name=path pairs of R libraries holding zavok; default
#                     "new=rlib".
#   ZAVOK_BENCH_ROUNDS rounds (default 5).
#   ZAVOK_BENCH_THREADS threads for "all cores" (default: every core).
#
# For each build and thread count, a line through time against the window
# cells evaluated (radius 1 to 4) gives the fixed cost per call where it
# crosses zero cells; efficiency is t(1) / (threads * t(threads)) at
# radius 1. The R part also times range(x, finite = TRUE) on its own, which
# cggm()'s sigma check runs on every call.

pairs <- function(name, default) {
  v <- strsplit(strsplit(Sys.getenv(name, default), ",")[[1]], "=")
  setNames(vapply(v, `[`, "", 2), vapply(v, `[`, "", 1))
}
bins <- pairs("ZAVOK_BENCH_BINS", "new=build/bench/zavok_bench")
libs <- pairs("ZAVOK_BENCH_LIBS", "new=rlib")
rounds <- as.integer(Sys.getenv("ZAVOK_BENCH_ROUNDS", "5"))
cores <- as.integer(Sys.getenv("ZAVOK_BENCH_THREADS", parallel::detectCores()))
radii <- 1:4
thread_counts <- unique(c(1L, 4L, cores))

## C++: BM_FixedCost ----------------------------------------------------------

run_bench <- function(bin) {
  out <- tempfile(fileext = ".json")
  on.exit(unlink(out))
  status <- system2(bin, c("--benchmark_filter=BM_FixedCost", "--benchmark_format=json",
                           paste0("--benchmark_out=", out), "--benchmark_out_format=json"),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop(bin, " failed")
  j <- jsonlite::fromJSON(out)$benchmarks
  # Names like BM_FixedCost/radius:1/threads:0/real_time.
  radius <- as.integer(sub(".*radius:([0-9]+).*", "\\1", j$name))
  threads <- as.integer(sub(".*threads:([0-9]+).*", "\\1", j$name))
  threads[threads == 0] <- as.integer(parallel::detectCores())
  data.frame(radius = radius, threads = threads, ms = j$real_time,
             cells = j$`cells/call`)
}

## R: cggm() in a child process per build ------------------------------------

r_child <- function(lib) {
  script <- tempfile(fileext = ".R")
  result <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, result)))
  writeLines(c(
    sprintf("library(zavok, lib.loc = %s)", deparse(lib)),
    "set.seed(1)",
    "x <- matrix(runif(1024 * 1024), 1024)",
    "time <- function(expr) { gc(); t <- proc.time()[['elapsed']]; force(expr);",
    "  1000 * (proc.time()[['elapsed']] - t) }",
    sprintf("radii <- %s; threads <- %s", deparse(radii), deparse(thread_counts)),
    "rows <- list()",
    "for (th in threads) for (r in radii) {",
    "  invisible(cggm(x, 0.1, radius = r, exact = FALSE, threads = th))",
    "  ms <- median(replicate(3, time(cggm(x, 0.1, radius = r, exact = FALSE, threads = th))))",
    "  rows[[length(rows) + 1]] <- data.frame(radius = r, threads = th, ms = ms)",
    "}",
    "rows[[length(rows) + 1]] <- data.frame(radius = NA, threads = NA,",
    "  ms = median(replicate(5, time(range(x, finite = TRUE)))))",
    sprintf("saveRDS(do.call(rbind, rows), %s)", deparse(result))
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = FALSE)
  readRDS(result)
}

## Rounds, alternating between builds -------------------------------------------

cpp <- list()
rr <- list()
for (round in seq_len(rounds)) {
  for (b in names(bins)) cpp[[length(cpp) + 1]] <- cbind(build = b, run_bench(bins[[b]]))
  for (l in names(libs)) rr[[length(rr) + 1]] <- cbind(build = l, r_child(libs[[l]]))
  cat(sprintf("round %d of %d done\n", round, rounds))
}
cpp <- do.call(rbind, cpp)
rr <- do.call(rbind, rr)

med <- function(d, by) {
  aggregate(d[c("ms", intersect("cells", names(d)))], d[by], median)
}

report <- function(title, d) {
  cat("\n##", title, "\n\n")
  m <- med(d, c("build", "radius", "threads"))
  wide <- reshape(m[c("build", "radius", "threads", "ms")], idvar = c("radius", "threads"),
                  timevar = "build", direction = "wide")
  wide <- wide[order(wide$threads, wide$radius), ]
  print(wide, row.names = FALSE, digits = 4)
  cat("\n")
  for (b in unique(m$build)) {
    one <- m[m$build == b & m$radius == 1 & m$threads == 1, "ms"]
    for (th in setdiff(unique(m$threads), 1)) {
      all <- m[m$build == b & m$radius == 1 & m$threads == th, "ms"]
      cat(sprintf("%-5s radius 1: %d threads %.1f ms, one %.1f ms, efficiency %.2f\n",
                  b, th, all, one, one / (th * all)))
    }
    for (th in unique(m$threads)) {
      s <- m[m$build == b & m$threads == th, ]
      x <- if ("cells" %in% names(s)) s$cells / 1e6 else (2 * s$radius + 1)^2
      fit <- lm(s$ms ~ x)
      cat(sprintf("%-5s %2d threads: fixed cost %.1f ms per call (line through %s)\n",
                  b, th, coef(fit)[[1]], if ("cells" %in% names(s)) "Mcells evaluated"
                                          else "window cells"))
    }
  }
}

report("C++ core (BM_FixedCost), medians in ms", cpp)
report("cggm() in R, medians in ms", rr[!is.na(rr$radius), ])
rng <- aggregate(ms ~ build, rr[is.na(rr$radius), ], median)
cat("\nrange(x, finite = TRUE) on the 1024 x 1024 input:\n")
print(rng, row.names = FALSE)
