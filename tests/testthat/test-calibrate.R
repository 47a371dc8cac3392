# calibrate() and the settings cggm() and cggm_lts() choose for themselves,
# scored against the clean picture, which calibration never sees.

synthetic <- function(n = 96) {
  u <- matrix((seq_len(n) - 0.5) / n, n, n)
  v <- t(u)
  smooth <- 0.5 + 0.25 * sin(2 * pi * u) * cos(2 * pi * v) + 0.1 * v
  edges <- 0.2 + 0.2 * v
  for (d in list(c(0.3, 0.3, 0.18), c(0.72, 0.3, 0.12), c(0.5, 0.72, 0.2)))
    edges[(u - d[1])^2 + (v - d[2])^2 < d[3]^2] <- 0.9 - d[3]
  edges[(u + 0.6 * v) %% 0.16 < 0.08 & u > 0.8] <- 0.05
  # Fine texture: a pattern of 6 to 8 pixels over the smooth picture.
  texture <- smooth + 0.1 * sin(2 * pi * n * u / 8) * sin(2 * pi * n * v / 6)
  list(smooth = smooth, edges = edges, texture = texture)
}
psnr <- function(f, x) -10 * log10(mean((f - x)^2))

test_that("calibration comes within 0.5 dB of the best of a grid scored on the clean picture", {
  pics <- synthetic()
  grid <- expand.grid(k = c(1.5, 2, 2.5, 3, 4, 5), bw = c(0.5, 0.75, 1, 1.5, 2, 3))
  chosen_bw <- list()
  for (sd in c(0.03, 0.1)) for (name in names(pics)) {
    set.seed(round(sd * 100))
    x <- pics[[name]]
    y <- x + rnorm(length(x), sd = sd)
    cal <- calibrate(y, threads = 2)
    got <- psnr(cggm(y, sigma = cal$sigma, radius = cal$radius, bandwidth = cal$bandwidth,
                     threads = 2), x)
    best <- max(vapply(seq_len(nrow(grid)), function(i) {
      psnr(cggm(y, sigma = grid$k[[i]] * sd, radius = max(1, round(2 * grid$bw[[i]])),
                bandwidth = grid$bw[[i]], threads = 2, exact = FALSE), x)
    }, 0))
    label <- sprintf("%s, sd %g", name, sd)
    expect_gt(got, best - 0.5, label = label)
    expect_gt(got, psnr(y, x) + 3, label = label)
    expect_lt(abs(cal$noise / sd - 1), 0.15, label = label)
    chosen_bw[[label]] <- cal$bandwidth
  }
  # Fine texture is averaged over narrower spatial weights than a smooth
  # picture.
  for (sd in c(0.03, 0.1)) {
    expect_gt(chosen_bw[[sprintf("smooth, sd %g", sd)]],
              chosen_bw[[sprintf("texture, sd %g", sd)]])
  }
})

test_that("texture that looks alike at every scale is not all read as noise", {
  # A random field whose power falls as 1 / f^2, as natural pictures' does:
  # noise_sd() reads a fifth of it as noise, as on the fur of baboon.jpg.
  n <- 128
  set.seed(1)
  f <- outer(pmin(0:(n - 1), n - 0:(n - 1)), pmin(0:(n - 1), n - 0:(n - 1)),
             function(a, b) sqrt(a^2 + b^2))
  f[1, 1] <- 1
  field <- Re(fft(fft(matrix(rnorm(n * n), n)) / f, inverse = TRUE))
  y <- 0.5 + 0.1 * field / stats::sd(field) + rnorm(n * n, sd = 0.05)
  read <- noise_sd(y)
  expect_gt(read / 0.05, 1.15)
  cal <- calibrate(y, threads = 2)
  expect_lt(cal$noise, 0.95 * read)
  expect_gt(cal$noise, 0.05)
})

