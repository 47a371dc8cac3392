# Argument checks of cggm() and cggm_lts(). Every message names the
# argument, and none shows the internal call it came from.

check_image <- function(x) {
  # Classes whose storage is numeric (or character) but whose values are not
  # the pixel values a user means: each gets the conversion that helps.
  if (inherits(x, "nativeRaster")) {
    stop("`x` is a nativeRaster, whose integers pack the colour channels of ",
         "each pixel: read the picture with native = FALSE, ",
         "e.g. png::readPNG(file, native = FALSE)", call. = FALSE)
  }
  if (inherits(x, "raster")) {
    stop("`x` is a raster of colour strings (as.raster() output): smooth the ",
         "numeric matrix or array it was made from, or turn the colours into ",
         "numbers first, e.g. with col2rgb(as.matrix(x))", call. = FALSE)
  }
  if (inherits(x, c("RasterLayer", "RasterStack", "RasterBrick", "SpatRaster"))) {
    stop("`x` is a ", class(x)[[1L]], ": convert it to a matrix or array first, ",
         "e.g. with as.matrix() or as.array()", call. = FALSE)
  }
  if (is.factor(x)) {
    stop("`x` is a factor, whose values are category codes, not numbers",
         call. = FALSE)
  }
  if (inherits(x, "integer64")) {
    stop("`x` holds 64-bit integers, which R's doubles do not read as numbers: ",
         "convert it with as.double() first", call. = FALSE)
  }
  if (is.data.frame(x)) {
    stop("`x` is a data frame; convert it to a numeric matrix first, ",
         "e.g. with as.matrix(x)", call. = FALSE)
  }
  if (is.list(x)) {
    stop("`x` must be a numeric matrix or array, not a list", call. = FALSE)
  }
  type <- typeof(x)
  if (!type %in% c("double", "integer", "logical")) {
    stop("`x` must be a numeric, integer or logical matrix or array, not of type ",
         type, call. = FALSE)
  }
  if (length(dim(x)) < 2L) {
    stop("`x` must be a matrix or an array of two or more dimensions, ",
         "but it has ", if (is.null(dim(x))) "no `dim`" else "one dimension",
         call. = FALSE)
  }
  invisible()
}

is_number <- function(value) {
  is.numeric(value) && length(value) == 1L && !is.na(value)
}

check_positive <- function(value, name) {
  if (!is_number(value) || !is.finite(value) || value <= 0) {
    stop("`", name, "` must be a single finite number greater than 0",
         call. = FALSE)
  }
  invisible()
}

check_tol <- function(tol) {
  if (!is_number(tol) || !is.finite(tol) || tol < 0) {
    stop("`tol` must be a single finite number of at least 0", call. = FALSE)
  }
  invisible()
}

check_trim <- function(trim) {
  if (!is_number(trim) || trim < 0 || trim >= 1) {
    stop("`trim` must be a single number in [0, 1)", call. = FALSE)
  }
  invisible()
}

# Returns threads as an int; counts beyond an int are far beyond any
# machine, and the compiled code caps the count anyway. NULL (the option
# unset) means half the logical cores.
check_threads <- function(threads) {
  if (is.null(threads)) return(default_threads())
  if (!is_number(threads) || !is.finite(threads) || threads < 1 ||
      threads != floor(threads)) {
    stop("`threads` must be a whole number of at least 1", call. = FALSE)
  }
  as.integer(min(threads, .Machine$integer.max))
}

# Half the logical cores: the other half are often hyperthreads, which add
# little to this arithmetic-bound work, and the machine stays responsive.
default_threads <- function() {
  cores <- parallel::detectCores(logical = TRUE)
  if (is.na(cores)) 1L else max(1L, as.integer(cores) %/% 2L)
}

# Reported by the exported function itself, before any internal function
# touches the argument and R names that one in its own message.
stop_missing <- function(name) {
  stop("`", name, "` is missing, with no default", call. = FALSE)
}

check_flag <- function(value, name) {
  if (!isTRUE(value) && !isFALSE(value)) {
    stop("`", name, "` must be TRUE or FALSE", call. = FALSE)
  }
  invisible()
}

# Likely mistakes that still give a result, one warning each. `given` says
# how the radius was chosen, e.g. "`spatial` = 0.01".
warn_window <- function(d, radius, given) {
  nrow <- d[[1L]]
  ncol <- d[[2L]]
  if (nrow == 0 || ncol == 0) return(invisible())
  if (radius == 0) {
    warning(sprintf(paste0("%s gives a window of radius 0 on a %d x %d image: ",
                           "each window holds only its own pixel, so the result ",
                           "is the input"), given, nrow, ncol), call. = FALSE)
  }
  side <- 2 * radius + 1
  if (side > 2 * max(nrow, ncol)) {
    warning(sprintf(paste0("%s gives a window of %.0f x %.0f pixels, over twice ",
                           "the size of the %d x %d image: `spatial` is a fraction ",
                           "of the larger image dimension (give `radius =` for a ",
                           "radius in pixels)"), given, side, side, nrow, ncol),
            call. = FALSE)
  }
  invisible()
}

# sigma is in the units of x: one far below or above the spread of the
# values was most likely meant for other units. Non-numbers do not count,
# and a constant image has no scale to compare with.
warn_sigma <- function(x, sigma) {
  if (is.object(x)) x <- unclass(x)
  r <- as.double(suppressWarnings(range(x, finite = TRUE)))
  width <- r[[2L]] - r[[1L]]
  if (!is.finite(width) || width <= 0) return(invisible())
  if (sigma < width / 1000) {
    warning(sprintf(paste0("`sigma` = %g is below 1/1000 of the range of the values ",
                           "of `x` (%g to %g), so hardly anything is smoothed: ",
                           "`sigma` is in the units of `x`"), sigma, r[[1L]], r[[2L]]),
            call. = FALSE)
  } else if (sigma > width) {
    warning(sprintf(paste0("`sigma` = %g is larger than the whole range of the values ",
                           "of `x` (%g to %g), so edges are blurred like noise: ",
                           "`sigma` is in the units of `x`, about 2-3 times ",
                           "noise_sd(x)"), sigma, r[[1L]], r[[2L]]),
            call. = FALSE)
  }
  invisible()
}
