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
#' The estimate holds for Gaussian noise. For `cggm_lts()`, made for
#' impulses among it, a value that lies far from the median of its 3 x 3
#' neighbourhood (more than 6 times the robust spread of such differences)
#' is taken for an impulse: it is left out of the noise estimate, and its
#' smoothed value is scored against that median instead, so that a setting
#' that keeps impulses loses. A value between 3.5 and 6 spreads away could
#' be either, and is not scored at all.
#'
#' Self-supervised masking (Batson and Royer, 2019), the other way to score
#' without a reference, scores a version of the smoother that never sees
#' the held-out pixels. For this smoother that version differs from the real
#' one by up to 4 dB on photographs at the narrow spatial weights that suit
#' them, and its best settings were up to 2 dB short of the best, so it is
#' not used.
#'
#' @section The search:
#' Settings are tried coarse to fine, each stage moving one parameter along
#' its steps from the best so far while the score falls: the spatial
#' bandwidth (0.5 to 4 pixels in steps of a factor \eqn{\sqrt 2}), the
#' window radius (`round(2 * bandwidth)`, at least 1, plus 0 to 3 pixels),
#' `trim` for `cggm_lts()` (0.05 to 0.45, none under 1.5 times the share of
#' impulses found), then `sigma` (1 to 8 times the noise: the root mean
#' square of the channels' noise for a colour picture), then the bandwidth
#' and radius again at that `sigma`; for `cggm_lts()`, whose parameters
#' pull on one another more, rounds of `trim`, `sigma`, bandwidth and radius
#' follow while any of them moves (at most 3); last come half steps of the
#' bandwidth and `sigma` around the best. The first `sigma` is 2.5 times
#' the noise, times the square root of the number of colours searched
#' jointly, and 1.5 times more for `cggm_lts()`, whose first window and
#' `trim` come from a small grid of both. About 10 to 20 settings are tried, 15 to 35 for
#' `cggm_lts()`.
#'
#' The sample is the whole image up to 256 x 256 pixels; above that, 4 tiles
#' of 80 x 80 pixels spread over the image, each smoothed with the rows and
#' columns its windows reach and scored on its own pixels. Only the tiles
#' are read from a `SpatRaster`. Values that are not finite, and pixels whose
#' alpha is 0, are not scored, and the sample is smoothed with
#' `na.rm = TRUE` and `exact = FALSE`. The perturbation is drawn from a
#' fixed seed, so that one image always gives the same choice; the session's
#' random numbers are left as they were.
#'
#' The channels of a colour picture are searched jointly, as `cggm()` does
#' by default, and one setting is chosen for all of them. A stack of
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
#' @param channels,alpha As in [cggm()].
#' @param threads Threads for the trial smoothings, as in [cggm()].
#' @return An object of class `"zavok_calibration"`: a list with the chosen
#'   `sigma`, `radius`, `bandwidth` and `trim` (`NA` for `cggm()`), the
#'   `noise` found (one per channel) and `table`, a data frame of every
#'   setting tried with its estimated mean squared error (`score`) and the
#'   PSNR that gives against the range 1 (`psnr`). [as.data.frame()] returns
#'   that table. The parameters can be handed to the smoother with
#'   `do.call(cggm, c(list(x), as.list(cal)))`.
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
                      bandwidth, trim, channels = NULL, alpha = NULL,
                      threads = getOption("zavok.threads")) {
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
  run_calibration(as_picture(x, list(channels = channels, alpha = alpha)), smoother, given,
                  channels, alpha, threads)
}

# The one call cggm() and cggm_lts() make when a parameter is left out:
# returns every parameter of the call (the given ones as given) and says in
# one message what was chosen.
choose_settings <- function(x, smoother, given, channels = NULL, alpha = NULL,
                            threads = getOption("zavok.threads")) {
  cal <- run_calibration(x, smoother, given, channels, alpha, threads)
  chosen <- setdiff(cal$calibrated, "spatial")
  shown <- vapply(c("sigma", "radius", "bandwidth", "trim"), function(p) {
    if (p == "trim" && smoother == "cggm") return("")
    value <- if (p == "radius") sprintf("%d", cal$radius) else sprintf("%.3g", cal[[p]])
    sprintf("%s = %s%s", p, value, if (p %in% chosen) "" else " (given)")
  }, "")
  message(sprintf(paste0("%s(): calibrated %s (noise %.3g, %d settings scored by ",
                         "Monte-Carlo SURE on %.0f sampled pixels; see ?calibrate)"),
                  smoother, paste(shown[nzchar(shown)], collapse = ", "),
                  sqrt(mean(cal$noise^2)), nrow(cal$table), cal$sample_cells))
  out <- list(sigma = cal$sigma, trim = if (smoother == "cggm_lts") cal$trim)
  if (!is.null(given$spatial)) out$spatial <- given$spatial else {
    out$radius <- cal$radius
    out$bandwidth <- cal$bandwidth
  }
  out
}

