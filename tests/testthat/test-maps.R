# Settings per pixel: a map of sigma or bandwidth gives each pixel the
# result of the call with its own values, bit for bit.

maps_picture <- function(nrow = 40, ncol = 46, planes = 1) {
  set.seed(28)
  x <- array(runif(nrow * ncol * planes), c(nrow, ncol, planes))
  x[, seq_len(ncol / 2), ] <- 0.3 * x[, seq_len(ncol / 2), ]
  if (planes == 1) x[, , 1] else x
}

# Left and right halves of an nrow x ncol map.
halves <- function(d, left, right) {
  m <- matrix(left, d[[1L]], d[[2L]])
  m[, seq(d[[2L]] / 2 + 1, d[[2L]])] <- right
  m
}

test_that("a map of two halves gives each half the call with its values", {
  cases <- expand.grid(smoother = c("cggm", "cggm_lts"), planes = c(1, 3),
                       exact = c(TRUE, FALSE), raster = c(FALSE, TRUE),
                       stringsAsFactors = FALSE)
  # The colour search of cggm_lts() is slow on rasters of strips; one case.
  cases <- cases[!(cases$smoother == "cggm_lts" & cases$planes == 3 & cases$raster &
                     cases$exact), ]
  oopt <- options(zavok.strip_rows = 7)
  on.exit(options(oopt))
  for (i in seq_len(nrow(cases))) {
    k <- cases[i, ]
    f <- get(k$smoother, envir = asNamespace("zavok"))
    x <- maps_picture(planes = k$planes)
    d <- dim(x)[1:2]
    extra <- if (k$smoother == "cggm_lts") list(trim = 0.2) else list()
    left <- seq_len(d[[2L]] / 2)
    right <- -left
    sigma <- halves(d, 0.06, 0.2)
    bandwidth <- halves(d, 2, 0.9)
    as_input <- function(v) {
      if (!k$raster) return(v)
      r <- terra::rast(v)
      # Colour layers, searched jointly.
      if (terra::nlyr(r) == 3L) terra::RGB(r) <- 1:3
      r
    }
    as_array <- function(r) if (k$raster) terra::as.array(r)[, , seq_len(k$planes)] else r
    run <- function(s, b) {
      as_array(do.call(f, c(list(as_input(x), sigma = s, radius = 3L, bandwidth = b,
                                 exact = k$exact), extra)))
    }
    mapped <- run(as_input(sigma), as_input(bandwidth))
    a <- run(0.06, 2)
    b <- run(0.2, 0.9)
    label <- paste(k, collapse = " ")
    cols <- function(v, j) if (k$planes == 1) v[, j] else v[, j, ]
    expect_identical(cols(mapped, left), cols(a, left), label = label)
    expect_identical(cols(mapped, right), cols(b, right), label = label)
  }
})

test_that("a constant map is the call with its value, tol following sigma", {
  x <- maps_picture()
  expect_identical(cggm(x, sigma = matrix(0.1, 40, 46), radius = 2L),
                   cggm(x, sigma = 0.1, radius = 2L))
  expect_identical(cggm(x, sigma = matrix(0.1, 40, 46), radius = 2L, tol = 0.01),
                   cggm(x, sigma = 0.1, radius = 2L, tol = 0.01))
  rgb <- maps_picture(planes = 3)
  expect_identical(cggm(rgb, sigma = 0.1, radius = 2L, bandwidth = matrix(1.5, 40, 46)),
                   cggm(rgb, sigma = 0.1, radius = 2L, bandwidth = 1.5))
})

test_that("maps that do not fit are refused, naming the argument", {
  x <- maps_picture()
  m <- matrix(0.1, 40, 46)
  bad <- function(v) {
    m[3, 4] <- v
    m
  }
  expect_error(cggm(x, sigma = matrix(0.1, 40, 45), radius = 2L),
               "`sigma` of cggm\\(\\) as a map must be a numeric matrix of 40 x 46")
  expect_error(cggm(x, sigma = bad(NA), radius = 2L), "`sigma` of cggm\\(\\) .* NA")
  expect_error(cggm_lts(x, sigma = 0.1, radius = 2L, bandwidth = bad(-1)),
               "`bandwidth` of cggm_lts\\(\\) .* greater than 0")
  expect_error(cggm(x, sigma = bad(0), radius = 2L), "`sigma` .* greater than 0")
  expect_error(cggm(x, sigma = bad(Inf), radius = 2L), "`sigma` .* finite")
  expect_error(cggm(x, sigma = m), "`sigma` of cggm\\(\\) is a map: give the window `radius`")
  expect_error(cggm(x, sigma = m, spatial = 0.05), "`sigma` .* not `spatial`")
  expect_error(cggm(x, sigma = 0.1, bandwidth = m, radius = c(2L, 3L)), "square window")
  expect_error(cggm(x, bandwidth = m, radius = 2L), "give `sigma` too")
  expect_error(cggm(x, sigma = m, radius = 5L, engine = "levels"), "levels")
  many <- matrix(seq(0.01, 1, length.out = 40 * 46), 40, 46)
  expect_error(cggm(x, sigma = many, radius = 2L), "more than the 256 distinct settings")
  r <- terra::rast(x)
  expect_error(cggm(r, sigma = terra::rast(matrix(0.1, 40, 45)), radius = 2L),
               "one-layer SpatRaster of the geometry of `x`")
})

test_that("a raster's map goes with its strips to future workers", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  oplan <- future::plan()
  on.exit(future::plan(oplan), add = TRUE)
  oopt <- options(zavok.strip_rows = 9)
  on.exit(options(oopt), add = TRUE)
  future::plan(future::multisession, workers = 2)
  x <- maps_picture(80, 60)
  sigma <- matrix(0.08, 80, 60)
  sigma[41:80, ] <- 0.2
  mapped <- terra::as.matrix(cggm(terra::rast(x), sigma = terra::rast(sigma), radius = 3L,
                                  bandwidth = 1.5, threads = 1L), wide = TRUE)
  expect_identical(mapped[1:40, ], cggm(x, sigma = 0.08, radius = 3L, bandwidth = 1.5)[1:40, ])
  expect_identical(mapped[41:80, ], cggm(x, sigma = 0.2, radius = 3L, bandwidth = 1.5)[41:80, ])
})
