# The engine argument, and the level-stack engine as users call it: within
# its bound of the exact engine on a photograph, in map units, with alpha
# and nodata, and bit for bit the same in strips and on future workers.

photo <- function(n = 96) {
  skip_if_not_installed("jpeg")
  path <- "/usr/share/doc/opencv-doc/examples/data/baboon.jpg"
  skip_if_not(file.exists(path))
  img <- jpeg::readJPEG(path)
  g <- (0.299 * img[, , 1] + 0.587 * img[, , 2] + 0.114 * img[, , 3]) * 255
  g[100 + seq_len(n), 200 + seq_len(n)]
}

# Share of the cells of a and b (numbers in both) within tol of each other,
# and whether both are NA at the same cells.
share_within <- function(a, b, tol) {
  expect_identical(is.na(a), is.na(b))
  ok <- !is.na(a)
  mean(abs(a[ok] - b[ok]) <= tol)
}

test_that("engine picks the kernel, exact alone keeps working, contradictions are errors", {
  x <- photo(40)
  exact <- cggm(x, sigma = 12, radius = 4, progress = FALSE)
  vector <- cggm(x, sigma = 12, radius = 4, exact = FALSE, progress = FALSE)
  expect_identical(cggm(x, sigma = 12, radius = 4, engine = "exact", progress = FALSE), exact)
  expect_identical(cggm(x, sigma = 12, radius = 4, engine = "vector", progress = FALSE), vector)
  expect_error(cggm(x, sigma = 12, radius = 4, engine = "exact", exact = FALSE),
               "`engine = \"exact\"` and `exact = FALSE` contradict")
  expect_error(cggm(x, sigma = 12, radius = 4, engine = "fast"), "`engine` must be NULL")
  expect_error(cggm(x, sigma = 12, radius = 4, engine = c("exact", "levels")), "`engine` must")
  rgb <- array(x / 255, c(dim(x), 3))
  expect_error(cggm(rgb, sigma = 0.05, radius = 4, engine = "levels"),
               "channels = \"separate\"")
  expect_error(cggm_lts(x, sigma = 12, radius = 4, trim = 0.1, engine = "levels"),
               "does not apply to cggm_lts")
})

test_that("levels is within its bound of exact on a photograph, with nodata and alpha", {
  x <- photo(96)
  for (radius in c(9, 20)) {
    exact <- cggm(x, sigma = 12, radius = radius, progress = FALSE)
    levels <- cggm(x, sigma = 12, radius = radius, engine = "levels", progress = FALSE)
    expect_false(identical(levels, exact))  # the engine ran, not the exact kernel
    expect_gte(share_within(levels, exact, 12e-3), 0.999)
  }
  holes <- x
  holes[sample(length(x), 200)] <- NA
  exact <- cggm(holes, sigma = 12, radius = 9, na.rm = TRUE, progress = FALSE)
  levels <- cggm(holes, sigma = 12, radius = 9, na.rm = TRUE, engine = "levels",
                 progress = FALSE)
  expect_gte(share_within(levels, exact, 12e-3), 0.999)
  # Alpha 0: the pixel keeps its value and takes part in no window.
  alpha <- matrix(1, nrow(x), ncol(x))
  alpha[30:50, 30:50] <- 0
  ga <- array(c(x, alpha), c(dim(x), 2))
  exact <- cggm(ga, sigma = 12, radius = 9, alpha = TRUE, progress = FALSE)
  levels <- cggm(ga, sigma = 12, radius = 9, alpha = TRUE, engine = "levels", progress = FALSE)
  expect_identical(levels[30:50, 30:50, 1], x[30:50, 30:50])
  expect_identical(levels[, , 2], alpha)
  expect_gte(share_within(levels[, , 1], exact[, , 1], 12e-3), 0.999)
  # A tile whose region holds no number after one whose windows took the
  # levels: its pixels take the literal search, not the last tile's levels.
  set.seed(1)
  ramp <- matrix(rep(seq(0, 6000, length.out = 300), each = 600), 600, 300) + runif(18e4)
  ramp[250:600, ] <- NA
  # (A region spanning more levels than a tile takes at once is a range of
  # thousands of sigmas, which draws the warning about sigma's units.)
  exact <- suppressWarnings(cggm(ramp, sigma = 1, radius = 6, bandwidth = 3, threads = 1,
                                 progress = FALSE))
  levels <- suppressWarnings(cggm(ramp, sigma = 1, radius = 6, bandwidth = 3, engine = "levels",
                                  threads = 1, progress = FALSE))
  expect_gte(share_within(levels, exact, 1e-3), 0.999)
})

test_that("levels on a raster: map units, the same bits in strips and on future workers", {
  skip_if_not_installed("terra")
  x <- photo(80)
  # Cells 10 m wide and 25 m tall: a window of 150 m is 15 columns by 6 rows.
  r <- terra::rast(x, extent = c(0, 10 * ncol(x), 0, 25 * nrow(x)))
  exact <- cggm(r, sigma = 12, radius = 150, units = "map", progress = FALSE)
  levels <- cggm(r, sigma = 12, radius = 150, units = "map", engine = "levels",
                 progress = FALSE)
  expect_gte(share_within(terra::values(levels), terra::values(exact), 12e-3), 0.999)
  oopt <- options(zavok.strip_rows = 7)
  on.exit(options(oopt), add = TRUE)
  for (threads in c(1, 3)) {
    cut <- cggm(r, sigma = 12, radius = 150, units = "map", engine = "levels",
                threads = threads, progress = FALSE, filename = tempfile(fileext = ".tif"))
    expect_identical(terra::values(cut), terra::values(levels))
  }
  skip_if_not_installed("future")
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  out <- tempfile(fileext = ".tif")
  on.exit(unlink(out), add = TRUE)
  far <- cggm(r, sigma = 12, radius = 150, units = "map", engine = "levels", progress = FALSE,
              filename = out)
  expect_identical(terra::values(far), terra::values(levels))
})