test_that("the trimmed smoother's calibration sees through impulses", {
  x <- synthetic()$edges
  set.seed(7)
  y <- x + rnorm(length(x), sd = 0.05)
  hit <- runif(length(y)) < 0.05
  y[hit] <- as.double(runif(sum(hit)) < 0.5)
  cal <- calibrate(y, "cggm_lts", threads = 2)
  expect_lt(abs(cal$noise / 0.05 - 1), 0.2)
  expect_gte(cal$trim, 0.1)
  got <- psnr(suppressMessages(cggm_lts(y, threads = 2)), x)
  grid <- expand.grid(trim = c(0.1, 0.2, 0.3), k = c(1.5, 2.5, 4, 6), bw = c(0.75, 1, 1.5, 2),
                      wider = c(0, 2))
  best <- max(vapply(seq_len(nrow(grid)), function(i) {
    psnr(cggm_lts(y, sigma = grid$k[[i]] * 0.05, radius = max(1, round(2 * grid$bw[[i]])) +
                    grid$wider[[i]], bandwidth = grid$bw[[i]], trim = grid$trim[[i]],
                  threads = 2, exact = FALSE), x)
  }, 0))
  # Within 1.5 dB: impulses too faint for the screen (under 2 noise levels
  # from their neighbours) count as Gaussian, and SURE then charges the
  # settings that remove them; never below a 3 x 3 median.
  expect_gt(got, best - 1.5)
  med3 <- matrix(apply(sapply(0:8, function(k) {
    p <- y[c(1, seq_len(nrow(y)), nrow(y)), c(1, seq_len(ncol(y)), ncol(y))]
    p[k %/% 3 + seq_len(nrow(y)), k %% 3 + seq_len(ncol(y))]
  }), 1, stats::median), nrow(y))
  expect_gt(got, psnr(med3, x))
})

test_that("the chosen settings and every setting tried come back", {
  set.seed(3)
  x <- synthetic(300)$edges
  y <- x + rnorm(length(x), sd = 0.05)
  cal <- calibrate(y, threads = 2)
  expect_s3_class(cal, "zavok_calibration")
  tab <- as.data.frame(cal)
  expect_s3_class(tab, "data.frame")
  expect_true(all(c("stage", "sigma", "radius", "bandwidth", "score", "psnr", "chosen") %in% names(tab)))
  expect_identical(sum(tab$chosen), 1L)
  row <- tab[tab$chosen, ]
  # The best score, or one as good (within half a percent) of a smaller
  # window.
  expect_lte(row$score, min(tab$score) + 0.005 * abs(min(tab$score)) + 1e-5 * cal$noise^2)
  expect_true(all(tab$radius[tab$score < row$score] >= row$radius))
  expect_identical(c(row$sigma, row$radius, row$bandwidth), c(cal$sigma, cal$radius, cal$bandwidth))
  # Every setting is scored once.
  expect_false(anyDuplicated(tab[c("sigma", "radius", "bandwidth")]) > 0)
  expect_output(print(cal), "chosen: +sigma = ")
  # Tiles of a large image: 4 of 80 x 80 pixels.
  expect_identical(cal$sample_cells, 4 * 80^2)
  # A SpatRaster reads only its tiles, and they hold the matrix's values.
  expect_identical(as.data.frame(calibrate(terra::rast(y), threads = 2)), tab)
})

