# terra SpatRaster input and output of cggm() and cggm_lts(). A raster is
# smoothed layer by layer, each layer exactly as the matrix
# as.matrix(layer, wide = TRUE) would be: its rows are the image's rows (or,
# when its layers are the colours of one picture, as its array, see
# smooth_picture_strip()). The
# raster goes through terra's block writer whatever its size, so that terra's
# memory rules alone decide between one block (in memory) and strips of
# rows, and both go through the same strip function (see strip.R).

check_raster <- function(x) {
  if (!requireNamespace("terra", quietly = TRUE)) {
    stop("`x` is a SpatRaster, which needs the terra package: ",
         "install it with install.packages(\"terra\")", call. = FALSE)
  }
  if (terra::nlyr(x) < 1L) stop("`x` is a SpatRaster with no layers", call. = FALSE)
  if (terra::ncell(x) < 1) stop("`x` is a SpatRaster with no cells", call. = FALSE)
  if (!terra::hasValues(x)) stop("`x` is a SpatRaster without values", call. = FALSE)
  categorical <- terra::is.factor(x)
  if (any(categorical)) {
    stop("`x` has categorical layers, whose values are classes, not numbers: ",
         paste(names(x)[categorical], collapse = ", "), call. = FALSE)
  }
  invisible()
}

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
write_raster <- function(x, params, filename, wopt, heights = NULL) {
  nrow <- terra::nrow(x)
  ncol <- terra::ncol(x)
  nlyr <- terra::nlyr(x)
  radius <- window_radius(nrow, ncol, params)

  if (is.null(wopt[["datatype"]])) wopt[["datatype"]] <- "FLT8S"
  params$progress <- params$progress && terra_progress(wopt) != 0
  # Our own progress line covers the whole job; terra's bar would repeat it.
  wopt[["progress"]] <- 0

  # The template carries the geometry, names and time; units it leaves out.
  out <- terra::rast(x)
  terra::units(out) <- terra::units(x)
  out <- copy_time(x, out)
  target <- output_target(filename)
  done <- FALSE
  opened <- FALSE
  # A progress line left open between strips (the compiled code ends it
  # itself when a strip fails inside it).
  line_open <- FALSE
  on.exit(if (!done) {
    if (line_open) cat("\n")
    if (opened) try(terra::writeStop(out), silent = TRUE)
    discard_target(target)
  }, add = TRUE)

  terra::readStart(x)
  on.exit(try(terra::readStop(x), silent = TRUE), add = TRUE)
  blocks <- tryCatch(
    terra::writeStart(out, target$path, overwrite = TRUE, n = strip_copies, wopt = wopt),
    error = function(e) {
      stop("terra cannot write the result with these `filename` and `wopt`: ",
           conditionMessage(e), call. = FALSE)
    })
  opened <- TRUE
  if (!is.null(heights)) {
    blocks <- list(row = cumsum(c(1, heights))[seq_along(heights)], nrows = heights,
                   n = length(heights))
  }

  # On a plan with workers elsewhere the strips are theirs to smooth, cut for
  # them (workers.R).
  workers <- strip_workers(x, filename, blocks)
  if (workers > 0L && is.null(heights)) blocks <- worker_blocks(nrow, blocks, workers)

  # Strips of part of the raster need the whole raster's range for the
  # vectorised kernel; one strip finds it itself.
  started <- proc.time()[["elapsed"]]
  ranges <- if (!params$exact && blocks$n > 1) layer_ranges(x, blocks) else NULL
  if (workers > 0L) {
    raster_on_workers(x, out, params, radius, blocks, ranges, workers)
  } else for (i in seq_len(blocks$n)) {
    # One progress line over every layer of every strip: each layer's
    # search continues the line the one before left open, and the last ends
    # it. While a strip runs, the compiled code owns the line (and ends it
    # itself if the strip fails).
    continued <- line_open
    line_open <- FALSE
    result <- smooth_layers(read_strip(x, blocks, i, radius, ranges), params, function(l) {
      list(layer = c(l, nlyr), end_line = i == blocks$n && l == nlyr,
           continued = if (l == 1L) continued else params$progress,
           elapsed = proc.time()[["elapsed"]] - started)
    })
    line_open <- params$progress && i < blocks$n
    terra::writeValues(out, result, blocks$row[[i]], blocks$nrows[[i]])
  }
  out <- terra::writeStop(out)
  opened <- FALSE
  out <- finish_target(out, target)
  done <- TRUE

  # What a file format cannot hold is still right on the returned object.
  names(out) <- names(x)
  terra::units(out) <- terra::units(x)
  copy_time(x, out)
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
# smooths it; `progress(l)` adds what layer l's progress line needs (none
# on workers). The results of all layers, layer after layer.
smooth_layers <- function(strip, params, progress = function(l) list()) {
  if (params$joint || params$alpha) return(smooth_picture_strip(strip, params))
  per_layer <- length(strip$values) / strip$nlyr
  result <- vector("list", strip$nlyr)
  for (l in seq_len(strip$nlyr)) {
    layer <- strip$values[(l - 1) * per_layer + seq_len(per_layer)]
    result[[l]] <- smooth_strip(layer, params, c(list(
      nrow = strip$nrow, ncol = strip$ncol, first = strip$first, last = strip$last,
      range = strip$ranges[[l]]), progress(l)))
  }
  unlist(result, use.names = FALSE)
}

# A strip of a raster whose layers are one picture (colours searched
# jointly, or an alpha layer): its rows and halo smoothed as a picture of
# their own by the whole-image search, whose rows first .. last are those of
# the whole raster's result, bit for bit, as the halo holds every row their
# windows reach and the border rows repeat as in the whole raster (the halo
# ends at the raster's border where it is cut short). The window is the
# whole raster's, so it goes in pixels; `order` puts alpha last. The joint
# search has no range for exact = FALSE to depend on.
smooth_picture_strip <- function(strip, params) {
  nrow <- strip$nrow
  ncol <- strip$ncol
  nlyr <- strip$nlyr
  if (is.null(params$radius)) {
    dmax <- max(nrow, ncol)
    params$radius <- as.integer(floor(dmax * params$spatial))
    params$bandwidth <- dmax * params$spatial
    params$spatial <- NULL
  }
  top <- max(1, strip$first - window_radius(nrow, ncol, params))
  rows <- length(strip$values) / (as.double(ncol) * nlyr)
  order <- if (is.null(params$order)) seq_len(nlyr) else params$order
  picture <- aperm(array(as.double(strip$values), c(ncol, rows, nlyr)), c(2L, 1L, 3L))
  # The compiled line counts the rows of its own picture: right only when
  # that is the whole raster.
  params$progress <- params$progress && strip$first == 1 && strip$last == nrow
  smoothed <- smooth_array(picture[, , order, drop = FALSE], params)
  kept <- smoothed[strip$first - top + seq_len(strip$last - strip$first + 1), , , drop = FALSE]
  kept[, , order] <- kept
  as.vector(aperm(kept, c(2L, 1L, 3L)))
}

# Per layer: whether every cell is finite, and the smallest and largest
# value, in one pass over the blocks.
layer_ranges <- function(x, blocks) {
  nlyr <- terra::nlyr(x)
  finite <- rep(TRUE, nlyr)
  lo <- rep(Inf, nlyr)
  hi <- rep(-Inf, nlyr)
  for (i in seq_len(blocks$n)) {
    values <- terra::readValues(x, blocks$row[[i]], blocks$nrows[[i]], mat = TRUE)
    for (l in seq_len(nlyr)) {
      v <- values[, l]
      finite[[l]] <- finite[[l]] && all(is.finite(v))
      if (finite[[l]]) {
        lo[[l]] <- min(lo[[l]], v)
        hi[[l]] <- max(hi[[l]], v)
      }
    }
  }
  lapply(seq_len(nlyr), function(l) c(as.double(finite[[l]]), lo[[l]], hi[[l]]))
}

# warn_sigma() for a raster: its range only where terra knows it already,
# as reading a large raster for a warning would cost a pass over its file.
warn_sigma_raster <- function(x, sigma) {
  if (!all(terra::hasMinMax(x))) return(invisible())
  warn_sigma(as.vector(terra::minmax(x)), sigma)
}

copy_time <- function(from, to) {
  info <- terra::timeInfo(from)
  if (!isTRUE(info[["time"]][[1L]])) return(to)
  terra::time(to, tstep = info[["step"]][[1L]]) <- terra::time(from)
  to
}
