# Raster strips on future workers: the same result as in this process for
# any plan and strip height, the work really done by the workers, one
# progress report, and faults (a killed worker, a worker that cannot load
# zavok, an interrupt) that leave no file behind and a plan that still works.

skip_if_not_installed("terra")
skip_if_not_installed("future")
skip_if_not_installed("future.apply")
skip_on_os("windows")  # the fault tests kill processes with a POSIX shell

# A raster of two layers with edges and noise, written to a file, so that
# the job runs in strips whatever the output; `na` cells are nodata.
strip_raster <- function(nrow, ncol, seed, na = 0) {
  set.seed(seed)
  base <- outer(seq_len(nrow), seq_len(ncol),
                function(i, j) 10 * (i > nrow / 2) + 5 * (j > ncol / 3))
  layers <- c(base, base[, rev(seq_len(ncol))]) + rnorm(2 * nrow * ncol)
  layers[sample(length(layers), na)] <- NA
  r <- terra::rast(array(layers, c(nrow, ncol, 2)))
  names(r) <- c("a", "b")
  file <- tempfile(fileext = ".tif")
  terra::writeRaster(r, file, datatype = "FLT8S")
  terra::rast(file)
}

cell_values <- function(r) as.vector(terra::values(r))

# What a job left in `dir`: the result (and terra's side files), or, were
# anything half-written left, its partial files.
left_in <- function(dir) list.files(dir, all.files = TRUE, no.. = TRUE)
result_files <- function(name) c(name, paste0(name, ".aux.json"))

worker_pids <- function() {
  # Each future sleeps a little so that both workers take one. The function
  # lives in the base environment, so that future ships nothing with it.
  nap <- function(i) {
    Sys.sleep(0.3)
    Sys.getpid()
  }
  environment(nap) <- baseenv()
  unique(unlist(future.apply::future_lapply(1:2, nap, future.chunk.size = 1L)))
}

# Kills the processes once the job has opened its partial file in `dir`
# (at most 30 s later), from a shell that does not wait for anything else.
kill_when_started <- function(dir, pids, delay = 0.3) {
  system(sprintf(paste0("(for i in $(seq 600); do ls '%s' | grep -q partial && break; ",
                        "sleep 0.05; done; sleep %g; kill -9 %s) >/dev/null 2>&1"),
                 dir, delay, paste(pids, collapse = " ")), wait = FALSE)
}

smoothers <- list(
  cggm = function(x, ...) cggm(x, sigma = 2, spatial = 0.1, ...),
  cggm_lts = function(x, ...) cggm_lts(x, sigma = 2, spatial = 0.1, trim = 0.2, ...)
)

test_that("strips on workers equal the run in this process, whatever the plan and strip height", {
  wide <- strip_raster(15, 24, seed = 1, na = 6)
  tall <- strip_raster(23, 9, seed = 2)
  cases <- list(
    list(x = tall, f = function(x, ...) cggm(x, sigma = 2, radius = 2, ...)),
    list(x = wide, f = function(x, ...) cggm(x, sigma = 2, spatial = 0.1, exact = FALSE, ...)),
    list(x = wide, f = function(x, ...) {
      cggm_lts(x, sigma = 2, radius = 3, trim = 0.2, na.rm = TRUE, ...)
    }),
    # The layers as the colours of one picture.
    list(x = wide, f = function(x, ...) cggm(x, sigma = 2, spatial = 0.1, channels = "joint", ...))
  )
  expected <- lapply(cases, function(c) cell_values(c$f(c$x, threads = 2, progress = FALSE)))
  oplan <- future::plan()
  on.exit(future::plan(oplan), add = TRUE)
  oopt <- options(zavok.strip_rows = NULL)
  on.exit(options(oopt), add = TRUE)
  plans <- list(
    multisession = function() future::plan(future::multisession, workers = 2),
    # The test's library goes to the workers as multisession sends it.
    cluster = function() future::plan(future::cluster, workers = c("localhost", "localhost"),
                                      rscript_libs = .libPaths()))
  # Strips of the default height, and of heights below and above the radius.
  heights <- list(multisession = list(NULL, 2, 7), cluster = list(2))
  for (p in names(plans)) {
    plans[[p]]()
    expect_equal(future::nbrOfWorkers(), 2)
    for (rows in heights[[p]]) {
      options(zavok.strip_rows = rows)
      for (i in seq_along(cases)) {
        out <- tempfile(fileext = ".tif")
        res <- cases[[i]]$f(cases[[i]]$x, progress = FALSE, filename = out)
        expect_identical(cell_values(res), expected[[i]],
                         label = sprintf("case %d, %s, strips of %s rows", i, p,
                                         if (is.null(rows)) "default" else rows))
        unlink(out)
      }
    }
    # A file raster without `filename` runs in strips too.
    expect_identical(cell_values(cases[[1]]$f(tall, progress = FALSE)), expected[[1]])
  }
})

