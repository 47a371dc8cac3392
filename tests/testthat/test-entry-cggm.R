test_that("one progress line per row, before the row is smoothed", {
  img <- matrix(1.5, 3, 4)
  printed <- capture.output(res <- c_cggm(img, 1, 0.3))
  expect_identical(printed, c("Row: 1 / 3", "Row: 2 / 3", "Row: 3 / 3"))
  expect_identical(res, rep(1.5, 12))

  # No columns: the lines still come, nothing is written.
  printed <- capture.output(
    res <- .C("c_cggm", double(0), 2L, 0L, 1, 0.5, result = double(0),
              PACKAGE = "zavok")$result)
  expect_identical(printed, c("Row: 1 / 2", "Row: 2 / 2"))
})

test_that("constant images and one-pixel windows come back unchanged", {
  expect_identical(quietly(c_cggm(matrix(-3.25, 6, 5), 0.5, 0.4)), rep(-3.25, 30))
  set.seed(1)
  img <- matrix(runif(100), 10, 10)
  # floor(10 * 0.05) = 0: each window is the pixel itself.
  expect_identical(quietly(c_cggm(img, 0.7, 0.05)), as.vector(img))
})

test_that("a step edge stays sharp", {
  img <- matrix(rep(c(0, 10), each = 72), 12, 12)
  res <- quietly(c_cggm(img, 1, 0.2))  # radius 2
  expect_lt(max(abs(res - as.vector(img))), 1e-10)
})

test_that("an empty window steps by sigma 31 times, or once for small sigma", {
  img <- matrix(c(0.5, -2, 3, 1e-3), 2, 2)
  expect_identical(quietly(c_cggm(img, 0.25, -0.5)),
                   vapply(as.vector(img), stepped, 0, sigma = 0.25, n = 31))
  expect_identical(quietly(c_cggm(img, 0.01, -0.5)), as.vector(img) + 0.01)
})

test_that("values that are not numbers spoil exactly the windows holding them", {
  img <- matrix(1, 5, 5)
  img[3, 3] <- NaN
  img[1, 1] <- Inf
  res <- matrix(quietly(c_cggm(img, 1, 0.2)), 5, 5)  # radius 1
  spoiled <- matrix(FALSE, 5, 5)
  spoiled[2:4, 2:4] <- TRUE
  spoiled[1:2, 1:2] <- TRUE
  expect_identical(is.na(res), spoiled)
  # spatial 0: the spatial kernel is 0/0.
  expect_true(all(is.nan(quietly(c_cggm(matrix(2, 2, 3), 1, 0)))))
})

test_that("agrees bitwise with a literal evaluation in R", {
  set.seed(20261222)
  grid <- expand.grid(sigma = c(0.25, 0.5, 1.5), spatial = c(0.2, 0.34, 0.5),
                      integers = c(FALSE, TRUE))
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    img <- matrix(runif(30, 0, 3), 6, 5)
    if (p$integers) img <- floor(img)
    got <- quietly(c_cggm(img, p$sigma, p$spatial))
    want <- as.vector(oracle_cggm(img, p$sigma, p$spatial))
    expect_identical(got, want, label = grid_label(p))
  }
})

test_that("a radius without an int value is an R error and R carries on", {
  img <- matrix(1, 3, 3)
  for (spatial in c(NaN, Inf, -Inf, 1e12)) {
    expect_error(c_cggm(img, 1, spatial),
                 "spatial bandwidth gives a window radius that cannot be represented")
  }
  expect_error(c_cggm(matrix(1, 1, 1), 1, 1073741823),
               "needs 36.9 EB of working memory for this 1 x 1 image")
  expect_identical(quietly(c_cggm(img, 1, 0.4)), rep(1, 9))
})
