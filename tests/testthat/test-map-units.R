# Windows in map units: square cells give the cells result bit for bit,
# rectangular cells a rectangular window whose weights are distances on the
# ground, so that a raster and its transpose give transposed results.

skip_if_not_installed("terra")

map_raster <- function(nrow, ncol, width, height, seed, crs = "EPSG:32633") {
  set.seed(seed)
  r <- terra::rast(matrix(round(runif(nrow * ncol, 0, 3) * 8) / 8, nrow, ncol),
                   extent = c(500, 500 + ncol * width, 2000, 2000 + nrow * height), crs = crs)
  r
}

values_of <- function(r) terra::as.matrix(r, wide = TRUE)

test_that("on square cells, map units give the cells result bit for bit", {
  # 0.1-unit cells: 0.3 / 0.1 is 2.9999999999999996, yet three cells; and
  # terra's sides of square cells can differ in the last bit.
  cases <- expand.grid(size = c(30, 0.1, 2.5), k = c(0, 1, 3), bw = c(NA, 2),
                       smoother = c("cggm", "cggm_lts"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    p <- cases[i, ]
    x <- map_raster(9, 12, p$size, p$size, seed = i)
    run <- function(...) {
      if (p$smoother == "cggm") cggm(x, 0.5, threads = 2, progress = FALSE, ...)
      else cggm_lts(x, 0.5, trim = 0.2, threads = 2, progress = FALSE, ...)
    }
    label <- paste("row", i)
    got <- if (is.na(p$bw)) run(radius = p$k * p$size, units = "map")
           else run(radius = p$k * p$size, bandwidth = p$bw * p$size, units = "map")
    want <- if (is.na(p$bw)) run(radius = p$k) else run(radius = p$k, bandwidth = p$bw)
    expect_identical(terra::values(got), terra::values(want), label = label)
  }
  # spatial is a fraction of the extent's larger side, as of the larger
  # dimension in cells.
  x <- map_raster(9, 12, 30, 30, seed = 1)
  expect_identical(terra::values(cggm(x, 0.5, 0.2, units = "map", progress = FALSE)),
                   terra::values(cggm(x, 0.5, 0.2, progress = FALSE)))
})

test_that("on rectangular cells the window is a rectangle of the literal evaluation", {
  # Cells 1 wide and 2 high: 3 map units reach 3 columns but 1 row.
  x <- map_raster(7, 8, 1, 2, seed = 11)
  img <- values_of(x)
  got <- cggm(x, 0.5, radius = 3, bandwidth = 2, units = "map", threads = 2,
              progress = FALSE)
  want <- oracle_smooth(img, 0.5, c(1L, 3L), c(1, 2), tol = 0.5 / 100, clamp = TRUE)
  expect_identical(values_of(got), want)
  # Without a coordinate reference system, the extent's units.
  bare <- map_raster(7, 8, 1, 2, seed = 11, crs = "")
  expect_identical(terra::crs(bare), "")
  expect_identical(values_of(cggm(bare, 0.5, radius = 3, bandwidth = 2, units = "map",
                                  threads = 2, progress = FALSE)), want)
  got <- cggm_lts(x, 0.5, radius = 2, trim = 0.25, units = "map", threads = 2,
                  progress = FALSE)
  want <- oracle_smooth(img, 0.5, c(1L, 2L), c(1, 2), trim = 0.25, tol = 0.5 / 100,
                        clamp = TRUE)
  expect_identical(values_of(got), want)
})

test_that("a colour raster on rectangular cells: a rectangle of the literal joint search", {
  set.seed(14)
  values <- array(round(runif(6 * 7 * 3) * 8) / 8, c(6, 7, 3))
  x <- terra::rast(values, extent = c(0, 7 * 3, 0, 6), crs = "EPSG:32633")  # 3 wide, 1 high
  terra::RGB(x) <- 1:3
  got <- cggm(x, 0.3, radius = 3.5, units = "map", threads = 2, progress = FALSE)
  want <- oracle_joint(values, 0.3, radius = c(3L, 1L), bandwidth = c(3.5, 3.5 / 3),
                       tol = 0.3 / 100, clamp = TRUE)
  expect_identical(terra::as.array(got), want)
})

test_that("a raster and its transpose give transposed results", {
  x <- map_raster(11, 9, 10, 30, seed = 12)
  tx <- terra::t(x)
  expect_identical(terra::res(tx), rev(terra::res(x)))
  for (args in list(list(radius = 75), list(radius = 100, bandwidth = 40),
                    list(spatial = 0.15))) {
    run <- function(r) {
      do.call(cggm, c(list(r, 0.5, units = "map", threads = 2, progress = FALSE), args))
    }
    # The sums run over the window in another order: equal up to rounding.
    expect_equal(t(values_of(run(tx))), values_of(run(x)), tolerance = 1e-12,
                 label = paste(names(args), collapse = ","))
  }
})

test_that("longitude and latitude cells are measured in metres at the centre latitude", {
  # Against terra's geodesic distances between neighbouring cell centres.
  for (lat in c(0, 45, -70)) {
    x <- terra::rast(nrows = 10, ncols = 10, xmin = 20, xmax = 20.1, ymin = lat - 0.05,
                     ymax = lat + 0.05, crs = "EPSG:4326")
    centre <- c(20.05, lat)
    d <- terra::res(x)
    along <- function(dx, dy) {
      terra::distance(matrix(centre - c(dx, dy) / 2, 1), matrix(centre + c(dx, dy) / 2, 1),
                      lonlat = TRUE)[1, 1]
    }
    expect_equal(zavok:::cell_size(x), c(along(0, d[[2]]), along(d[[1]], 0)),
                 tolerance = 1e-4, label = paste("latitude", lat))
  }
})

test_that("map units: what is refused, and where they do not apply", {
  x <- map_raster(5, 6, 30, 30, seed = 13)
  pole <- terra::rast(nrows = 2, ncols = 4, xmin = 0, xmax = 1, ymin = 80, ymax = 100,
                      crs = "EPSG:4326")
  terra::values(pole) <- 1:8
  cases <- list(
    list(quote(cggm(x, 1, radius = 30, units = "metres")), "`units` must be \"cells\" or \"map\""),
    list(quote(cggm(x, 1, radius = -5, units = "map")),
         "`radius` must be a single finite number of at least 0 (in map units, with units = \"map\")"),
    list(quote(cggm(x, 1, radius = 1e300, units = "map")),
         "`radius` = 1e+300 (in map units) gives a window radius of 3.33333e+298 rows and 3.33333e+298 columns on cells of 30 x 30 map units, more than can be represented"),
    list(quote(cggm(x, 1, radius = 45.5)), "`radius` must be a whole number of at least 0"),
    list(quote(cggm(pole, 1, radius = 1000, units = "map")),
         "`units = \"map\"` takes the cells of a longitude/latitude raster in metres at its centre latitude, 90 degrees, where they have no width: use units = \"cells\""),
    list(quote(cggm(volcano, 1, radius = 2, units = "map")),
         "`units` applies only when `x` is a SpatRaster: the windows of a matrix or array are in pixels")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
    expect_identical(conditionCall(err)[[1]], case[[1]][[1]])
  }
})

test_that("a distance shorter than a cell is warned about, a radius of 0 is not", {
  x <- map_raster(5, 6, 30, 10, seed = 14)
  expect_warning(out <- cggm(x, 1, radius = 5, units = "map", threads = 1, progress = FALSE),
                 "`radius` = 5 (in map units) gives a window of radius 0", fixed = TRUE)
  expect_identical(terra::values(out), terra::values(x))
  expect_no_warning(cggm(x, 1, radius = 0, units = "map", threads = 1, progress = FALSE))
})