test_that("the workers do the smoothing, not this process", {
  # Much work in few strips, so that this process's own share (reading,
  # shipping, writing) is small by any measure.
  x <- strip_raster(120, 300, seed = 2)
  heavy <- function(...) cggm(x, sigma = 2, radius = 20, progress = FALSE, ...)
  cpu <- function(expr) {
    t0 <- proc.time()
    force(expr)
    t1 <- proc.time() - t0
    t1[["user.self"]] + t1[["sys.self"]]
  }
  # All threads of this process count in its CPU time.
  here <- cpu(expected <- cell_values(heavy(threads = 2)))
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  oopt <- options(zavok.strip_rows = 30)
  on.exit(options(oopt), add = TRUE)
  worker_pids()
  there <- cpu(res <- heavy(filename = tempfile(fileext = ".tif")))
  expect_identical(cell_values(res), expected)
  expect_lt(there, here / 4)
})

test_that("one progress report for the whole job: the row line, or progressr's handler", {
  x <- strip_raster(12, 20, seed = 3)
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  oopt <- options(zavok.strip_rows = 5)
  on.exit(options(oopt), add = TRUE)
  out <- capture.output(invisible(smoothers$cggm(x, progress = TRUE,
                                                 filename = tempfile(fileext = ".tif"))))
  # Only this process's line, in place, up to all rows; nothing from the workers.
  line <- paste(out, collapse = "\n")
  rows <- as.numeric(regmatches(line, gregexpr("(?<=Row: )[0-9]+(?= / 12)", line, perl = TRUE))[[1]])
  expect_identical(gsub(paste0("\rRow: [0-9]+ / 12(, (reading|smoothing|writing))?, ",
                             "[0-9.]+ s elapsed(, about [0-9.]+ s left)? *"), "", line), "")
  expect_false(is.unsorted(rows))
  expect_identical(rows[[length(rows)]], 12)
  expect_identical(capture.output(invisible(smoothers$cggm(x, progress = FALSE,
                                                          filename = tempfile(fileext = ".tif")))),
                   character(0))

  skip_if_not_installed("progressr")
  # Each strip's rows reach the user's handler as they are read, smoothed
  # and written, up to all rows of all three, without progressr warning of
  # updates nobody awaits; with progress = FALSE it hears nothing.
  seen <- numeric(0)
  recorder <- progressr::make_progression_handler("recorder", enable = TRUE, reporter = list(
    update = function(config, state, progression, ...) seen <<- c(seen, state$step)))
  expect_no_warning(out <- capture.output(invisible(progressr::with_progress(
    smoothers$cggm_lts(x, progress = TRUE, filename = tempfile(fileext = ".tif")),
    handlers = recorder, enable = TRUE))))
  expect_identical(out, character(0))
  expect_gt(length(seen), 1)
  expect_true(all(diff(seen) > 0))
  expect_identical(seen[[length(seen)]], 3 * 12)
  seen <- numeric(0)
  progressr::with_progress(
    smoothers$cggm_lts(x, progress = FALSE, filename = tempfile(fileext = ".tif")),
    handlers = recorder, enable = TRUE)
  expect_length(seen, 0)
})

