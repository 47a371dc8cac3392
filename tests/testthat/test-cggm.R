# What cggm() and cggm_lts() compute, against the .C entry points (whose
# results the C++ suite checks against its literal evaluation, and
# test-window.R those of cggm() and cggm_lts() against the one in R).

test_that("with tol = 0.01 and clamp = FALSE, results are bitwise those of the .C entry points", {
  set.seed(20261223)
  grid <- expand.grid(sigma = c(0.3, 1), spatial = c(0.1, 0.3, 1.5),
                      trim = c(0, 0.2, 0.5), spoiled = c(FALSE, TRUE))
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    img <- matrix(runif(9 * 7, 0, 3), 9, 7)
    if (p$spoiled) img[sample(length(img), 3)] <- c(NA, NaN, Inf)
    label <- grid_label(p)
    # Radius 0 and windows beyond twice the image are warned about, on purpose.
    expect_identical(as.vector(suppressWarnings(
                       cggm(img, p$sigma, p$spatial, tol = 0.01, clamp = FALSE, threads = 2,
                            progress = FALSE))),
                     quietly(c_cggm(img, p$sigma, p$spatial)), label = label)
    expect_identical(as.vector(suppressWarnings(
                       cggm_lts(img, p$sigma, p$spatial, p$trim, tol = 0.01, clamp = FALSE,
                                threads = 2, progress = FALSE))),
                     quietly(c_cggm_lts(img, p$sigma, p$spatial, p$trim)), label = label)
  }
})

test_that("the number of threads does not change the result", {
  set.seed(6)
  img <- matrix(rnorm(35 * 41), 35, 41)
  img[img > 2] <- 8  # outliers, so that the trimmed fit has work to do
  for (threads in list(2L, 3, NULL)) {  # NULL: the cores this process may use
    expect_identical(cggm(img, 0.8, 0.06, threads = threads, progress = FALSE),
                     cggm(img, 0.8, 0.06, threads = 1, progress = FALSE))
    expect_identical(cggm_lts(img, 0.8, 0.06, 0.15, threads = threads, progress = FALSE),
                     cggm_lts(img, 0.8, 0.06, 0.15, threads = 1, progress = FALSE))
  }
})

test_that("with separate channels, arrays are smoothed slice by slice", {
  set.seed(7)
  rgb <- array(runif(9 * 6 * 3), c(9, 6, 3))
  rgb[2, 3, 2] <- NA
  frames <- array(runif(5 * 8 * 2 * 2), c(5, 8, 2, 2))
  for (x in list(rgb, frames)) {
    res <- cggm(x, 0.4, 0.3, channels = "separate", threads = 2, progress = FALSE)
    res_lts <- cggm_lts(x, 0.4, 0.3, 0.25, channels = "separate", threads = 2,
                        progress = FALSE)
    per_slice <- nrow(x) * ncol(x)
    for (s in seq_len(length(x) / per_slice)) {
      cells <- (s - 1) * per_slice + seq_len(per_slice)
      slice <- matrix(x[cells], nrow(x), ncol(x))
      expect_identical(res[cells],
                       as.vector(cggm(slice, 0.4, 0.3, threads = 2, progress = FALSE)))
      expect_identical(res_lts[cells],
                       as.vector(cggm_lts(slice, 0.4, 0.3, 0.25, threads = 2, progress = FALSE)))
    }
  }
})

test_that("non-numbers spoil every window holding them, unless trimmed away", {
  set.seed(8)
  img <- matrix(runif(12 * 10), 12, 10)
  img[sample(length(img), 12)] <- c(NA, NaN, Inf, -Inf)
  # Radius 1 (floor(12 * 0.1)): count the non-numbers of each pixel's 3 x 3
  # window, the border repeated.
  bad <- !is.finite(img)
  clamp <- function(i, n) pmin(pmax(i, 1L), n)
  count <- matrix(0L, 12, 10)
  for (dj in -1:1) for (dk in -1:1)
    count <- count + bad[clamp(1:12 + dj, 12L), clamp(1:10 + dk, 10L)]

  plain <- cggm(img, 0.5, 0.1, threads = 2, progress = FALSE)
  expect_identical(is.na(plain), count > 0)

  for (trim in c(0.12, 0.25, 0.4)) {  # 1, 2 and 3 of the 9 values trimmed
    t <- floor(9 * trim)
    res <- cggm_lts(img, 0.5, 0.1, trim, threads = 2, progress = FALSE)
    expect_identical(is.na(res), count > t | bad, label = paste("trim", trim))
    expect_false(any(is.infinite(res)))
  }
})

test_that("the vectorised kernel equals the exact one up to rounding", {
  set.seed(9)
  img <- matrix(rnorm(30 * 25), 30, 25) + outer(1:30 > 15, 1:25 > 0) * 4
  img[img > 5] <- NA
  expect_equal(cggm(img, 0.8, 0.1, threads = 2, progress = FALSE, exact = FALSE),
               cggm(img, 0.8, 0.1, threads = 2, progress = FALSE), tolerance = 1e-9)
  expect_equal(cggm_lts(img, 0.8, 0.1, 0.2, threads = 2, progress = FALSE, exact = FALSE),
               cggm_lts(img, 0.8, 0.1, 0.2, threads = 2, progress = FALSE), tolerance = 1e-9)
})