# cggm()'s and cggm_lts()'s arguments for picture x (picture.R) with those
# left out filled by calibration. A window given in map units is kept, and
# calibration sees it in cells; a window calibrated is in cells.
calibrated_args <- function(x, args, trimmed) {
  given <- list(sigma = args$sigma, spatial = args$spatial, radius = args$radius,
                bandwidth = args$bandwidth, trim = args$trim)
  map <- x$raster && identical(args$units, "map")
  window_given <- !is.null(args$spatial) || !is.null(args$radius)
  if (map && window_given) {
    w <- x$window(args)
    if (length(w$radius) > 1L && w$radius[[1L]] != w$radius[[2L]]) {
      stop("calibration takes a square window in cells, but the window in map units ",
           "is not square in cells: give `sigma` too", call. = FALSE)
    }
    given$spatial <- NULL
    given$radius <- w$radius[[1L]]
    given$bandwidth <- w$bandwidth[[1L]]
  }
  s <- choose_settings(x, if (trimmed) "cggm_lts" else "cggm", given,
                       channels = args$channels, alpha = args$alpha, threads = args$threads)
  args$sigma <- s$sigma
  if (trimmed) args$trim <- s$trim
  if (!window_given) {
    args$radius <- s$radius
    args$bandwidth <- s$bandwidth
    if (map) args$units <- "cells"
  } else if (!map && !is.null(args$radius)) {
    args$bandwidth <- s$bandwidth
  }
  args
}

# Steps of the searches: spatial bandwidths in pixels, sigma as a multiple
# of the noise, and trim.
bandwidth_steps <- 0.5 * sqrt(2)^(0:6)
sigma_steps <- c(1, 1.5, 2, 2.5, 3, 4, 5, 6, 8)
trim_steps <- c(0.05, 0.1, 0.2, 0.3, 0.45)
# Rows and columns the window reaches beyond round(2 * bandwidth): wide
# windows with narrow weights help on fine texture and where the trimmed
# fit needs values to drop.
wider_steps <- 0:3
radius_for <- function(bandwidth) max(1L, as.integer(round(2 * bandwidth)))

# Sample size: the whole image up to this many pixels, else tiles.
whole_image_cells <- 256 * 256
tile_side <- 80L
tile_count <- 4L
# For cggm_lts(): a value further than impulse_cut robust spreads from the
# median of its 3 x 3 neighbourhood counts as an impulse; one further than
# doubt_cut but not that far could be either, and is not scored.
impulse_cut <- 6
doubt_cut <- 3.5
# Perturbation of the Monte-Carlo divergence, in units of the noise.
sure_epsilon <- 0.1

