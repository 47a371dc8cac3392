# terra SpatRaster input and output of cggm() and cggm_lts(). A raster is
# smoothed layer by layer, each layer exactly as the matrix
# as.matrix(layer, wide = TRUE) would be: its rows are the image's rows. The
# raster goes through terra's block writer whatever its size, so that terra's
# memory rules alone decide between one block (in memory) and strips of
# rows, and both go through the same strip function (see strip.R).

is_raster <- function(x) isS4(x) && inherits(x, "SpatRaster")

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

# `settings` is what smooth_args() returned; `call` is the user's call,
# which errors from deep inside (an interrupt, a time limit) then name.
smooth_raster <- function(x, settings, filename, wopt, call) {
  withCallingHandlers(write_raster(x, settings, filename, wopt), error = function(e) {
    if (!is.null(conditionCall(e))) {
      e$call <- call
      stop(e)
    }
  })
}

write_raster <- function(x, settings, filename, wopt) {
  settings$x <- NULL
  settings$raster <- NULL
  nrow <- terra::nrow(x)
  ncol <- terra::ncol(x)
  nlyr <- terra::nlyr(x)
  radius <- window_radius(nrow, ncol, settings)

  if (is.null(wopt[["datatype"]])) wopt[["datatype"]] <- "FLT8S"
  settings$progress <- settings$progress && terra_progress(wopt) != 0
  # Our own progress line covers the whole job; terra's bar would repeat it.
  wopt[["progress"]] <- 0

  # The template carries the geometry, names and time; units it leaves out.
  out <- terra::rast(x)
  terra::units(out) <- terra::units(x)
  out <- copy_time(x, out)
  target <- output_target(filename)
  done <- FALSE
  opened <- FALSE
  on.exit(if (!done) {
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

  cells <- function(rows) as.double(rows) * ncol
  progress <- progress_rows(nrow, settings$progress)
  for (i in seq_len(blocks$n)) {
    first <- blocks$row[[i]]
    last <- first + blocks$nrows[[i]] - 1
    top <- max(1, first - radius)
    bottom <- min(nrow, last + radius)
    values <- terra::readValues(x, top, bottom - top + 1)
    per_layer <- cells(bottom - top + 1)
    result <- vector("list", nlyr)
    for (l in seq_len(nlyr)) {
      layer <- values[(l - 1) * per_layer + seq_len(per_layer)]
      result[[l]] <- smooth_strip(layer, first, last, nrow, ncol, settings, progress)
    }
    values <- NULL
    terra::writeValues(out, unlist(result, use.names = FALSE), first, blocks$nrows[[i]])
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
