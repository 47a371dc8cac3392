#' @rdname zavok-rasters
#' @name zavok-rasters
#' @section Future workers and several machines:
#' A raster job that runs in strips (`x` is read from a file, or `filename`
#' is given) is smoothed on future workers when the plan set with
#' [future::plan()] has any (a `multisession`, `cluster` or other plan that
#' evaluates outside this process); this needs the packages future and
#' future.apply. Under the default plan, `sequential`, or without those
#' packages, it runs in this R process.
#' This process reads each strip with the rows its windows reach, sends the
#' values to the workers (which need zavok installed, not the input file)
#' and writes the results in order as they come back, in waves of two strips
#' per worker: it holds about one block of terra's rows at a time, however
#' large the raster. The option `zavok.strip_rows` sets the rows of each
#' strip instead. The result is, bit for bit, the one smoothed in this
#' process, whatever the plan, the number of workers and the strip height.
#'
#' `threads` is the number of threads of this R process. A worker smooths with
#' as many as [parallelly::availableCores()] allows it there: one on
#' `multisession` workers, where future sets it so that several workers
#' sharing a machine do not overload it; the host's cores, or what a batch
#' scheduler granted, on `cluster` workers. To give two workers on a 16-core
#' machine 8 threads each:
#' `plan(multisession, workers = 2, rscript_envs = c(R_PARALLELLY_AVAILABLECORES_MIN = "8"))`.
#' On a single machine the threads of one process are faster than the same
#' cores in several workers, which must ship every strip there and back;
#' workers pay off across machines.
#'
#' Several machines, each with zavok (and R) installed and reachable by
#' `ssh`: `plan(cluster, workers = c("host1", "host2"))`. Batch schedulers
#' (Slurm, SGE, PBS/Torque, LSF) work through the future backend written for
#' them, future.batchtools, and background R sessions through future.callr;
#' zavok does not depend on either.
#'
#' Progress is one report for the whole job as strips are read, smoothed
#' and written (see "Progress" in [cggm()]): through progressr when a handler is set, else
#' the `"Row: i / n"` line when `progress = TRUE`. Workers print nothing, and
#' with `progress = FALSE` they signal nothing either.
#'
#' A strip that fails on a worker, or is lost with a worker that dies,
#' stops the job with an error naming the strip (`"strip 3 of 8 (rows 129 to
#' 192) failed: ..."`); an interrupt or a time limit stops it too. Nothing is
#' left under `filename`, the plan is set anew with the same settings so that
#' its workers are fresh (a worker busy with an abandoned strip finishes it
#' and quits), and the same call can be run again at once. Not so on a
#' cluster you made and gave the plan (`plan(cluster, workers = cl)`):
#' setting the plan again does not start its nodes anew, so a node that died
#' stays dead and every later future on `cl` fails. The error then says so
#' (`"... Node 2 of the cluster given to plan() is dead ..."`): make a new
#' cluster with [parallelly::makeClusterPSOCK()] and set the plan again.
NULL

# Strips of a raster job smoothed on future workers.
#
# When the user's plan (future::plan()) has more than one worker, the strip
# driver hands its strips here instead of smoothing them itself. This process
# keeps the file work: it reads each strip with its halo, ships the plain
# values and parameters to smooth_strip_worker(), and writes the results in
# order. Workers never see a SpatRaster (it holds a pointer and cannot cross
# processes) nor the input file, so they need nothing but zavok installed.
#
# The strips go out in waves of a few strips per worker: this process holds
# only one wave's input and output at a time, whatever the size of the
# raster, and every wave keeps all workers busy.

# Strips per worker in one wave: two let a worker that finishes early take
# another strip while a slow one is still busy.
strips_per_worker <- 2L

# Number of workers of the current plan, or 0 when the job is to run in
# this process: under a plan that evaluates here (sequential, the default),
# or without future and future.apply. A plan of one worker elsewhere (one
# big host through plan(cluster, ...)) does get the job; future itself
# makes plan(multisession, workers = 1) sequential.
plan_workers <- function() {
  needs <- "a raster job in strips asks future for its plan, which needs the "
  if (!load_package("future", paste0(needs, "future package")) ||
      !load_package("future.apply", paste0(needs, "future.apply package"))) {
    return(0L)
  }
  if (inherits(future::plan(), "uniprocess")) return(0L)
  n <- future::nbrOfWorkers()
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1) return(0L)
  as.integer(min(n, max_workers))
}

