# Every input class through every function that takes a picture, and the
# rules the one description of an input decides: which plane is alpha, and
# which rasters and stars objects are taken and how they come back.

elev_file <- function() system.file("ex/elev.tif", package = "terra")

test_that("an array's last plane is alpha only where it is one, or when asked", {
  set.seed(271)
  b <- array(rep(volcano, 4) + rnorm(4 * 5307, sd = 3), c(87, 61, 4))
  logo <- png::readPNG(system.file("img", "Rlogo.png", package = "png"))  # RGBA
  bytes <- array(as.integer(round(logo * 255)), dim(logo))  # RGBA, 0 to 255
  grey <- logo[, , c(1, 4)]
  # A fourth band of bytes, saturated at a few pixels: a band still.
  saturated <- array(as.integer(round(pmin(pmax(b, 0), 255))), dim(b))
  saturated[1:20, 1, 4] <- 255L
  cases <- list(
    list(saturated, FALSE, NULL),
    list(b, FALSE, NULL), list(b, TRUE, TRUE), list(b[, , 1:2], FALSE, NULL),
    list(logo, TRUE, NULL), list(bytes, TRUE, NULL), list(grey, TRUE, NULL),
    list(logo, FALSE, FALSE)
  )
  for (i in seq_along(cases)) {
    x <- cases[[i]][[1]]
    alpha <- cases[[i]][[2]]
    label <- paste("case", i)
    last <- dim(x)[[3]]
    sigma <- if (max(x) > 1) 10 else 0.1
    res <- cggm(x, sigma, radius = 2, alpha = cases[[i]][[3]], threads = 2)
    expect_identical(identical(res[, , last], x[, , last] + 0), alpha, label = label)
    if (!alpha) {
      # A band, as with alpha = FALSE.
      expect_identical(res, cggm(x, sigma, radius = 2, alpha = FALSE, threads = 2),
                       label = label)
    }
    expect_length(noise_sd(x, alpha = cases[[i]][[3]], threads = 2), last - alpha)
  }
})

test_that("calibrate() and noise_sd() take every class and read it as the smoothers do", {
  elev <- terra::rast(elev_file())
  logo <- magick::image_read(system.file("img", "Rlogo.png", package = "png"))
  rgba <- as.integer(magick::image_data(logo, "rgba")) / 255
  stars_elev <- stars::read_stars(elev_file())
  cases <- list(
    list(logo, rgba), list(elev_file(), elev), list(raster::raster(elev_file()), elev),
    list(stars_elev, elev), list(elev, terra::as.matrix(elev, wide = TRUE))
  )
  fields <- c("sigma", "radius", "bandwidth", "trim", "noise", "table")
  for (i in seq_along(cases)) {
    x <- cases[[i]][[1]]
    same <- cases[[i]][[2]]
    label <- paste("case", i, class(x)[[1]])
    expect_identical(noise_sd(x, threads = 2), noise_sd(same, threads = 2), label = label)
    for (smoother in c("cggm", "cggm_lts")) {
      got <- unclass(calibrate(x, smoother, threads = 2))[fields]
      want <- unclass(calibrate(same, smoother, threads = 2))[fields]
      expect_identical(got, want, label = paste(label, smoother))
    }
  }
})

