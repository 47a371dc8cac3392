spike <- function(n, value) {
  img <- matrix(0, n, n)
  img[(n + 1) / 2, (n + 1) / 2] <- value
  img
}

test_that("no trimming is the plain smoother, progress lines included", {
  set.seed(3)
  img <- matrix(rnorm(56), 8, 7)
  plain_lines <- capture.output(plain <- c_cggm(img, 0.5, 0.3))
  lts_lines <- capture.output(trimmed <- c_cggm_lts(img, 0.5, 0.3, 0))
  expect_identical(trimmed, plain)
  expect_identical(lts_lines, plain_lines)
})

test_that("an outlier trimmed from every window carries no weight", {
  # radius 1, N = 9, t = 1
  expect_identical(quietly(c_cggm_lts(spike(5, 100), 50, 0.2, 0.2)), rep(0, 25))
})

test_that("the centre trimmed from its own window climbs as its neighbours say", {
  img <- spike(3, 1)  # radius 1, bandwidth 1.2, N = 9, t = 2
  centre <- function(sigma) quietly(c_cggm_lts(img, sigma, 0.4, 0.25))[5]
  expect_identical(centre(0.02), stepped(1, 0.02, 31))  # all weights underflow
  expect_equal(centre(0.03), 0.07, tolerance = 0.01)     # 31 fixed steps down
  expect_lt(abs(centre(0.05)), 0.01)                     # reaches 0
  for (sigma in c(0.02, 0.03, 0.05))
    expect_identical(quietly(c_cggm(img, sigma, 0.4))[5], 1)
})

test_that("a one-cell window is kept below trim 1 and trimmed at 1", {
  img <- matrix(c(0.5, -1, 2, 7, 3, 1), 2, 3)  # floor(3 * 0.1) = 0
  expect_identical(quietly(c_cggm_lts(img, 0.3, 0.1, 0.99)), as.vector(img))
  expect_identical(quietly(c_cggm_lts(img, 0.3, 0.1, 1)),
                   vapply(as.vector(img), stepped, 0, sigma = 0.3, n = 31))
})

test_that("values that are not numbers are trimmed first", {
  img <- matrix(1, 5, 5)
  img[2, 2] <- NA
  img[3, 3] <- NaN
  res <- matrix(quietly(c_cggm_lts(img, 0.5, 0.2, 0.25)), 5, 5)  # t = 2
  expect_identical(is.na(res), is.na(img))
  expect_true(all(res[!is.na(img)] == 1))
})

test_that("a trim that is not a number is an R error", {
  expect_error(c_cggm_lts(matrix(1, 2, 2), 1, 0.5, NaN), "trim is not a number")
})

test_that("the literal trimmed smoother in R gives the entry point's results", {
  # Values on a coarse binary grid tie often, in windows and at the repeated
  # border, so the order in which the sort leaves equal values matters.
  set.seed(21)
  grid <- expand.grid(spatial = c(0.15, 0.3), trim = c(0.1, 0.3, 0.6))
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    img <- matrix(round(runif(8 * 7, 0, 2) * 8) / 8, 8, 7)
    want <- oracle_smooth(img, 0.5, as.integer(floor(8 * p$spatial)), 8 * p$spatial,
                          trim = p$trim)
    expect_identical(quietly(c_cggm_lts(img, 0.5, p$spatial, p$trim)), as.vector(want),
                     label = grid_label(p))
  }
})
