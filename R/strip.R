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
  scaled_call(values, c(params, strip), c(strip$nrow, strip$ncol),
              function(v, p) .Call(zavok_smooth_strip, v, p), input = function(v) {
    # The strip's own rows, without the rows its windows reach above it.
    top <- max(1L, strip$first - window_radius(strip$nrow, strip$ncol, params))
    v[(strip$first - top) * strip$ncol + seq_len((strip$last - strip$first + 1L) * strip$ncol)]
  })
}

# Window radius of an image for the checked parameters, as the compiled
# code finds it: how many rows the windows reach above and below.
window_radius <- function(nrow, ncol, params) {
  # A rectangle's c(rows, cols): the halo is its rows.
  if (!is.null(params$radius)) return(params$radius[[1L]])
  floor(max(nrow, ncol) * params$spatial)
}
