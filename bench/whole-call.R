# Whole-call throughput of cggm() and cggm_lts(), side by side for the
# literal evaluation, the exact path on one thread and on all cores, and the
# vectorised path on one thread and on all cores.
#
#   bash scripts/install.sh && Rscript bench/whole-call.R
#
# Run it from the repository root. It builds, in a temporary directory, a
# small shared library from copies of the C++ sources and bench/rbench.cpp:
# the literal kernels (search_literal() as the library has it, and the test
# suite's oracle, tests/cpp/oracle.h) and the library's own kernels with
# counters of the Newton steps and window cells actually evaluated, so that
# cell rates are counted, not guessed. The exact and vectorised timings go
# through the installed package's R functions.
#
# Environment:
#   ZAVOK_BENCH_BUDGET  seconds one measurement may take, all repetitions
#                       together (default 8): a configuration estimated to
#                       take longer even once is skipped and said so;
#                       cheaper ones are repeated up to
#   ZAVOK_BENCH_REPS    times (default 3), and the median is reported.
#   ZAVOK_BENCH_TOTAL   seconds for the whole run (default 420): past it only
#                       the all-cores measurements still run.
#   ZAVOK_BENCH_SIZES   image sizes (default "512,2048").
#   ZAVOK_BENCH_THREADS threads for "all cores" (default: every core).
#   ZAVOK_BENCH_PARTS   which parts to run (default "paths,threads,trimmed"):
#                       paths   the table above, every path per workload;
#                       threads the exact path's thread scaling on 768 x 768
#                               and 2048 x 2048 at radius 5 (1, 2, 4, 8 and
#                               all cores);
#                       trimmed cggm_lts() against cggm() on one thread,
#                               exact path, at N = 441, 2601 and 4225 window
#                               cells, continuous and 8-bit.

env_num <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) as.numeric(v) else default
}
budget <- env_num("ZAVOK_BENCH_BUDGET", 8)
max_reps <- env_num("ZAVOK_BENCH_REPS", 3)
total_budget <- env_num("ZAVOK_BENCH_TOTAL", 420)
sizes <- as.integer(strsplit(Sys.getenv("ZAVOK_BENCH_SIZES", "512,2048"), ",")[[1]])
cores <- as.integer(env_num("ZAVOK_BENCH_THREADS", parallel::detectCores()))
parts <- strsplit(Sys.getenv("ZAVOK_BENCH_PARTS", "paths,threads,trimmed"), ",")[[1]]
root <- normalizePath(".")
if (!file.exists(file.path(root, "src/smoothing/api.h")))
  stop("run from the repository root")

## The benchmark library -----------------------------------------------------

build_bench_lib <- function() {
  dir <- tempfile("zavok-bench-")
  dir.create(file.path(dir, "robust"), recursive = TRUE)
  dir.create(file.path(dir, "smoothing"))
  robust <- list.files(file.path(root, "src/robust"), pattern = "\\.(cpp|h)$", full.names = TRUE)
  smoothing <- list.files(file.path(root, "src/smoothing"), pattern = "\\.(cpp|h)$",
                          full.names = TRUE)
  # src/smoothing and src/robust hold no R: the entry points in src/r are not needed.
  file.copy(robust, file.path(dir, "robust"))
  file.copy(smoothing, file.path(dir, "smoothing"))
  file.copy(file.path(root, c("src/round-as-written.h", "tests/cpp/oracle.h",
                              "tests/cpp/robust-literal.h")), dir)
  file.copy(file.path(root, "bench/rbench.cpp"), dir)
  writeLines(c("CXX_STD = CXX17",
               "PKG_CPPFLAGS = -I. -DR_NO_REMAP"), file.path(dir, "Makevars"))
  sources <- c("rbench.cpp", file.path("robust", basename(robust[grepl("cpp$", robust)])),
               file.path("smoothing", basename(smoothing[grepl("cpp$", smoothing)])))
  old <- setwd(dir)
  on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", "zavokbench.so", sources), stdout = TRUE, stderr = TRUE)
  lib <- file.path(dir, "zavokbench.so")
  if (!file.exists(lib)) {
    cat(out, sep = "\n")
    stop("could not build the benchmark library")
  }
  dyn.load(lib)
  lib
}

cat("Building the benchmark library ...\n")
bench_lib <- build_bench_lib()