run_calibration <- function(x, smoother, given, channels, alpha, threads) {
  if (!is.null(x$frames)) stop("`x` is ", x$what, ": calibrate ", x$one, call. = FALSE)
  d <- x$dim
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
  if (!is.null(given$radius)) {
    cells_window(c(1, 1), list(radius = given$radius))
    if (given$radius < 1) stop("`radius` must be at least 1 to calibrate", call. = FALSE)
  }
  if (!is.null(given$bandwidth)) check_positive(given$bandwidth, "bandwidth")
  if (!is.null(given$trim)) check_trim(given$trim)
  threads <- check_threads(threads)
  layout <- x$layout
  nrow <- d[[1L]]
  ncol <- d[[2L]]
  check_min_size(d, " to calibrate")

  # The window, fixed or to search.
  fixed_radius <- given$radius
  fixed_bandwidth <- given$bandwidth
  if (!is.null(given$spatial)) {
    fixed_bandwidth <- max(nrow, ncol) * given$spatial
    fixed_radius <- as.integer(floor(fixed_bandwidth))
    if (fixed_radius < 1) stop("`spatial` gives a window of radius 0, which has nothing ",
                               "to calibrate", call. = FALSE)
  }
  halo <- max(c(fixed_radius, radius_for(max(bandwidth_steps) * 2^0.25) + max(wider_steps)))

  started <- proc.time()[["elapsed"]]
  sample <- sample_tiles(x, nrow, ncol, halo)
  trimmed <- smoother == "cggm_lts"
  prep <- with_seed(20L, prepare_sample(sample, layout, trimmed, x$full_dim))
  noise <- prep$noise
  if (!all(is.finite(noise)) || all(noise == 0)) {
    stop("noise_sd() finds no noise in the sampled pixels of `x` to calibrate against: ",
         "give `sigma` (and the window) yourself", call. = FALSE)
  }
  level <- sqrt(mean(noise^2))
  # The compiled code's parameters, checked once on the sample; each
  # setting changes only its own.
  base <- suppressWarnings(smooth_params(
    prep$image_for(1L)$wide,
    list(sigma = level, radius = 1L, bandwidth = 1, trim = 0.1, na.rm = TRUE,
         tol = level / 100, clamp = TRUE, channels = if (layout$joint) "joint" else "separate",
         alpha = layout$alpha, threads = threads, progress = FALSE, exact = FALSE),
    trimmed))

  tried <- new.env()
  tried$rows <- list()
  # Settings are told apart to 6 digits: steps reached along different
  # paths (1 / 2^0.25 and 2^-0.25 pixels) are one setting, tried once.
  key_of <- function(k, bw, radius, trim) sprintf("%.6g/%.6g/%d/%.6g", k, bw, radius, trim)
  score_setting <- function(k, bw, radius, trim, stage) {
    key <- key_of(k, bw, radius, trim)
    hit <- tried$rows[[key]]
    if (!is.null(hit)) return(hit$score)
    sigma <- if (is.null(given$sigma)) k * level else given$sigma
    params <- base
    params$sigma <- as.double(sigma)
    params$tol <- as.double(sigma / 100)
    params$radius <- as.integer(radius)
    params$bandwidth <- as.double(bw)
    params$trim <- as.double(trim)
    score <- sure_score(prep, params)
    tried$rows[[key]] <- list(stage = stage, k = k, sigma = sigma, radius = radius,
                              bandwidth = bw, trim = trim, score = score)
    score
  }

  # A setting is (k, bandwidth, radius, trim); each stage moves one of them
  # along its steps, from the best so far, while the score falls.
  # Noise adds up over the channels of a joint search, and the trimmed fit
  # keeps values further apart: both start at a larger sigma.
  colours <- joint_colours(x$full_dim, layout)
  k0 <- 2.5 * sqrt(colours) * if (trimmed) 1.5 else 1
  best <- list(k = sigma_steps[[which.min(abs(sigma_steps - k0))]],
               bw = if (is.null(fixed_bandwidth)) 1 else fixed_bandwidth,
               trim = 0)
  # Some windows hold several times the share of impulses found: trims
  # below 1.5 times it are not tried.
  trims <- trim_steps[trim_steps >= min(1.5 * prep$impulse_share, max(trim_steps))]
  if (!is.null(given$trim)) best$trim <- given$trim
  if (!is.null(given$sigma)) best$k <- given$sigma / level
  best$wider <- 0L
  radius_of <- function(b) if (is.null(fixed_radius)) radius_for(b$bw) + b$wider else fixed_radius
  eval_best <- function(b, stage) score_setting(b$k, b$bw, radius_of(b), b$trim, stage)

  line_search <- function(b, name, steps, stage) {
    at <- which.min(abs(steps - b[[name]]))
    b[[name]] <- steps[[at]]
    current <- eval_best(b, stage)
    for (dir in c(1L, -1L)) {
      i <- at
      moved <- FALSE
      repeat {
        j <- i + dir
        if (j < 1L || j > length(steps)) break
        cand <- b
        cand[[name]] <- steps[[j]]
        s <- eval_best(cand, stage)
        if (!(s < current)) break
        current <- s
        b <- cand
        i <- j
        moved <- TRUE
      }
      if (moved) break
    }
    b
  }
  free_bw <- is.null(fixed_bandwidth)
  free_k <- is.null(given$sigma)
  free_trim <- trimmed && is.null(given$trim)
  free_radius <- is.null(fixed_radius)
  # How much to trim depends on how many values the window holds: the
  # trimmed fit starts from a small grid of both.
  if (free_trim || (trimmed && free_radius)) {
    starts <- expand.grid(wider = if (free_radius) c(0L, 2L) else 0L,
                          trim = if (!free_trim) best$trim else
                            if (any(trims <= 0.3)) intersect(c(0.1, 0.2, 0.3), trims) else min(trims))
    scores <- vapply(seq_len(nrow(starts)), function(i) {
      b <- best
      b$wider <- starts$wider[[i]]
      b$trim <- starts$trim[[i]]
      eval_best(b, "start")
    }, 0)
    best$wider <- starts$wider[[which.min(scores)]]
    best$trim <- starts$trim[[which.min(scores)]]
  }
  if (free_bw) best <- line_search(best, "bw", bandwidth_steps, "bandwidth")
  if (free_radius) best <- line_search(best, "wider", wider_steps, "radius")
  if (free_trim) best <- line_search(best, "trim", trims, "trim")
  if (free_k) best <- line_search(best, "k", sigma_steps, "sigma")
  # The best window depends on sigma: once more at the sigma found, then
  # half steps around the best.
  if (free_k && free_bw) best <- line_search(best, "bw", bandwidth_steps, "bandwidth")
  if (free_k && free_radius) best <- line_search(best, "wider", wider_steps, "radius")
  # The trimmed fit's parameters pull on one another more (what a window
  # holds decides how much to trim and how far apart kept values may be):
  # the rounds go on while any of them moves.
  if (trimmed) for (round in 1:3) {
    before <- best
    if (free_trim) best <- line_search(best, "trim", trims, "trim")
    if (free_k) best <- line_search(best, "k", sigma_steps, "sigma")
    if (free_bw) best <- line_search(best, "bw", bandwidth_steps, "bandwidth")
    if (free_radius) best <- line_search(best, "wider", wider_steps, "radius")
    if (identical(before, best)) break
  }
  if (free_bw) best <- line_search(best, "bw", sort(best$bw * 2^c(-0.25, 0, 0.25)), "fine")
  if (free_k) best <- line_search(best, "k", sort(best$k * 2^c(-0.2, 0, 0.2)), "fine")

  # With every parameter given, the table still holds that setting's score.
  if (length(tried$rows) == 0L) eval_best(best, "given")
  table <- do.call(rbind, lapply(tried$rows, as.data.frame))
  rownames(table) <- NULL
  names(table)[names(table) == "k"] <- "sigma_noise"
  if (!trimmed) table$trim <- NULL
  # An estimate at or below 0 says the error is below what the sample can
  # resolve: no PSNR for it.
  table$psnr <- ifelse(table$score > 0, -10 * log10(pmax(table$score, .Machine$double.xmin)),
                       NA_real_)
  # The best setting's row by its key: its values may be those of the
  # same setting reached first along another path.
  chosen_row <- match(key_of(best$k, best$bw, radius_of(best), best$trim), names(tried$rows))
  table$chosen <- seq_len(nrow(table)) == chosen_row
  calibrated <- names(given)[vapply(given, is.null, TRUE)]
  if (!trimmed) calibrated <- setdiff(calibrated, "trim")
  if (!is.null(given$spatial)) calibrated <- setdiff(calibrated, c("radius", "bandwidth"))
  structure(list(smoother = smoother,
                 sigma = table$sigma[[chosen_row]],
                 radius = table$radius[[chosen_row]],
                 bandwidth = table$bandwidth[[chosen_row]],
                 trim = if (trimmed) best$trim else NA_real_,
                 noise = noise, table = table, calibrated = calibrated,
                 dim = d, sample_cells = sample$cells, tiles = length(sample$tiles),
                 seconds = proc.time()[["elapsed"]] - started),
            class = "zavok_calibration")
}

