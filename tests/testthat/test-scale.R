# Numbers at the ends of the double range: the result the formulas give,
# where the literal arithmetic would overflow or underflow, and the bits of
# every ordinary call untouched.

# Values on a grid of 1/8 and sigmas of few bits, so that sigma^4 is exact
# at every scale.
grid_image <- function(nrow, ncol, seed) {
  set.seed(seed)
  matrix(round(runif(nrow * ncol, 0, 3) * 8) / 8, nrow, ncol)
}

# cggm() or cggm_lts() (trim not NULL), quietly: extreme numbers are what
# the sigma warning is for.
smooth <- function(x, sigma, trim = NULL, ...) {
  suppressWarnings(if (is.null(trim)) {
    cggm(x, sigma, progress = FALSE, threads = 2, ...)
  } else {
    cggm_lts(x, sigma, trim = trim, progress = FALSE, threads = 2, ...)
  })
}

# The parameters cggm() and cggm_lts() (trim not NULL) pass to the compiled
# code for x, the window in cells.
params_with <- function(x, sigma, radius, bandwidth = NULL, trim = NULL, na.rm = FALSE,
                        exact = TRUE) {
  args <- list(sigma = sigma, radius = radius, bandwidth = bandwidth, trim = trim,
               na.rm = na.rm, clamp = TRUE, channels = NULL, alpha = NULL, threads = 2L,
               progress = FALSE, exact = exact, units = "cells", filename = "",
               overwrite = FALSE, wopt = list())
  trimmed <- !is.null(trim)
  suppressWarnings(zavok:::smooth_params(x, zavok:::fill_args(x, args, trimmed), trimmed))
}

# The compiled code alone on those parameters, as cggm() and cggm_lts()
# called it before any number was moved.
compiled <- function(x, sigma, radius, bandwidth = NULL, trim = NULL, na.rm = FALSE,
                     exact = TRUE) {
  params <- params_with(x, sigma, radius, bandwidth, trim, na.rm, exact)
  params$order <- NULL
  .Call(zavok:::zavok_smooth, x, params)
}

test_that("extreme numbers give the ordinary call's result, moved back exactly", {
  img <- grid_image(9, 11, 1)
  pic <- array(round(runif(9 * 11 * 4) * 8) / 8, c(9, 11, 4))
  # Alpha: transparent pixels among opaque ones, one of which alpha scaled
  # like the colours would make transparent.
  pic[, , 4] <- c(0, 1, 1e-300)
  colours <- slice.index(pic, 3) < 4
  # Far values at the given cells: -double.xmax, and +double.xmax after it.
  outlier <- function(a, cells) {
    far <- c(-1, 1)[seq_len(nrow(cells))] * .Machine$double.xmax
    list(
      got = function(x) {
        x <- x * a
        x[cells] <- far
        smooth(x, 0.75 * a, radius = 2, clamp = FALSE)
      },
      want = function(x) {
        x <- x * a
        x[cells] <- NA
        out <- smooth(x, 0.75 * a, radius = 2, clamp = FALSE, na.rm = TRUE)
        out[cells] <- far
        out
      })
  }
  one <- cbind(4, 5)
  two <- cbind(c(4, 5), c(5, 6))
  # Each case: the call at extreme numbers, and the ordinary call whose
  # result it must be, both functions of the image. A power of two c moves
  # values, sigma and tol exactly: call(x, sigma) = c call(x / c, sigma / c).
  c1 <- 2^997  # about 1e300
  c2 <- 2^332  # about 1e100
  cases <- list(
    "sigma 1e300" = list(
      got = function(x) smooth(x, 0.75 * c1, radius = 2),
      want = function(x) c1 * smooth(x / c1, 0.75, radius = 2)),
    # Every value is then a mode of its own: the image comes back, as it does
    # from an ordinary sigma far below the spacing of its values.
    "sigma 1e-300" = list(
      got = function(x) smooth(x, 1e-300, radius = 2),
      want = function(x) smooth(x, 2^-16, radius = 2)),
    "data and sigma times 1e300, tol given" = list(
      got = function(x) smooth(x * c1, 0.75 * c1, radius = 1, tol = 0.5 * c1, clamp = FALSE),
      want = function(x) c1 * smooth(x, 0.75, radius = 1, tol = 0.5, clamp = FALSE)),
    "data and sigma times 1e-100" = list(
      got = function(x) smooth(x / c2, 0.75 / c2, spatial = 0.2),
      want = function(x) smooth(x, 0.75, spatial = 0.2) / c2),
    "bandwidth 1e-300" = list(
      got = function(x) smooth(x, 0.75, radius = 2, bandwidth = 1e-300),
      want = function(x) x),
    "spatial 1e-300" = list(
      got = function(x) smooth(x, 0.75, spatial = 1e-300),
      want = function(x) x),
    # A far value weighs 0 in its neighbours' windows, exactly as nodata
    # left out with na.rm, and keeps its own value; at the ends of the
    # ordinary sigmas too, whose arithmetic alone would overflow with it.
    "one value at -double.xmax" = outlier(1, one),
    "-double.xmax beside double.xmax, sigma near 2^-20" = outlier(2^-20, two),
    "-double.xmax beside double.xmax, sigma near 2^19" = outlier(2^19, two),
    "rows of 1e300" = list(
      got = function(x) {
        x[c(2, 6), ] <- 1e300
        smooth(x, 0.75, radius = 1, clamp = FALSE)
      },
      want = function(x) {
        x[c(2, 6), ] <- NA
        out <- smooth(x, 0.75, radius = 1, clamp = FALSE, na.rm = TRUE)
        out[c(2, 6), ] <- 1e300
        out
      }),
    "cggm_lts, data and sigma times 1e100" = list(
      got = function(x) smooth(x * c2, 0.75 * c2, trim = 0.2, radius = 2),
      want = function(x) c2 * smooth(x, 0.75, trim = 0.2, radius = 2)),
    # Only the colour planes move; alpha, and its zeros, stay as they are.
    "colour with alpha, sigma 1e300" = list(
      got = function(x) smooth(ifelse(colours, pic * c1, pic), 0.5 * c1, radius = 1),
      want = function(x) {
        out <- smooth(pic, 0.5, radius = 1)
        ifelse(colours, out * c1, out)
      })
  )
  for (label in names(cases)) {
    got <- cases[[label]]$got(img)
    expect_true(all(is.finite(got)), label = label)
    expect_identical(got, cases[[label]]$want(img), label = label)
  }
  # Scaled by a factor that is no power of two, the values themselves move
  # by a rounding: the result is the ordinary one up to that.
  for (a in c(1e100, 1e-100, 1e154, 1e-90)) {
    expect_equal(smooth(img * a, 0.75 * a, radius = 2) / a, smooth(img, 0.75, radius = 2),
                 tolerance = 1e-13, label = format(a))
  }
  # Where the literal arithmetic loses sigma^4 (sigma above about 1e77), the
  # result is no longer off by a part of sigma.
  expect_equal(smooth(img * 1e100, 1e100, radius = 2) / 1e100, smooth(img, 1, radius = 2),
               tolerance = 1e-13)
})

