# One description of every input cggm(), cggm_lts(), calibrate() and
# noise_sd() take, so that each takes every class the others do and a new
# class is added here alone. as_picture(x, args) reads x once (checks, the
# class's conversion) and returns a list:
#   data       what the compiled code reads: a double-able matrix or array,
#              or a terra SpatRaster
#   raster     TRUE when data is a SpatRaster, read in strips and tiles
#   what       the class as messages name it ("a RasterLayer")
#   dim        c(nrow, ncol), integers
#   full_dim   dim(data), or c(nrow, ncol, nlyr) for a raster
#   planes     the planes beyond the first two dimensions (a raster's layers)
#   layout     list(joint, alpha, order) from args$channels and args$alpha
#              (colour.R): how the planes are searched, alpha last
#   cell_size  c(x, y): a raster cell's width and height in map units
#              (metres for longitude and latitude), or NULL
#   read(rows, cols)  a length(rows) x length(cols) x planes double array
#              of those rows and columns, planes in the order the smoother
#              takes them (alpha last)
#   range()    value_range() of data (of its value cells first), found once
#              per call and kept; NULL for a raster whose range terra does
#              not know yet
#   window(args)  the window in cells (geometry.R), from `units` for a raster
#   check_args(args)  the checks of the arguments for the output: a
#              raster's file and write options, none for an array
#   smooth(params, args)  the compiled code on data: the result as an array
#              of dim(data), or a SpatRaster written as args says
#   restore(result)  the result as the class of x
# A magick image of several frames, or a stars cube of more than three
# dimensions, is a list of `frames` instead, each a picture, whose results
# restore() puts back together; `one` says what one of them is.
as_picture <- function(x, args = list()) {
  if (inherits(x, "magick-image")) return(magick_picture(x, args))
  if (inherits(x, "stars")) return(stars_picture(x, args))
  if (inherits(x, "Raster")) return(raster_pkg_picture(x, args))
  if (is.character(x) && is.null(dim(x))) {
    return(raster_picture(read_raster_file(x), args, "a SpatRaster"))
  }
  if (inherits(x, "SpatRaster")) return(raster_picture(x, args, "a SpatRaster"))
  array_picture(x, args)
}

# A matrix or array, returned with its own attributes by the compiled code.
new_picture <- function(...) structure(list(...), class = "zavok_picture")

array_picture <- function(x, args, what = NULL, restore = identity) {
  check_image(x)
  d <- dim(x)
  planes <- prod(d[-(1:2)])
  cache <- new.env(parent = emptyenv())
  new_picture(
    data = x, raster = FALSE, what = if (is.null(what)) array_what(d) else what,
    dim = as.integer(d[1:2]), full_dim = d, planes = planes,
    layout = colour_layout(d, args$channels, args$alpha, function() last_plane(x, d)),
    cell_size = NULL, restore = restore,
    read = function(rows, cols) crop_tile(x, rows, cols),
    range = function(values = length(x), threads = 1L) {
      if (is.null(cache$range)) cache$range <- value_range(x, values, threads)
      cache$range
    },
    window = function(args) cells_window(d, window_args(args)),
    check_args = function(args) {
      check_array_args(args, if (is.null(what)) "a matrix or array" else what)
    },
    smooth = function(params, args) {
      smooth_image(x, params, cache$range)
    })
}

# A matrix or array takes none of the raster arguments, but for their
# defaults; nor does a magick image, `what` in the messages.
check_array_args <- function(args, what = "a matrix or array") {
  if (!is.null(args$units)) {
    stop("`units` applies only when `x` is a SpatRaster: the windows of ", what,
         " are in pixels", call. = FALSE)
  }
  check_output(if (is.null(args$filename)) "" else args$filename,
               if (is.null(args$overwrite)) FALSE else args$overwrite,
               if (is.null(args$wopt)) list() else args$wopt, FALSE, what)
}

array_what <- function(d) if (length(d) == 2L) "a matrix" else "an array"

# The last plane of a 3-dimensional array (for the alpha rule), or NULL.
last_plane <- function(x, d) {
  if (length(d) != 3L || d[[3L]] < 2L) return(NULL)
  if (is.object(x)) x <- unclass(x)
  x[, , d[[3L]]]
}

# Rows and columns of x as a height x width x planes array.
crop_tile <- function(x, rows, cols) {
  if (is.object(x)) x <- unclass(x)
  d <- dim(x)
  tile <- if (length(d) == 2L) x[rows, cols, drop = FALSE] else if (length(d) == 3L) {
    x[rows, cols, , drop = FALSE]
  } else {
    planes <- length(x) %/% (as.double(d[[1L]]) * d[[2L]])
    array(x, c(d[1:2], planes))[rows, cols, , drop = FALSE]
  }
  array(as.double(tile), c(length(rows), length(cols),
                           length(tile) %/% (length(rows) * length(cols))))
}