#' @export
print.zavok_calibration <- function(x, ...) {
  cat(sprintf("<zavok calibration> %s() on a %d x %d image, %d tile%s, %.0f pixels scored\n",
              x$smoother, x$dim[[1L]], x$dim[[2L]], x$tiles, if (x$tiles == 1L) "" else "s",
              x$sample_cells))
  cat(sprintf("noise:    %s\n", paste(format(x$noise, digits = 3), collapse = " ")))
  cat(sprintf("chosen:   sigma = %.4g, radius = %d, bandwidth = %.3g%s\n", x$sigma, x$radius,
              x$bandwidth, if (x$smoother == "cggm_lts") sprintf(", trim = %.3g", x$trim) else ""))
  best <- x$table[x$table$chosen, ]
  cat(sprintf("estimated error: %s, %d settings tried (as.data.frame() for all)\n",
              if (best$score > 0) sprintf("root mean square %.3g", sqrt(best$score)) else
                "below what the sample resolves", nrow(x$table)))
  invisible(x)
}

#' @export
as.data.frame.zavok_calibration <- function(x, ...) x$table

#' @export
as.list.zavok_calibration <- function(x, ...) {
  out <- list(sigma = x$sigma, radius = x$radius, bandwidth = x$bandwidth)
  if (x$smoother == "cggm_lts") out$trim <- x$trim
  out
}

