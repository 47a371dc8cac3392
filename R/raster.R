# terra SpatRaster input and output of cggm() and cggm_lts(). A raster is
# smoothed layer by layer, each layer exactly as the matrix
# as.matrix(layer, wide = TRUE) would be: its rows are the image's rows (or,
# when its layers are the colours of one picture, as its array, see
# smooth_colour_strip()). The
# raster goes through terra's block writer whatever its size, so that terra's
# memory rules alone decide between one block (in memory) and strips of
# rows, and both go through the same strip function (see strip.R).

# terra's progress setting for this call: wopt's, else the session's. Zero
# switches every progress display off, as it does in terra's own functions.
terra_progress <- function(wopt) {
  value <- wopt[["progress"]]
  if (is.null(value)) value <- terra::terraOptions(print = FALSE)[["progress"]]
  if (is.numeric(value) && length(value) == 1L && !is.na(value)) value else 3
}

# Copies of one strip of all layers that a strip costs in memory: terra's
# read buffer, one layer taken out of it, its smoothed rows, and all layers'
# results gathered for the writer, plus the core's own padded rows.
strip_copies <- 5

# Smooths x strip by strip into terra's block writer. The strips are the
# writer's blocks, or, for the tests, strips of the given heights.
write_raster <- function(x, params, filename, wopt, heights = NULL, overwrite = TRUE) {
  nrow <- terra::nrow(x)
  nlyr <- terra::nlyr(x)
  radius <- window_radius(nrow, terra::ncol(x), params)
  # The maps stay in this process: each strip carries its pixels' settings.
  maps <- params$map_rasters
  params$map_rasters <- NULL

  datatype <- output_datatype(x, wopt)
  warn_lossy_flag(filename, wopt, datatype)
  wopt[["datatype"]] <- datatype
  params$progress <- params$progress && terra_progress(wopt) != 0
  # Our own progress line covers the whole job; terra's bar would repeat it.
  wopt[["progress"]] <- 0

  # The template carries the geometry, names and time; the other labels
  # are set here, and wopt's names win over the input's.
  out <- terra::rast(x)
  out <- copy_labels(x, out, wopt)
  target <- output_target(filename)
  where <- if (nzchar(filename)) paste("write the result to", target$final) else
    "write the result"
  done <- FALSE
  opened <- FALSE
  reading <- FALSE
  on.exit(if (!done) discard_output(out, target, opened), add = TRUE)
  on.exit(if (reading) try(suppressWarnings(terra::readStop(x)), silent = TRUE), add = TRUE)

  remove_stale_partials(target)
  checked(terra::readStart(x), "read `x`")
  reading <- TRUE
  # A writer that fails to open may have made its file already.
  opened <- TRUE
  writer <- open_writer(out, target, wopt, where)
  where <- writer$where
  plan <- strip_plan(x, filename, writer$blocks, heights)

  # Strips of part of the raster need the whole raster's range for the
  # vectorised kernel; one strip finds it itself, and the colour search
  # needs none.
  scan <- !params$exact && plan$blocks$n > 1 && !params$joint && !params$alpha
  stages <- c(scanning = if (scan) nrow, reading = nrow, smoothing = nrow, writing = nrow)
  report <- progress_reporter(params$progress, nrow, stages, words = TRUE)
  on.exit(report$close(), add = TRUE)
  ranges <- if (scan) layer_ranges(x, plan$blocks, report) else NULL
  io <- list(x = x, out = out, radius = radius, ranges = ranges, maps = maps,
             datatype = datatype, wopt = wopt, where = where, file = writer$file)
  taken <- smooth_strips(io, plan, params, report)
  report$stage("writing", force = TRUE)
  out <- checked(terra::writeStop(out), where)
  opened <- FALSE
  checked(terra::readStop(x), "read `x`")
  reading <- FALSE
  if (nzchar(target$final)) out <- finish_target(target, overwrite)
  done <- TRUE
  report$finish()
  warn_flag_taken(taken, datatype, wopt)

  # What a file format cannot hold is still right on the returned object.
  copy_labels(x, out, wopt)
}

