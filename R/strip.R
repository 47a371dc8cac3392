# Smoothing an image a strip of rows at a time.
#
# smooth_strip(values, params, strip) smooths output rows strip$first ..
# strip$last (1-based, inclusive) of one image of strip$nrow x strip$ncol
# pixels and returns them as a double vector, row after row (terra's cell
# order). `values` holds only the image rows the strip reads,
# max(1, first - radius) .. min(nrow, last + radius), in the same row-after-
# row order (radius: window_radius()). The window geometry and the border
# clamping are those of the whole image, so the result is, bit for bit, the
# same rows of the whole image's result, however the image is cut.
#
# `params` is the parameter list cggm() and cggm_lts() build once per call
# (smooth_params()); `strip` may also hold
#   planes    the planes of one picture in `values`, one block of the rows
#             above after the other (terra's layer order), smoothed as
#             params$joint and params$alpha say, alpha the last block; the
#             result holds as many blocks of the strip's own rows;
#   range     for the vectorised kernel (exact = FALSE) when the strip is not
#             the whole image: c(finite, lo, hi) of the whole image, finite
#             1 when every pixel is a finite number (layer_ranges());
#   reporter  the compiled code's poll hook, function(counts) with
#             counts = c(slice, nslices, done, total), done and total in
#             pixels of the whole image, the rows above the strip counted as
#             done (progress.R).
# Both lists are plain data (but the reporter, which stays in this process),
# so a strip can be smoothed in another R process: it needs only the
# package, its values and the two lists.
smooth_strip <- function(values, params, strip) {
  if (typeof(values) != "double") storage.mode(values) <- "double"
  strip$nrow <- as.integer(strip$nrow)
  strip$ncol <- as.integer(strip$ncol)
  strip$first <- as.integer(strip$first)
  strip$last <- as.integer(strip$last)
  planes <- 1L
  if (!is.null(strip$planes)) planes <- strip$planes <- as.integer(strip$planes)
  scaled_call(values, c(params, strip), c(strip$nrow, strip$ncol),
              function(v, p) .Call(zavok_smooth_strip, v, p), input = function(v) {
    # The strip's own rows of each plane, without the rows its windows
    # reach above and below them.
    top <- max(1L, strip$first - window_radius(strip$nrow, strip$ncol, params))
    own <- (strip$first - top) * strip$ncol +
      seq_len((strip$last - strip$first + 1L) * strip$ncol)
    if (planes == 1L) return(v[own])
    v[rep((seq_len(planes) - 1) * (length(v) / planes), each = length(own)) + own]
  })
}

# The rows a strip of an image reads beyond its own on either side (the
# window's radius along rows, of a rectangle too), for the checked
# parameters: asked of the compiled code, the one place the window is
# worked out.
window_radius <- function(nrow, ncol, params) {
  .Call(zavok_window, as.integer(c(nrow, ncol)), params)$halo
}