# Runs fun() with the random number generator seeded, leaving the user's
# stream where it was.
with_seed <- function(seed, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = env) else
    rm(".Random.seed", envir = env), add = TRUE)
  set.seed(seed)
  expr
}

# The sample: the whole image, or tiles spread over it, each read with the
# halo its windows reach; beyond the image's border the border rows and
# columns are repeated, as the smoother does, so that a tile's own pixels
# come out as in the whole image. Every tile is an array of the image's
# layout (rows, columns, then the image's further dimensions; for a raster,
# its layers), all of one size; `inner` are the rows and columns scored,
# `real` those that are not repeats.
sample_tiles <- function(x, nrow, ncol, halo) {
  if (as.double(nrow) * ncol <= whole_image_cells) {
    spans <- list(list(rows = c(1, nrow), cols = c(1, ncol)))
  } else {
    th <- min(tile_side, nrow)
    tw <- min(tile_side, ncol)
    # A grid of about tile_count tiles, as many rows of them as the image's
    # shape and height allow.
    rows <- max(1L, min(tile_count, nrow %/% th, round(sqrt(tile_count * nrow / ncol))))
    grid <- c(rows, max(1L, min(ceiling(tile_count / rows), ncol %/% tw)))
    starts <- function(n, side, k) round((n - side) * (seq_len(k) - 0.5) / k) + 1
    spans <- list()
    for (r in starts(nrow, th, grid[[1L]])) for (c in starts(ncol, tw, grid[[2L]]))
      spans[[length(spans) + 1L]] <- list(rows = c(r, r + th - 1), cols = c(c, c + tw - 1))
  }
  if (x$raster) {
    terra::readStart(x$data)
    on.exit(try(terra::readStop(x$data), silent = TRUE), add = TRUE)
  }
  tiles <- lapply(spans, function(s) {
    rows <- pmin(pmax(seq(s$rows[[1L]] - halo, s$rows[[2L]] + halo), 1), nrow)
    cols <- pmin(pmax(seq(s$cols[[1L]] - halo, s$cols[[2L]] + halo), 1), ncol)
    values <- x$read(rows, cols)
    list(values = values, inner = list(rows = halo + seq_len(diff(s$rows) + 1),
                                       cols = halo + seq_len(diff(s$cols) + 1)),
         real = list(rows = which(!duplicated(rows)), cols = which(!duplicated(cols))),
         area = (diff(s$rows) + 1) * (diff(s$cols) + 1))
  })
  list(tiles = tiles, cells = sum(vapply(tiles, `[[`, 0, "area")), halo = halo)
}

