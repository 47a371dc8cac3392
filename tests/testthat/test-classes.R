# Pictures and rasters of other packages come back as their own class, each
# smoothed as the array or SpatRaster it holds; anything else is refused by
# class.

test_that("a magick image comes back as one, smoothed as its numeric array", {
  logo <- magick::image_read(system.file("img", "Rlogo.png", package = "png"))  # RGBA
  jpeg <- magick::image_read("/usr/share/doc/opencv-doc/examples/data/fruits.jpg")
  jpeg <- magick::image_crop(jpeg, "60x50+200+200")  # RGB, no alpha
  grey <- magick::image_convert(jpeg, colorspace = "gray")
  frames <- magick::image_join(jpeg, magick::image_flip(jpeg))
  channels <- function(img, what) as.integer(magick::image_data(img, what))
  cases <- list(
    list(logo, "rgba", function(v, ...) cggm(v, 0.1, radius = 1, ...)),
    list(jpeg, "rgb", function(v, ...) cggm_lts(v, 0.1, radius = 2, trim = 0.2, ...)),
    list(grey, "gray", function(v, ...) cggm(v, 0.1, radius = 1, ...)),
    list(frames, "rgb", function(v, ...) cggm(v, 0.05, radius = 1, channels = "separate", ...))
  )
  for (i in seq_along(cases)) {
    x <- cases[[i]][[1]]
    what <- cases[[i]][[2]]
    fun <- cases[[i]][[3]]
    res <- fun(x, threads = 2, progress = FALSE)
    label <- paste("case", i)
    expect_s3_class(res, "magick-image")
    expect_identical(magick::image_info(res)[c("format", "width", "height")],
                     magick::image_info(x)[c("format", "width", "height")], label = label)
    for (f in seq_along(x)) {
      want <- fun(channels(x[f], what) / 255, threads = 2, progress = FALSE)
      expect_identical(channels(res[f], what), array(as.integer(round(want * 255)), dim(want)),
                       label = paste(label, "frame", f))
    }
  }
  # Grey with alpha: alpha kept, grey as three equal channels.
  ga <- magick::image_convert(logo, colorspace = "gray")
  v <- channels(ga, "rgba")[, , c(1, 4)] / 255
  want <- round(cggm(v, 0.1, radius = 1, threads = 2, progress = FALSE) * 255)
  got <- channels(cggm(ga, 0.1, radius = 1, threads = 2, progress = FALSE), "rgba")
  expect_identical(got, array(as.integer(want[, , c(1, 1, 1, 2)]), dim(got)))
})

test_that("stars, Raster* and file names come back as themselves, geometry kept", {
  file <- system.file("ex/elev.tif", package = "terra")
  bands <- system.file("tif/L7_ETMs.tif", package = "stars")
  elev <- terra::rast(file)
  want_elev <- as.vector(terra::values(cggm(elev, 20, radius = 2, threads = 2,
                                            progress = FALSE)))
  want_bands <- as.vector(terra::values(cggm_lts(terra::rast(bands)[1:40, 1:30, drop = FALSE],
                                                 5, radius = 1, trim = 0.2, threads = 2,
                                                 progress = FALSE)))
  # Smaller copies of the Landsat bands, in memory.
  stars_bands <- stars::st_as_stars(terra::rast(bands)[1:40, 1:30, drop = FALSE])
  cases <- list(
    list(stars::read_stars(file), "stars", want_elev,
         function(x, ...) cggm(x, 20, radius = 2, ...)),
    list(stars_bands, "stars", want_bands,
         function(x, ...) cggm_lts(x, 5, radius = 1, trim = 0.2, ...)),
    list(raster::raster(file), "RasterLayer", want_elev,
         function(x, ...) cggm(x, 20, radius = 2, ...)),
    list(raster::brick(terra::rast(stars_bands)), "RasterBrick", want_bands,
         function(x, ...) cggm_lts(x, 5, radius = 1, trim = 0.2, ...)),
    list(raster::stack(terra::rast(stars_bands)), "RasterStack", want_bands,
         function(x, ...) cggm_lts(x, 5, radius = 1, trim = 0.2, ...)),
    list(file, "SpatRaster", want_elev, function(x, ...) cggm(x, 20, radius = 2, ...))
  )
  for (i in seq_along(cases)) {
    x <- cases[[i]][[1]]
    res <- cases[[i]][[4]](x, threads = 2, progress = FALSE)
    label <- paste("case", i, cases[[i]][[2]])
    expect_identical(class(res)[[1]], cases[[i]][[2]], label = label)
    if (inherits(x, "stars")) {
      expect_identical(stars::st_dimensions(res), stars::st_dimensions(x), label = label)
      expect_identical(names(res), names(x), label = label)
    }
    back <- if (inherits(res, "SpatRaster")) res else terra::rast(res)
    same <- if (is.character(x)) elev else terra::rast(x)
    expect_identical(as.vector(terra::ext(back)), as.vector(terra::ext(same)), label = label)
    expect_identical(terra::crs(back), terra::crs(same), label = label)
    expect_identical(as.double(terra::values(back)), cases[[i]][[3]], label = label)
  }
})

