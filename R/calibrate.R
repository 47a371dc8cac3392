#' Choose the smoothing parameters for an image
#'
#' `calibrate()` chooses `sigma`, the window (`radius` and `bandwidth`) and,
#' for [cggm_lts()], `trim` for one image, by trying a few settings on a
#' sample of it and keeping the one whose estimated error is smallest. No
#' clean reference is needed: the error of each setting is estimated from
#' the noisy image alone. [cggm()] and [cggm_lts()] call it themselves for
#' the parameters they are not given.
#'
#' @section How settings are scored:
#' Each setting is scored by Stein's unbiased risk estimate (SURE) of its
#' mean squared error, with the divergence of the smoother found by Monte
#' Carlo as Ramani, Blu and Unser (2008) do: for additive Gaussian noise of
#' standard deviation \eqn{s} in each value \eqn{y_i} of the sample,
#' \deqn{\frac{1}{n}\sum_i (y_i - f_i(y))^2 - s^2 + \frac{2 s^2}{n}
#'   \sum_i \frac{\partial f_i}{\partial y_i}}
#' is an unbiased estimate of the mean squared error of the smoothed values
#' \eqn{f(y)} against the clean image, and the sum of the derivatives is
#' estimated from one more smoothing of the sample with a small random
#' perturbation added, \eqn{b^T (f(y + \epsilon b) - f(y)) / \epsilon} with
#' \eqn{b} a random sign for each value (a Rademacher vector, whose
#' estimate of the sum varies less than a normal one's) and \eqn{\epsilon}
#' a tenth of \eqn{s}. The score is thus that of the smoother itself, at the
#' noise level of the image, as [cggm()] runs it; the Monte-Carlo estimate
#' takes the search's small jumps (where it stops one step earlier) in its
#' stride. The constant \eqn{-s^2} does not change which setting wins;
#' with it the score reads as a mean squared error, and it can fall below 0
#' where the error is smaller than the estimate resolves.
#'
#' @section The noise level:
#' `s` is estimated on each tile of the sample, one per channel, and the
#' median over the tiles is taken. [noise_sd()] reads fine texture as noise
#' too (20 % over on the whole of opencv-doc's `baboon.jpg`, whose fur
#' covers most of it), and SURE given too high a level smooths the texture
#' away (0.9 dB short of the best there). Calibration therefore reads the
#' noise at two scales: `noise_sd()` of the tile, \eqn{s_1}, and of the
#' means of its 2 x 2 blocks, \eqn{s_2}. White noise leaves half its
#' standard deviation in those means, while natural pictures look much the
#' same at both scales (their power spectra fall as \eqn{1/f^2}: Field,
#' 1987; Ruderman and Bialek, 1994), so what texture adds to the two
#' readings is about equal and \eqn{s_1^2 - s_2^2 = 3 s^2 / 4}. Texture
#' with a scale of its own of several pixels breaks this and makes that
#' reading too low, texture at the finest scale leaves \eqn{s_1} too high:
#' the level used is the geometric mean of \eqn{s_1} and the two-scale
#' reading, never above \eqn{s_1}, and \eqn{s_1} itself where the two-scale
#' reading is under half of it (the coarser scale then holds far more
#' texture than scale invariance allows). On the pictures of
#' `bench/calibrate-quality.R` the level used lies between 5 % under and
#' 14 % over the noise added, where `noise_sd()` reads up to 23 % over. The
#' `noise` returned is this level, and may thus differ a little from
#' `noise_sd(x)`.
#'
#' The estimate holds for Gaussian noise. Impulses are screened out first:
#' a value is taken for an impulse when none of four pairs of its
#' neighbours, opposite each other along the rows, the columns or a
#' diagonal, explains it, within 6 times the noise level: it lies between
#' them (as on a ramp or across an edge), or both are like it (as along a
#' line or a letter's stroke), or one is and so is the next one that way
#' (as at a line's end or a region's corner). Edges, one-pixel lines and
#' strokes are thus not impulses, while two impulses side by side still
#' are. The noise level of the screen is the robust spread of the values'
#' distances from their pairs' means over the picture's own pixels, exact
#' ties left out (an 8-bit picture is full of them). Impulses are left out
#' of the noise estimate, and a smoothed impulse is scored against the
#' median of its neighbours that are not impulses, less that median's own
#' error, as far as it is likely an impulse, and as a Gaussian value for
#' the rest. Small structure passes for impulses too (a highlight of a
#' pixel or two on a fruit), but where the picture is busy, while impulse
#' noise strikes flat and busy cells alike: the hits among busy cells
#' beyond what the flat cells' rate expects of them (by more than 2
#' standard errors) are taken for structure, counted apart for values at
#' the sample's least and greatest value (where salt and pepper lie) and
#' between. On opencv-doc's `fruits.jpg` with 5 % salt and pepper this
#' brought the estimate of the chosen setting from 4 dB above its true
#' PSNR to within 1.5 dB. A value explained at 6 but not at 3.5 noise
#' levels could be either, and is not scored at all. The share of impulses found is in the
#' result (`impulses`); when there are none (under 1 in 200 of the cells
#' whose neighbours are flat at the noise level: impulse noise strikes those
#' as often as the others, while edges, lines and rims that pass for
#' impulses lie where the picture is busy),
#' `cggm_lts()` is calibrated as `cggm()` is, with `trim = 0`, and when
#' there are, `cggm()`'s message says that `cggm_lts()` suits the picture.
#'
#' A setting whose Gaussian values move, on average, by more than 9 times
#' the noise variance (3 noise levels, and at least 3 levels of 8 bits over
#' the data's range, root mean square; each value's move counted up to 4
#' noise levels) is taken to smooth away more than noise and is not
#' chosen. A value the smoother turns into `NA` (with `na.rm = FALSE`, a
#' window holding one) counts as an error of the sample's variance.
#'
#' Self-supervised masking (Batson and Royer, 2019), the other way to score
#' without a reference, scores a version of the smoother that never sees
#' the held-out pixels. For this smoother that version differs from the real
#' one by up to 4 dB on photographs at the narrow spatial weights that suit
#' them, and its best settings were up to 2 dB short of the best, so it is
#' not used.
#'
#' @section Settings per region:
#' One setting fits a picture's flat parts and its textured ones only as a
#' compromise: the narrow window that keeps texture averages too few pixels
#' where the picture is flat. Once the one setting is found, the pixels are
#' sorted into three classes of structure by the length of the gradient of
#' the picture blurred by a Gaussian of 1.5 pixels, in noise levels (the
#' root mean square over the colours): `flat` under 0.2, `smooth` under
#' 0.6, `busy` (edges, texture, lines) above (cuts tuned on the pictures
#' below: 0.1 and 0.3 or 0.3 and 0.9 gained less). A pixel's result depends only
#' on its own `sigma` and bandwidth (see [cggm()]'s maps), so the SURE terms
#' of one class's sampled values, summed, score a setting for that class
#' alone. From the one setting, `sigma` and the bandwidth grow together
#' (by factors of 1.35 and 1.25 a step, at most 6 steps, while a class
#' gains; one step the other way), each class keeps its best step, and then
#' its `sigma` alone moves by a factor of 1.25 either way. The classes' settings are
#' blended over a Gaussian of 2 pixels (the class index blurred, rounded to
#' half classes: 5 levels, geometric between the classes' settings), so that
#' the maps have no seams, at the radius chosen; where the widest
#' bandwidth reaches beyond it, the radius grows by one pixel (at most two)
#' while each step cuts the estimated error by 2 % and by 2 standard
#' errors (a wider window costs every pixel). The blend
#' is scored on the sample as the call will run it; it is kept only
#' when its estimated error beats the one setting's by 2 standard errors of
#' the difference and by half a percent. Otherwise, and when the picture
#' holds one class only (or a class scored on fewer than 200 values takes
#' its neighbour's setting and all agree), one setting is used: the result
#' is then that of the calibration of one setting, bit for bit.
#'
#' Flat regions mostly get a wider bandwidth and a larger `sigma`; busy ones
#' keep the one setting or less. On 11 pictures (7 of opencv-doc's
#' photographs in grey, 3 in colour, whole, and terra's `elev.tif`) with
#' Gaussian noise of sd 0.05 and 0.1 (`bench/calibrate-regions.R`), the
#' maps were kept on 17 of the 22 cases and gained 0 to 0.9 dB over the
#' one setting, none lost; the mean PSNR went from 30.30 to 30.58 dB at sd
#' 0.05 and from 26.54 to 26.9 dB at sd 0.1, where scikit-image's
#' non-local means at its gallery settings gave 30.32 and 26.66 dB (it
#' stays up to 1.3 dB ahead on photographs of large smooth areas, such as
#' `home.jpg`'s sky and `messi5.jpg`'s pitch, and behind on texture).
#' The region-wise step smooths the sample some 4 to 11 more times (the
#' one setting's terms are the search's own): at 512 x 512 pixels on 2
#' threads `calibrate()` took 1.3 to 1.4 times as long as with
#' `regions = FALSE` (0.24 s against 0.17 s grey, 0.64 to 0.73 s against
#' 0.49 to 0.57 s colour), 3.5 to 5 times one call with what it chose, and
#' the call with maps 1.01 to 1.07 times the call with the one setting.
#'
#' Settings are chosen per region only when `sigma` and the window are all
#' left to calibration, for a picture of Gaussian noise (no impulses found,
#' no trim): a matrix or array, or a `SpatRaster` of at most 2^22 cells
#' (its classes read every cell; its maps are then rasters of its
#' geometry, in cells). Larger rasters, stacks of more than three
#' dimensions and pictures with impulses get one setting. On terra's
#' `elev.tif` (its `NA` cells left as they are, noise of sd 5 to 40 m) no
#' maps were kept: the one setting won there.
#' `calibrate(regions = FALSE)` asks for one setting. The maps are in
#' `regions` (with the classes' settings, their shares and the scores);
#' `print()` shows them, [plot()][plot.zavok_calibration] draws them beside
#' the picture, `as.list()` returns them as `sigma` and `bandwidth`
#' matrices with their radius, and `cggm(x, sigma = cal)` (or
#' `cggm_lts()`) smooths with them. Maps of your own, such as a raster of
#' each cell's uncertainty as `sigma`, go to [cggm()] directly.
#'
#' @section Pictures without noise:
#' A picture with no noise to read (constant, piecewise constant with at
#' least 95 % of its values on lines of three equal values, transparent or
#' `NA` throughout) and no impulses gets a calibration that leaves it as it
#' is (`radius = 0`, `unchanged = TRUE`): `cggm(x)` and `cggm_lts(x)` then
#' return the input with a message saying so. A picture too small to read
#' the noise from (under 25 windows of 3 x 3 pixels) is an error: give
#' `sigma` (and the window) yourself.
#'
#' @section The search:
#' Settings are tried coarse to fine, each stage moving one parameter along
#' its steps from the best so far while the score falls: the spatial
#' bandwidth (0.5 to 4 pixels in steps of a factor \eqn{\sqrt 2}), the
#' window radius (`round(2 * bandwidth)`, at least 1, plus 0 to 3 pixels),
#' `trim` for `cggm_lts()` (none, or 0.12 to 0.45, none under 1.5 times the
#' share of impulses found, and only trims that drop at least one value of
#' the window), then `sigma` (1 to 8 times the noise: the root mean
#' square of the channels' noise for a colour picture, and within the range
#' of the values, where it draws no warning), then the bandwidth
#' and radius again at that `sigma` (the radius now growing only by steps
#' that lower the score by more than the half a percent that tells scores
#' apart, below: a wider window costs the call more); for `cggm_lts()`, whose parameters
#' pull on one another more, rounds of `trim`, `sigma`, bandwidth and radius
#' follow while any of them moves (at most 3); last come half steps of the
#' bandwidth and `sigma` around the best. The first `sigma` is 2.5 times the noise, times the square root of the
#' number of colours searched jointly, and 1.5 times more for
#' `cggm_lts()`, which starts from the best of windows of radius 1, 2 and 4,
#' each with the least trim that drops all the impulses of 99 in 100 of its
#' windows (binomial, at the share found), and of
#' radius 2 with narrow spatial weights at a `sigma` of 0.3 times the
#' range of the values (a step `sigma` may also take: where the noise is
#' only the rounding of an 8-bit picture, the mean of what the trim keeps
#' is what removes the rest). About 10 to 20 settings are tried, 15 to 35
#' for `cggm_lts()`. Among settings whose scores lie within half a percent
#' of the best, the cheapest (the smallest window, then the least trim) is
#' chosen; where the best moves the values by under a tenth of the noise
#' (root mean square: a clean picture, whose noise reading is only its
#' rounding), so does every other setting that moves them as little, and
#' the cheapest of those is chosen.
#'
#' The sample is the whole image up to 256 x 256 pixels; above that, 4 tiles
#' of 80 x 80 pixels spread over the image, each smoothed with the rows and
#' columns its windows reach and scored on its own pixels. Only the tiles
#' are read from a `SpatRaster`. Values that are not finite, and pixels whose
#' alpha is 0, are not scored, and the sample is smoothed with the `na.rm`
#' of the call (`calibrate()`'s own `na.rm`) and `exact = FALSE`, a
#' setting of `cggm_lts()` without trim by `cggm()`'s search, which gives
#' the same values (to 2e-15) in a third of the time. The perturbation is drawn from a
#' fixed seed, so that one image always gives the same choice; the session's
#' random numbers are left as they were.
#'
#' The channels of a colour picture are searched jointly, as `cggm()` does
#' by default, and one setting is chosen for all of them. Where impulses are
#' found in a colour picture and `channels` is left out, `cggm_lts()` is
#' also calibrated channel by channel: salt and pepper that strikes each
#' channel on its own leaves most of a struck pixel's channels as they were,
#' and the joint trimmed fit drops whole pixels where the separate one drops
#' only the struck values. Both modes' start grids are scored on the same
#' sample, and the search goes on in the better one, which the result
#' (`channels`), the message and `print()` name and `as.list()` passes on.
#' On opencv-doc's `fruits.jpg` (8 bits, 10 % salt and pepper per channel,
#' `bench/calibrate-quality.R`) this took the default call from 1.2 dB
#' under a 3 x 3 median to 0.65 dB over it on the whole picture, with the
#' calibration's time unchanged. A stack of
#' separate slices (`channels = "separate"`) and the layers of a
#' `SpatRaster` share one setting too, scored over all of them together:
#' calibrate (and smooth) layers of different kinds, say elevation and
#' slope, one at a time.
#'
#' @param x The image, as for [cggm()]: a matrix, an array, or a terra
#'   `SpatRaster`.
#' @param smoother `"cggm"` or `"cggm_lts"`: the smoother to calibrate for.
#' @param sigma,spatial,radius,bandwidth,trim Parameters to keep as given:
#'   only those left out are chosen. `spatial` fixes the window as in
#'   [cggm()] (radius and bandwidth from the size of the image); `radius`
#'   alone fixes the window and leaves its bandwidth to be chosen.
#' @param channels,alpha,na.rm As in [cggm()].
#' @param threads Threads for the trial smoothings, as in [cggm()].
#' @param regions `TRUE` to choose settings region by region where that
#'   pays (see "Settings per region"), `FALSE` for one setting.
#' @return An object of class `"zavok_calibration"`: a list with the chosen
#'   `sigma`, `radius`, `bandwidth` and `trim` (`NA` for `cggm()`), the
#'   `noise` found (one per channel) and `table`, a data frame of every
#'   setting tried with its estimated mean squared error (`score`), the
#'   PSNR that gives against the range of the values (`psnr`), the mean
#'   squared move of the values scored as Gaussian in noise variances
#'   (`moved`) and whether the guard refused it (`guarded`); `impulses`, the
#'   share of the values taken for impulses; `channels`, `"separate"` or
#'   `"joint"` where calibration chose the channel mode of a colour picture
#'   with impulses (else `NULL`); `regions`, where settings
#'   per region were searched (see "Settings per region"): `maps` (whether
#'   they are kept, else `why` not), the classes' `share`, `classes` (each
#'   one's settings), `levels` (the maps' settings and their shares),
#'   `index` (each pixel's level), `radius` and `score` (estimated errors
#'   of the one setting and of the maps). `sigma`, `radius` and `bandwidth`
#'   are always the one setting. [as.data.frame()] returns the table. The
#'   parameters, maps where kept, can be handed to either smoother with
#'   `cggm(x, sigma = cal)` or `do.call(cggm, c(list(x), as.list(cal)))`
#'   (`trim` goes only to `cggm_lts()`: `as.list(cal, smoother = "cggm")`
#'   leaves it out).
#' @references
#' Ramani, S., Blu, T. and Unser, M. (2008). Monte-Carlo SURE: a black-box
#' optimization of regularization parameters for general denoising
#' algorithms. *IEEE Transactions on Image Processing*, 17(9), 1540-1554.
#' \doi{10.1109/TIP.2008.2001404}
#'
#' Stein, C. M. (1981). Estimation of the mean of a multivariate normal
#' distribution. *The Annals of Statistics*, 9(6), 1135-1151.
#' \doi{10.1214/aos/1176345632}
#'
#' Field, D. J. (1987). Relations between the statistics of natural images
#' and the response properties of cortical cells. *Journal of the Optical
#' Society of America A*, 4(12), 2379-2394. \doi{10.1364/JOSAA.4.002379}
#'
#' Ruderman, D. L. and Bialek, W. (1994). Statistics of natural images:
#' scaling in the woods. *Physical Review Letters*, 73(6), 814-817.
#' \doi{10.1103/PhysRevLett.73.814}
#'
#' Batson, J. and Royer, L. (2019). Noise2Self: blind denoising by
#' self-supervision. *Proceedings of the 36th International Conference on
#' Machine Learning*, PMLR 97, 524-533.
#' @seealso [cggm()], [noise_sd()].
#' @export
#' @examples
#' set.seed(1)
#' noisy <- (volcano - 94) / 101 + rnorm(length(volcano), sd = 0.05)
#' cal <- calibrate(noisy, threads = 2)
#' cal
#' head(as.data.frame(cal))
#' smoothed <- cggm(noisy, sigma = cal$sigma, radius = cal$radius,
#'                  bandwidth = cal$bandwidth, threads = 2)
calibrate <- function(x, smoother = c("cggm", "cggm_lts"), sigma, spatial, radius,
                      bandwidth, trim, channels = NULL, alpha = NULL, na.rm = TRUE,
                      threads = getOption("zavok.threads"), regions = TRUE) {
  user_call(calibrate_call(x, smoother, sigma, spatial, radius, bandwidth, trim, channels,
                           alpha, na.rm, threads, regions), sys.call())
}

