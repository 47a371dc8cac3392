#' @rdname cggm
#' @name cggm
#' @section Progress:
#' With `progress = TRUE`, every call reports how far it has got: matrices,
#' arrays, rasters in memory or in strips, in this process or on future
#' workers. When a progressr handler listens ([progressr::with_progress()],
#' or `progressr::handlers(global = TRUE)`), the report goes there, and
#' nothing is printed: its steps are the rows of the image (of every slice
#' smoothed), and for a raster the rows read, smoothed and written, three
#' steps per row. Otherwise the line `"Row: i / n, 4.2 s elapsed, about 25
#' s left"` is redrawn in place a few times a second (`"Slice s / S, "`
#' first for an array of several slices). For a raster, `i` is the row being
#' smoothed (over all layers), and a stage word follows it: `reading`,
#' `smoothing` or `writing` (and `scanning` for the pass that finds the range
#' of a raster in strips for `exact = FALSE`, when its layers are smoothed
#' one by one, without alpha); the line ends, without a stage word, once the
#' file is complete. The time left adds what each stage has
#' left at the pace it has gone so far (a stage not begun yet at the pace of
#' the other file stages). `progress = FALSE` reports nothing, to a handler
#' or the console, and workers then signal nothing either.
NULL

# Progress of every call: one reporter, whatever the input (a matrix, an
# array of slices, a raster in memory or in strips, strips on future
# workers). The compiled code only counts, through the poll hook of each
# .Call; the loops in R add what they read and write. The reporter shows it
# to a progressr handler when one listens (progressr::with_progress(), or
# progressr::handlers(global = TRUE)), else as the "Row: i / n" line.

# Redrawing the line (or telling progressr) more often than this only
# costs time. The option is for tests, which need the line to move however
# fast the machine is.
progress_interval <- function() getOption("zavok.progress_interval", 0.25)

# Rows to be smoothed before the time left is estimated: the first ones also
# pay for starting the threads and filling the caches.
rows_before_estimate <- 3

# "4.2 s", "25 s", "3 min 05 s", "2 h 07 min": every time the line shows.
format_seconds <- function(seconds) {
  if (!(seconds >= 0)) seconds <- 0
  if (seconds < 9.95) return(sprintf("%.1f s", seconds))
  if (seconds < 59.5) return(sprintf("%.0f s", seconds))
  s <- floor(seconds + 0.5)
  if (s < 3600) return(sprintf("%.0f min %02.0f s", floor(s / 60), s %% 60))
  sprintf("%.0f h %02.0f min", floor(s / 3600), floor((s %% 3600) / 60))
}

progressr_listening <- function() {
  # Not installed: no handler can listen. Installed but failing to load (a
  # time limit): the call stops, as it would have at any other moment.
  if (!load_package("progressr", "progress through progressr")) return(FALSE)
  # progressr shows nothing where it is not enabled (by default outside an
  # interactive session): the line stays then.
  if (!isTRUE(getOption("progressr.enable", interactive()))) return(FALSE)
  if (isTRUE(progressr::handlers(global = NA))) return(TRUE)
  with_progress <- progressr::with_progress
  for (i in seq_len(sys.nframe())) {
    if (identical(sys.function(i), with_progress)) return(TRUE)
  }
  FALSE
}

elapsed_now <- function() proc.time()[["elapsed"]]

# A reporter for one call.
#   show    progress = TRUE: report at all (FALSE: every method does nothing)
#   nrow    rows of the image (of each slice)
#   stages  the rows each stage of the job goes through, named: "smoothing"
#           always, and for a raster "reading", "writing" and, when the
#           vectorised kernel needs the range of a raster in strips first,
#           "scanning"
#   words   whether the line names the stage under way (rasters)
#   envir   the job's frame: a progressr progressor ends with it
# The line is "Row: i / n" (after "Slice s / S, " for an array of several
# slices), i the row being smoothed, then the stage word, the time taken
# and, once a few rows are smoothed, the time left: the rows each stage has
# left at the pace it has gone so far. A stage that has not started yet goes
# at the pace of the other file stages; before any smoothing there is no
# estimate.
progress_reporter <- function(show, nrow, stages = c(smoothing = nrow), words = FALSE,
                              envir = parent.frame()) {
  if (!show) {
    nothing <- function(...) invisible()
    return(list(poll = NULL, strip_poll = function(...) NULL, stage = nothing,
                done = nothing, finish = nothing, close = nothing))
  }
  s <- progress_state(nrow, stages, words, envir)
  list(
    # The hook of a matrix or array call: the compiled code's counts,
    # c(slice, nslices, done, total), in pixels of the slice.
    poll = function(counts) {
      s$slice <- counts[[1L]]
      s$nslices <- counts[[2L]]
      s$at <- if (counts[[4L]] > 0) nrow * counts[[3L]] / counts[[4L]] else nrow
      s$done[["smoothing"]] <- (s$slice - 1) * nrow + s$at
      s$total[["smoothing"]] <- s$nslices * nrow
      progress_report(s, force = s$at >= nrow && s$slice == s$nslices)
    },
    # The hook for job l of nlyr (a layer, or the colours of one picture
    # searched together) in the strip of rows first .. last of an image of
    # ncol columns. The compiled code counts the strip's pixels as
    # part of the whole image (the rows above it done); the line counts
    # each job's share of the strip's rows.
    strip_poll = function(first, last, l, nlyr, ncol) {
      height <- last - first + 1
      function(counts) {
        if (s$stage != "smoothing") progress_account(s, "smoothing")
        rows <- counts[[3L]] / ncol - (first - 1)
        s$at <- (first - 1) + height * ((l - 1) + rows / height) / nlyr
        s$done[["smoothing"]] <- s$at
        progress_report(s)
      }
    },
    # A stage begins; `force` draws the line at once, before a long step
    # that reports nothing itself (the writer's last flush).
    stage = function(name, force = FALSE) {
      progress_account(s, name)
      progress_report(s, force = force)
    },
    # Rows that have gone through stage `name` (on future workers, the
    # smoothing too).
    done = function(name, rows) {
      progress_account(s)
      s$done[[name]] <- min(s$total[[name]], s$done[[name]] + rows)
      if (name == "smoothing") s$at <- s$done[[name]]
      progress_report(s, step = TRUE)
    },
    # The job is complete: the last line, with the time it took.
    finish = function() {
      s$done[] <- s$total
      s$finished <- TRUE
      progress_report(s, force = TRUE)
    },
    # However the call ends: the console back on a fresh line.
    close = function() {
      if (s$width > 0) cat("\n")
      s$width <- 0
      invisible()
    })
}