# Backends that queue jobs (batch schedulers) may report infinitely many
# workers. Strips are cut so that one wave holds about one block of rows, so
# beyond this many workers the strips get too thin to be worth a job each.
max_workers <- 256

# Strips for a job on `workers` workers, from the writer's blocks. The
# strip driver holds one block at a time; a wave holds strips_per_worker
# strips per worker, so each block's rows are shared out among them and a
# wave holds about as many rows as one block. The option zavok.strip_rows
# sets the rows per strip instead.
worker_blocks <- function(nrow, blocks, workers) {
  rows <- getOption("zavok.strip_rows")
  if (is.null(rows)) {
    rows <- ceiling(max(blocks$nrows) / (as.double(workers) * strips_per_worker))
  } else if (!is_number(rows) || !is.finite(rows) || rows < 1 || rows != floor(rows)) {
    stop("the option zavok.strip_rows must be a whole number of at least 1", call. = FALSE)
  }
  rows <- max(1, min(rows, nrow))
  first <- seq(1, nrow, by = rows)
  list(row = first, nrows = pmin(rows, nrow - first + 1), n = length(first))
}

# Smooths the strips of one job on the plan's workers.
#   strips  first row and row count of each strip (terra's block list)
#   read    function(i): the plain input of strip i, a list that
#           smooth_strip_worker() takes (values of the strip and its halo)
#   write   function(i, values): writes strip i's result
#   params  the checked parameters (smooth_params()); params$progress asks
#           the workers to signal each strip's rows as they finish
#   report  the job's progress reporter (progress.R)
# A strip that fails, or is lost with its worker, stops the job with an
# error naming the strip; the caller's cleanup then discards its output.
run_on_workers <- function(strips, read, write, params, report, workers) {
  # One strip is shipped per future; future's cap on the size of what one
  # future ships is meant for accidental globals, while a strip's size is
  # bounded by worker_blocks().
  old <- options(future.globals.maxSize = Inf)
  on.exit(options(old), add = TRUE)
  wave <- min(strips$n, as.double(workers) * strips_per_worker)
  for (start in seq(1, strips$n, by = wave)) {
    index <- seq(start, min(strips$n, start + wave - 1))
    inputs <- lapply(index, read)
    report$stage("smoothing")
    results <- run_wave(inputs, index, strips, params, report)
    inputs <- NULL
    for (j in seq_along(index)) {
      write(index[[j]], results[[j]])
      results[j] <- list(NULL)
    }
  }
  invisible()
}

# One future per strip, labelled with the strip's number so that a lost
# future names its strip.
run_wave <- function(inputs, index, strips, params, report) {
  finished <- FALSE
  # However the wave ends early (a lost worker, an interrupt, a time limit),
  # the futures still running are abandoned: the workers are started anew so
  # that none is left busy with them or dead, and the plan stays usable.
  on.exit(if (!finished) restart_workers(), add = TRUE)
  results <- tryCatch(
    withCallingHandlers(
      future.apply::future_lapply(
        inputs, smooth_strip_worker, params = params,
        future.chunk.size = 1L, future.seed = NULL, future.packages = "zavok",
        future.label = paste0("zavok-strip-", index[[1L]] - 1L, "+%d")),
      zavok_strip_done = function(cond) report$done("smoothing", cond$rows)),
    FutureError = function(e) {
      restart_workers()
      finished <<- TRUE
      stop(lost_strip_error(e, index, strips))
    })
  finished <- TRUE
  for (j in seq_along(results)) {
    if (inherits(results[[j]], "zavok_strip_failure")) {
      stop(strip_error(index[[j]], strips,
                       paste("failed on a future worker:", results[[j]]$message)))
    }
  }
  results
}

