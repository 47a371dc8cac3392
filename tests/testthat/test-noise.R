# noise_sd(): known noise added to images whose structure the estimate has
# to see through.

pictures <- function(n = 256) {
  u <- matrix((seq_len(n) - 0.5) / n, n, n)
  v <- t(u)
  smooth <- 0.5 + 0.25 * sin(2 * pi * 1.5 * u) * cos(2 * pi * v) + 0.2 * v
  # Discs, a triangle and slanted stripes over a gradient: about a sixth of
  # the 3 x 3 windows hold a slanted or curved edge.
  edges <- 0.2 + 0.3 * v
  for (d in list(c(0.25, 0.3, 0.15), c(0.7, 0.25, 0.12), c(0.5, 0.7, 0.2), c(0.85, 0.8, 0.08)))
    edges[(u - d[1])^2 + (v - d[2])^2 < d[3]^2] <- 0.9 - d[3]
  edges[(u + 0.6 * v) %% 0.08 < 0.04 & u > 0.55] <- 0.05
  edges[abs(u - 0.2) < (v - 0.55) * 0.5 & v < 0.95 & v > 0.55] <- 0.75
  list(smooth = smooth, edges = edges, volcano = (volcano - 94) / 101)
}

test_that("estimates known noise within 10 %, on smooth and on edge-rich images", {
  set.seed(15)
  for (name in names(pictures())) {
    clean <- pictures()[[name]]
    for (sd in c(0.01, 0.03, 0.1)) {
      # The estimate is in the units of x.
      for (scale in c(1, 255)) {
        noisy <- scale * (clean + rnorm(length(clean), sd = sd))
        expect_lt(abs(noise_sd(noisy) / (scale * sd) - 1), 0.1,
                  label = sprintf("%s, sd %g, scale %g", name, sd, scale))
      }
    }
  }
})

test_that("structure along the rows or columns alone gives exactly 0", {
  steps <- outer(c(0, 0, 3, 3, 3, -1, -1, 7), rep(1, 9))
  plane <- outer(1:8, 1:9, function(i, j) 3 * i - 2 * j + 5)
  for (x in list(steps, t(steps), plane, steps + plane, matrix(2, 3, 3)))
    expect_identical(noise_sd(x), 0)
})

test_that("non-numbers are ignored, with every response they take part in", {
  set.seed(16)
  clean <- pictures()$edges
  noisy <- clean + rnorm(length(clean), sd = 0.05)
  spoiled <- noisy
  spoiled[sample(length(spoiled), 2000)] <- c(NA, NaN, Inf, -Inf)
  expect_lt(abs(noise_sd(spoiled) / 0.05 - 1), 0.1)
  # Pixels at distance 2 from every non-number keep their responses whole:
  # a block of them inside a sea of NA gives the same as alone.
  block <- noisy[11:60, 21:70]
  sea <- matrix(NA_real_, 80, 90)
  sea[11:60, 21:70] <- block
  expect_identical(noise_sd(sea), noise_sd(block))
  expect_identical(noise_sd(matrix(NA_real_, 5, 5)), NA_real_)
})

test_that("arrays give one estimate per slice", {
  set.seed(17)
  clean <- pictures(128)$edges
  slices <- array(0, c(128, 128, 2, 2))
  slices[, , 1, 1] <- clean + rnorm(length(clean), sd = 0.05)
  slices[, , 2, 1] <- clean + rnorm(length(clean), sd = 0.2)
  slices[, , 1, 2] <- 1                             # an opaque alpha channel
  slices[, , 2, 2] <- clean > 0.5                   # no noise either
  got <- noise_sd(slices)
  want <- vapply(1:4, function(s) noise_sd(matrix(slices[, , (s - 1) %% 2 + 1, (s - 1) %/% 2 + 1], 128)), 0)
  expect_identical(got, want)
  expect_lt(max(abs(got[1:2] / c(0.05, 0.2) - 1)), 0.1)
  expect_identical(got[3], 0)
  # Integer and logical images give what their double values give.
  ints <- matrix(as.integer(round(255 * slices[, , 2, 1])), 128)
  expect_identical(noise_sd(ints), noise_sd(ints + 0))
  expect_identical(noise_sd(slices[, , 2, 2] > 0.5), noise_sd(slices[, , 2, 2]))
})

test_that("images too small or not numeric are refused", {
  for (x in list(matrix(1, 2, 5), matrix(1, 5, 2), array(1, c(2, 9, 3)))) {
    expect_error(noise_sd(x), sprintf("`x` must have at least 3 rows and 3 columns, not %d x %d",
                                      nrow(x), ncol(x)), fixed = TRUE)
  }
  expect_error(noise_sd(1:10), "`x` must be a matrix or an array", fixed = TRUE)
  expect_error(noise_sd(matrix("a", 3, 3)), "not of type character", fixed = TRUE)
})