# calibrate() itself; what is missing there is missing here.
calibrate_call <- function(x, smoother, sigma, spatial, radius, bandwidth, trim, channels,
                           alpha, na.rm, threads, regions) {
  if (missing(x)) stop_missing("x")
  if (!is.character(smoother) || length(smoother) < 1L || anyNA(smoother) ||
      !(identical(smoother, c("cggm", "cggm_lts")) ||
        (length(smoother) == 1L && smoother %in% c("cggm", "cggm_lts")))) {
    stop("`smoother` must be \"cggm\" or \"cggm_lts\"", call. = FALSE)
  }
  smoother <- smoother[[1L]]
  given <- list(sigma = if (!missing(sigma)) sigma, spatial = if (!missing(spatial)) spatial,
                radius = if (!missing(radius)) radius,
                bandwidth = if (!missing(bandwidth)) bandwidth,
                trim = if (!missing(trim)) trim)
  check_flag(na.rm, "na.rm")
  check_flag(regions, "regions")
  pic <- as_picture(x, list(channels = channels, alpha = alpha))
  if (!is.null(pic$frames)) stop("`x` is ", pic$what, ": calibrate ", pic$one, call. = FALSE)
  run_calibration(pic, smoother, given, na.rm, threads, regions,
                  choose_channels = is.null(channels))
}

