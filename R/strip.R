# Smoothing an image a strip of rows at a time.
#
# smooth_strip(values, first, last, nrow, ncol, settings, progress) smooths
# output rows first .. last (1-based, inclusive) of one nrow x ncol image
# and returns them as a double vector, row after row (terra's cell order).
# `values` holds only the image rows the strip needs, max(1, first - radius)
# .. min(nrow, last + radius), in the same row-after-row order. The window
# geometry and the border clamping are those of the whole image, so the
# result is, bit for bit, the same rows of the whole image's result, however
# the image is cut into strips. `settings` is the list of checked parameters
# that cggm() and cggm_lts() build once per call (see smooth_image()); it is
# plain data, so a strip can be smoothed in another R process. `progress` is
# NULL or what progress_rows() returned.

# Window radius of the whole image for the checked settings.
window_radius <- function(nrow, ncol, settings) {
  floor(max(nrow, ncol) * settings$spatial)
}

progress_rows <- function(nrow, show) {
  if (show) list(nrow = nrow) else NULL
}

smooth_strip <- function(values, first, last, nrow, ncol, settings, progress = NULL) {
  if (first != 1 || last != nrow) {
    stop("zavok: strips of part of an image are not supported yet", call. = FALSE)
  }
  img <- matrix(values, nrow, ncol, byrow = TRUE)
  settings$progress <- !is.null(progress)
  as.vector(t(.Call(zavok_smooth, img, settings)))
}