# A terra raster, read in strips; `restore` turns the SpatRaster result
# into the class it came as.
raster_picture <- function(x, args, what, restore = identity) {
  check_raster(x, what)
  d <- c(terra::nrow(x), terra::ncol(x))
  nlyr <- terra::nlyr(x)
  layout <- raster_layout(x, args$channels, args$alpha)
  new_picture(
    data = x, raster = TRUE, what = what, dim = as.integer(d),
    full_dim = as.integer(c(d, nlyr)), planes = nlyr, layout = layout,
    cell_size = tryCatch(rev(cell_size(x)), error = function(e) NULL), restore = restore,
    read = function(rows, cols) read_tile(x, rows, cols, layout$order),
    # Only where terra knows it already: reading a large raster for a
    # warning would cost a pass over its file.
    range = function(...) {
      if (all(terra::hasMinMax(x))) c(NA, NA, range(terra::minmax(x)))
    },
    window = function(args) raster_window(x, d, args),
    check_args = function(args) check_raster_output(x, args),
    smooth = function(params, args) {
      out <- write_raster(x, params, args$filename, args$wopt, overwrite = args$overwrite)
      # Still a colour picture, on the returned object whatever the file holds.
      if (isTRUE(terra::has.RGB(x))) terra::RGB(out) <- terra::RGB(x)
      out
    })
}

# A tile of a SpatRaster, its layers along the third dimension in the
# order the smoother takes them (alpha last): only the rows and columns it
# spans are read.
read_tile <- function(x, rows, cols, order = NULL) {
  r0 <- min(rows)
  c0 <- min(cols)
  h <- max(rows) - r0 + 1
  w <- max(cols) - c0 + 1
  v <- terra::readValues(x, row = r0, nrows = h, col = c0, ncols = w, mat = TRUE)
  out <- array(0, c(h, w, ncol(v)))
  layers <- if (is.null(order)) seq_len(ncol(v)) else order
  for (l in seq_along(layers)) out[, , l] <- matrix(v[, layers[[l]]], h, w, byrow = TRUE)
  out[rows - r0 + 1, cols - c0 + 1, , drop = FALSE]
}

# `what` names the class x came as.
check_raster <- function(x, what) {
  # An S3 object that merely carries the class name.
  if (!isS4(x)) {
    stop("`x` has the class SpatRaster but is not a terra raster: ",
         "make one with terra::rast()", call. = FALSE)
  }
  need_package("terra", what)
  if (terra::nlyr(x) < 1L) stop("`x` is ", what, " with no layers", call. = FALSE)
  if (terra::ncell(x) < 1) stop("`x` is ", what, " with no cells", call. = FALSE)
  if (!terra::hasValues(x)) stop("`x` is ", what, " without values", call. = FALSE)
  layer_names <- function(which) paste(names(x)[which], collapse = ", ")
  categorical <- terra::is.factor(x)
  if (any(categorical)) {
    stop("`x` has categorical layers, whose values are classes, not numbers: ",
         layer_names(categorical), call. = FALSE)
  }
  # Palette indices are no more numbers than classes are: their mean is a
  # colour of no meaning, and no table holds the result. Smoothed as the
  # colours they stand for, the result would need a table of its own.
  coloured <- terra::has.colors(x)
  if (any(coloured)) {
    stop("`x` has layers with a colour table, whose values are palette entries, not ",
         "numbers: ", layer_names(coloured), "; smooth the colours they stand for with ",
         "terra::colorize(x, \"rgb\")", call. = FALSE)
  }
  invisible()
}

raster_window <- function(x, d, args) {
  units <- if (is.null(args$units)) "cells" else args$units
  if (!is.character(units) || length(units) != 1L || is.na(units) ||
      !units %in% c("cells", "map")) {
    stop("`units` must be \"cells\" or \"map\"", call. = FALSE)
  }
  window <- window_args(args)
  if (units == "cells") return(cells_window(d, window))
  map_window(d, window, cell_size(x))
}

check_raster_output <- function(x, args) {
  check_output(args$filename, args$overwrite, args$wopt, TRUE)
  # Before calibration, which is work too.
  check_format(args$filename, args$wopt, output_datatype(x, args$wopt))
  names <- args$wopt[["names"]]
  n <- terra::nlyr(x)
  if (!is.null(names) && (!is.character(names) || length(names) != n || anyNA(names))) {
    stop(sprintf("`wopt$names` must be %d character string%s, one for each layer of `x`",
                 n, if (n == 1L) "" else "s"), call. = FALSE)
  }
  invisible()
}

# The raster arguments a raster's call leaves out.
raster_defaults <- function(args) {
  defaults <- list(units = "cells", filename = "", overwrite = FALSE, wopt = list())
  for (name in names(defaults)) if (is.null(args[[name]])) args[[name]] <- defaults[[name]]
  args
}