# The given parameters, checked as calibration takes them.
check_given <- function(given) {
  if (!is.null(given$sigma)) check_positive(given$sigma, "sigma")
  if (!is.null(given$spatial) && !is.null(given$radius)) {
    stop("give either `spatial` or `radius`, not both", call. = FALSE)
  }
  if (!is.null(given$spatial)) {
    check_positive(given$spatial, "spatial")
    if (!is.null(given$bandwidth)) {
      stop("`bandwidth` goes with `radius`: with `spatial`, the spatial bandwidth ",
           "is max(nrow, ncol) * spatial pixels", call. = FALSE)
    }
  }
  if (!is.null(given$radius) && length(given$radius) == 1L) {
    cells_window(c(1, 1), list(radius = given$radius))
    if (given$radius < 1) stop("`radius` must be at least 1 to calibrate", call. = FALSE)
  }
  if (length(given$bandwidth) == 1L) check_positive(given$bandwidth, "bandwidth")
  if (!is.null(given$trim)) check_trim(given$trim)
  invisible()
}

# The fixed window (NULL radius or bandwidth where searched) and the
# limits a setting must keep to draw none of the package's warnings.
search_space <- function(pic, given, ctl) {
  d <- pic$dim
  radius <- given$radius
  bandwidth <- given$bandwidth
  if (!is.null(given$spatial)) {
    bandwidth <- max(d) * given$spatial
    radius <- as.integer(floor(bandwidth))
    if (radius < 1) stop("`spatial` gives a window of radius 0, which has nothing ",
                         "to calibrate", call. = FALSE)
  }
  widest <- radius_for(max(ctl$bandwidth_steps) * 2^0.25) + max(ctl$wider_steps)
  r <- pic$range()
  width <- if (length(r) == 4L) r[[4L]] - r[[3L]] else NA_real_
  check_magnitude(r)
  list(radius = radius, bandwidth = bandwidth, sigma = given$sigma,
       halo = max(c(radius, widest)), widest = 2 * max(d),
       width = if (is.finite(width) && width > 0) width else NA_real_)
}

