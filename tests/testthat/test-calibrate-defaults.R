# The settings cggm() and cggm_lts() choose for pictures that fooled
# calibration: lines and strokes, 8-bit pictures with impulses, small
# pictures, pictures with no noise to read, NA.

psnr <- function(f, x) -10 * log10(mean((f - x)^2))
salt_pepper <- function(x, share, seed) {
  set.seed(seed)
  hit <- runif(length(x)) < share
  x[hit] <- sample(0:1, sum(hit), TRUE)
  x
}

test_that("lines and strokes are not impulses, and impulses among ties are", {
  lines <- outer(seq(0.4, 0.9, len = 128), seq(0, 0.3, len = 128), "+") / 1.2
  lines[seq(4, 128, 9), ] <- 0.05
  lines[, seq(6, 128, 11)] <- 0.05
  set.seed(1)
  noisy_lines <- lines + rnorm(length(lines), sd = 0.02)
  ramp <- round(255 * outer(1:200, 1:200, function(i, j) (i + j) / 400)) / 255
  cases <- list(
    list(name = "lines with Gaussian noise", x = lines, y = noisy_lines, impulses = 0,
         above = psnr(noisy_lines, lines) + 10),
    list(name = "8-bit ramp with 5 % salt and pepper", x = ramp, y = salt_pepper(ramp, 0.05, 1),
         impulses = 0.05, above = 40),
    list(name = "8-bit ramp with 10 % salt and pepper", x = ramp, y = salt_pepper(ramp, 0.1, 2),
         impulses = 0.1, above = 35))
  for (k in cases) {
    cal <- calibrate(k$y, "cggm_lts", threads = 2)
    expect_lt(abs(cal$impulses - k$impulses), 0.2 * k$impulses + 1e-3, label = k$name)
    got <- suppressMessages(cggm_lts(k$y, threads = 2))
    expect_gt(psnr(got, k$x), k$above, label = k$name)
    if (k$impulses == 0) {
      # Nothing to trim: what cggm() chooses.
      expect_identical(cal$trim, 0, label = k$name)
      expect_identical(got, suppressMessages(cggm(k$y, threads = 2)), label = k$name)
    } else {
      expect_message(cggm(k$y, threads = 2), "cggm_lts\\(\\) suits this picture")
    }
  }
})

test_that("the noise of a small picture is read over the picture, not its padding", {
  x <- outer(1:38, 1:38, "+") / 76
  for (seed in 1:5) {
    set.seed(seed)
    y <- x + rnorm(length(x), sd = 0.02)
    expect_lt(abs(calibrate(y, "cggm_lts", threads = 2)$noise / 0.02 - 1), 0.25,
              label = sprintf("seed %d", seed))
  }
})

test_that("pictures with no noise come back as they are, tiny ones are refused", {
  set.seed(3)
  logo <- array(0, c(40, 40, 4))
  logo[11:30, 11:30, 1:3] <- 0.8
  logo[11:30, 11:30, 4] <- 1
  cases <- list(constant = matrix(0.5, 50, 50),
                "constant RGB" = array(rep(c(0.2, 0.5, 0.9), each = 2500), c(50, 50, 3)),
                checkerboard = outer(1:64, 1:64, function(i, j) ((i - 1) %/% 8 + (j - 1) %/% 8) %% 2),
                "fully transparent" = array(c(runif(3 * 1600), rep(0, 1600)), c(40, 40, 4)),
                "logo on a transparent background" = logo,
                "all NA" = matrix(NA_real_, 30, 30))
  for (name in names(cases)) {
    x <- cases[[name]]
    for (f in list(cggm, cggm_lts)) {
      expect_message(out <- f(x, threads = 2), "no noise to read", label = name)
      expect_identical(out, x + 0, label = name)
    }
  }
  expect_message(cggm(logo, threads = 2), "slice 4 taken as alpha")
  for (f in list(cggm, cggm_lts)) {
    expect_error(f(matrix(runif(25), 5), threads = 2), "too small to calibrate.*give `sigma`")
  }
})

test_that("calibration smooths with the call's na.rm, and NA growth warns once", {
  v <- volcano + 0
  set.seed(1)
  v[sample(length(v), 200)] <- NA
  w <- testthat::capture_warnings(out <- suppressMessages(cggm(v, threads = 2)))
  expect_length(w, 1L)
  expect_match(w, sprintf("turned %d more cells into NA.*na.rm = TRUE", sum(is.na(out)) - 200))
  expect_no_warning(out <- suppressMessages(cggm(v, na.rm = TRUE, threads = 2)))
  expect_identical(sum(is.na(out)), 200L)
  # With na.rm = FALSE the score counts NA results: a narrower window.
  expect_lte(calibrate(v, na.rm = FALSE, threads = 2)$radius,
             calibrate(v, na.rm = TRUE, threads = 2)$radius)
})

