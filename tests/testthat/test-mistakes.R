# Likely mistakes: arguments left out, objects that hold something other
# than pixel values, and arguments that give a result but were most likely
# not meant. Every message is the user's, never an internal function's.

# Parameters left out are calibrated (test-calibrate.R); only x is needed.
test_that("missing arguments are reported by the function that was called", {
  cases <- list(
    list(quote(cggm()), "`x` is missing, with no default"),
    list(quote(cggm_lts()), "`x` is missing, with no default"),
    list(quote(noise_sd()), "`x` is missing, with no default")
  )
  for (case in cases) {
    label <- deparse(case[[1]])
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_identical(conditionMessage(err), case[[2]], label = label)
    expect_identical(conditionCall(err)[[1]], case[[1]][[1]], label = label)
  }
})

test_that("objects whose values are not pixel values are refused with a hint", {
  skip_if_not_installed("png")
  logo <- png::readPNG(system.file("img", "Rlogo.png", package = "png"))
  native <- png::readPNG(system.file("img", "Rlogo.png", package = "png"), native = TRUE)
  cases <- list(
    list(native, "read the picture with native = FALSE"),
    list(as.raster(logo), "as.raster\\(\\) output.*col2rgb\\(as.matrix\\(x\\)\\)"),
    # Dispatched to the SpatRaster methods, which find no terra raster.
    list(structure(list(), class = "SpatRaster"),
         "SpatRaster(: convert it .*as.matrix\\(\\)| but is not a terra raster: make one with terra::rast\\(\\))"),
    list(factor(matrix(c("a", "b"), 2, 2)), "factor, whose values are category codes"),
    list(structure(matrix(0, 3, 3), class = "integer64"), "64-bit integers.*as.double\\(\\)")
  )
  for (case in cases) {
    label <- class(case[[1]])[[1]]
    for (call in list(quote(cggm(x, 0.1, 0.05)), quote(cggm_lts(x, 0.1, 0.05, 0.2)),
                      quote(noise_sd(x)))) {
      err <- tryCatch(eval(call, list(x = case[[1]])), error = identity)
      expect_s3_class(err, "error")
      expect_match(conditionMessage(err), case[[2]], label = label)
      expect_identical(conditionCall(err)[[1]], call[[1]], label = label)
    }
  }
})

test_that("likely mistakes give one warning each, and the result", {
  set.seed(11)
  small <- matrix(runif(30), 6, 5)                  # values in (0, 1), dmax 6
  heights <- volcano * 10                           # 940 .. 1950: range 1010
  radius0 <- "`spatial` = 0.1 gives a window of radius 0 on a 6 x 5 image: each window holds only its own pixel, so the result is the input"
  wide <- "`spatial` = 1 gives a window of 13 x 13 pixels, over twice the size of the 6 x 5 image: `spatial` is a fraction of the larger image dimension (give `radius =` for a radius in pixels)"
  tiny <- "`sigma` = 1 is below 1/1000 of the range of the values of `x` (940 to 1950), so hardly anything is smoothed: `sigma` is in the units of `x`"
  large <- sprintf("`sigma` = 2 is larger than the whole range of the values of `x` (%g to %g), so edges are blurred like noise: `sigma` is in the units of `x`, about 2-3 times noise_sd(x)",
                   min(small), max(small))
  cases <- list(
    list(small, 0.3, 0.1, radius0),
    list(small, 0.3, 1, wide),
    list(small, 0.3, 0.9, character(0)),            # radius 5: a side of 11 < 12
    list(heights, 1, 0.03, tiny),
    list(heights, 1.01, 0.03, character(0)),        # exactly 1/1000 of the range
    list(small, 2, 0.4, large),
    list(small, max(small) - min(small), 0.4, character(0)),
    list(small, 2, 0.1, c(radius0, large)),
    list(matrix(3, 4, 4), 1e-9, 0.3, character(0)),  # constant: no scale to compare
    list(matrix(c(NA, Inf, 0, 1), 4, 4), 0.5, 0.3, character(0)),  # range 0 to 1
    list(matrix(numeric(0), 0, 3), 1, 0.1, character(0))
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    x <- case[[1]]
    for (trimmed in c(FALSE, TRUE)) {
      label <- paste("case", i, if (trimmed) "cggm_lts()" else "cggm()")
      run <- function() {
        if (trimmed) cggm_lts(x, case[[2]], case[[3]], 0.2, threads = 2, progress = FALSE)
        else cggm(x, case[[2]], case[[3]], threads = 2, progress = FALSE)
      }
      seen <- list()
      res <- withCallingHandlers(run(), warning = function(w) {
        seen[[length(seen) + 1L]] <<- w
        invokeRestart("muffleWarning")
      })
      expect_identical(vapply(seen, conditionMessage, ""), case[[4]], label = label)
      for (w in seen) expect_null(conditionCall(w), label = label)
      expect_identical(dim(res), dim(x), label = label)
      expect_silent(suppressWarnings(run()))
    }
  }
  # Radius 0 does what the warning says.
  expect_identical(suppressWarnings(cggm(small, 0.3, 0.1, progress = FALSE)), small)
})

test_that("a trim that drops nothing and a radius far beyond the image are warned about", {
  trim9 <- "`trim` = 0.1 drops floor(0.1 * 9) = 0 of the 9 values of each window, so cggm_lts() gives what cggm() gives: a trim of at least 1 / 9 = 0.111 drops one"
  beyond <- "`radius` = 87 gives a window of 175 x 175 pixels, over twice the size of the 87 x 61 image: the repeated border rows and columns fill most of every window"
  cases <- list(
    list(quote(cggm_lts(volcano, 8, radius = 1, trim = 0.1)), trim9),
    list(quote(cggm_lts(volcano, 8, radius = 1, trim = 1 / 9)), character(0)),
    list(quote(cggm_lts(volcano, 8, radius = 1, trim = 0)), character(0)),   # asked for
    list(quote(cggm_lts(volcano, 8, radius = 0, trim = 0.5)), character(0)),  # asked for
    list(quote(cggm(volcano, 8, radius = 87)), beyond),
    list(quote(cggm(volcano, 8, radius = 86)), character(0)),               # 173 < 174
    list(quote(cggm_lts(volcano, 8, radius = 87, trim = 0.1)), beyond)
  )
  for (case in cases) {
    seen <- list()
    res <- withCallingHandlers(eval(case[[1]]), warning = function(w) {
      seen[[length(seen) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    label <- deparse(case[[1]])
    expect_identical(vapply(seen, conditionMessage, ""), case[[2]], label = label)
    for (w in seen) expect_null(conditionCall(w), label = label)
  }
  # The warned trim gives what cggm() gives, as the warning says.
  expect_identical(suppressWarnings(cggm_lts(volcano, 8, radius = 1, trim = 0.1, progress = FALSE)),
                   cggm(volcano, 8, radius = 1, progress = FALSE))
})

test_that("ordinary calls give no warning", {
  skip_if_not_installed("png")
  set.seed(1)
  noisy <- volcano + rnorm(length(volcano), sd = 3)
  logo <- png::readPNG(system.file("img", "Rlogo.png", package = "png"))
  expect_no_warning(cggm(noisy, sigma = 8, spatial = 0.03, threads = 2, progress = FALSE))
  expect_no_warning(cggm_lts(noisy, 8, 0.03, trim = 0.3, threads = 2, progress = FALSE))
  expect_no_warning(cggm(logo, 0.1, 0.02, threads = 2, progress = FALSE))
  expect_no_warning(cggm(logo * 255, 25, 0.02, threads = 2, progress = FALSE))
  expect_no_warning(noise_sd(logo))
})