# The noise readings and scores square differences of values and of noise
# levels: beyond about 1e150 they overflow, below 1e-150 they vanish, and the
# picture would pass for one without noise.
check_magnitude <- function(r) {
  if (length(r) != 4L || !all(is.finite(r[3:4]))) return(invisible())
  big <- max(abs(r[3:4]))
  if (big > 1e150 || (r[[4L]] > r[[3L]] && r[[4L]] - r[[3L]] < 1e-150)) {
    stop(sprintf(paste0("`x` spans %.3g to %.3g, which calibration cannot square (its values ",
                        "must lie within 1e150 in magnitude and differ by 1e-150 or more): ",
                        "rescale `x`, or give `sigma` and the window"), r[[3L]], r[[4L]]),
         call. = FALSE)
  }
  invisible()
}

# The sample's tiles are read with a halo of the window's radius: a radius
# given far beyond the picture would ask R for more than it has. The same
# three copies of them as the screen and the smoothings hold are counted.
check_sample_memory <- function(pic, space, given, ctl) {
  h <- space$halo
  spans <- tile_spans(pic$dim[[1L]], pic$dim[[2L]], ctl)
  cells <- sum(vapply(spans, function(s) (diff(s$rows) + 1 + 2 * h) * (diff(s$cols) + 1 + 2 * h), 0))
  planes <- if (length(pic$dim) > 2L) prod(pic$dim[-(1:2)]) else 1
  bytes <- 3 * 8 * cells * planes
  have <- compiled_constants()$memory_available
  if (bytes <= have) return(invisible())
  what <- if (!is.null(given$spatial)) sprintf("`spatial` = %.15g", given$spatial) else
    sprintf("`radius` = %s", paste(sprintf("%.0f", space$radius), collapse = ", "))
  stop(sprintf(paste0("%s needs %s for calibration's sample of this %d x %d image (its tiles ",
                      "with a halo of the window's radius), more than the %s available: give ",
                      "a smaller window, or the settings left out yourself"),
               what, format_size(bytes), pic$dim[[1L]], pic$dim[[2L]], format_size(have)),
       call. = FALSE)
}

