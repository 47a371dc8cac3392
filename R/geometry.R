# The window of a call: from `spatial`, a fraction of the larger image
# dimension, or from `radius` with the spatial kernel's standard deviation
# `bandwidth`, in whole pixels (cells) or, for a raster, in map units.
#
# A window in cells is a list of
#   spatial, radius, bandwidth  as the compiled code takes them: spatial, or
#       radius (an int, or c(rows, cols) for a rectangle) with bandwidth (a
#       double, or c(along rows, along columns)), the others NULL;
#   rows, cols  how many rows up and down and columns left and right the
#       window reaches (doubles, for the checks);
#   given       how the window was given, for messages.

# The window arguments (NULL where left out; one of spatial and radius is
# given), checked as far as they are without the image.
window_args <- function(args) {
  if (!is.null(args$spatial)) {
    check_positive(args$spatial, "spatial")
    if (!is.null(args$bandwidth)) {
      stop("`bandwidth` goes with `radius`: with `spatial`, the spatial bandwidth ",
           "is max(nrow, ncol) * spatial pixels", call. = FALSE)
    }
  } else if (!is.null(args$bandwidth)) {
    check_positive(args$bandwidth, "bandwidth")
  }
  list(spatial = args$spatial, radius = args$radius, bandwidth = args$bandwidth)
}

int_radius_max <- (.Machine$integer.max - 1) / 2

# The window in pixels of an image of dimensions d.
cells_window <- function(d, window) {
  if (!is.null(window$spatial)) {
    spatial <- as.double(window$spatial)
    # As the compiled code finds it; NULL where it cannot represent it.
    found <- tryCatch(.Call(zavok_window, as.integer(d[1:2]), list(spatial = spatial)),
                      error = function(e) NULL)
    if (is.null(found)) {
      stop(sprintf(paste0("`spatial` = %g gives a window radius of %.0f pixels for ",
                          "a %d x %d image, more than can be represented"), spatial,
                   floor(max(d[[1L]], d[[2L]]) * spatial), d[[1L]], d[[2L]]), call. = FALSE)
    }
    radius <- as.double(found$radius[[1L]])
    return(list(spatial = spatial, radius = NULL, bandwidth = NULL, rows = radius,
                cols = radius, given = sprintf("`spatial` = %g", spatial)))
  }
  radius <- window$radius
  if (!is_number(radius) || !is.finite(radius) || radius < 0 || radius != floor(radius)) {
    stop("`radius` must be a whole number of at least 0", call. = FALSE)
  }
  # Whole numbers of up to 15 digits in full, larger ones short.
  given <- sprintf(if (radius < 1e15) "`radius` = %.0f" else "`radius` = %.3g", radius)
  if (radius > int_radius_max) stop(given, " is more than a window radius can be", call. = FALSE)
  # A one-cell window weighs its cell alike whatever the bandwidth, but a
  # bandwidth of 0 would make that weight 0 / 0.
  bandwidth <- window$bandwidth
  if (is.null(bandwidth)) bandwidth <- if (radius == 0) 1 else radius
  list(spatial = NULL, radius = as.integer(radius), bandwidth = as.double(bandwidth),
       rows = radius, cols = radius, given = given)
}