test_that("ordinary calls keep the compiled code's bits, windows of one cell included", {
  img <- grid_image(10, 8, 2)
  holed <- img
  holed[3, 3] <- NA
  holed[7, 2] <- Inf
  grid <- list(
    list(sigma = 2^-20, radius = 2),
    list(sigma = 0.75 * 2^19, radius = 2, scale = 2^25),
    list(sigma = 1, radius = 1, scale = 1e125),  # values below 2^429 sigma stay
    list(sigma = 0.5, radius = 3, bandwidth = 2^-20),
    list(sigma = 0.5, radius = 2, bandwidth = 0.01),  # neighbours weigh 0
    list(sigma = 0.5, radius = 2, bandwidth = 0.01, na = TRUE),
    list(sigma = 0.5, radius = 0),
    list(sigma = 0.5, radius = 0, na = TRUE),
    list(sigma = 0.5, radius = 0, na = TRUE, na.rm = TRUE),
    list(sigma = 0.5, radius = 2, bandwidth = 0.01, trim = 0.3),
    list(sigma = 0.5, radius = 2, trim = 0.2, exact = FALSE),
    list(sigma = 0.25, radius = 1, colour = TRUE),
    list(sigma = 0.25, radius = 0, colour = TRUE)
  )
  pic <- array(round(runif(10 * 8 * 4) * 8) / 8, c(10, 8, 4))
  pic[, , 4] <- c(0, 1, 0.5, 1)
  for (p in grid) {
    x <- if (isTRUE(p$colour)) pic else if (isTRUE(p$na)) holed else img
    x <- x * (if (is.null(p$scale)) 1 else p$scale)
    bw <- if (!is.null(p$bandwidth)) p$bandwidth else max(p$radius, 1)
    na.rm <- isTRUE(p$na.rm)
    exact <- !isFALSE(p$exact)
    label <- grid_label(p)
    want <- compiled(x, p$sigma, p$radius, bw, p$trim, na.rm, exact)
    got <- smooth(x, p$sigma, p$trim, radius = p$radius, bandwidth = bw, na.rm = na.rm,
                  exact = exact)
    expect_identical(got, want, label = label)
  }
})