# Bytes as the compiled code's messages give them, in powers of 1000.
format_size <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB", "EB")
  k <- if (is.finite(bytes) && bytes >= 1000) min(6, floor(log10(bytes) / 3)) else 0
  sprintf(if (k == 0) "%.0f %s" else "%.1f %s", bytes / 1000^k, units[[k + 1]])
}

run_calibration <- function(pic, smoother, given, na_rm, threads, regions = TRUE,
                            choose_channels = FALSE) {
  ctl <- calibrate_control()
  check_given(given)
  threads <- check_threads(threads)
  d <- pic$dim
  if (min(d) < 3 || (d[[1L]] - 2) * (d[[2L]] - 2) < ctl$responses_min) {
    stop(sprintf(paste0("`x` is too small to calibrate (%d x %d pixels): its noise is read ",
                        "from at least %d windows of 3 x 3 pixels; give `sigma` (and the ",
                        "window) yourself"), d[[1L]], d[[2L]], ctl$responses_min),
         call. = FALSE)
  }
  started <- proc.time()[["elapsed"]]
  space <- search_space(pic, given, ctl)
  check_sample_memory(pic, space, given, ctl)
  sample <- sample_tiles(pic, space$halo, ctl)
  prep <- with_seed(ctl$seed, prepare_sample(sample, pic, ctl, threads))
  found <- prep$found && prep$impulse_share > 0
  quiet <- !is.finite(prep$level) || prep$level == 0 || all(prep$exact >= ctl$constant_share)
  info <- list(smoother = smoother, dim = d, sample_cells = sample$cells,
               tiles = length(sample$tiles), impulses = if (found) prep$impulse_share else 0,
               alpha = alpha_slices(pic), given = given, na_rm = na_rm)
  if (quiet && !found) return(unchanged_calibration(info, prep, space, started))
  if (quiet) prep$level <- if (is.na(space$width)) 1e-3 else space$width / 1000
  # The guard's unit: the noise variance, and at least a level of 8 bits
  # over the data's range (moving a value by that is within what 8 bits
  # resolve, where the noise read is only their rounding).
  prep$move_var <- pmax(prep$sd2, if (is.na(space$width)) 0 else (space$width / 255)^2)
  choose_channels <- choose_channels && smoother == "cggm_lts" && found &&
    joint_colours(pic$full_dim, pic$layout) > 1L
  search <- search_settings(prep, pic, space, smoother, found, given, na_rm, threads, ctl,
                            choose_channels)
  info$channels <- search$channels
  cal <- calibration_result(info, prep, space, search, started)
  # Then settings per region (calibrate-regions.R), where they pay.
  if (regions && regions_apply(pic, given, cal, found)) {
    cal$regions <- region_calibration(pic, prep, sample, space, search$base, cal, ctl,
                                      search$terms)
    cal$seconds <- proc.time()[["elapsed"]] - started
  }
  cal
}

