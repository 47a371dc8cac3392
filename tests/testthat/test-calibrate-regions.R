# Settings per region: a flat half beside a textured one takes more
# smoothing, and the maps beat one setting on the true error; a picture of
# one kind keeps the one setting.

# Random levels in blocks of side x side pixels: busy throughout (blocks
# of 2 pixels blur into what reads as smooth).
blocks <- function(n, m, side = 4L) {
  v <- matrix(runif(ceiling(n / side) * ceiling(m / side)), ceiling(n / side))
  v[rep(seq_len(nrow(v)), each = side)[seq_len(n)], rep(seq_len(ncol(v)), each = side)[seq_len(m)]]
}

half_and_half <- function(n = 96L, sd = 0.05) {
  set.seed(3)
  clean <- matrix(0.5, n, n)
  right <- seq(n %/% 2 + 1L, n)
  clean[, right] <- blocks(n, length(right))
  list(clean = clean, noisy = clean + rnorm(n * n, sd = sd))
}

test_that("a flat half takes more smoothing than a textured one, and the maps beat one setting", {
  p <- half_and_half()
  cal <- calibrate(p$noisy, threads = 2)
  expect_true(cal$regions$maps)
  maps <- as.list(cal)
  n <- ncol(p$noisy)
  left <- seq_len(n %/% 2 - 8L)
  right <- seq(n %/% 2 + 9L, n)
  # More smoothing: a wider spatial bandwidth where the picture is flat.
  expect_gt(median(maps$bandwidth[, left]), median(maps$bandwidth[, right]))
  err <- function(f) mean((f - p$clean)^2)
  one <- cggm(p$noisy, sigma = cal$sigma, radius = cal$radius, bandwidth = cal$bandwidth,
              threads = 2)
  by_region <- suppressMessages(cggm(p$noisy, threads = 2))
  expect_lt(err(by_region), err(one))
  # The default call, the calibration as sigma and its maps by hand agree.
  expect_identical(cggm(p$noisy, sigma = cal, threads = 2), by_region)
  expect_identical(do.call(cggm, c(list(p$noisy, threads = 2), maps)), by_region)
  # The trimmed smoother calibrates its trim with the maps, and says so.
  expect_message(cggm_lts(p$noisy, sigma = cal, threads = 2),
                 "sigma = a map of [0-9.]+ to [0-9.]+ \\(given\\).*bandwidth = a map of")
  expect_output(print(cal), "flat: sigma")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cal, p$clean))
  expect_error(plot(cal, p$clean[1:10, ]), "`picture` of plot() must be the picture calibrated",
               fixed = TRUE)
})

test_that("a picture of one kind throughout keeps one setting", {
  set.seed(4)
  cases <- list(flat = matrix(0.5, 80, 80) + rnorm(6400, sd = 0.05),
                texture = blocks(80L, 80L) + rnorm(6400, sd = 0.05))
  for (name in names(cases)) {
    y <- cases[[name]]
    cal <- calibrate(y, threads = 2)
    expect_false(cal$regions$maps, label = name)
    expect_type(cal$regions$why, "character")
    scalar <- cggm(y, sigma = cal$sigma, radius = cal$radius, bandwidth = cal$bandwidth,
                   threads = 2)
    expect_identical(suppressMessages(cggm(y, threads = 2)), scalar, label = name)
    expect_identical(as.list(cal)$sigma, cal$sigma)
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cal))
})

test_that("regions = FALSE and settings given keep one setting; a calibration as sigma is checked", {
  p <- half_and_half()
  expect_null(calibrate(p$noisy, regions = FALSE, threads = 2)$regions)
  expect_null(calibrate(p$noisy, sigma = 0.1, threads = 2)$regions)
  expect_error(calibrate(p$noisy, regions = NA), "`regions` must be TRUE or FALSE")
  cal <- calibrate(p$noisy, threads = 2)
  expect_error(cggm(p$noisy, sigma = cal, radius = 2), "`sigma` of cggm\\(\\) is a calibration")
  expect_error(cggm(p$noisy[1:32, ], sigma = cal), "`sigma` of cggm\\(\\) as a map")
})

test_that("a raster read whole gets the maps of its matrix, as rasters of its geometry", {
  skip_if_not_installed("terra")
  p <- half_and_half()
  r <- terra::rast(p$noisy)
  cal <- calibrate(r, threads = 2)
  expect_true(cal$regions$maps)
  by_region <- suppressMessages(cggm(r, threads = 2))
  expect_identical(terra::as.matrix(by_region, wide = TRUE),
                   suppressMessages(cggm(p$noisy, threads = 2)))
  expect_identical(terra::values(cggm(r, sigma = cal, threads = 2)), terra::values(by_region))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cal, r))
  expect_error(cggm(terra::rast(p$noisy[1:50, ]), sigma = cal),
               "`sigma` of cggm\\(\\) is the calibration of a picture of another size")
})