test_that("noise_sd() reads each class as the smoothers do", {
  file <- system.file("ex/elev.tif", package = "terra")
  elev <- terra::rast(file)
  logo <- magick::image_read(system.file("img", "Rlogo.png", package = "png"))  # RGBA
  flipped <- magick::image_join(logo, magick::image_flop(logo))
  rgba <- function(img) as.integer(magick::image_data(img, "rgba")) / 255
  want_elev <- noise_sd(terra::as.matrix(elev, wide = TRUE), threads = 2)
  cases <- list(
    list(stars::read_stars(file), want_elev),
    list(raster::raster(file), want_elev),
    list(file, want_elev),
    # The colour channels of each frame, alpha left out (and its zeros).
    list(logo, noise_sd(rgba(logo), threads = 2)),
    list(flipped, rbind(noise_sd(rgba(logo), threads = 2),
                        noise_sd(rgba(magick::image_flop(logo)), threads = 2)))
  )
  for (i in seq_along(cases)) {
    expect_equal(noise_sd(cases[[i]][[1]], threads = 2), cases[[i]][[2]],
                 tolerance = 0, label = paste("case", i, class(cases[[i]][[1]])[[1]]))
  }
  expect_length(noise_sd(logo, threads = 2), 3)
})

test_that("classes the smoothers do not know are refused by name", {
  cases <- list(
    list(structure(list(a = 1), class = "sf_like"),
         "`x` is of class \"sf_like\", which the smoothers do not know: pass a numeric matrix or array, a terra SpatRaster, a magick image, a stars or raster object, or a file name"),
    list(tempfile(fileext = ".tif"), "is not a file: give a raster file's name"),
    list(c("a.tif", "b.tif"), "`x` is a character vector: give a single file name of a raster"),
    list(matrix("a", 2, 2), "not of type character"),
    list(structure(list(), class = c("stars_proxy", "stars")),
         "`x` is a stars_proxy, whose values are still in its files")
  )
  if (requireNamespace("stars", quietly = TRUE)) {
    cases[[length(cases) + 1L]] <- list(
      stars::st_as_stars(list(a = matrix(1, 4, 3), b = matrix(2, 4, 3))),
      "`x` is a stars object of 2 attributes (a, b): give one at a time, as x[\"a\"]")
  }
  for (case in cases) {
    for (call in list(quote(cggm(x, 1, radius = 1)), quote(cggm_lts(x, 1, radius = 1, trim = 0.2)))) {
      err <- tryCatch(eval(call, list(x = case[[1]])), error = identity)
      expect_s3_class(err, "error")
      expect_match(conditionMessage(err), case[[2]], fixed = TRUE, label = case[[2]])
      expect_identical(conditionCall(err)[[1]], call[[1]])
    }
  }
  # A file that is no raster names terra's reason.
  text <- tempfile(fileext = ".txt")
  writeLines("not a raster", text)
  on.exit(unlink(text))
  # terra warns with GDAL's words, and the error repeats them.
  expect_error(suppressWarnings(cggm(text, 1, radius = 1)),
               "cannot be read as a raster by terra")
})

test_that("the default thread count is the cores this process may use", {
  op <- options(mc.cores = 2L)
  on.exit(options(op))
  # parallelly counts mc.cores among the limits, and honours a lower one.
  expect_identical(zavok:::default_threads(), as.integer(min(2L, parallelly::availableCores())))
  oplan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(oplan), add = TRUE)
  # A multisession worker is given one core.
  expect_identical(future::value(future::future(zavok:::default_threads())), 1L)
})
