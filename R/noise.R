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
#' Images that are mostly fine texture or thin lines still raise it (by how
#' much on a real photograph: `vignette("zavok")`); [calibrate()] compares two scales to see through such texture (see its
#' section "The noise level").
#'
#' Windows of 3 x 3 pixels that are exactly constant give no response:
#' uniform backgrounds, the colour under transparent pixels or nodata stored
#' as a number carry no noise to measure, and would otherwise drag the
#' median to 0. Where
#' more than half of the responses
#' left are still exactly 0 (values quantised to steps larger than their
#' noise), the median would read 0, and Immerkaer's mean absolute response,
#' \eqn{\sqrt{\pi / 2}\,mean(|r|) / 6}, gives the estimate instead. When
#' fewer than 25 responses are left, the estimate is `NA` with a warning.
#'
#' The responses and their median are computed in compiled code on
#' `threads` threads, as in [cggm()], with the same estimate on any number
#' of them (its speed: `bench/noise-sd.R` and `bench/README.md` in the
#' package's sources).
#'
#' @param x The image: a numeric, integer or logical matrix, or an array of
#'   three or more dimensions whose slices over the first two dimensions are
#'   images of their own (say the channels of a colour picture), or a terra
#'   `SpatRaster`, read in blocks of rows, each layer giving what its matrix
#'   `as.matrix(layer, wide = TRUE)` gives; or any other class [cggm()]
#'   takes (a magick image, a stars or raster object, a file name), read as
#'   it smooths them. It needs at least 3 rows and 3 columns. Values that are not numbers (`NA`, `NaN`, `Inf`, `-Inf`) are
#'   ignored, together with every response of the mask that they take part
#'   in.
#' @param alpha `TRUE` if the last plane of the third dimension of `x` is
#'   alpha, `FALSE` if not, or `NULL` (the default) to take it for alpha
#'   when it is an alpha plane (see [zavok-colour]), as [cggm()] does. Alpha gets no estimate,
#'   and a pixel whose alpha is 0 takes part in no response.
#' @param threads Threads to compute the responses with, as in [cggm()].
#' @return The estimate, in the units of `x`: one number for a matrix, and
#'   for an array one per slice, in the order of the slices but without the
#'   alpha planes (for a colour picture, one per colour channel); for a
#'   `SpatRaster`, one per layer; for a magick image of several frames, or a
#'   stars cube of more than three dimensions, a row for each frame or slice. `NA`, with a warning, for a slice with too
#'   little left to estimate from.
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
noise_sd <- function(x, alpha = NULL, threads = getOption("zavok.threads")) {
  user_call({
    if (missing(x)) stop_missing("x")
    threads <- check_threads(threads)
    picture_noise(as_picture(x, list(alpha = alpha)), alpha, threads)
  }, sys.call())
}

# One estimate per plane of a picture (per layer of a raster), without its
# alpha; a row per frame of a magick image of several.
picture_noise <- function(p, alpha, threads) {
  if (!is.null(p$frames)) {
    est <- lapply(p$frames, picture_noise, alpha = alpha, threads = threads)
    return(do.call(rbind, est))
  }
  check_min_size(p$dim)
  if (p$raster) {
    if (isTRUE(alpha)) {
      stop("a SpatRaster has no alpha: `alpha` must be NULL or FALSE for one", call. = FALSE)
    }
    return(noise_sd_raster(p$data, threads))
  }
  x <- p$data
  if (is.object(x)) x <- unclass(x)
  if (typeof(x) != "double") storage.mode(x) <- "double"
  planes <- if (length(p$full_dim) >= 3L) p$full_dim[[3L]] else 1L
  slices <- seq_len(p$planes) - 1L
  if (p$layout$alpha) {
    last <- slices %% planes == planes - 1L
    which <- slices[!last]
    alpha_of <- (which %/% planes) * planes + planes - 1L
  } else {
    which <- slices
    alpha_of <- rep(-1L, length(which))
  }
  est <- .Call(zavok_noise_sd, x, list(mode = "estimate", nrow = p$dim[[1L]],
                                       ncol = p$dim[[2L]], which = as.integer(which),
                                       alpha_of = as.integer(alpha_of), threads = threads))
  warn_too_few(attr(est, "status"), length(est))
  attr(est, "status") <- NULL
  est[is.nan(est)] <- NA_real_
  est
}

warn_too_few <- function(status, n) {
  if (any(status == 1L)) {
    warning(sprintf(paste0("too little of %s is left to estimate the noise from (under %d ",
                           "3 x 3 windows that are all finite numbers, not transparent and ",
                           "not constant): NA"),
                    if (n == 1L) "the image" else
                      paste0(if (sum(status == 1L) == 1L) "plane " else "planes ",
                             paste(which(status == 1L), collapse = ", ")),
                    compiled_constants()$noise_responses_needed), call. = FALSE)
  }
}

# A SpatRaster, read in blocks of rows with the row above and below each:
# the compiled code keeps each block's responses, layer by layer, so that
# every layer's estimate is the one its matrix gives (the same responses in
# the same order), and only the block being read is held in R.
noise_sd_raster <- function(x, threads) {
  nrow <- terra::nrow(x)
  ncol <- terra::ncol(x)
  nlyr <- terra::nlyr(x)
  terra::readStart(x)
  on.exit(try(terra::readStop(x), silent = TRUE), add = TRUE)
  # Rows of responses per block: about a million cells read at a time.
  step <- max(1L, as.integer(1e6 %/% (as.double(ncol) * nlyr)))
  kept <- .Call(zavok_noise_sd, NULL, list(mode = "responses_new", layers = as.integer(nlyr),
                                           threads = threads))
  first <- 2L
  while (first <= nrow - 1L) {
    last <- min(nrow - 1L, first + step - 1L)
    v <- terra::readValues(x, row = first - 1L, nrows = last - first + 3L, mat = TRUE)
    if (typeof(v) != "double") storage.mode(v) <- "double"
    .Call(zavok_noise_sd, v, list(mode = "responses_add", responses = kept,
                                  nrow = as.integer(last - first + 3L), ncol = as.integer(ncol),
                                  first = 1L, last = as.integer(last - first + 2L),
                                  threads = threads))
    first <- last + 1L
  }
  out <- .Call(zavok_noise_sd, NULL, list(mode = "responses_estimate", responses = kept,
                                          threads = threads))
  status <- attr(out, "status")
  out <- as.vector(out)
  out[is.nan(out)] <- NA_real_
  warn_too_few(status, nlyr)
  out
}