test_that("the structure's blur is the literal separable sum, border repeated", {
  literal <- function(m, sd) {
    r <- ceiling(3 * sd)
    w <- dnorm(-r:r, sd = sd)
    w <- w / sum(w)
    clamp <- function(i, n) min(max(i, 1L), n)
    rows <- m
    for (i in seq_len(nrow(m))) for (j in seq_len(ncol(m))) {
      rows[i, j] <- sum(vapply(-r:r, function(t) w[[t + r + 1L]] * m[clamp(i + t, nrow(m)), j], 0))
    }
    out <- rows
    for (i in seq_len(nrow(m))) for (j in seq_len(ncol(m))) {
      out[i, j] <- sum(vapply(-r:r, function(t) w[[t + r + 1L]] * rows[i, clamp(j + t, ncol(m))], 0))
    }
    out
  }
  set.seed(7)
  # Lines shorter than the taps, single rows and columns among them.
  for (d in list(c(1, 1), c(1, 9), c(7, 1), c(3, 4), c(23, 17))) {
    m <- matrix(runif(prod(d)), d[[1]])
    for (sd in c(0.5, 1.5, 2)) {
      b <- literal(m, sd)
      label <- sprintf("%d x %d, sd %g", d[[1]], d[[2]], sd)
      expect_equal(zavok:::gaussian_blur(m, sd), b, tolerance = 1e-13, label = label)
      # The gradient by central differences, one-sided halves at the border.
      up <- pmax(seq_len(d[[1]]) - 1L, 1L)
      down <- pmin(seq_len(d[[1]]) + 1L, d[[1]])
      left <- pmax(seq_len(d[[2]]) - 1L, 1L)
      right <- pmin(seq_len(d[[2]]) + 1L, d[[2]])
      g2 <- ((b[down, , drop = FALSE] - b[up, , drop = FALSE]) / 2)^2 +
        ((b[, right, drop = FALSE] - b[, left, drop = FALSE]) / 2)^2
      expect_equal(zavok:::gaussian_blur(m, sd, gradient = TRUE), g2, tolerance = 1e-13,
                   label = label)
    }
  }
  expect_identical(zavok:::gaussian_blur(matrix(1:6, 2), 1), matrix(as.double(1:6), 2) * 0 +
                     zavok:::gaussian_blur(matrix(as.double(1:6), 2), 1))
})

test_that("the compiled classes and blend levels are R's evaluation of them, on any threads", {
  rc <- zavok:::region_control()
  # R's evaluation on the tested blur: planes of no noise left out of the
  # sum but not of the mean, values not numbers (or transparent) as the
  # plane's mean, the blend rounded half to even.
  classes_in_r <- function(a, noise, alpha) {
    d <- dim(a)
    colour <- if (alpha) seq_len(d[[3]] - 1L) else seq_len(d[[3]])
    g2 <- matrix(0, d[[1]], d[[2]])
    for (k in colour) {
      if (!(noise[[k]] > 0)) next
      m <- matrix(as.double(a[, , k]), d[[1]], d[[2]])
      if (alpha) m[a[, , d[[3]]] == 0] <- NA
      bad <- !is.finite(m)
      m[bad] <- if (all(bad)) 0 else mean(m[!bad])
      g2 <- g2 + zavok:::gaussian_blur(m, rc$blur_sd, gradient = TRUE) / noise[[k]]^2
    }
    g <- sqrt(g2 / length(colour))
    matrix(1L + (g >= rc$class_cuts[[1]]) + (g >= rc$class_cuts[[2]]), d[[1]], d[[2]])
  }
  levels_in_r <- function(classes, sd, between) {
    u <- zavok:::gaussian_blur(classes + 0, sd)
    idx <- round((u - 1) * between) + 1L
    matrix(as.integer(pmin(pmax(idx, 1L), 2L * between + 1L)), nrow(classes))
  }
  set.seed(11)
  edge <- function(h, w, planes) {
    a <- array(0.5, c(h, w, planes))
    a[, seq_len(w %/% 2), ] <- 0.5 + 0.3 * sin(outer(seq_len(h), seq_len(w %/% 2)))
    a + rnorm(length(a), sd = 0.02)
  }
  grey <- edge(37, 29, 1)[, , 1]
  grey[c(3, 50, 400)] <- c(NA, Inf, NaN)
  rgba <- edge(21, 40, 4)
  rgba[, , 4] <- 1
  rgba[5:9, 5:30, 4] <- 0
  cases <- list(
    list(x = grey, noise = 0.02, alpha = FALSE),
    list(x = matrix(sample(0:255, 30 * 31, TRUE), 30), noise = 40, alpha = FALSE),
    list(x = edge(25, 26, 3), noise = c(0.02, 0, 0.03), alpha = FALSE),
    list(x = rgba, noise = c(0.02, 0.01, 0.03), alpha = TRUE),
    list(x = matrix(NA_real_, 9, 12), noise = 0.1, alpha = FALSE),
    list(x = edge(1, 17, 1)[, , 1, drop = FALSE], noise = 0.02, alpha = FALSE))
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    a <- if (length(dim(cs$x)) == 2L) array(cs$x, c(dim(cs$x), 1L)) else cs$x
    pic <- zavok:::as_picture(cs$x, list(alpha = cs$alpha))
    want <- classes_in_r(a, cs$noise, cs$alpha)
    for (threads in c(1L, 3L)) {
      expect_identical(zavok:::structure_classes(pic, cs$noise, rc, threads), want,
                       label = sprintf("case %d on %d threads", i, threads))
    }
    expect_identical(zavok:::blend_levels(want, rc, 4L), levels_in_r(want, rc$blend_sd, 2L),
                     label = sprintf("levels of case %d", i))
  }
  # Taps of quarters put levels exactly half way: ties go to the even level.
  classes <- matrix(sample(1:3, 15 * 14, TRUE), 15)
  w <- c(0.25, 0.5, 0.25)
  b <- .Call(zavok:::zavok_blur, classes + 0, w, FALSE)
  expect_true(any(((b - 1) * 2) %% 1 == 0.5))
  want <- matrix(as.integer(pmin(pmax(round((b - 1) * 2) + 1, 1), 5)), 15)
  expect_identical(.Call(zavok:::zavok_blur_levels, classes, w, 2L, 2L), want)
  # A raster is read whole, to the same classes.
  skip_if_not_installed("terra")
  r <- terra::rast(cases[[3]]$x)
  expect_identical(zavok:::structure_classes(zavok:::as_picture(r), cases[[3]]$noise, rc, 2L),
                   classes_in_r(cases[[3]]$x, cases[[3]]$noise, FALSE))
})