# The strips: the writer's blocks or, for the tests, strips of the given
# heights; on a plan with workers elsewhere the strips are theirs to smooth,
# cut for them (workers.R).
strip_plan <- function(x, filename, blocks, heights) {
  if (!is.null(heights)) {
    blocks <- list(row = cumsum(c(1, heights))[seq_along(heights)], nrows = heights,
                   n = length(heights))
  }
  workers <- strip_workers(x, filename, blocks)
  if (workers > 0L && is.null(heights)) blocks <- worker_blocks(terra::nrow(x), blocks, workers)
  list(blocks = blocks, workers = workers)
}

# Every strip read, smoothed (here or on the workers) and written: `io` the
# input, the writer's raster and what reading and writing a strip take.
smooth_strips <- function(io, plan, params, report) {
  blocks <- plan$blocks
  taken <- 0
  write <- function(i, values) {
    report$stage("writing")
    values <- fit_datatype(values, io$datatype, io$wopt, io$file)
    taken <<- taken + sum(attr(values, "taken"))
    checked(terra::writeValues(io$out, as.vector(values), blocks$row[[i]], blocks$nrows[[i]]),
            io$where)
    report$done("writing", blocks$nrows[[i]])
  }
  read <- function(i) {
    report$stage("reading")
    strip <- checked(read_strip(io$x, blocks, i, io$radius, io$ranges), "read `x`")
    # The settings of the strip's pixels, read from the maps as its rows are.
    if (!is.null(io$maps)) {
      strip$map_index <- map_strip_index(params, io$maps, strip$first, strip$last)
    }
    report$done("reading", blocks$nrows[[i]])
    strip
  }
  if (plan$workers > 0L) {
    run_on_workers(blocks, read, write, params, report, plan$workers)
  } else for (i in seq_len(blocks$n)) {
    # Smoothed before write() starts its stage: its values are a promise.
    result <- smooth_layers(read(i), params, report)
    write(i, result)
  }
  invisible(taken)
}

# Strip i of the blocks, as plain values that can travel to a worker: its
# rows and the halo its windows reach, layer after layer, and where they
# lie in the raster.
read_strip <- function(x, blocks, i, radius, ranges) {
  nrow <- terra::nrow(x)
  first <- blocks$row[[i]]
  last <- first + blocks$nrows[[i]] - 1
  top <- max(1, first - radius)
  bottom <- min(nrow, last + radius)
  list(values = terra::readValues(x, top, bottom - top + 1), nrow = nrow,
       ncol = terra::ncol(x), nlyr = terra::nlyr(x), first = first, last = last,
       ranges = ranges)
}

# Every layer of a strip from read_strip(), each as the strip function
# smooths it, with the job's progress reporter (none on workers). The
# results of all layers, layer after layer.
smooth_layers <- function(strip, params, report = NULL) {
  if (params$joint || params$alpha) return(smooth_colour_strip(strip, params, report))
  per_layer <- length(strip$values) / strip$nlyr
  result <- vector("list", strip$nlyr)
  for (l in seq_len(strip$nlyr)) {
    layer <- strip$values[(l - 1) * per_layer + seq_len(per_layer)]
    hook <- if (!is.null(report)) {
      report$strip_poll(strip$first, strip$last, l, strip$nlyr, strip$ncol)
    }
    result[[l]] <- smooth_strip(layer, params, list(
      nrow = strip$nrow, ncol = strip$ncol, first = strip$first, last = strip$last,
      range = strip$ranges[[l]], map_index = strip$map_index, reporter = hook))
  }
  unlist(result, use.names = FALSE)
}