# Everything a setting's score needs, found once: the tiles and their
# perturbed copies side by side in one image (their windows never reach one
# another), and, for every value scored, where it and its perturbed copy
# lie there, its noise, its perturbation and whether it is an impulse.
prepare_sample <- function(sample, layout, trimmed, d) {
  t1 <- sample$tiles[[1L]]$values
  h <- dim(t1)[[1L]]
  w <- dim(t1)[[2L]]
  planes <- dim(t1)[[3L]]
  third <- if (length(d) >= 3L) d[[3L]] else planes
  is_alpha <- layout$alpha & ((seq_len(planes) - 1L) %% third + 1L) == third
  picture <- (seq_len(planes) - 1L) %/% third + 1L
  colour <- which(!is_alpha)
  # Noise per colour plane: the median of the tiles' estimates (a tile of
  # fine texture reads high), impulses and transparent pixels left out.
  impulses <- list()
  centres <- list()
  per_tile <- matrix(NA_real_, length(sample$tiles), length(colour))
  for (i in seq_along(sample$tiles)) {
    t <- sample$tiles[[i]]
    impulses[[i]] <- centres[[i]] <- vector("list", planes)
    for (k in seq_along(colour)) {
      s <- colour[[k]]
      m <- t$values[, , s]
      hit <- doubt <- matrix(FALSE, h, w)
      if (trimmed) {
        med <- median9(m)
        dev <- m - med
        spread <- 1.4826 * stats::median(abs(dev[is.finite(dev)]))
        far <- is.finite(dev) & isTRUE(spread > 0)
        hit <- far & abs(dev) > impulse_cut * spread
        doubt <- far & !hit & abs(dev) > doubt_cut * spread
        centres[[i]][[s]] <- med
      }
      impulses[[i]][[s]] <- 2L * hit + doubt
      m[hit | doubt] <- NA
      if (layout$alpha) m[t$values[, , which(is_alpha & picture == picture[[s]])] == 0] <- NA
      real <- m[t$real$rows, t$real$cols, drop = FALSE]
      if (nrow(real) >= 3L && ncol(real) >= 3L) per_tile[i, k] <- two_scale_noise(real)
    }
  }
  noise <- apply(per_tile, 2L, function(e) {
    if (all(is.na(e))) NA_real_ else stats::median(e, na.rm = TRUE)
  })

  n <- length(sample$tiles)
  y <- sd <- b <- centre <- numeric()
  at_tile <- at_row <- at_col <- at_plane <- impulse <- integer()
  pairs <- vector("list", n)
  for (i in seq_len(n)) {
    t <- sample$tiles[[i]]
    pert <- t$values
    # Pixels scored: inner, and in every colour plane of their picture
    # finite and not transparent.
    use <- array(FALSE, c(h, w, max(picture)))
    for (p in unique(picture)) {
      ok <- matrix(FALSE, h, w)
      ok[t$inner$rows, t$inner$cols] <- TRUE
      for (s in which(picture == p)) {
        ok <- ok & if (is_alpha[[s]]) t$values[, , s] != 0 else is.finite(t$values[, , s])
      }
      use[, , p] <- ok
    }
    for (k in seq_along(colour)) {
      s <- colour[[k]]
      z <- sample(c(-1, 1), h * w, replace = TRUE)
      pert[, , s] <- t$values[, , s] + sure_epsilon * noise[[k]] * z
      ok <- which(use[, , picture[[s]]])
      at_tile <- c(at_tile, rep(i, length(ok)))
      at_row <- c(at_row, (ok - 1L) %% h + 1L)
      at_col <- c(at_col, (ok - 1L) %/% h + 1L)
      at_plane <- c(at_plane, rep(s, length(ok)))
      y <- c(y, t$values[, , s][ok])
      sd <- c(sd, rep(noise[[k]], length(ok)))
      b <- c(b, noise[[k]] * z[ok])
      impulse <- c(impulse, impulses[[i]][[s]][ok])
      centre <- c(centre, if (trimmed) centres[[i]][[s]][ok] else rep(0, length(ok)))
    }
    pairs[[i]] <- list(t$values, pert)
  }
  extra <- if (length(d) > 3L) d[-(1:3)] else integer()
  images <- new.env()
  # The sample for windows of radius r: every tile and its perturbed copy
  # with a halo of r, side by side, and where the scored values lie there.
  image_for <- function(r) {
    key <- as.character(r)
    if (!is.null(images[[key]])) return(images[[key]])
    o <- sample$halo - min(r, sample$halo)
    hr <- h - 2L * o
    wr <- w - 2L * o
    wide <- array(0, c(hr, 2L * n * wr, planes))
    for (i in seq_len(n)) for (j in 1:2) {
      wide[, (2L * i - 3L + j) * wr + seq_len(wr), ] <-
        pairs[[i]][[j]][o + seq_len(hr), o + seq_len(wr), , drop = FALSE]
    }
    pos_y <- (at_row - o) + hr * ((2L * at_tile - 2L) * wr + (at_col - o) - 1L) +
      hr * (2L * n * wr) * (at_plane - 1L)
    dims <- if (length(d) == 2L && planes == 1L) c(hr, 2L * n * wr) else
      c(hr, 2L * n * wr, if (length(d) >= 3L) c(third, extra) else planes)
    images[[key]] <- list(wide = array(wide, dims), pos_y = pos_y, pos_e = pos_y + hr * wr,
                          at_gauss = pos_y[gauss], at_gauss_e = pos_y[gauss] + hr * wr,
                          at_impulse = pos_y[impulse == 2L])
    images[[key]]
  }
  # What every score takes from the Gaussian values, found once: scoring
  # is a sizeable share of calibration's time on small samples.
  gauss <- impulse == 0L
  list(image_for = image_for, noise = noise, y = y, sd2 = sd^2, b = b,
       impulse = impulse == 2L, centre = centre, gauss = gauss,
       y_gauss = y[gauss], sd2_gauss = sum(sd[gauss]^2), b_gauss = 2 * b[gauss] / sure_epsilon,
       centre_impulse = centre[impulse == 2L], scored = sum(gauss) + sum(impulse == 2L),
       impulse_share = mean(impulse == 2L))
}