test_that("chosen settings draw none of the package's warnings", {
  set.seed(5)
  cases <- list(
    "0-255 picture" = round(255 * outer(1:100, 1:100, function(i, j) (i * j) / 1e4) +
                              rnorm(1e4, sd = 3)),
    "8-bit ramp with impulses" = salt_pepper(round(255 * outer(1:60, 1:60, "+") / 120) / 255,
                                             0.05, 6),
    "very noisy" = matrix(runif(900), 30))
  if (requireNamespace("png", quietly = TRUE)) {
    # Its alpha plane holds no value the impulse weights could range over.
    l <- png::readPNG(system.file("img", "Rlogo.png", package = "png"))
    v <- l[, , 1:3]
    v[sample(length(v), 200)] <- 1
    l[, , 1:3] <- v
    cases[["logo with alpha and impulses"]] <- l
  }
  for (name in names(cases)) for (f in list(cggm, cggm_lts)) {
    expect_no_warning(suppressMessages(f(cases[[name]], threads = 2)), message = name)
  }
  # The table's PSNR is against the data's range.
  cal <- calibrate(cases[["0-255 picture"]], threads = 2)
  expect_gt(min(as.data.frame(cal)$psnr, na.rm = TRUE), 15)
})

test_that("layers in different units are calibrated apart", {
  elev <- terra::rast(system.file("ex/elev.tif", package = "terra"))
  e <- terra::as.matrix(elev, wide = TRUE)
  s <- terra::as.matrix(terra::terrain(elev, "slope"), wide = TRUE)
  clean <- array(c(e, s), c(dim(e), 2))
  set.seed(1)
  y <- clean + c(rnorm(length(e), sd = 5), rnorm(length(e), sd = 0.3))
  rmse <- function(f, k) sqrt(mean((f[, , k] - clean[, , k])^2, na.rm = TRUE))
  msgs <- testthat::capture_messages(
    out <- cggm(y, na.rm = TRUE, channels = "separate", alpha = FALSE, threads = 2))
  expect_length(msgs, 2L)
  for (k in 1:2) expect_lt(rmse(out, k), rmse(y, k), label = sprintf("layer %d", k))
  # Each group as it would be alone, and a raster as its array.
  alone <- suppressMessages(cggm(y[, , 2], na.rm = TRUE, threads = 2))
  expect_identical(out[, , 2], alone)
  r <- suppressMessages(cggm(terra::rast(y), na.rm = TRUE, threads = 2))
  expect_equal(terra::as.array(r), out, ignore_attr = TRUE)
  expect_warning(cggm(y, sigma = 10, radius = 2L, na.rm = TRUE, channels = "separate",
                      alpha = FALSE, threads = 2), "noise differs by [0-9]+ times")
  expect_warning(suppressMessages(cggm(y, sigma = 10, na.rm = TRUE, channels = "separate",
                                       alpha = FALSE, threads = 2)), "noise differs")
})

test_that("a calibration passes to either smoother, and map units calibrate what is left", {
  set.seed(2)
  y <- salt_pepper((volcano - 94) / 101 + rnorm(length(volcano), sd = 0.03), 0.03, 2)
  for (smoother in c("cggm", "cggm_lts")) {
    cal <- calibrate(y, smoother, threads = 2)
    for (to in c("cggm", "cggm_lts")) {
      expect_no_warning(suppressMessages(
        do.call(to, c(list(y, threads = 2), as.list(cal, smoother = to)))))
    }
  }
  expect_true("trim" %in% names(as.list(calibrate(y, "cggm_lts", threads = 2))))
  r <- terra::rast(y, extent = c(10, 10.061, 50, 50.087), crs = "EPSG:4326")
  expect_message(out <- cggm(r, radius = 250, units = "map", threads = 2),
                 "radius = 2 x 3 \\(given\\)")
  expect_s4_class(out, "SpatRaster")
  r <- terra::rast(y, extent = c(0, 610, 0, 870), crs = "EPSG:32633")
  expect_message(cggm(r, units = "map", threads = 2), "radius = [0-9]+ cells \\([0-9.]+ map units\\)")
  # A calibration holds its window in cells, whatever units the call names.
  cal <- calibrate(r, threads = 2)
  expect_equal(terra::values(cggm(r, sigma = cal, units = "map", threads = 2)),
               terra::values(cggm(r, sigma = cal, threads = 2)))
})