zb_run <- function(x, sigma, spatial, trimmed, trim, kernel, threads) {
  r <- .C("zb_run", as.double(x), nrow(x), ncol(x), as.double(sigma), as.double(spatial),
          as.integer(trimmed), as.double(trim), as.integer(kernel), as.integer(threads),
          result = double(length(x)), counts = double(2), status = integer(1),
          NAOK = TRUE)
  if (r$status != 0) stop("zb_run failed with status ", r$status)
  list(result = r$result, steps = r$counts[1], cells = r$counts[2])
}
vector_ok <- .C("zb_vector_available", yes = integer(1))$yes == 1

have_api <- requireNamespace("zavok", lib.loc = file.path(root, "rlib"), quietly = TRUE) &&
  all(c("cggm", "cggm_lts") %in% getNamespaceExports(asNamespace("zavok")))
if (have_api) {
  api <- asNamespace("zavok")
  api_args <- names(formals(api$cggm))
  have_api <- all(c("threads", "progress", "exact") %in% api_args)
}

## Workloads -------------------------------------------------------------------

# A ramp with a step edge and a bright disc, under Gaussian noise; eight_bit
# rounds it to k / 255 as a photograph read from an 8-bit file would be.
make_image <- function(n, eight_bit) {
  set.seed(n)
  r <- row(matrix(0, n, n)) / n
  s <- col(matrix(0, n, n)) / n
  x <- 0.2 + 0.3 * r + 0.35 * (s > 0.5) + 0.25 * ((r - 0.3)^2 + (s - 0.6)^2 < 0.04)
  x <- pmin(pmax(x + rnorm(n * n, sd = 0.04), 0), 1)
  if (eight_bit) x <- round(x * 255) / 255
  x
}

workloads <- list()
for (n in if ("paths" %in% parts) sizes) {
  radii <- c(2, 5, 10, if (n == min(sizes)) 25)
  for (radius in radii)
    for (data in c("continuous", "8-bit"))
      for (smoother in c("cggm", "cggm_lts"))
        workloads[[length(workloads) + 1]] <-
          list(n = n, radius = radius, data = data, smoother = smoother)
}

modes <- data.frame(
  name = c("oracle", "literal", "exact", "exact", "vector", "vector"),
  threads = c(1L, 1L, 1L, cores, 1L, cores),
  stringsAsFactors = FALSE)
modes$label <- paste0(modes$name, ifelse(modes$threads == 1, " 1t", paste0(" ", cores, "t")))

run_mode <- function(w, x, mode) {
  sigma <- 0.1
  spatial <- (w$radius + 0.5) / w$n
  trimmed <- w$smoother == "cggm_lts"
  trim <- 0.1
  exact <- mode$name != "vector"
  if (mode$name %in% c("exact", "vector") && have_api) {
    if (trimmed)
      api$cggm_lts(x, sigma, spatial, trim, threads = mode$threads, progress = FALSE,
                   exact = exact)
    else
      api$cggm(x, sigma, spatial, threads = mode$threads, progress = FALSE, exact = exact)
  } else {
    kernel <- match(mode$name, c("oracle", "literal", "exact", "vector")) - 1L
    zb_run(x, sigma, spatial, trimmed, trim, kernel, mode$threads)$result
  }
}

## Measuring -------------------------------------------------------------------

# Seconds per cell evaluation of each mode, from the latest measurement of
# the same smoother, data and radius (else of the same smoother), to decide
# what fits in the budget.
seconds_per_cell <- list()
estimate <- function(key, fallback, cells) {
  s <- seconds_per_cell[[key]]
  if (!is.null(s)) return(s * cells)
  s <- seconds_per_cell[[fallback]]
  if (is.null(s)) return(NA_real_)
  # The trimmed fit's sliding sort grows with the window, as the search
  # does, where sorting every window grew faster.
  s * cells
}

results <- list()
started <- proc.time()[["elapsed"]]
cat(sprintf("zavok whole-call benchmark: %d cores used for \"all cores\", vectorised kernel %s\n",
            cores, if (vector_ok) "AVX2+FMA" else "not available (runs the exact path)"))
cat(sprintf("load average at start: %s\n",
            tryCatch(readLines("/proc/loadavg", warn = FALSE), error = function(e) "?")))