# The search itself: its start (search_start()), for a colour picture
# with impulses whose channel mode is free that of both modes, then the
# stages.
search_settings <- function(prep, pic, space, smoother, found, given, na_rm, threads, ctl,
                            choose_channels = FALSE) {
  s <- search_start(prep, pic, space, smoother, found, given, na_rm, threads, ctl)
  channels <- NULL
  if (choose_channels) {
    # Salt and pepper that strikes each channel on its own leaves most of a
    # struck pixel's channels as they were: the joint trimmed fit drops
    # whole pixels, the separate one only the struck values. Both start
    # grids are scored on the same sample, whose scores are thus
    # comparable, and the stages run from the better only (a second whole
    # search would cost half as much again as the calibration).
    apart <- pic
    apart$layout$joint <- FALSE
    other <- search_start(prep, apart, space, smoother, found, given, na_rm, threads, ctl)
    separate <- other$scorer$score(other$best, "start") < s$scorer$score(s$best, "start")
    if (separate) s <- other
    channels <- if (separate) "separate" else "joint"
  }
  resolution <- function(score) {
    if (is.finite(score)) score_resolution(score, prep$level, ctl) else 0
  }
  best <- run_stages(s$scorer, s$best, s$steps, s$trimmed, resolution)
  # With every parameter given, the table still holds that setting's score.
  if (length(s$scorer$tried$rows) == 0L) s$scorer$score(best, "given")
  table <- search_table(s$scorer, prep$level, ctl)
  terms <- attr(table, "terms")
  attr(table, "terms") <- NULL
  list(table = table, trimmed = s$trimmed, base = s$base, channels = channels, terms = terms)
}

# The compiled code's parameters checked once on the sample (each setting
# changes only its own), the scorer, the first setting and the steps; for
# the trimmed fit, the best of its start grid.
search_start <- function(prep, pic, space, smoother, found, given, na_rm, threads, ctl) {
  # With no impulses found, the trimmed smoother has nothing to trim.
  trimmed <- smoother == "cggm_lts" && (found || isTRUE(given$trim > 0))
  # Checked on one thread, which needs no look at the system (threads is
  # checked already), then run on the call's.
  base <- suppressWarnings(smooth_params(
    prep$image_for(1L)$wide,
    list(sigma = prep$level, radius = 1L, bandwidth = 1, trim = 0.2, na.rm = na_rm,
         tol = prep$level / 100, clamp = TRUE,
         channels = if (pic$layout$joint) "joint" else "separate",
         alpha = pic$layout$alpha, threads = 1L, progress = FALSE, exact = FALSE),
    smoother == "cggm_lts"))
  base$threads <- threads
  scorer <- new_scorer(prep, base, space, ctl)
  colours <- joint_colours(pic$full_dim, pic$layout)
  k0 <- ctl$first_k * sqrt(colours) * if (trimmed) ctl$trimmed_k else 1
  trims <- ctl$trim_steps[ctl$trim_steps == 0 |
                            ctl$trim_steps >= min(1.5 * prep$impulse_share, max(ctl$trim_steps))]
  best <- list(k = if (is.null(given$sigma)) ctl$sigma_steps[[which.min(abs(ctl$sigma_steps - k0))]]
                   else given$sigma / prep$level,
               bw = if (is.null(space$bandwidth)) 1 else space$bandwidth[[1L]],
               wider = 0L, trim = if (!is.null(given$trim)) given$trim else 0)
  steps <- list(k = if (is.null(given$sigma)) ctl$sigma_steps,
                bw = if (is.null(space$bandwidth)) ctl$bandwidth_steps,
                wider = if (is.null(space$radius)) ctl$wider_steps,
                trim = if (trimmed && is.null(given$trim)) trims)
  if (trimmed) {
    steps$k <- trimmed_sigma_steps(steps$k, prep$level, space$width, ctl)
    best <- start_grid(scorer, best, steps, prep$impulse_share, ctl)
  }
  list(scorer = scorer, best = best, steps = steps, trimmed = trimmed, base = base)
}

# The calibration object from the search's table.
calibration_result <- function(info, prep, space, search, started) {
  table <- search$table
  names(table)[names(table) == "k"] <- "sigma_noise"
  lts <- info$smoother == "cggm_lts"
  if (!lts) table$trim <- NULL
  # PSNR against the range of the values; an estimate at or below 0 says
  # the error is below what the sample can resolve: no PSNR for it.
  peak <- if (is.na(space$width)) 1 else space$width
  table$psnr <- ifelse(table$score > 0, 10 * log10(peak^2 / pmax(table$score, .Machine$double.xmin)),
                       NA_real_)
  row <- which(table$chosen)
  given <- info$given
  calibrated <- names(given)[vapply(given, is.null, TRUE)]
  if (!lts) calibrated <- setdiff(calibrated, "trim")
  if (!is.null(given$spatial)) calibrated <- setdiff(calibrated, c("radius", "bandwidth"))
  structure(c(list(sigma = table$sigma[[row]],
                   radius = if (is.null(space$radius)) table$radius[[row]] else space$radius,
                   bandwidth = if (is.null(space$bandwidth)) table$bandwidth[[row]] else
                     space$bandwidth,
                   trim = if (lts) table$trim[[row]] else NA_real_, noise = prep$noise,
                   table = table, calibrated = calibrated, unchanged = FALSE,
                   seconds = proc.time()[["elapsed"]] - started), info),
            class = "zavok_calibration")
}