# Runs in the worker. Threads: as many as the worker may use, as future and
# the scheduler (if any) tell parallelly there, never this process's count,
# so that several workers on one machine share it rather than oversubscribe
# it. Errors come back as a value, so that this process knows which strip
# failed; the worker prints nothing, and signals the strip's rows as done
# when the call shows progress.
smooth_strip_worker <- function(strip, params) {
  params$threads <- as.integer(max(1L, parallelly::availableCores()))
  result <- tryCatch(
    smooth_layers(strip, params),
    error = function(e) {
      structure(list(message = conditionMessage(e)), class = "zavok_strip_failure")
    })
  if (isTRUE(params$progress) && !inherits(result, "zavok_strip_failure")) {
    # An immediateCondition: future relays it to the main process as soon as
    # it arrives, not only with the strip's value.
    signalCondition(structure(
      class = c("zavok_strip_done", "immediateCondition", "condition"),
      list(message = "", call = NULL, rows = strip$last - strip$first + 1)))
  }
  result
}

# Sets the user's plan again, which stops its workers and starts new ones on
# first use. The plan itself (strategy, workers, nested levels) is the same.
restart_workers <- function() {
  strategies <- future::plan("list")
  try(suppressWarnings(future::plan(strategies)), silent = TRUE)
  invisible()
}

strip_error <- function(i, strips, what) {
  first <- strips$row[[i]]
  last <- first + strips$nrows[[i]] - 1
  # The call is replaced by the user's (cggm() or cggm_lts()) on its way out.
  simpleError(sprintf("strip %d of %d (rows %.0f to %.0f) %s", i, strips$n, first, last,
                      what), call = quote(smooth_strip_worker()))
}

# A future that returned no result: its worker died, or could not even
# start on it (zavok missing there, say). future names the future in its
# label; its message adds where the worker ran and what went wrong.
lost_strip_error <- function(e, index, strips) {
  label <- attr(e, "future")$label
  j <- if (is.character(label)) {
    suppressWarnings(as.integer(sub("^zavok-strip-([0-9]+)\\+([0-9]+)$", "\\1", label)) +
                     as.integer(sub("^zavok-strip-([0-9]+)\\+([0-9]+)$", "\\2", label)))
  } else {
    NA_integer_
  }
  # Up to the reason; the label is ours, and the diagnostics that follow
  # are about the size of what was shipped.
  reason <- sub("(The reason reported was [^.]*\\.).*$", "\\1", conditionMessage(e))
  reason <- sub("\\.$", "", sub(" \\(zavok-strip-[0-9]+\\+[0-9]+\\)", "", reason))
  what <- paste0("failed: its future worker returned no result (", reason, "). ",
                 lost_worker_advice(e))
  if (length(j) == 1L && !is.na(j) && j %in% index) return(strip_error(j, strips, what))
  first <- strips$row[[index[[1L]]]]
  last <- strips$row[[index[[length(index)]]]] + strips$nrows[[index[[length(index)]]]] - 1
  simpleError(sprintf("one of strips %d to %d of %d (rows %.0f to %.0f) %s", index[[1L]],
                      index[[length(index)]], strips$n, first, last, what),
              call = quote(smooth_strip_worker()))
}

# What became of the plan after a lost strip. Setting the plan again starts
# its workers anew, except on a cluster the user made and gave the plan
# (plan(cluster, workers = cl)): a node of it that died stays dead, and
# every later future on it fails, zavok's or not. Only the user can mend
# that, and the error says how when the future lost its connection to its
# node.
lost_worker_advice <- function(e) {
  restarted <- "The job was stopped and the plan's workers started anew"
  future <- attr(e, "future")
  if (!inherits(future, "ClusterFuture") ||
      !inherits(formals(future::plan("next"))$workers, "cluster") ||
      !grepl("connection|SIGPIPE", conditionMessage(e))) {
    return(restarted)
  }
  node <- if (is_number(future$node)) sprintf("Node %d", as.integer(future$node)) else "A node"
  paste(node, "of the cluster given to plan() is dead, and zavok cannot start anew a",
        "node of a cluster it did not make: every later future on that cluster fails too.",
        "Make a new cluster (parallelly::makeClusterPSOCK()), set",
        "plan(cluster, workers = <the new cluster>) again, and run the call again")
}

## Rasters --------------------------------------------------------------------

# Workers to smooth a raster on: those of the plan when the job runs in
# strips anyway (the raster is read from a file, or written to one, or
# does not fit in memory), else 0. A raster in memory that comes back in
# memory gains nothing from travelling to other processes and back.
strip_workers <- function(x, filename, blocks) {
  if (blocks$n == 1L && !nzchar(filename) && all(terra::inMemory(x))) return(0L)
  plan_workers()
}