cat(sprintf("exact and vector timed through %s; literal and oracle through the benchmark library\n",
            if (have_api) "the package's cggm()/cggm_lts()" else "the benchmark library (package API not found)"))
cat(sprintf("budget %g s per measurement, up to %d repetitions (median)\n\n", budget, max_reps))

steps_per_pixel <- 2.5  # until one is counted
for (w in workloads) {
  x <- make_image(w$n, w$data == "8-bit")
  spatial <- (w$radius + 0.5) / w$n
  trimmed <- w$smoother == "cggm_lts"
  what <- sprintf("%4d^2 r=%-2d %-10s %-8s", w$n, w$radius, w$data, w$smoother)
  # The counting runs are full calls on all cores: skip the workload when
  # they alone would take several budgets.
  window <- (2 * w$radius + 1)^2
  guess <- estimate("", paste("exact", cores, w$smoother), w$n^2 * window * steps_per_pixel)
  if (!is.na(guess) && 2 * guess > 4 * budget) {
    cat(sprintf("%s  skipped: counting it alone would take about %.0f s on %d cores\n", what,
                2 * guess, cores))
    next
  }
  # Counting runs on all cores: the exact path's steps are those of the
  # literal evaluation (the results agree bit for bit), the vectorised
  # path's its own.
  t0 <- proc.time()[["elapsed"]]
  ce <- zb_run(x, 0.1, spatial, trimmed, 0.1, 2L, cores)
  t_count <- proc.time()[["elapsed"]] - t0
  cv <- zb_run(x, 0.1, spatial, trimmed, 0.1, 3L, cores)
  seconds_per_cell[[paste("exact", cores, w$smoother)]] <- t_count / ce$cells
  pixels <- w$n^2
  steps_per_pixel <- ce$steps / pixels
  for (i in seq_len(nrow(modes))) {
    mode <- modes[i, ]
    cells <- if (mode$name == "vector") cv$cells else ce$cells
    key <- paste(mode$name, mode$threads, w$smoother, w$data, w$radius)
    fallback <- paste(mode$name, mode$threads, w$smoother)
    est <- estimate(key, fallback, cells)
    if (is.na(est) && mode$threads == 1) {
      # Nothing measured yet for this mode: scale the counting run.
      est <- t_count * cores * c(oracle = 8, literal = 4, exact = 1, vector = 0.4)[[mode$name]]
    }
    late <- proc.time()[["elapsed"]] - started > total_budget && mode$threads == 1
    if (late || (!is.na(est) && est > budget)) {
      if (late)
        cat(sprintf("%s  %-10s skipped (past the total budget of %g s)\n", what, mode$label,
                    total_budget))
      else
        cat(sprintf("%s  %-10s skipped (estimated %.0f s > budget %g s)\n", what, mode$label, est,
                    budget))
      results[[length(results) + 1]] <- data.frame(
        workload = what, mode = mode$label, seconds = NA, mpix = NA, mcells = NA,
        stringsAsFactors = FALSE)
      next
    }
    reps <- if (is.na(est)) max_reps else max(1, min(max_reps, floor(budget / max(est, 1e-3))))
    times <- numeric(reps)
    for (r in seq_len(reps)) {
      t0 <- proc.time()[["elapsed"]]
      invisible(run_mode(w, x, mode))
      times[r] <- proc.time()[["elapsed"]] - t0
    }
    med <- stats::median(times)
    seconds_per_cell[[key]] <- med / cells
    seconds_per_cell[[fallback]] <- med / cells
    cat(sprintf("%s  %-10s %8.3f s  %8.2f Mpix/s  %9.1f Mcells/s  (%d rep%s, %.2f steps/pixel)\n",
                what, mode$label, med, pixels / med / 1e6, cells / med / 1e6, reps,
                if (reps > 1) "s" else "", (if (mode$name == "vector") cv$steps else ce$steps) / pixels))
    results[[length(results) + 1]] <- data.frame(
      workload = what, mode = mode$label, seconds = med, mpix = pixels / med / 1e6,
      mcells = cells / med / 1e6, stringsAsFactors = FALSE)
  }
}

## Summary ---------------------------------------------------------------------

res <- do.call(rbind, c(results, list(data.frame(workload = character(0), mode = character(0),
                                                 seconds = numeric(0), mpix = numeric(0),
                                                 mcells = numeric(0)))))
