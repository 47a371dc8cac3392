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
  for (x in list(steps, t(steps), plane, steps + plane))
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
  expect_warning(got <- noise_sd(matrix(NA_real_, 5, 5)), "too little of the image")
  expect_identical(got, NA_real_)
})

test_that("arrays give one estimate per slice", {
  set.seed(17)
  clean <- pictures(128)$edges
  slices <- array(0, c(128, 128, 2, 2))
  slices[, , 1, 1] <- clean + rnorm(length(clean), sd = 0.05)
  slices[, , 2, 1] <- clean + rnorm(length(clean), sd = 0.2)
  slices[, , 1, 2] <- 1                             # an opaque alpha channel
  slices[, , 2, 2] <- clean > 0.5                   # no noise either
  expect_warning(got <- noise_sd(slices), "plane 3 is left")
  want <- suppressWarnings(vapply(1:4, function(s) {
    noise_sd(matrix(slices[, , (s - 1) %% 2 + 1, (s - 1) %/% 2 + 1], 128))
  }, 0))
  expect_identical(got, want)
  expect_lt(max(abs(got[1:2] / c(0.05, 0.2) - 1)), 0.1)
  expect_identical(got[3], NA_real_)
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

test_that("flat areas, transparent pixels and quantised ties do not drag the estimate down", {
  set.seed(18)
  clean <- pictures(200)$smooth
  noisy <- clean + rnorm(length(clean), sd = 0.05)
  for (flat in c(0, 0.3, 0.5)) {
    x <- noisy
    x[, seq_len(round(flat * ncol(x)))] <- 0.3
    expect_lt(abs(noise_sd(x) / 0.05 - 1), 0.15, label = sprintf("%.0f %% flat", 100 * flat))
  }
  # A picture on a transparent background, whose colour there is 0 or,
  # invisible, anything at all.
  inside <- outer(1:200, 1:200, function(i, j) (i - 100)^2 + (j - 100)^2 < 60^2)
  for (under in c("zero", "garbage")) {
    rgba <- array(0, c(200, 200, 4))
    for (c in 1:3) {
      rgba[, , c] <- ifelse(inside, clean + rnorm(length(clean), sd = 0.05),
                            if (under == "zero") 0 else runif(length(clean)))
    }
    rgba[, , 4] <- inside
    got <- noise_sd(rgba)
    expect_length(got, 3)
    expect_lt(max(abs(got / 0.05 - 1)), 0.15, label = under)
  }
  # Read as plain planes, the garbage counts.
  expect_true(all(noise_sd(rgba, alpha = FALSE)[1:3] > 2 * got))
  # 8-bit values whose noise is under one step: more than half of the mask's
  # responses are exact ties at 0, and the estimate comes from their mean.
  steps <- round(clean * 255 + rnorm(length(clean), sd = 0.3))
  expect_lt(abs(noise_sd(steps) / sd(steps - clean * 255) - 1), 0.25)
})

test_that("a SpatRaster gives each layer's matrix estimate, read in blocks", {
  set.seed(19)
  clean <- pictures(200)$edges
  layers <- lapply(c(0.02, 0.05, 0.1), function(sd) {
    m <- rbind(clean, clean, clean, clean)[1:700, ] + rnorm(700 * 200, sd = sd)
    m[1:50, 1:60] <- NA
    m
  })
  r <- terra::rast(lapply(layers, terra::rast))
  # About a million cells a block: several blocks of rows for 3 layers.
  want <- vapply(layers, noise_sd, 0)
  expect_identical(noise_sd(r), want)
  expect_lt(max(abs(want / c(0.02, 0.05, 0.1) - 1)), 0.15)
  big <- terra::rast(ncols = 400, nrows = 3000, nlyrs = 1, vals = rnorm(1.2e6, sd = 0.1))
  expect_identical(noise_sd(big), noise_sd(terra::as.matrix(big, wide = TRUE)))
})

test_that("nothing left to estimate from is a warning and NA, never 0", {
  cases <- list(constant = matrix(2, 50, 50), all_na = matrix(NA_real_, 40, 40),
                transparent = array(c(rnorm(900), rep(0, 300)), c(30, 10, 4)))
  for (name in names(cases)) {
    expect_warning(got <- noise_sd(cases[[name]]), "too little of", label = name)
    expect_true(all(is.na(got)), label = name)
  }
})