# A strip of a raster whose layers are one picture (colours searched
# jointly, or each colour with an alpha layer): the strip function on its
# planes, as the array of its layers is smoothed, `order` putting alpha
# last. The colour search has no range for exact = FALSE to depend on.
# `report`: the job's progress reporter (none on workers).
smooth_colour_strip <- function(strip, params, report = NULL) {
  nlyr <- strip$nlyr
  order <- if (is.null(params$order)) seq_len(nlyr) else params$order
  params$order <- NULL
  colours <- order[seq_len(nlyr - params$alpha)]
  alpha <- if (params$alpha) order[[nlyr]]
  jobs <- if (params$joint) list(colours) else as.list(colours)
  # Blocks of `size` values, one per layer, in the order of `layers`.
  blocks <- function(layers, size) rep((layers - 1) * size, each = size) + seq_len(size)
  per_layer <- length(strip$values) / nlyr
  own <- (strip$last - strip$first + 1) * strip$ncol
  result <- NULL
  for (j in seq_along(jobs)) {
    layers <- c(jobs[[j]], alpha)
    # All layers in their own order: the strip as it was read, and its result.
    all_layers <- length(layers) == nlyr && all(layers == seq_len(nlyr))
    values <- if (all_layers) strip$values else strip$values[blocks(layers, per_layer)]
    hook <- if (!is.null(report)) {
      report$strip_poll(strip$first, strip$last, j, length(jobs), strip$ncol)
    }
    out <- smooth_strip(values, params, list(
      nrow = strip$nrow, ncol = strip$ncol, first = strip$first, last = strip$last,
      planes = length(layers), map_index = strip$map_index, reporter = hook))
    if (all_layers) return(out)
    if (is.null(result)) result <- numeric(own * nlyr)
    # Alpha's rows, passed through, once.
    kept <- if (j == length(jobs)) layers else jobs[[j]]
    result[blocks(kept, own)] <- out[seq_len(length(kept) * own)]
  }
  result
}

# Per layer: whether every cell is finite, and the smallest and largest
# value, in one pass over the blocks.
layer_ranges <- function(x, blocks, report) {
  nlyr <- terra::nlyr(x)
  finite <- rep(TRUE, nlyr)
  lo <- rep(Inf, nlyr)
  hi <- rep(-Inf, nlyr)
  report$stage("scanning")
  for (i in seq_len(blocks$n)) {
    values <- checked(terra::readValues(x, blocks$row[[i]], blocks$nrows[[i]], mat = TRUE),
                      "read `x`")
    for (l in seq_len(nlyr)) {
      v <- values[, l]
      finite[[l]] <- finite[[l]] && all(is.finite(v))
      if (finite[[l]]) {
        lo[[l]] <- min(lo[[l]], v)
        hi[[l]] <- max(hi[[l]], v)
      }
    }
    report$done("scanning", blocks$nrows[[i]])
  }
  lapply(seq_len(nlyr), function(l) c(as.double(finite[[l]]), lo[[l]], hi[[l]]))
}

copy_time <- function(from, to) {
  info <- terra::timeInfo(from)
  if (!isTRUE(info[["time"]][[1L]])) return(to)
  step <- info[["step"]][[1L]]
  value <- terra::time(from)
  # terra's setter takes no "seconds" step (a POSIXct value sets it), and
  # cannot read back the decimal years its getter gives for "yearmonths"
  # (it takes those as dates).
  if (identical(step, "yearmonths")) {
    year <- floor(value + 1e-9)
    value <- as.Date(sprintf("%04.0f-%02.0f-01", year, round(12 * (value - year)) + 1))
  }
  if (step %in% c("days", "months", "years", "yearmonths", "raw")) {
    terra::time(to, tstep = step) <- value
  } else {
    terra::time(to) <- value
  }
  to
}

# The input's labels on the result: names (wopt's when it gives them),
# long names, variable names, units and time.
copy_labels <- function(from, to, wopt) {
  names(to) <- if (is.null(wopt[["names"]])) names(from) else wopt[["names"]]
  # terra keeps long and variable names per source, and the result is one:
  # it takes those of an input of one source, or those all its sources share.
  for (label in c("longnames", "varnames")) {
    get <- getExportedValue("terra", label)
    value <- get(from)
    if (length(value) != length(get(to))) value <- unique(value)
    if (length(value) == length(get(to)) && any(nzchar(value))) {
      to <- do.call(getExportedValue("terra", paste0(label, "<-")), list(to, value = value))
    }
  }
  terra::units(to) <- terra::units(from)
  copy_time(from, to)
}