# Rows where nothing could be computed (no baseline measured) are left out.
show_table <- function(title, value, digits = 3) {
  cat("\n", title, "\n", sep = "")
  cols <- modes$label
  cat(sprintf("%-34s", "workload"), sprintf("%11s", cols), "\n", sep = "")
  for (wk in unique(res$workload)) {
    v <- vapply(cols, function(m) {
      r <- res[res$workload == wk & res$mode == m, ]
      if (nrow(r) == 0) NA_real_ else value(r)
    }, numeric(1))
    if (all(is.na(v))) next
    cat(sprintf("%-34s", wk), sprintf("%11s", ifelse(is.na(v), "-", formatC(v, digits = digits,
                                                                               format = "fg"))),
        "\n", sep = "")
  }
}
if ("paths" %in% parts) {
  show_table("Millions of cell evaluations per second (-: skipped)", function(r) r$mcells)
  show_table("Millions of pixels per second (-: skipped)", function(r) r$mpix)
  lit <- res[res$mode == "literal 1t", c("workload", "mcells")]
  ora <- res[res$mode == "oracle 1t", c("workload", "mcells")]
  rel <- function(base) function(r) {
    b <- base$mcells[base$workload == r$workload]
    if (length(b) == 0) NA_real_ else r$mcells / b
  }
  show_table("Cell rate relative to the literal evaluation (search_literal), one thread", rel(lit), 2)
  show_table("Cell rate relative to the oracle (tests/cpp/oracle.h), one thread", rel(ora), 2)
}

## Thread scaling and the trimmed smoother ------------------------------------

# Median seconds of reps calls of f. A first call under 2 s only warms up
# (page faults, thread start-up); a longer one counts as the first repetition.
timed <- function(f, reps) {
  once <- function() {
    t0 <- proc.time()[["elapsed"]]
    invisible(f())
    proc.time()[["elapsed"]] - t0
  }
  first <- once()
  times <- vapply(seq_len(reps - (first > 2)), function(r) once(), numeric(1))
  stats::median(c(if (first > 2) first, times))
}

if ("threads" %in% parts && have_api) {
  cat("\nThread scaling, exact path, cggm() at radius 5, continuous (median seconds, speed-up",
      "over one thread, efficiency = speed-up / threads)\n")
  counts <- sort(unique(c(1L, 2L, 4L, 8L, cores)))
  cat(sprintf("%-8s", "image"), sprintf("%21s", paste(counts, "threads")), "\n", sep = "")
  for (n in c(768L, 2048L)) {
    x <- make_image(n, FALSE)
    spatial <- 5.5 / n
    secs <- vapply(counts, function(th) {
      timed(function() api$cggm(x, 0.1, spatial, threads = th, progress = FALSE), max_reps)
    }, numeric(1))
    cells <- sprintf("%.3g s %.1fx %.2f", secs, secs[1] / secs, secs[1] / secs / counts)
    cat(sprintf("%-8s", paste0(n, "^2")), sprintf("%21s", cells), "\n", sep = "")
  }
}

if ("trimmed" %in% parts && have_api) {
  cat("\nTrimmed against plain, one thread, exact path, trim 0.1 (median seconds)\n")
  cat(sprintf("%-8s %-11s %7s %9s %9s %7s\n", "N", "data", "image", "cggm", "cggm_lts", "ratio"))
  for (radius in c(10L, 25L, 32L)) {
    # Four radii and a bit wide, so that most windows see the image rather
    # than its replicated border.
    n <- 4L * radius + 32L
    for (data in c("continuous", "8-bit")) {
      x <- make_image(n, data == "8-bit")
      spatial <- (radius + 0.5) / n
      plain <- timed(function() api$cggm(x, 0.1, spatial, threads = 1, progress = FALSE),
                     max_reps)
      trimmed <- timed(function() {
        api$cggm_lts(x, 0.1, spatial, 0.1, threads = 1, progress = FALSE)
      }, max_reps)
      cat(sprintf("%-8d %-11s %7s %9.3f %9.3f %7.2f\n", (2L * radius + 1L)^2, data,
                  paste0(n, "^2"), plain, trimmed, trimmed / plain))
    }
  }
}

cat(sprintf("\nTotal %.0f s. Literal and oracle are skipped where they would exceed the budget,",
            proc.time()[["elapsed"]] - started))
cat(" mostly on the 2048 x 2048 images and the large window.\n")