test_that("on an 8-bit photograph with salt and pepper, cggm_lts() keeps up with a 3 x 3 median", {
  # Impulses side by side, or on the picture's edge, pass the screen's
  # pairs; kept, they looked perfect to the score.
  path <- "/usr/share/doc/opencv-doc/examples/data/basketball1.png"
  skip_if_not(file.exists(path))
  x <- png::readPNG(path)
  x <- round(255 * x[(nrow(x) - 64) %/% 2 + 1:64, (ncol(x) - 64) %/% 2 + 1:64]) / 255
  median3 <- function(m) {
    p <- m[c(1L, 1:64, 64L), c(1L, 1:64, 64L)]
    v <- sapply(0:8, function(k) p[k %/% 3 + 1:64, k %% 3 + 1:64])
    matrix(apply(v, 1L, stats::median), 64L)
  }
  for (seed in 1:2) {
    y <- salt_pepper(x, 0.05, seed)
    got <- suppressMessages(cggm_lts(y, threads = 2))
    expect_gt(psnr(got, x), psnr(median3(y), x) - 1, label = sprintf("seed %d", seed))
  }
})

test_that("highlights are not scored as impulses: 8-bit fruits with salt and pepper beat a 3 x 3 median", {
  # The screen takes small bright highlights for impulses too; scored
  # against their neighbours, they made wide windows that erase them look
  # best (estimate 4 dB above the truth).
  path <- "/usr/share/doc/opencv-doc/examples/data/fruits.jpg"
  skip_if_not(file.exists(path))
  x <- jpeg::readJPEG(path)
  x <- 0.299 * x[, , 1] + 0.587 * x[, , 2] + 0.114 * x[, , 3]
  x <- round(255 * x[(nrow(x) - 160) %/% 2 + 1:160, (ncol(x) - 160) %/% 2 + 1:160]) / 255
  median3 <- function(m) {
    p <- m[c(1L, 1:160, 160L), c(1L, 1:160, 160L)]
    v <- sapply(0:8, function(k) p[k %/% 3 + 1:160, k %% 3 + 1:160])
    matrix(apply(v, 1L, stats::median), 160L)
  }
  for (k in list(c(0.05, 1), c(0.1, 2))) {
    y <- salt_pepper(x, k[[1L]], k[[2L]])
    label <- sprintf("%g %% salt and pepper", 100 * k[[1L]])
    cal <- calibrate(y, "cggm_lts", threads = 2)
    got <- do.call(cggm_lts, c(list(y, threads = 2), as.list(cal)))
    expect_gt(psnr(got, x), psnr(median3(y), x), label = label)
    estimate <- -10 * log10(as.data.frame(cal)$score[as.data.frame(cal)$chosen])
    expect_lt(abs(estimate - psnr(got, x)), 2, label = label)
  }
})

test_that("a clean picture gets a cheap setting that leaves it as it is", {
  # Integer heights: the noise read is their rounding, every setting leaves
  # them as they are, and SURE's divergence alone favoured the widest window.
  x <- (volcano - 94) / 101
  for (f in list(cggm, cggm_lts)) {
    expect_message(out <- f(x, threads = 2), "radius = 1,")
    expect_gt(psnr(out, x), 35)
  }
})

test_that("salt and pepper striking colour channels one by one is trimmed channel by channel", {
  skip_if_not_installed("jpeg")
  file <- "/usr/share/doc/opencv-doc/examples/data/fruits.jpg"
  skip_if_not(file.exists(file))
  x <- round(255 * jpeg::readJPEG(file)[181:300, 197:316, ]) / 255
  y <- salt_pepper(x, 0.1, 2)
  median3 <- y
  for (k in 1:3) {
    p <- y[c(1, 1:120, 120), c(1, 1:120, 120), k]
    v <- sapply(0:8, function(s) p[s %/% 3 + 1:120, s %% 3 + 1:120])
    median3[, , k] <- matrix(apply(v, 1, stats::median), 120, 120)
  }
  expect_message(got <- cggm_lts(y, threads = 2), "channels = \"separate\"")
  expect_gt(psnr(got, x), psnr(median3, x) - 1)
  # The calibration carries the mode it chose, and passes it on.
  cal <- calibrate(y, "cggm_lts", threads = 2)
  expect_identical(cal$channels, "separate")
  expect_identical(suppressMessages(cggm_lts(y, sigma = cal, threads = 2)), got)
  expect_identical(do.call(cggm_lts, c(list(y), as.list(cal), threads = 2)), got)
  # A mode given is kept: the joint search alone, as before.
  expect_null(calibrate(y, "cggm_lts", channels = "joint", threads = 2)$channels)
})