# The window of a raster of dimensions d whose cells are cell[[1]] high and
# cell[[2]] wide in map units, the window given in map units too. Each
# direction gets the radius and bandwidth of its own cell size, so that a
# window is about as wide as high on the ground and a transposed raster
# gets the transposed window. Square cells give a square window, the one a
# radius in cells gives (bit for bit when the distances are whole cells:
# a bandwidth of 1.5 cells of 0.1 is 0.15000000000000002 / 0.1, a rounding
# above 1.5, and its weights differ in the last bits).
map_window <- function(d, window, cell) {
  height <- cell[[1L]]
  width <- cell[[2L]]
  # terra finds each side as the extent over the cell count, which can leave
  # square cells a rounding apart.
  if (abs(height - width) <= 1e-9 * max(height, width)) width <- height
  if (!is.null(window$spatial)) {
    # A fraction is the same of cells as of map units when the cells are
    # square; computed as for cells, it also keeps the bits.
    if (height == width) return(cells_window(d, window))
    distance <- window$spatial * max(d[[1L]] * height, d[[2L]] * width)
    bandwidth <- distance
    given <- sprintf("`spatial` = %g", window$spatial)
  } else {
    distance <- window$radius
    if (!is_number(distance) || !is.finite(distance) || distance < 0) {
      stop("`radius` must be a single finite number of at least 0 (in map units, ",
           "with units = \"map\")", call. = FALSE)
    }
    bandwidth <- window$bandwidth
    given <- sprintf("`radius` = %g (in map units)", distance)
  }
  rows <- floor(whole_cells(distance / height))
  cols <- floor(whole_cells(distance / width))
  if (max(rows, cols) > int_radius_max) {
    stop(sprintf(paste0("%s gives a window radius of %.6g rows and %.6g columns on cells ",
                        "of %g x %g map units, more than can be represented"),
                 given, rows, cols, height, width), call. = FALSE)
  }
  bandwidth <- if (!is.null(bandwidth)) {
    c(whole_cells(bandwidth / height), whole_cells(bandwidth / width))
  } else if (distance == 0) {
    c(1, 1)  # a one-cell window, as in cells
  } else {
    c(whole_cells(distance / height), whole_cells(distance / width))
  }
  if (!all(is.finite(bandwidth) & bandwidth > 0)) {
    stop(sprintf("%s gives a spatial bandwidth of %g x %g cells, which cannot weigh a window",
                 given, bandwidth[[1L]], bandwidth[[2L]]), call. = FALSE)
  }
  radius <- as.integer(c(rows, cols))
  # A square window keeps the single radius and bandwidth of a square one.
  if (rows == cols && bandwidth[[1L]] == bandwidth[[2L]]) {
    radius <- radius[[1L]]
    bandwidth <- bandwidth[[1L]]
  }
  list(spatial = NULL, radius = radius, bandwidth = bandwidth, rows = rows, cols = cols,
       given = given, map_distance = distance)
}

# A distance divided by a cell size: a whole number of cells up to the
# rounding of that division (0.3 / 0.1 is 2.9999999999999996) is that
# whole number, so that a radius of three cells is three cells.
whole_cells <- function(q) {
  n <- round(q)
  if (is.finite(q) && abs(q - n) <= 1e-9 * max(1, n)) n else q
}

# Height and width of a raster's cells in its map units; for longitude and
# latitude, in metres at the latitude of the raster's centre on the WGS84
# ellipsoid (radii of curvature along the meridian and the parallel).
cell_size <- function(x) {
  res <- terra::res(x)  # c(width, height)
  # Without a coordinate reference system terra says NA: such a raster is
  # planar, its map units those of its extent.
  if (!isTRUE(terra::is.lonlat(x, perhaps = FALSE, warn = FALSE))) {
    return(c(res[[2L]], res[[1L]]))
  }
  e <- as.vector(terra::ext(x))
  lat <- (e[[3L]] + e[[4L]]) / 2 * pi / 180
  a <- 6378137
  f <- 1 / 298.257223563
  e2 <- f * (2 - f)
  s <- 1 - e2 * sin(lat)^2
  meridian <- a * (1 - e2) / s^1.5
  parallel <- a / sqrt(s) * cos(lat)
  size <- c(res[[2L]] * pi / 180 * meridian, res[[1L]] * pi / 180 * parallel)
  # cos(pi / 2) is 6e-17, not 0.
  if (!all(is.finite(size)) || cos(lat) < 1e-12) {
    stop(sprintf(paste0("`units = \"map\"` takes the cells of a longitude/latitude raster in ",
                        "metres at its centre latitude, %g degrees, where they have no ",
                        "width: use units = \"cells\""), lat * 180 / pi), call. = FALSE)
  }
  size
}

# Checks that the window of an image of dimensions d can be run: the
# border-padded copy of one slice, (nrow + 2 rows) x (ncol + 2 cols)
# doubles, has to be addressable, and the trimmed fit counts the window's
# cells in an int.
check_window <- function(d, window, trimmed) {
  nrow <- d[[1L]]
  ncol <- d[[2L]]
  rows <- window$rows
  cols <- window$cols
  what <- if (rows == cols) sprintf("a window radius of %.0f pixels", rows) else
    sprintf("a window radius of %.0f rows and %.0f columns", rows, cols)
  bytes <- (nrow + 2 * rows) * (ncol + 2 * cols) * 8
  limit <- min(2^52, 2^(8 * .Machine$sizeof.pointer) - 1)
  if (nrow > 0 && ncol > 0 && bytes > limit) {
    stop(sprintf("%s gives %s: the padded %d x %d image would need %.3g bytes",
                 window$given, what, nrow, ncol, bytes), call. = FALSE)
  }
  if (trimmed && (2 * rows + 1) * (2 * cols + 1) > .Machine$integer.max) {
    stop(sprintf("%s gives a window of %.0f x %.0f pixels, more than the trimmed fit can count",
                 window$given, 2 * rows + 1, 2 * cols + 1), call. = FALSE)
  }
  invisible()
}