# A picture with no noise to read and no impulses: settings that return it
# unchanged (a window of the pixel alone), and a sigma that draws no
# warning.
unchanged_calibration <- function(info, prep, space, started) {
  noise <- prep$noise
  noise[!is.finite(noise)] <- 0
  structure(c(list(sigma = if (is.na(space$width)) 1 else space$width / 2, radius = 0L,
                   bandwidth = 1, trim = if (info$smoother == "cggm_lts") 0 else NA_real_,
                   noise = noise, table = data.frame(), calibrated = character(),
                   unchanged = TRUE, seconds = proc.time()[["elapsed"]] - started), info),
            class = "zavok_calibration")
}

# Slices taken as alpha, as the layout given says: the last of the third
# dimension (or the raster's alpha layer), or none.
alpha_slices <- function(pic) {
  if (!isTRUE(pic$layout$alpha)) return(integer())
  if (!is.null(pic$layout$order)) return(pic$layout$order[[length(pic$layout$order)]])
  third <- if (length(pic$full_dim) >= 3L) pic$full_dim[[3L]] else pic$planes
  third
}

# Colour channels of one joint search.
joint_colours <- function(d, layout) {
  if (!layout$joint || length(d) < 3L) return(1L)
  d[[3L]] - layout$alpha
}

# cggm()'s and cggm_lts()'s arguments (method_args(), cggm.R) with those
# left out filled by calibration, which smooths its sample with the call's
# own na.rm, and says in one message what it chose. A window given in map
# units is kept, and calibration sees it in cells; a window calibrated is
# in cells, and the message gives it in map units too.
calibrated_args <- function(pic, args, trimmed) {
  if (!inherits(pic, "zavok_picture")) pic <- as_picture(pic, args)
  given <- list(sigma = args$sigma, spatial = args$spatial, radius = args$radius,
                bandwidth = args$bandwidth, trim = args$trim)
  map <- isTRUE(pic$raster) && identical(args$units, "map")
  window_given <- !is.null(args$spatial) || !is.null(args$radius)
  if (map && window_given) {
    w <- pic$window(args)
    # A square window in cells calibrates its bandwidth when it was left
    # out; a rectangle keeps the one given or its default.
    free_bw <- length(w$radius) == 1L && is.null(args$bandwidth) && !is.null(args$radius)
    given["spatial"] <- list(NULL)
    given$radius <- w$radius
    given["bandwidth"] <- list(if (!free_bw) w$bandwidth)
  }
  na_rm <- if (is.null(args$na.rm)) FALSE else args$na.rm
  check_flag(na_rm, "na.rm")
  smoother <- if (trimmed) "cggm_lts" else "cggm"
  cal <- run_calibration(pic, smoother, given, na_rm, args$threads,
                         choose_channels = is.null(args$channels))
  cal$given_maps <- args$given_maps
  # The channel mode calibration chose (smooth_picture() lays x out so).
  if (!is.null(cal$channels)) args$channels <- cal$channels
  if (!is.null(given$sigma)) warn_layer_sigma(cal$noise, pic, layer_widths(pic))
  groups <- if (is.null(given$sigma) && !cal$unchanged) noise_groups(cal$noise, pic)
  if (!is.null(groups)) {
    args$layer_groups <- layer_group_args(pic, args, groups, trimmed)
    args$sigma <- args$layer_groups[[1L]]$args$sigma
    return(args)
  }
  message(calibration_message(cal, pic, map))
  args$calibrated <- TRUE
  if (cal$unchanged) {
    args[c("spatial", "units")] <- list(NULL, "cells")
    args[c("sigma", "radius", "bandwidth")] <- list(cal$sigma, 0L, 1)
    if (trimmed) args$trim <- 0
    return(args)
  }
  args$sigma <- cal$sigma
  if (trimmed) args$trim <- cal$trim
  maps <- region_maps(cal, if (pic$raster) pic$data)
  if (!window_given && !is.null(maps)) {
    # Settings per region: maps in the place of the numbers (maps.R), in
    # cells.
    args[c("sigma", "radius", "bandwidth")] <- maps[c("sigma", "radius", "bandwidth")]
    if (map) args$units <- "cells"
    taken <- take_maps(pic, args, trimmed)
    args <- taken$args
    args$region_maps <- taken
  } else if (!window_given) {
    args$radius <- cal$radius
    args$bandwidth <- cal$bandwidth
    if (map) args$units <- "cells"
  } else if (!is.null(args$radius) && is.null(args$bandwidth) && "bandwidth" %in% cal$calibrated) {
    # Calibrated in cells: back to the units the radius was given in.
    args$bandwidth <- if (map) cal$bandwidth * pic$cell_size[[2L]] else cal$bandwidth
  }
  args
}