test_that("arguments given are kept and only the others are chosen", {
  set.seed(4)
  x <- synthetic()$smooth
  y <- x + rnorm(length(x), sd = 0.05)
  cases <- list(list(sigma = 0.1), list(radius = 2L), list(radius = 3L, bandwidth = 1),
                list(spatial = 0.02))
  for (given in cases) {
    cal <- do.call(calibrate, c(list(y, threads = 2), given))
    tab <- as.data.frame(cal)
    label <- paste(names(given), collapse = "+")
    if (!is.null(given$sigma)) expect_true(all(tab$sigma == given$sigma), label = label)
    if (!is.null(given$radius)) expect_true(all(tab$radius == given$radius), label = label)
    if (!is.null(given$bandwidth)) expect_true(all(tab$bandwidth == given$bandwidth), label = label)
    if (!is.null(given$spatial)) {
      expect_true(all(tab$bandwidth == 96 * 0.02 & tab$radius == 1L), label = label)
    }
    # cggm() with the same arguments chooses the same and smooths with it.
    expect_message(auto <- do.call(cggm, c(list(y, threads = 2), given)), "^cggm\\(\\): calibrated")
    want <- if (is.null(given$spatial)) {
      cggm(y, sigma = cal$sigma, radius = cal$radius, bandwidth = cal$bandwidth, threads = 2)
    } else cggm(y, sigma = cal$sigma, spatial = given$spatial, threads = 2)
    expect_identical(auto, want, label = label)
  }
  # With everything given, the one setting is scored and comes back as given.
  cal <- calibrate(y, sigma = 0.1, radius = 2L, bandwidth = 1, threads = 2)
  tab <- as.data.frame(cal)
  expect_identical(nrow(tab), 1L)
  expect_true(tab$chosen && is.finite(tab$score))
  expect_identical(c(cal$sigma, cal$radius, cal$bandwidth), c(0.1, 2, 1))
  cal <- calibrate(y, "cggm_lts", trim = 0.25, threads = 2)
  expect_true(all(as.data.frame(cal)$trim == 0.25))
  expect_message(auto <- cggm_lts(y, trim = 0.25, threads = 2), "trim = 0.25 \\(given\\)")
  expect_identical(auto, cggm_lts(y, sigma = cal$sigma, radius = cal$radius,
                                  bandwidth = cal$bandwidth, trim = 0.25, threads = 2))
  # One message, which suppressMessages() silences.
  expect_length(testthat::capture_messages(cggm(y, threads = 2)), 1L)
  expect_silent(suppressMessages(cggm(y, threads = 2)))
  # The caller's random numbers are untouched.
  set.seed(9)
  a <- runif(1)
  set.seed(9)
  calibrate(y, threads = 2)
  expect_identical(runif(1), a)
})

test_that("colour pictures calibrate jointly, with one noise level per channel", {
  set.seed(5)
  x <- synthetic()$edges
  rgb <- array(c(x, 1 - x, 0.5 * x), c(dim(x), 3))
  y <- rgb + rnorm(length(rgb), sd = 0.05)
  cal <- calibrate(y, threads = 2)
  expect_length(cal$noise, 3L)
  expect_lt(max(abs(cal$noise / 0.05 - 1)), 0.15)
  auto <- suppressMessages(cggm(y, threads = 2))
  expect_gt(psnr(auto, rgb), psnr(y, rgb) + 3)
  # Transparent pixels are neither scored nor counted in the noise.
  rgba <- array(c(y, rep(1, length(x))), c(dim(x), 4))
  rgba[1:40, , 1:3] <- 0
  rgba[1:40, , 4] <- 0
  expect_lt(max(abs(calibrate(rgba, threads = 2)$noise / 0.05 - 1)), 0.15)
})

test_that("bad arguments and pictures without noise are refused by name", {
  y <- matrix(runif(400), 20)
  expect_error(calibrate(y, "median"), "`smoother` must be \"cggm\" or \"cggm_lts\"")
  expect_error(calibrate(y, sigma = -1), "`sigma` must be a single finite number greater than 0")
  expect_error(calibrate(y, radius = 1.5), "`radius` must be a whole number")
  expect_error(calibrate(y, spatial = 0.1, radius = 2), "either `spatial` or `radius`")
  expect_error(calibrate(y, "cggm_lts", trim = 1), "`trim` must be a single number in")
  expect_error(calibrate(y, na.rm = NA), "`na.rm` must be TRUE or FALSE")
  # Values whose squares leave a double's range, and a window whose halo
  # would not fit in memory, before any work.
  for (k in c(1e160, 1e-200)) {
    expect_error(cggm(y * k, threads = 2), "calibration cannot square.*rescale `x`", label = k)
  }
  expect_error(cggm_lts(y, 1, radius = 1e6),
               "`radius` = 1000000 needs .* for calibration's sample of this 20 x 20 image")
})