# What a reporter knows of its job, in one environment that its hooks
# change as the job goes on.
progress_state <- function(nrow, stages, words, envir) {
  s <- new.env(parent = emptyenv())
  s$nrow <- nrow
  s$words <- words
  s$started <- elapsed_now()
  s$total <- stages
  s$done <- stages * 0
  s$seconds <- stages * 0
  s$stage <- "smoothing"
  s$mark <- s$started
  s$slice <- 1
  s$nslices <- 1
  s$at <- 0  # rows of the slice (the image) smoothed
  s$width <- 0
  s$drawn_at <- -Inf
  s$interval <- progress_interval()
  s$finished <- FALSE
  s$tick <- NULL
  s$ticked <- 0
  if (progressr_listening()) {
    s$tick <- progressr::progressor(steps = sum(s$total), envir = envir)
  }
  s
}

# Wall time goes to the stage under way.
progress_account <- function(s, next_stage = s$stage) {
  now <- elapsed_now()
  s$seconds[[s$stage]] <- s$seconds[[s$stage]] + (now - s$mark)
  s$mark <- now
  s$stage <- next_stage
  now
}

progress_time_left <- function(s) {
  if (s$slice == 1 &&
      s$done[["smoothing"]] < min(rows_before_estimate, s$total[["smoothing"]])) {
    return(NA)
  }
  rate <- ifelse(s$done > 0, s$seconds / s$done, NA)
  files <- setdiff(names(rate), "smoothing")
  known <- rate[files][!is.na(rate[files])]
  rate[files][is.na(rate[files])] <- if (length(known)) mean(known) else 0
  sum(rate * (s$total - s$done))
}

progress_line <- function(s, now) {
  row <- if (s$finished || s$at >= s$nrow) s$nrow else floor(s$at + 1e-9) + 1
  text <- sprintf("Row: %.0f / %.0f", row, s$nrow)
  if (s$nslices > 1) text <- sprintf("Slice %.0f / %.0f, %s", s$slice, s$nslices, text)
  if (s$words && !s$finished) text <- paste0(text, ", ", s$stage)
  text <- paste0(text, ", ", format_seconds(now - s$started), " elapsed")
  if (!s$finished && sum(s$done) < sum(s$total)) {
    left <- progress_time_left(s)
    if (!is.na(left)) text <- paste0(text, ", about ", format_seconds(left), " left")
  }
  text
}

# A progressr handler hears every strip's stages as they finish (`step`);
# the line and the compiled code's polls wait for the interval.
progress_report <- function(s, force = FALSE, step = FALSE) {
  now <- progress_account(s)
  force <- force || s$drawn_at == -Inf || (step && !is.null(s$tick))
  if (!force && now - s$drawn_at < s$interval) return(invisible())
  s$drawn_at <- now
  if (!is.null(s$tick)) {
    amount <- sum(s$done) - s$ticked
    if (amount > 0) {
      s$ticked <- sum(s$done)
      s$tick(amount = amount, message = if (s$words && !s$finished) s$stage else NULL)
    }
    return(invisible())
  }
  text <- progress_line(s, now)
  # Blank out what is left of a longer line before.
  cat("\r", formatC(text, width = -s$width), sep = "")
  utils::flush.console()
  s$width <- nchar(text)
  invisible()
}

# A matrix or array through the compiled code (smooth_array()), with the
# call's reporter as its poll hook; `range` as smooth_array() takes it.
smooth_image <- function(x, params, range = NULL) {
  d <- dim(x)
  nrow <- d[[1L]]
  # Slices as the compiled code smooths them: each colour plane on its own,
  # or the colour planes of each picture together.
  planes <- if (length(d) >= 3L) d[[3L]] else 1
  slices <- prod(d[-(1:3)]) * if (params$joint) 1 else planes - params$alpha
  report <- progress_reporter(params$progress && nrow > 0, nrow,
                              c(smoothing = nrow * max(1, slices)))
  on.exit(report$close(), add = TRUE)
  smooth_array(x, params, report$poll, range)
}