# The noise level SURE is given, for one plane: noise_sd() reads fine
# texture as noise too (20 % over on the whole of baboon.jpg), which makes
# the score smooth the texture away. White noise of standard deviation s
# leaves s / 2 in the means of 2 x 2 blocks, while natural pictures look
# much alike at both scales (their power spectra fall as 1 / f^2: Field,
# 1987; Ruderman and Bialek, 1994), so the texture in the two readings s1
# and s2 is about equal and s1^2 - s2^2 = 3 s^2 / 4. Texture of a coarser
# scale (a pattern of several pixels) breaks this and makes that reading
# low, texture at the finest scale leaves s1 high: the level used is their
# geometric mean, never above s1, and s1 itself where the two-scale reading
# would leave under half of it (the coarser scale holds more than its
# share).
two_scale_noise <- function(m) {
  s1 <- suppressWarnings(noise_sd(m, threads = 1L))
  nr <- nrow(m) %/% 2L * 2L
  nc <- ncol(m) %/% 2L * 2L
  if (nr < 6L || nc < 6L || is.na(s1)) return(s1)
  r1 <- seq(1L, nr, 2L)
  c1 <- seq(1L, nc, 2L)
  h <- (m[r1, c1] + m[r1 + 1L, c1] + m[r1, c1 + 1L] + m[r1 + 1L, c1 + 1L]) / 4
  s2 <- suppressWarnings(noise_sd(h, threads = 1L))
  if (is.na(s2)) return(s1)
  v <- 4 / 3 * (s1^2 - s2^2)
  if (v < s1^2 / 4) return(s1)
  sqrt(s1 * min(s1, sqrt(v)))
}

# Median of each 3 x 3 neighbourhood (border values repeated), by the
# 19-exchange network of Paeth (1990), on whole matrices at once. A
# neighbour that is not finite stands in as the centre's own value.
median9 <- function(m) {
  nr <- nrow(m)
  nc <- ncol(m)
  p <- m[c(1L, seq_len(nr), nr), c(1L, seq_len(nc), nc), drop = FALSE]
  s <- list()
  for (di in 0:2) for (dj in 0:2) {
    v <- p[di + seq_len(nr), dj + seq_len(nc)]
    bad <- !is.finite(v)
    v[bad] <- m[bad]
    s[[length(s) + 1L]] <- v
  }
  ex <- function(a, b) {
    lo <- pmin(s[[a]], s[[b]])
    s[[b]] <<- pmax(s[[a]], s[[b]])
    s[[a]] <<- lo
  }
  pairs <- list(c(2, 3), c(5, 6), c(8, 9), c(1, 2), c(4, 5), c(7, 8), c(2, 3), c(5, 6),
                c(8, 9), c(1, 4), c(6, 9), c(5, 8), c(4, 7), c(2, 5), c(3, 6), c(5, 8),
                c(5, 3), c(7, 5), c(5, 3))
  for (q in pairs) ex(q[[1L]], q[[2L]])
  matrix(s[[5L]], nr, nc)
}

# Mean squared error of one setting over the sample, estimated by
# Monte-Carlo SURE; impulses scored against their neighbourhood's median.
sure_score <- function(prep, params) {
  image <- prep$image_for(params$radius)
  f <- smooth_array(image$wide, params)
  fy <- f[image$at_gauss]
  gaussian <- sum((prep$y_gauss - fy)^2) - prep$sd2_gauss +
    sum(prep$b_gauss * (f[image$at_gauss_e] - fy))
  (gaussian + sum((f[image$at_impulse] - prep$centre_impulse)^2)) / prep$scored
}

# Colour channels of one joint search.
joint_colours <- function(d, layout) {
  if (!layout$joint || length(d) < 3L) return(1L)
  d[[3L]] - layout$alpha
}

