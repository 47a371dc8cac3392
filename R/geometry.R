# The window of a call: from `spatial`, a fraction of the larger image
# dimension, or from `radius` in whole pixels with the spatial kernel's
# standard deviation `bandwidth` in pixels.

# Checks the window arguments of cggm() or cggm_lts(), given whether each was
# missing (so that a missing one is never evaluated). Returns the compiled
# code's spatial, radius and bandwidth (NULL where unused) and how the
# window was given, for messages.
window_args <- function(spatial, radius, bandwidth, no_spatial, no_radius, no_bandwidth) {
  if (no_spatial && no_radius) {
    stop("`spatial` and `radius` are both missing: give one of them", call. = FALSE)
  }
  if (!no_spatial && !no_radius) {
    stop("give either `spatial` or `radius`, not both", call. = FALSE)
  }
  if (!no_spatial) {
    check_positive(spatial, "spatial")
    if (!no_bandwidth) {
      stop("`bandwidth` goes with `radius`: with `spatial`, the spatial bandwidth ",
           "is max(nrow, ncol) * spatial pixels", call. = FALSE)
    }
    return(list(spatial = as.double(spatial), radius = NULL, bandwidth = NULL,
                given = sprintf("`spatial` = %g", spatial)))
  }
  if (!is_number(radius) || !is.finite(radius) || radius < 0 || radius != floor(radius)) {
    stop("`radius` must be a whole number of at least 0", call. = FALSE)
  }
  given <- sprintf("`radius` = %.0f", radius)
  if (radius > (.Machine$integer.max - 1) / 2) {
    stop(given, " is more than a window radius can be", call. = FALSE)
  }
  if (no_bandwidth) {
    # A one-cell window weighs its cell alike whatever the bandwidth, but a
    # bandwidth of 0 would make that weight 0 / 0.
    bandwidth <- if (radius == 0) 1 else radius
  } else {
    check_positive(bandwidth, "bandwidth")
  }
  list(spatial = NULL, radius = as.integer(radius), bandwidth = as.double(bandwidth),
       given = given)
}

# The window radius of an image of dimensions d (an int with an int side
# 2r + 1, checked above or here), which has to leave the border-padded copy
# of one slice, (nrow + 2r) x (ncol + 2r) doubles, addressable. The trimmed
# fit also counts the window's cells in an int. Returns the radius.
check_window <- function(d, window, trimmed) {
  nrow <- d[[1L]]
  ncol <- d[[2L]]
  if (is.null(window$radius)) {
    spatial <- window$spatial
    radius <- floor(max(nrow, ncol) * spatial)
    if (radius > (.Machine$integer.max - 1) / 2) {
      stop(sprintf(paste0("`spatial` = %g gives a window radius of %.0f pixels for ",
                          "a %d x %d image, more than can be represented"),
                   spatial, radius, nrow, ncol), call. = FALSE)
    }
  } else {
    radius <- window$radius
  }
  bytes <- (nrow + 2 * radius) * (ncol + 2 * radius) * 8
  limit <- min(2^52, 2^(8 * .Machine$sizeof.pointer) - 1)
  if (nrow > 0 && ncol > 0 && bytes > limit) {
    stop(sprintf(paste0("%s gives a window radius of %.0f pixels: ",
                        "the padded %d x %d image would need %.3g bytes"),
                 window$given, radius, nrow, ncol, bytes), call. = FALSE)
  }
  side <- 2 * radius + 1
  if (trimmed && side * side > .Machine$integer.max) {
    stop(sprintf(paste0("%s gives a window of %.0f x %.0f pixels, ",
                        "more than the trimmed fit can count"),
                 window$given, side, side), call. = FALSE)
  }
  radius
}
