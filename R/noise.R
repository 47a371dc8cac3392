#' Estimate the standard deviation of the noise in an image
#'
#' Estimates the standard deviation of additive, independent noise (such as
#' sensor noise) from the image itself, as a guide for `sigma` in [cggm()]
#' and [cggm_lts()]: a `sigma` of about 2 to 3 times `noise_sd(x)` is a good
#' start; less keeps fine texture, more smooths harder.
#'
#' The image is filtered with the 3 x 3 mask
#' \preformatted{ 1 -2  1
#' -2  4 -2
#'  1 -2  1}
#' of Immerkaer (1996), the product of a second difference along the rows
#' and one along the columns. The mask is blind to structure that varies
#' along one direction only: it gives exactly 0 on planes, on gradients and
#' on straight edges and lines that run along the rows or the columns,
#' while noise of standard deviation \eqn{s} comes out with standard
#' deviation \eqn{6 s}. Corners and slanted or curved edges still give
#' large responses, so, as Tai and Yang (2008) do, the responses where a
#' Sobel gradient is large are left out: those where the row or the column
#' gradient exceeds 3 times what noise of the current estimate gives it
#' (\eqn{\sqrt{12} s}), the estimate being refined three times from one
#' over every response. The Sobel masks are antisymmetric and the mask
#' above symmetric, so in flat regions the two responses to noise are
#' uncorrelated, and leaving some out does not bias the estimate there.
#' Where Immerkaer averages the absolute responses, `noise_sd()` takes
#' their median, as Donoho and Johnstone (1994) do for wavelet
#' coefficients: the estimate is \eqn{median(|r|) / (6 \Phi^{-1}(3/4))}.
#' Images that are mostly fine texture or thin lines still raise it.
#'
#' @param x The image: a numeric, integer or logical matrix, or an array of
#'   three or more dimensions whose slices over the first two dimensions are
#'   images of their own (say the channels of a colour picture). It needs at
#'   least 3 rows and 3 columns. Values that are not numbers (`NA`, `NaN`,
#'   `Inf`, `-Inf`) are ignored, together with every response of the mask
#'   that they take part in.
#' @return The estimate, in the units of `x`: one number for a matrix, and
#'   for an array one per slice, in the order of the slices (for a colour
#'   picture, one per channel; a channel without noise, such as an opaque
#'   alpha channel, gets 0). `NA` for a slice with no response free of
#'   non-numbers.
#' @references
#' Immerkaer, J. (1996). Fast noise variance estimation. *Computer Vision
#' and Image Understanding*, 64(2), 300-302. \doi{10.1006/cviu.1996.0060}
#'
#' Tai, S.-C. and Yang, S.-M. (2008). A fast method for image noise
#' estimation using Laplacian operator and adaptive edge detection.
#' *3rd International Symposium on Communications, Control and Signal
#' Processing (ISCCSP 2008)*, 1077-1081.
#'
#' Donoho, D. L. and Johnstone, I. M. (1994). Ideal spatial adaptation by
#' wavelet shrinkage. *Biometrika*, 81(3), 425-455.
#' \doi{10.1093/biomet/81.3.425}
#' @seealso [cggm()], whose `sigma` it helps to choose.
#' @export
#' @examples
#' set.seed(1)
#' noisy <- volcano + rnorm(length(volcano), sd = 3)
#' noise_sd(noisy)  # close to 3, although volcano is far from flat
#' smoothed <- cggm(noisy, sigma = 2.5 * noise_sd(noisy), spatial = 0.03,
#'                  threads = 2)
noise_sd <- function(x) {
  if (missing(x)) stop_missing("x")
  check_image(x)
  d <- dim(x)
  nrow <- d[[1L]]
  ncol <- d[[2L]]
  if (nrow < 3 || ncol < 3) {
    stop(sprintf("`x` must have at least 3 rows and 3 columns, not %d x %d", nrow, ncol),
         call. = FALSE)
  }
  if (is.object(x)) x <- unclass(x)
  cells <- as.double(nrow) * ncol
  nslices <- length(x) %/% cells
  estimates <- vapply(seq_len(nslices), function(s) {
    noise_sd_slice(matrix(as.double(x[(s - 1) * cells + seq_len(cells)]), nrow, ncol))
  }, 0)
  estimates
}

# Median absolute response of white noise through the mask, per unit of
# standard deviation: the mask's squared weights sum to 36.
mask_scale <- 6 * stats::qnorm(0.75)

noise_sd_slice <- function(slice) {
  nrow <- nrow(slice)
  ncol <- ncol(slice)
  # Three-tap filters along the rows, then along the columns, each response
  # at the centre of its 3 x 3 window.
  down <- function(a, w) {
    w[[1L]] * a[-c(nrow - 1L, nrow), , drop = FALSE] +
      w[[2L]] * a[-c(1L, nrow), , drop = FALSE] + w[[3L]] * a[-c(1L, 2L), , drop = FALSE]
  }
  across <- function(a, w) {
    w[[1L]] * a[, -c(ncol - 1L, ncol), drop = FALSE] +
      w[[2L]] * a[, -c(1L, ncol), drop = FALSE] + w[[3L]] * a[, -c(1L, 2L), drop = FALSE]
  }
  r <- across(down(slice, c(1, -2, 1)), c(1, -2, 1))
  g <- pmax(abs(across(down(slice, c(-1, 0, 1)), c(1, 2, 1))),
            abs(across(down(slice, c(1, 2, 1)), c(-1, 0, 1))))
  # A non-number anywhere under the masks leaves none in their responses.
  ok <- is.finite(r) & is.finite(g)
  r <- abs(r[ok])
  g <- g[ok]
  if (length(r) == 0L) return(NA_real_)
  s <- stats::median(r) / mask_scale
  for (i in 1:3) {
    kept <- r[g <= 3 * sqrt(12) * s]
    # None kept: s is 0 and no gradient is, so nothing but structure is
    # left to measure; 0 stands.
    if (length(kept) == 0L) break
    s <- stats::median(kept) / mask_scale
  }
  s
}
