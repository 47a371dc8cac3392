# Settings per pixel: `sigma` and `bandwidth` given as a map, a matrix of
# the picture's size (a one-layer SpatRaster of its geometry for a raster).
# The compiled code takes the map's distinct settings of (sigma, bandwidth,
# tol) and the setting of each pixel, and searches every pixel as the call
# of its own setting would, bit for bit, over one padded picture; its cost
# grows with the number of settings, so that a map of many distinct values
# is refused: quantise it first.

# Most distinct settings a call with maps takes.
max_map_settings <- 256L

# Sigma and bandwidth within the range where a call needs no power-of-two
# move (scale.R): a map's settings must share one call's arithmetic.
map_limits <- function() {
  list(sigma = c(2^-ordinary_exponent, 2^ordinary_exponent),
       bandwidth = c(2^-tiny_exponent, Inf))
}

is_map <- function(value) {
  inherits(value, "SpatRaster") || (is.numeric(value) && !is.null(dim(value)))
}

# The maps among args, checked, with args holding numbers in their place
# for the steps that follow (the smallest sigma, whose tol and far values
# are the strictest, and the largest bandwidth); NULL when there is none.
take_maps <- function(p, args, trimmed) {
  named <- Filter(function(n) is_map(args[[n]]), c("sigma", "bandwidth"))
  if (!length(named)) return(NULL)
  fn <- if (trimmed) "cggm_lts()" else "cggm()"
  what <- paste0("`", named[[1L]], "` of ", fn, " is a map")
  if (!is.null(args$spatial)) {
    stop(what, ", which needs the window `radius`, not `spatial`", call. = FALSE)
  }
  if (is.null(args$radius)) {
    stop(what, ": give the window `radius` too (the largest window any pixel uses)",
         call. = FALSE)
  }
  if (length(args$radius) != 1L || length(args$bandwidth) == 2L) {
    stop(what, ", which takes a square window: one `radius`", call. = FALSE)
  }
  if (is.null(args$sigma)) stop(what, ": give `sigma` too", call. = FALSE)
  if (identical(args$engine, "levels")) {
    stop(what, ", which `engine = \"levels\"` does not take", call. = FALSE)
  }
  if (!is.null(args$units) && !identical(args$units, "cells") && "bandwidth" %in% named) {
    stop(what, ", in cells: give `units = \"cells\"`", call. = FALSE)
  }
  maps <- list(tol = is.null(args$tol))
  for (name in named) {
    maps[[name]] <- map_of(p, args[[name]], name, fn)
    args[[name]] <- if (name == "sigma") min(maps[[name]]$values) else max(maps[[name]]$values)
  }
  maps$args <- args
  maps
}

# A map's values, checked against the picture (and its limits), as a
# double vector in the picture's cell order, or for a raster the map itself
# with its distinct values.
map_of <- function(p, value, name, fn) {
  fail <- function(...) stop("`", name, "` of ", fn, " as a map ", ..., call. = FALSE)
  if (p$raster) {
    if (!inherits(value, "SpatRaster") || terra::nlyr(value) != 1L ||
        !isTRUE(terra::compareGeom(value, p$data, stopOnError = FALSE))) {
      fail("must be a one-layer SpatRaster of the geometry of `x`")
    }
    values <- terra::unique(value, na.rm = FALSE)[[1L]]
  } else {
    if (!is.numeric(value) || length(dim(value)) != 2L || any(dim(value) != p$dim)) {
      fail("must be a numeric matrix of ", p$dim[[1L]], " x ", p$dim[[2L]],
           " (the rows and columns of `x`)")
    }
    values <- as.double(value)
  }
  distinct <- unique(values)
  if (anyNA(distinct)) fail("must not hold NA")
  limits <- map_limits()[[name]]
  if (any(!is.finite(distinct)) || any(distinct <= 0)) {
    fail("must hold finite numbers greater than 0")
  }
  if (any(distinct < limits[[1L]] | distinct >= limits[[2L]])) {
    fail("must hold numbers from 2^-20", if (name == "sigma") " to 2^20")
  }
  list(values = if (p$raster) distinct else values, raster = if (p$raster) value)
}

# The distinct settings of a call's maps and the 0-based setting of each
# of `n` cells, given the cells' sigma and bandwidth (each one value or n).
map_settings <- function(sigma, bandwidth, fn) {
  us <- unique(sigma)
  ub <- unique(bandwidth)
  key <- (match(sigma, us) - 1) * length(ub) + match(bandwidth, ub)
  keys <- unique(key)
  if (length(keys) > max_map_settings) {
    stop("the maps of `sigma` and `bandwidth` of ", fn, " hold ", length(keys),
         " distinct settings, more than the ", max_map_settings, " a call takes: ",
         "quantise them (round(), or cut() into levels)", call. = FALSE)
  }
  list(index = match(key, keys) - 1L, sigma = us[(keys - 1) %/% length(ub) + 1],
       bandwidth = ub[(keys - 1) %% length(ub) + 1], us = us, ub = ub, keys = keys)
}

# The compiled code's parameters with the maps' settings: for an array the
# index of every pixel; for a raster the settings alone, and the maps for
# the strip loop to read (map_strip_index()).
with_maps <- function(params, maps, args, trimmed) {
  if (is.null(maps)) return(params)
  fn <- if (trimmed) "cggm_lts()" else "cggm()"
  value <- function(name, fallback) {
    if (is.null(maps[[name]])) fallback else maps[[name]]$values
  }
  sigma <- value("sigma", params$sigma)
  bandwidth <- value("bandwidth", params$bandwidth)
  if (!is.null(maps$sigma$raster) && !is.null(maps$bandwidth$raster)) {
    # The distinct pairs, which the distinct values of each do not give.
    pairs <- terra::unique(c(maps$sigma$raster, maps$bandwidth$raster))
    sigma <- pairs[[1L]]
    bandwidth <- pairs[[2L]]
  }
  s <- map_settings(sigma, bandwidth, fn)
  params$map_sigma <- as.double(s$sigma)
  params$map_bandwidth <- as.double(s$bandwidth)
  params$map_tol <- if (maps$tol) params$map_sigma / 100 else rep(params$tol, length(s$sigma))
  if (is.null(maps$sigma$raster) && is.null(maps$bandwidth$raster)) {
    params$map_index <- s$index
  } else {
    params$map_rasters <- list(sigma = maps$sigma$raster, bandwidth = maps$bandwidth$raster,
                               us = s$us, ub = s$ub, keys = s$keys)
  }
  params
}

# The settings' index of output rows first .. last of a raster call, in
# terra's cell order, read from its maps (params$map_rasters) as the
# picture's strip is read.
map_strip_index <- function(maps, first, last) {
  read <- function(x, fallback) {
    if (is.null(x)) return(fallback)
    terra::readStart(x)
    on.exit(terra::readStop(x))
    terra::readValues(x, row = first, nrows = last - first + 1)
  }
  sigma <- read(maps$sigma, maps$us)
  bandwidth <- read(maps$bandwidth, maps$ub)
  key <- (match(sigma, maps$us) - 1) * length(maps$ub) + match(bandwidth, maps$ub)
  index <- match(key, maps$keys) - 1L
  if (anyNA(index)) stop("a map of `sigma` or `bandwidth` changed while it was read", call. = FALSE)
  index
}