# The one message of a call that calibrates.
calibration_message <- function(cal, pic, map) {
  who <- sprintf("%s()", cal$smoother)
  alpha <- if (length(cal$alpha)) {
    sprintf("; %s %s taken as alpha", if (isTRUE(pic$raster)) "layer" else "slice", cal$alpha)
  } else ""
  if (cal$unchanged) {
    return(sprintf(paste0("%s: no noise to read in `x` (constant, piecewise constant or ",
                          "without numbers) and no impulses: returned as it is%s; give ",
                          "`sigma` and the window to smooth it anyway"), who, alpha))
  }
  chosen <- setdiff(cal$calibrated, "spatial")
  # Calibrated windows are square in cells: a cell's height along the rows.
  cell <- if (map) pic$cell_size[[2L]] else NULL
  shown <- vapply(c("sigma", "radius", "bandwidth", "trim"), function(p) {
    if (p == "trim" && cal$smoother == "cggm") return("")
    value <- cal[[p]]
    text <- if (p == "radius") paste(sprintf("%d", value), collapse = " x ") else
      paste(sprintf("%.3g", value), collapse = " x ")
    if (!is.null(cell) && p %in% c("radius", "bandwidth") && length(value) == 1L) {
      text <- sprintf("%s cells (%.4g map units)", text, value * cell)
    }
    if (!is.null(cal$given_maps[[p]])) {
      text <- paste(sprintf("%.3g", cal$given_maps[[p]]), collapse = " to ")
      return(sprintf("%s = a map of %s (given)", p, text))
    }
    sprintf("%s = %s%s", p, text, if (p %in% chosen) "" else " (given)")
  }, "")
  if (!is.null(cal$channels)) {
    shown[["channels"]] <- sprintf("channels = \"%s\" (the %s search scored better)",
                                   cal$channels, if (cal$channels == "joint") "joint" else
                                     "channel by channel")
  }
  hint <- if (cal$impulses > 0) {
    sprintf("; %.2g %% of the values look like impulses%s", 100 * cal$impulses,
            if (cal$smoother == "cggm") ", which cggm() keeps: cggm_lts() suits this picture" else "")
  } else ""
  sprintf(paste0("%s: calibrated %s%s (noise %.3g, %d setting%s scored by Monte-Carlo SURE ",
                 "on %.0f sampled pixels%s%s; see ?calibrate)"),
          who, paste(shown[nzchar(shown)], collapse = ", "), region_message(cal),
          sqrt(mean(cal$noise^2)), nrow(cal$table), if (nrow(cal$table) == 1L) "" else "s",
          cal$sample_cells, hint, alpha)
}

# After smoothing with settings calibration chose and na.rm = FALSE: a
# result with more NA cells than its input says so once, with the count.
# (With a window of the user's own, NA spreading is what na.rm = FALSE
# promises.)
warn_na_growth <- function(pic, out, args, smoother) {
  if (isTRUE(args$na.rm) || !isTRUE(args$calibrated)) return(invisible())
  count <- function(v) {
    if (is.atomic(v)) sum(is.na(v)) else sum(terra::global(is.na(v), "sum", na.rm = TRUE)[[1L]])
  }
  grown <- count(out) - count(pic$data)
  if (grown > 0) {
    warning(sprintf(paste0("%s() turned %.0f more cell%s into NA than `x` has (each window ",
                           "holding an NA gives NA): na.rm = TRUE leaves NA out of the windows"),
                    smoother, grown, if (grown == 1) "" else "s"), call. = FALSE)
  }
  invisible()
}

#' @export
print.zavok_calibration <- function(x, ...) {
  cat(sprintf("<zavok calibration> %s() on a %d x %d image, %d tile%s, %.0f pixels scored\n",
              x$smoother, x$dim[[1L]], x$dim[[2L]], x$tiles, if (x$tiles == 1L) "" else "s",
              x$sample_cells))
  cat(sprintf("noise:    %s\n", paste(format(x$noise, digits = 3), collapse = " ")))
  cat(sprintf("impulses: %.3g %% of the values\n", 100 * x$impulses))
  if (length(x$alpha)) cat(sprintf("alpha:    slice %s\n", x$alpha))
  if (x$unchanged) {
    cat("no noise to read and no impulses: settings that leave the picture as it is\n")
    return(invisible(x))
  }
  cat(sprintf("chosen:   sigma = %.4g, radius = %s, bandwidth = %s%s\n", x$sigma,
              paste(x$radius, collapse = " x "), paste(format(x$bandwidth, digits = 3), collapse = " x "),
              if (x$smoother == "cggm_lts") sprintf(", trim = %.3g", x$trim) else ""))
  if (!is.null(x$channels)) {
    cat(sprintf("channels: %s (joint and channel by channel searched; the better kept)\n",
                x$channels))
  }
  print_regions(x$regions)
  best <- x$table[x$table$chosen, ]
  cat(sprintf("estimated error: %s, %d settings tried (as.data.frame() for all)\n",
              if (best$score > 0) sprintf("root mean square %.3g (PSNR %.1f dB)", sqrt(best$score),
                                          best$psnr) else
                "below what the sample resolves", nrow(x$table)))
  invisible(x)
}

#' @export
as.data.frame.zavok_calibration <- function(x, ...) x$table

#' @export
as.list.zavok_calibration <- function(x, smoother = x$smoother, ...) {
  out <- list(sigma = x$sigma, radius = x$radius, bandwidth = x$bandwidth)
  maps <- region_maps(x)
  if (!is.null(maps)) out[c("sigma", "radius", "bandwidth")] <- maps[c("sigma", "radius", "bandwidth")]
  # Channels searched one by one where calibration chose so over the
  # joint search of a colour picture.
  if (identical(x$channels, "separate")) out$channels <- "separate"
  # trim goes to cggm_lts() even when 0, which it then need not choose.
  if (smoother == "cggm_lts" && isTRUE(x$trim >= 0)) out$trim <- x$trim
  out
}