test_that("a killed worker stops the job with an error naming the strip, and a rerun succeeds", {
  # Strips of one row: the job lasts as long as future takes to run 40
  # futures, however fast the smoothing.
  x <- strip_raster(40, 100, seed = 4)
  slow <- function(...) cggm_lts(x, sigma = 2, radius = 4, trim = 0.2, progress = FALSE, ...)
  expected <- cell_values(slow(threads = 2))
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  oopt <- options(zavok.strip_rows = 1)
  on.exit(options(oopt), add = TRUE)
  dir <- tempfile("workers-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  out <- file.path(dir, "smoothed.tif")

  kill_when_started(dir, worker_pids())
  expect_error(slow(filename = out),
               "strip [0-9]+ of 40 \\(rows [0-9]+ to [0-9]+\\) failed: its future worker returned no result")
  expect_identical(left_in(dir), character(0))
  expect_equal(future::nbrOfWorkers(), 2)
  expect_identical(cell_values(slow(filename = out)), expected)
  expect_identical(setdiff(left_in(dir), result_files("smoothed.tif")), character(0))
})

test_that("an interrupt stops the job on workers, with nothing left behind", {
  # Ctrl-C, as a signal to an R session of its own running the job, in
  # strips of one row so that it is still running when the signal comes.
  x <- strip_raster(40, 100, seed = 7)
  expected <- cell_values(cggm_lts(x, sigma = 2, radius = 4, trim = 0.2, threads = 2,
                                   progress = FALSE))
  dir <- tempfile("workers-")
  dir.create(file.path(dir, "out"), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  at <- function(...) file.path(dir, ...)
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "library(zavok)",
    sprintf("x <- terra::rast(%s)", deparse(terra::sources(x))),
    "future::plan(future::multisession, workers = 2)",
    "options(zavok.strip_rows = 1)",
    "invisible(future.apply::future_lapply(1:2, function(i) i))",
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(at("pid"))),
    "job <- function() cggm_lts(x, sigma = 2, radius = 4, trim = 0.2, progress = FALSE,",
    sprintf("                           filename = %s)", deparse(at("out", "s.tif"))),
    "r <- tryCatch(job(), interrupt = function(i) 'interrupted')",
    sprintf("left <- list.files(%s)", deparse(at("out"))),
    "again <- job()",
    sprintf("writeLines(c(if (is.character(r)) r else 'finished', length(left)), %s)",
            deparse(at("done")))
  ), at("job.R"))
  system(sprintf("'%s' '%s' >'%s' 2>&1", file.path(R.home("bin"), "Rscript"), at("job.R"),
                 at("log")), wait = FALSE)
  wait_for <- function(found, seconds) {
    for (i in seq_len(seconds * 20)) {
      if (found()) return(TRUE)
      Sys.sleep(0.05)
    }
    FALSE
  }
  expect_true(wait_for(function() any(grepl("partial", list.files(at("out")))), 60))
  Sys.sleep(0.3)
  tools::pskill(as.integer(readLines(at("pid"))), tools::SIGINT)
  expect_true(wait_for(function() file.exists(at("done")), 90),
              label = paste(readLines(at("log")), collapse = "\n"))
  expect_identical(readLines(at("done")), c("interrupted", "0"))
  expect_identical(cell_values(terra::rast(at("out", "s.tif"))), expected)
})

test_that("a strip that fails on a worker is named, and the plan stays usable", {
  x <- strip_raster(10, 16, seed = 6)
  # Workers whose zavok fails on every strip, as one out of memory would.
  broken <- quote(setHook(packageEvent("zavok", "onLoad"), function(...) {
    utils::assignInNamespace("smooth_strip", function(...) stop("cannot allocate the strip"),
                             "zavok")
  }))
  oplan <- future::plan(future::multisession, workers = 2, rscript_startup = broken)
  on.exit(future::plan(oplan), add = TRUE)
  oopt <- options(zavok.strip_rows = 5)
  on.exit(options(oopt), add = TRUE)
  dir <- tempfile("workers-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  expect_error(smoothers$cggm(x, progress = FALSE, filename = file.path(dir, "out.tif")),
               paste("strip 1 of 2 \\(rows 1 to 5\\) failed on a future worker:",
                     "cannot allocate the strip"))
  expect_identical(left_in(dir), character(0))
  expect_identical(unlist(future.apply::future_lapply(1:2, identity)), 1:2)
})

test_that("a dead node of a cluster the user made is named, with what to do about it", {
  skip_if_not_installed("parallelly")
  x <- strip_raster(20, 30, seed = 8)
  expected <- cell_values(smoothers$cggm(x, threads = 2, progress = FALSE))
  cl <- parallelly::makeClusterPSOCK(2, rscript_libs = .libPaths())
  on.exit(try(parallel::stopCluster(cl), silent = TRUE), add = TRUE)
  oplan <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(oplan), add = TRUE, after = FALSE)
  oopt <- options(zavok.strip_rows = 5)
  on.exit(options(oopt), add = TRUE)
  dir <- tempfile("workers-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  out <- file.path(dir, "out.tif")
  pid <- parallel::clusterCall(cl[2], Sys.getpid)[[1]]
  tools::pskill(pid, tools::SIGKILL)
  Sys.sleep(0.5)
  # Setting the plan again cannot mend the user's cluster: the second call
  # meets the same dead node.
  for (call in 1:2) {
    expect_error(smoothers$cggm(x, progress = FALSE, filename = out), paste0(
      "strip [0-9]+ of 4 \\(rows [0-9]+ to [0-9]+\\) failed: its future worker returned no ",
      "result \\(.*\\)\\. Node 2 of the cluster given to plan\\(\\) is dead, and zavok cannot ",
      "start anew a node of a cluster it did not make: every later future on that cluster ",
      "fails too\\. Make a new cluster \\(parallelly::makeClusterPSOCK\\(\\)\\), set ",
      "plan\\(cluster, workers = <the new cluster>\\) again, and run the call again$"))
    expect_identical(left_in(dir), character(0))
  }
  # As the error says.
  fresh <- parallelly::makeClusterPSOCK(2, rscript_libs = .libPaths())
  on.exit(parallel::stopCluster(fresh), add = TRUE, after = FALSE)
  future::plan(future::cluster, workers = fresh)
  expect_identical(cell_values(smoothers$cggm(x, progress = FALSE, filename = out)), expected)
})
