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
  for (name in named) maps[[name]] <- map_of(p, args[[name]], name, fn)
  values <- function(name) if (is.null(maps[[name]])) 1 else maps[[name]]$values
  sigma <- values("sigma")
  bandwidth <- values("bandwidth")
  if (p$raster && length(named) == 2L) {
    # The distinct pairs, which the distinct values of each do not give.
    pairs <- terra::unique(c(maps$sigma$raster, maps$bandwidth$raster), na.rm = FALSE)
    sigma <- as.double(pairs[[1L]])
    bandwidth <- as.double(pairs[[2L]])
  }
  # One pass that checks every value; the number in the place of a map
  # that is not one (1) is replaced once it is known (with_maps()).
  maps$settings <- map_settings(sigma, bandwidth, fn)
  if (!is.null(maps$sigma)) args$sigma <- min(maps$settings$sigma)
  if (!is.null(maps$bandwidth)) args$bandwidth <- max(maps$settings$bandwidth)
  # For calibration's message, which would name those numbers as given.
  args$given_maps <- lapply(stats::setNames(named, named), function(n) range(maps$settings[[n]]))
  maps$args <- args
  maps
}

# A map's values as the compiled code reads them, checked against the
# picture: the matrix itself, or for a raster its distinct values with the
# map itself (the values are checked with the settings, map_settings()).
map_of <- function(p, value, name, fn) {
  fail <- function(...) stop("`", name, "` of ", fn, " as a map ", ..., call. = FALSE)
  if (p$raster) {
    if (!inherits(value, "SpatRaster") || terra::nlyr(value) != 1L ||
        !isTRUE(terra::compareGeom(value, p$data, stopOnError = FALSE))) {
      fail("must be a one-layer SpatRaster of the geometry of `x`")
    }
    distinct <- as.double(terra::unique(value, na.rm = FALSE)[[1L]])
    return(list(values = distinct, raster = value))
  }
  if (!is.numeric(value) || length(dim(value)) != 2L || any(dim(value) != p$dim)) {
    fail("must be a numeric matrix of ", p$dim[[1L]], " x ", p$dim[[2L]],
         " (the rows and columns of `x`)")
  }
  # Read in place by the compiled code when it is double already.
  if (typeof(value) != "double") storage.mode(value) <- "double"
  list(values = value)
}

# The distinct settings of a call's maps and the 0-based setting of each
# cell, given the cells' sigma and bandwidth (each one value or one per
# cell), every value checked on the way; `fn` the user's function.
map_settings <- function(sigma, bandwidth, fn) {
  limits <- map_limits()
  s <- .Call(zavok_map_settings, sigma, bandwidth,
             c(limits$sigma, limits$bandwidth, max_map_settings))
  names(s) <- c("index", "sigma", "bandwidth", "fault")
  fault <- s$fault
  if (fault == 100L) {
    stop("the maps of `sigma` and `bandwidth` of ", fn, " hold more than the ",
         max_map_settings, " distinct settings a call takes: quantise them ",
         "(round(), or cut() into levels)", call. = FALSE)
  }
  if (fault != 0L) {
    name <- if (fault > 10L) "bandwidth" else "sigma"
    why <- switch(fault %% 10L, "must not hold NA", "must hold finite numbers greater than 0",
                  if (name == "sigma") "must hold numbers from 2^-20 to 2^20" else
                    "must hold numbers from 2^-20")
    stop("`", name, "` of ", fn, " as a map ", why, call. = FALSE)
  }
  s
}

# Each cell's setting in a raster call's strip, as map_settings() numbers
# them.
# The compiled code's parameters with the maps' settings: for an array the
# index of every pixel; for a raster the settings alone, and the maps for
# the strip loop to read (map_strip_index()).
with_maps <- function(params, maps, args, trimmed) {
  if (is.null(maps)) return(params)
  fn <- if (trimmed) "cggm_lts()" else "cggm()"
  s <- maps$settings
  # The number beside a map shares the map's arithmetic (no scaled call).
  limits <- map_limits()
  within <- function(v, l) v >= l[[1L]] && v < l[[2L]]
  if (is.null(maps$sigma)) {
    if (!within(params$sigma, limits$sigma)) {
      stop("`sigma` of ", fn, " beside a `bandwidth` map must lie from 2^-20 to 2^20",
           call. = FALSE)
    }
    s$sigma[] <- params$sigma
  }
  if (is.null(maps$bandwidth)) {
    if (!within(params$bandwidth, limits$bandwidth)) {
      stop("`bandwidth` of ", fn, " beside a `sigma` map must be at least 2^-20",
           call. = FALSE)
    }
    s$bandwidth[] <- params$bandwidth
  }
  params$map_sigma <- s$sigma
  params$map_bandwidth <- s$bandwidth
  params$map_tol <- if (maps$tol) params$map_sigma / 100 else rep(params$tol, length(s$sigma))
  if (is.null(maps$sigma$raster) && is.null(maps$bandwidth$raster)) {
    params$map_index <- s$index
  } else {
    params$map_rasters <- list(sigma = maps$sigma$raster, bandwidth = maps$bandwidth$raster,
                               fallback = c(params$sigma, params$bandwidth))
  }
  params
}

# The settings' index of output rows first .. last of a raster call (its
# parameters `params`, its maps `maps`, params$map_rasters), in terra's
# cell order, read from its maps as the picture's strip is read.
map_strip_index <- function(params, maps, first, last) {
  read <- function(x, fallback) {
    if (is.null(x)) return(fallback)
    terra::readStart(x)
    on.exit(terra::readStop(x))
    as.double(terra::readValues(x, row = first, nrows = last - first + 1))
  }
  sigma <- read(maps$sigma, maps$fallback[[1L]])
  bandwidth <- read(maps$bandwidth, maps$fallback[[2L]])
  us <- params$map_sigma
  ub <- params$map_bandwidth
  # The settings are few: one comparison of every cell with each.
  index <- rep(NA_integer_, max(length(sigma), length(bandwidth)))
  for (k in seq_along(us)) index[sigma == us[[k]] & bandwidth == ub[[k]]] <- k - 1L
  if (anyNA(index)) stop("a map of `sigma` or `bandwidth` changed while it was read", call. = FALSE)
  index
}
