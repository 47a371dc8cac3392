# Rasters whose layers are the colours of one picture: searched jointly, as
# the array of their layers is, in memory and in strips, geometry kept.

skip_if_not_installed("terra")

colour_raster <- function(nrow, ncol, nlyr, seed) {
  set.seed(seed)
  values <- array(round(runif(nrow * ncol * nlyr) * 16) / 16, c(nrow, ncol, nlyr))
  r <- terra::rast(values, extent = c(10, 10 + 2 * ncol, 0, 3 * nrow), crs = "EPSG:32633")
  names(r) <- paste0("band", seq_len(nlyr))
  r
}

test_that("a colour raster is the joint search of its array, in memory and in strips", {
  rgb <- colour_raster(15, 11, 3, seed = 1)
  terra::RGB(rgb) <- 1:3
  rgba <- colour_raster(13, 12, 4, seed = 2)
  terra::values(rgba[[4]]) <- rep(c(1, 1, 0, 1, 0.5), length.out = 13 * 12)
  terra::RGB(rgba) <- 1:4
  # Alpha in the first layer: the compiled code takes it last.
  first <- rgba[[c(4, 1, 2, 3)]]
  terra::RGB(first) <- c(2, 3, 4, 1)
  plain <- colour_raster(12, 14, 3, seed = 3)  # no RGB: layer by layer
  # Red, green and blue, and a layer that is no colour: layer by layer.
  nir <- colour_raster(10, 9, 4, seed = 4)
  terra::RGB(nir) <- 1:3
  as_array <- function(r) terra::as.array(r)
  cases <- list(
    list(rgb, function(x, ...) cggm(x, 0.25, radius = 2, ...)),
    list(rgb, function(x, ...) cggm_lts(x, 0.25, spatial = 0.15, trim = 0.25, ...)),
    list(rgba, function(x, ...) cggm(x, 0.25, spatial = 0.2, exact = FALSE, ...)),
    list(first, function(x, ...) cggm(x, 0.25, radius = 1, ...),
         function(a) cggm(a[, , c(2, 3, 4, 1)], 0.25, radius = 1, threads = 2,
                          progress = FALSE)[, , c(4, 1, 2, 3)]),
    list(plain, function(x, ...) cggm(x, 0.25, radius = 2, channels = "joint", ...)),
    list(plain, function(x, ...) cggm(x, 0.25, radius = 2, ...),
         function(a) cggm(a, 0.25, radius = 2, channels = "separate", threads = 2,
                          progress = FALSE)),
    list(nir, function(x, ...) cggm(x, 0.25, radius = 2, ...),
         function(a) cggm(a, 0.25, radius = 2, channels = "separate", alpha = FALSE,
                          threads = 2, progress = FALSE))
  )
  for (i in seq_along(cases)) {
    x <- cases[[i]][[1]]
    fun <- cases[[i]][[2]]
    want <- if (length(cases[[i]]) > 2) cases[[i]][[3]](as_array(x)) else
      fun(as_array(x), threads = 2, progress = FALSE)
    res <- fun(x, threads = 2, progress = FALSE)
    label <- paste("case", i)
    expect_identical(as_array(res), want, label = label)
    expect_identical(as.vector(terra::ext(res)), as.vector(terra::ext(x)), label = label)
    expect_identical(terra::crs(res), terra::crs(x), label = label)
    expect_identical(names(res), names(x), label = label)
    expect_identical(terra::RGB(res), terra::RGB(x), label = label)
  }
  # Strips of random heights, single rows among them, on both kinds of window,
  # alpha last or first, the colours searched together or one by one.
  set.seed(5)
  for (args in list(list(radius = 2), list(spatial = 0.2), list(radius = 1, trim = 0.3),
                    list(spatial = 0.15, exact = FALSE), list(radius = 2, channels = "separate"))) {
    for (x in list(rgb, rgba, first)) {
      params <- do.call(params_for, c(list(x, 0.25, threads = 2), args))
      whole <- terra::values(zavok:::write_raster(x, params, "", list()))
      heights <- sample(1:3, terra::nrow(x), replace = TRUE)
      heights <- heights[cumsum(heights) <= terra::nrow(x)]
      heights <- c(heights, terra::nrow(x) - sum(heights))
      heights <- heights[heights > 0]
      cut <- zavok:::write_raster(x, params, "", list(), heights = heights)
      expect_identical(terra::values(cut), whole,
                       label = paste(names(args), collapse = ","))
    }
  }
})

test_that("a PNG with alpha read through terra is smoothed as its picture, alpha kept", {
  skip_if_not_installed("png")
  dir <- tempfile("png-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  set.seed(6)
  colours <- array(round(runif(14 * 12 * 3) * 255) / 255, c(14, 12, 3))
  alpha <- matrix(rep(c(1, 1, 0, 0.6), length.out = 14 * 12), 14)
  # terra sets no RGB() for these, GDAL knows their bands; a GeoTIFF of the
  # same four bands says nothing of alpha, and is smoothed band by band.
  files <- list(rgba = array(c(colours, alpha), c(14, 12, 4)),
                grey = array(c(colours[, , 1], alpha), c(14, 12, 2)))
  for (name in names(files)) {
    path <- file.path(dir, paste0(name, ".png"))
    png::writePNG(files[[name]], path)
    x <- suppressWarnings(terra::rast(path))
    got <- terra::as.array(cggm(x, 50, radius = 2, threads = 2, progress = FALSE))
    want <- cggm(terra::as.array(x), 50, radius = 2, alpha = TRUE, threads = 2,
                 progress = FALSE)
    expect_identical(got, want, label = name)
    expect_identical(got[, , dim(got)[[3]]], round(255 * alpha), label = name)
  }
  tif <- file.path(dir, "bands.tif")
  png_bands <- terra::as.array(suppressWarnings(terra::rast(file.path(dir, "rgba.png"))))
  terra::writeRaster(terra::rast(png_bands), tif, datatype = "INT1U")
  x <- terra::rast(tif)
  expect_identical(terra::as.array(cggm(x, 50, radius = 2, threads = 2, progress = FALSE)),
                   cggm(terra::as.array(x), 50, radius = 2, channels = "separate",
                        alpha = FALSE, threads = 2, progress = FALSE))
})

test_that("a raster's layers as colours: what the arguments allow", {
  five <- colour_raster(4, 5, 5, seed = 6)
  one <- colour_raster(4, 5, 1, seed = 7)
  cases <- list(
    list(quote(cggm(five, 0.3, radius = 1, channels = "joint")),
         "`channels = \"joint\"` searches at most 4 colour channels together, but `x` has 5 layers: use channels = \"separate\""),
    list(quote(cggm(one, 0.3, radius = 1, alpha = TRUE)),
         "`alpha = TRUE` takes the last layer of `x` as alpha, but `x` has 1 layer"),
    list(quote(cggm(one, 0.3, radius = 1, channels = "both")),
         "`channels` must be NULL, \"joint\" or \"separate\"")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_identical(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
    expect_identical(conditionCall(err)[[1]], case[[1]][[1]])
  }
  # Five layers with the last for alpha: four colours, searched jointly or
  # one by one, the transparent cells taking no part either way.
  terra::values(five[[5]]) <- rep(c(1, 0, 1), length.out = 20)
  for (channels in c("joint", "separate")) {
    res <- cggm(five, 0.3, radius = 1, channels = channels, alpha = TRUE, threads = 2,
                progress = FALSE)
    expect_identical(terra::as.array(res),
                     cggm(terra::as.array(five), 0.3, radius = 1, channels = channels,
                          alpha = TRUE, threads = 2, progress = FALSE), label = channels)
  }
})