# The score of a setting as R evaluates it, term by term, from the sample
# smoothed as sure_score() smooths it.
literal_score <- function(prep, params) {
  image <- prep$image_for(max(params$radius))
  if (isTRUE(params$trimmed) && params$trim == 0) params$trimmed <- FALSE
  f <- zavok:::smooth_array(image$wide, params)
  fy <- f[image$at_gauss]
  fe <- f[image$at_gauss_e]
  ok <- is.finite(fy) & is.finite(fe)
  term <- (prep$y_gauss - fy)^2 - prep$sd2 + prep$b_gauss * (fe - fy)
  apart <- which(is.finite(prep$either))
  term[apart] <- pmin(term[apart], (fy[apart] - prep$either[apart])^2)
  fi <- f[image$at_impulse]
  fie <- f[image$at_impulse_e]
  oki <- is.finite(fi) & is.finite(fie)
  w <- prep$weight
  as_gauss <- (prep$y_impulse - fi)^2 - prep$sd2_impulse + prep$b_impulse * (fie - fi)
  impulses <- sum((w * (fi - prep$ref_impulse)^2 + (1 - w) * as_gauss)[oki]) - prep$ref_error
  lost <- (sum(!ok) + sum(!oki)) * prep$lost
  v <- prep$move_var
  list(score = (sum(term[ok]) + impulses + lost) / max(1, prep$scored),
       moved = if (any(ok)) sum(pmin((prep$y_gauss - fy)^2, 16 * v)[ok]) / sum(v[ok]) else 0,
       lost = sum(!ok) + sum(!oki), terms = ifelse(ok, term, prep$lost))
}

test_that("a setting's score, its terms and its move are their literal evaluation", {
  set.seed(8)
  pics <- synthetic(72)
  ctl <- zavok:::calibrate_control()
  clean <- pics$edges + rnorm(72^2, sd = 0.04)
  spoiled <- clean
  hit <- runif(72^2) < 0.06
  spoiled[hit] <- as.double(runif(sum(hit)) < 0.5)
  holes <- clean
  holes[sample(72^2, 40)] <- NA
  for (case in list(list(clean, TRUE), list(spoiled, TRUE), list(holes, FALSE))) {
    lost <- 0
    pic <- zavok:::as_picture(case[[1L]], list())
    space <- zavok:::search_space(pic, list(), ctl)
    sample <- zavok:::sample_tiles(pic, space$halo, ctl)
    prep <- zavok:::with_seed(ctl$seed, zavok:::prepare_sample(sample, pic, ctl, 2L))
    prep$move_var <- pmax(prep$sd2, (space$width / 255)^2)
    for (s in list(list(1L, 0.7, 2, 0), list(3L, 1.2, 4, 0), list(2L, 1, 3, 0.2))) {
      params <- suppressWarnings(zavok:::smooth_params(
        prep$image_for(s[[1L]])$wide,
        list(sigma = s[[3L]] * prep$level, radius = s[[1L]], bandwidth = s[[2L]], trim = s[[4L]],
             na.rm = case[[2L]], tol = s[[3L]] * prep$level / 100, clamp = TRUE,
             channels = "joint", alpha = FALSE, threads = 2L, progress = FALSE, exact = FALSE),
        TRUE))
      got <- zavok:::sure_score(prep, params, terms = TRUE)
      want <- literal_score(prep, params)
      expect_equal(got, want, tolerance = 1e-12)
      lost <- lost + want$lost
      # Terms asked for once the score is known, and only then.
      asked <- zavok:::sure_score(prep, params, terms = function(score, moved) score < 0)
      expect_identical(is.null(asked$terms), !(want$score < 0))
    }
    expect_true(prep$found == identical(case[[1L]], spoiled))
    # With na.rm = FALSE, windows that hold an NA give none back.
    expect_identical(lost > 0, identical(case[[1L]], holes))
  }
  m <- matrix(c(runif(60), NA, NaN, NA), 9, 7)
  m[4, ] <- NA
  expect_identical(.Call(zavok:::zavok_row_medians, m), apply(m, 1L, stats::median, na.rm = TRUE))
  # The glue refuses what would read out of bounds.
  none <- list(at = integer(), at_e = integer(), y = numeric(), sd2 = numeric(), b = numeric(),
               ref = numeric(), weight = numeric())
  one <- list(at = 3L, at_e = 1L, y = 1, sd2 = 1, b = 1, either = 1, move_var = 1)
  expect_error(.Call(zavok:::zavok_sure_terms, c(1, 2), one, none, FALSE, 0), "outside the sample")
  expect_error(.Call(zavok:::zavok_sure_terms, c(1, 2), unname(one), none, FALSE, 0), "named list")
  expect_error(.Call(zavok:::zavok_sure_terms, c(1, 2, 3), one[-7], none, FALSE, 0), "move_var")
  expect_error(.Call(zavok:::zavok_row_medians, 1:3), "double matrix")
})
