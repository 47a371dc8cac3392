# na.rm = TRUE: non-finite cells take no part, nodata stays nodata, against
# the literal evaluation; images without them do not change.

# Nodata as rasters have it: a border, a dead pixel, infinities, and a block
# of NA around one valid pixel, whose window holds only itself.
holed <- function(nrow, ncol, seed) {
  set.seed(seed)
  img <- matrix(round(runif(nrow * ncol, 0, 3) * 8) / 8, nrow, ncol)
  img[1, ] <- NA
  img[, ncol] <- NaN
  img[4, 3] <- Inf
  img[nrow - 1, 2] <- -Inf
  img[5:9, 4:8] <- NA
  img[7, 6] <- 1.5
  img
}

test_that("na.rm leaves non-finite cells out of every window and keeps nodata", {
  grid <- expand.grid(radius = c(1, 2), bandwidth = c(0.9, 2), trim = c(NA, 0.2, 0.5),
                      threads = c(1, 3))
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    img <- holed(11, 10, i)
    label <- paste("grid row", i)
    trim <- if (is.na(p$trim)) NULL else p$trim
    want <- oracle_smooth(img, 0.6, p$radius, p$bandwidth, trim = trim, na_rm = TRUE,
                          tol = 0.6 / 100, clamp = TRUE)
    got <- if (is.null(trim)) {
      cggm(img, 0.6, radius = p$radius, bandwidth = p$bandwidth, na.rm = TRUE,
           threads = p$threads, progress = FALSE)
    } else {
      cggm_lts(img, 0.6, trim = trim, radius = p$radius, bandwidth = p$bandwidth,
               na.rm = TRUE, threads = p$threads, progress = FALSE)
    }
    expect_identical(got, want, label = label)
    # The valid pixel inside the NA block has only itself.
    expect_identical(got[7, 6], 1.5, label = label)
  }
  img <- holed(12, 9, 99)
  vec <- cggm(img, 0.6, radius = 2, na.rm = TRUE, progress = FALSE, exact = FALSE)
  want <- oracle_smooth(img, 0.6, 2L, 2, na_rm = TRUE, tol = 0.6 / 100, clamp = TRUE)
  expect_identical(is.na(vec), is.na(want))
  expect_equal(vec, want, tolerance = 1e-9)
})

test_that("na.rm stops nodata from spreading, and changes nothing else", {
  # A valid area shaped as a tilted square on a 200 x 200 raster: without
  # na.rm every valid cell within the radius of nodata becomes NA.
  n <- 120
  u <- (row(matrix(0, n, n)) - n / 2) / n
  v <- (col(matrix(0, n, n)) - n / 2) / n
  scene <- 10 * sin(8 * u) + 5 * cos(6 * v)
  scene[abs(u + v) + abs(u - v) > 0.7] <- NA
  plain <- cggm(scene, 2, radius = 3, progress = FALSE)
  kept <- cggm(scene, 2, radius = 3, na.rm = TRUE, progress = FALSE)
  valid <- !is.na(scene)
  expect_gt(mean(is.na(plain[valid])), 0.05)
  expect_identical(is.na(kept), !valid)
  # Far from nodata both agree bit for bit.
  far <- !is.na(plain)
  expect_identical(kept[far], plain[far])
  clean <- matrix(runif(300), 15, 20)
  for (exact in c(TRUE, FALSE)) {
    expect_identical(cggm(clean, 0.3, radius = 2, na.rm = TRUE, exact = exact, progress = FALSE),
                     cggm(clean, 0.3, radius = 2, exact = exact, progress = FALSE))
    expect_identical(cggm_lts(clean, 0.3, 0.1, 0.2, na.rm = TRUE, exact = exact, progress = FALSE),
                     cggm_lts(clean, 0.3, 0.1, 0.2, exact = exact, progress = FALSE))
  }
})
