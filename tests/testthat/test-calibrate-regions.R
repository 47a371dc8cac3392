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