test_that("stars objects keep their dimensions, reference system or none, and cubes", {
  set.seed(272)
  noisy <- volcano + rnorm(5307, sd = 3)
  plain <- stars::st_as_stars(noisy)  # no reference system, y pointing down
  l7 <- stars::read_stars(system.file("tif/L7_ETMs.tif", package = "stars"))[, 1:30, 1:20, ]
  # The same bands south up, in units.
  south_up <- l7
  south_up[[1]] <- units::set_units(l7[[1]][, 20:1, ], "W/m^2")
  d <- stars::st_dimensions(l7)
  d$y$offset <- d$y$offset + 20 * d$y$delta
  d$y$delta <- -d$y$delta
  south_up <- stars::st_as_stars(list(L7_ETMs.tif = south_up[[1]]), dimensions = d)
  bands <- array(as.double(l7[[1]]), dim(l7[[1]]))
  # x, y (or y, x after a band) and the array in that order, sigma, and the
  # order of the result's dimensions as the array's.
  cases <- list(
    list(plain, noisy, 8, 1:2),
    list(south_up, array(as.double(south_up[[1]]), dim(south_up[[1]])), 5, 1:3),
    list(aperm(l7, c(3, 2, 1)), bands, 5, c(3, 2, 1)))
  for (i in seq_along(cases)) {
    x <- cases[[i]][[1]]
    res <- cggm(x, cases[[i]][[3]], radius = 2, threads = 2)
    label <- paste("case", i)
    expect_identical(stars::st_dimensions(res), stars::st_dimensions(x), label = label)
    expect_identical(class(res[[1]]), class(x[[1]]), label = label)
    # Each value where it was: as the array smoothed (the flip changes the
    # order of the sums, not the result beyond rounding).
    expect_equal(as.double(aperm(res[[1]], cases[[i]][[4]])),
                 as.vector(cggm(cases[[i]][[2]], cases[[i]][[3]], radius = 2, threads = 2)),
                 tolerance = 1e-12, label = label)
  }
  # x, y, band, time: each x-y-band slice smoothed as the raster it is.
  cube <- c(l7, l7 + 3, along = list(time = as.Date(c("2020-01-01", "2020-02-01"))))
  for (smooth in list(function(x) cggm(x, 5, radius = 1, threads = 2),
                      function(x) cggm_lts(x, 5, radius = 1, trim = 0.2, threads = 2))) {
    res <- smooth(cube)
    expect_identical(stars::st_dimensions(res), stars::st_dimensions(cube))
    expect_identical(names(res), names(cube))
    for (t in 1:2) {
      one <- smooth(if (t == 1) l7 else l7 + 3)
      expect_identical(as.vector(res[[1]][, , , t]), as.vector(one[[1]]))
    }
  }
  file <- tempfile(fileext = ".tif")
  expect_error(cggm(cube, 5, radius = 1, filename = file, threads = 2),
               "`filename` takes a stars object of at most 3 dimensions, but `x` is a cube of 4",
               fixed = TRUE)
  expect_false(file.exists(file))
  expect_identical(noise_sd(cube, threads = 2),
                   rbind(noise_sd(l7, threads = 2), noise_sd(l7 + 3, threads = 2)))
})

test_that("inputs that hold no numbers, or none to read, are refused by class and argument", {
  coloured <- terra::rast(matrix(rep(0:3, 100), 20))
  terra::coltab(coloured) <- data.frame(value = 0:3, col = c("red", "green", "blue", "yellow"))
  dates <- structure(matrix(as.double(1:25), 5), class = "Date")
  times <- structure(matrix(as.double(1:25), 5), class = c("POSIXct", "POSIXt"))
  logo <- magick::image_read(system.file("img", "Rlogo.png", package = "png"))
  y <- matrix(runif(400), 20)
  cases <- list(
    list(quote(cggm(coloured, 1, radius = 1)), "`x` has layers with a colour table"),
    list(quote(noise_sd(coloured)), "whose values are palette entries, not numbers"),
    list(quote(calibrate(coloured)), "terra::colorize(x, \"rgb\")"),
    list(quote(cggm(dates, 1, radius = 1)), "`x` is of class \"Date\", whose values are not numbers"),
    list(quote(noise_sd(times)), "`x` is of class \"POSIXct\", \"POSIXt\", whose values are not numbers"),
    list(quote(cggm(raster::raster(nrows = 5, ncols = 5), 1, radius = 1)),
         "`x` is a RasterLayer without values"),
    list(quote(calibrate(y, smoother = "foo")), "`smoother` must be \"cggm\" or \"cggm_lts\""),
    list(quote(calibrate(y, smoother = c("cggm_lts", "foo"))), "`smoother` must be"),
    list(quote(calibrate(c(logo, logo))), "`x` is a magick image of 2 frames: calibrate a frame, as x[1]"),
    list(quote(cggm(logo[0], 0.1, radius = 1)), "`x` is a magick image with no frames"),
    list(quote(noise_sd(logo[0])), "`x` is a magick image with no frames"),
    list(quote(cggm(magick::image_read("/usr/share/doc/opencv-doc/examples/data/fruits.jpg"), 0.1, radius = 1,
                    alpha = TRUE)),
         "`alpha = TRUE`, but `x` is a magick image without an alpha channel"),
    list(quote(cggm(stars::st_as_stars(list(a = array(1, c(4, 3, 2)))), 1, radius = 1)),
         "`x` is a stars object without x and y raster dimensions: smooth its array, x[[1]]"),
    list(quote(calibrate(logo[0])), "`x` is a magick image with no frames"),
    list(quote(cggm(y, 1, radius = 1, units = "cells")), "`units` applies only when `x` is a SpatRaster"),
    list(quote(cggm(logo, 0.1, radius = 1, units = "map")),
         "`units` applies only when `x` is a SpatRaster: the windows of a magick image are in pixels"),
    list(quote(cggm(logo, 0.1, radius = 1, filename = tempfile(fileext = ".png"))),
         "`filename` and `wopt` apply only when `x` is a SpatRaster; a magick image comes back as one")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
    expect_identical(conditionCall(err)[[1]], case[[1]][[1]])
  }
})