test_that("windows whose neighbours weigh 0 give what the compiled code gives, without overflow", {
  img <- grid_image(9, 10, 3)
  img[2, 7] <- NA
  img[6, 3] <- Inf
  # The compiled code weighs such windows well at a bandwidth of 0.01, and
  # every bandwidth below about 0.026 weighs them alike; the smallest ones
  # overflowed. Nodata that reaches a pixel (na.rm = FALSE) and a trimmed fit
  # that drops the centre keep their rules.
  cases <- expand.grid(trim = c(NA, 0.3), na.rm = c(FALSE, TRUE), bandwidth = c(1e-300, 5e-324))
  for (i in seq_len(nrow(cases))) {
    p <- cases[i, ]
    trim <- if (is.na(p$trim)) NULL else p$trim
    label <- grid_label(p)
    got <- smooth(img, 0.5, trim, radius = 2, bandwidth = p$bandwidth, na.rm = p$na.rm)
    expect_identical(got, compiled(img, 0.5, 2, 0.01, trim, p$na.rm), label = label)
  }
  # Radius 0 from a tiny `spatial`: the pixel itself, with Inf not a number.
  expect_identical(smooth(img, 0.5, spatial = 1e-300),
                   compiled(img, 0.5, 0, 1))
})

test_that("strips of a raster with extreme numbers equal the image in memory", {
  img <- grid_image(23, 9, 4)
  x <- terra::rast(img * 2^997)
  far <- terra::rast(ifelse(row(img) == 5 | (row(img) == 17 & col(img) == 3),
                            -.Machine$double.xmax, img))
  far[12, 4] <- NA
  cases <- list(
    list(x = x, sigma = 0.75 * 2^997, radius = 2),
    list(x = x, sigma = 0.75 * 2^997, radius = 1, exact = FALSE),
    list(x = far, sigma = 0.75, radius = 2),
    list(x = far, sigma = 0.75, radius = 3, trim = 0.2),
    list(x = far, sigma = 0.75, radius = 1, exact = FALSE),
    list(x = far, sigma = 0.75, radius = 2, bandwidth = 1e-300),
    list(x = far, sigma = 0.75, radius = 2, bandwidth = 1e-300, na.rm = TRUE)
  )
  for (i in seq_along(cases)) {
    p <- cases[[i]]
    bw <- if (is.null(p$bandwidth)) p$radius else p$bandwidth
    params <- params_with(p$x, p$sigma, p$radius, bw, p$trim, isTRUE(p$na.rm),
                          !isFALSE(p$exact))
    cut <- zavok:::write_raster(p$x, params, "", list(), heights = c(4, 1, 7, 2, 9))
    whole <- smooth(terra::as.matrix(p$x, wide = TRUE), p$sigma, p$trim, radius = p$radius,
                    bandwidth = bw, na.rm = isTRUE(p$na.rm), exact = !isFALSE(p$exact))
    label <- paste("case", i)
    expect_gt(mean(is.finite(whole)), 0.5, label = label)
    expect_identical(terra::as.matrix(cut, wide = TRUE), whole, label = label)
  }
})

test_that("a time limit stops a call with moved numbers, and names the user's call", {
  # Seconds of work at least, with sigma, values and a far value all moved.
  img <- matrix(seq(0, 1, length.out = 6000 * 240), 6000, 240) * 2^997
  img[10, 10] <- -.Machine$double.xmax
  err <- tryCatch({
    setTimeLimit(elapsed = 0.5)
    suppressWarnings(cggm(img, 0.3 * 2^997, radius = 20, threads = 2, progress = FALSE))
  }, error = identity, finally = setTimeLimit(elapsed = Inf))
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err), "reached elapsed time limit")
  expect_identical(conditionCall(err)[[1]], quote(cggm))
})

test_that("a colour raster in strips moves its colours as the array does, alpha not", {
  set.seed(6)
  a <- array(round(runif(13 * 12 * 4) * 16) / 16, c(13, 12, 4))
  a[, , 1:3] <- a[, , 1:3] * 2^997
  a[, , 4] <- c(1, 0, 1e-300)  # alpha moved like the colours would be 0
  a[5, 6, 2] <- -.Machine$double.xmax
  rgba <- terra::rast(a)
  terra::RGB(rgba) <- 1:4
  params <- params_for(rgba, 0.25 * 2^997, radius = 1, threads = 2)
  cut <- zavok:::write_raster(rgba, params, "", list(), heights = c(3, 1, 5, 4))
  want <- smooth(a, 0.25 * 2^997, radius = 1)
  expect_true(all(is.finite(want)))
  expect_identical(terra::as.array(cut), want)
})
