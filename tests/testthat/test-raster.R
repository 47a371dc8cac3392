# terra SpatRasters in and out: geometry and metadata kept, each layer
# smoothed as its matrix, files written whole or not at all.

skip_if_not_installed("terra")

# A small raster of several layers with everything a result has to keep.
test_raster <- function(nrow = 13, ncol = 17, nlyr = 3, seed = 11) {
  set.seed(seed)
  r <- terra::rast(nrows = nrow, ncols = ncol, nlyrs = nlyr, xmin = 100, xmax = 100 + 2 * ncol,
                   ymin = 50, ymax = 50 + 3 * nrow, crs = "EPSG:32633")
  terra::values(r) <- round(runif(terra::ncell(r) * nlyr, 0, 20), 2)
  names(r) <- paste0("band", seq_len(nlyr))
  terra::time(r) <- as.Date("2024-03-01") + seq_len(nlyr) - 1
  terra::units(r) <- rep_len(c("m", "K"), nlyr)
  terra::varnames(r) <- "temperature"
  terra::longnames(r) <- "air temperature"
  r
}

expect_same_geometry <- function(res, x) {
  expect_s4_class(res, "SpatRaster")
  expect_identical(dim(res), dim(x))
  expect_identical(as.vector(terra::ext(res)), as.vector(terra::ext(x)))
  expect_identical(terra::res(res), terra::res(x))
  expect_identical(terra::crs(res), terra::crs(x))
  expect_identical(names(res), names(x))
  expect_identical(terra::time(res), terra::time(x))
  expect_identical(terra::units(res), terra::units(x))
  expect_identical(terra::varnames(res), terra::varnames(x))
  expect_identical(terra::longnames(res), terra::longnames(x))
}

# Each layer as cggm() smooths its matrix, in the raster's cell order.
per_layer <- function(x, fun) {
  unlist(lapply(seq_len(terra::nlyr(x)), function(l) {
    as.vector(t(fun(terra::as.matrix(x[[l]], wide = TRUE))))
  }))
}

test_that("a SpatRaster comes back with its geometry, each layer smoothed as its matrix", {
  x <- test_raster()
  x[2, 3] <- NA
  tall <- test_raster(nrow = 20, ncol = 6, nlyr = 1, seed = 12)
  file <- tempfile(fileext = ".tif")
  terra::writeRaster(test_raster(nlyr = 2, seed = 13), file)
  on.exit(unlink(paste0(file, c("", ".aux.json"))), add = TRUE)
  from_file <- terra::rast(file)
  ints <- terra::rast(matrix(c(0:9, 9:0, 5L), 3, 7))
  cases <- list(
    list(x, function(m, ...) cggm(m, 1.5, 0.2, ...)),
    list(x, function(m, ...) cggm_lts(m, 1.5, 0.2, 0.25, ...)),
    list(tall, function(m, ...) cggm(m, 2, 0.1, exact = FALSE, ...)),
    list(from_file, function(m, ...) cggm_lts(m, 1, 0.3, 0.1, ...)),
    list(ints, function(m, ...) cggm(m, 1, 0.3, ...))
  )
  for (i in seq_along(cases)) {
    r <- cases[[i]][[1]]
    fun <- cases[[i]][[2]]
    before <- terra::values(r)
    res <- fun(r, threads = 2, progress = FALSE)
    expect_same_geometry(res, r)
    expect_identical(as.vector(terra::values(res)),
                     per_layer(r, function(m) fun(m, threads = 2, progress = FALSE)),
                     label = paste("case", i))
    expect_identical(terra::values(r), before)
  }
})

test_that("every kind of time terra keeps comes back, in memory and from a file", {
  x <- test_raster(nlyr = 2)
  set_time <- list(
    seconds = function(r) {
      terra::time(r) <- as.POSIXct(c("2021-05-01 12:00", "2021-05-01 13:30"), tz = "UTC")
      r
    },
    years = function(r) {
      terra::time(r, tstep = "years") <- c(2020, 2021)
      r
    },
    months = function(r) {
      terra::time(r, tstep = "months") <- c(3, 12)
      r
    },
    yearmonths = function(r) {
      terra::time(r, tstep = "yearmonths") <- as.Date(c("2020-03-01", "2021-12-01"))
      r
    },
    raw = function(r) {
      terra::time(r) <- c(3, 7)
      r
    })
  file <- tempfile(fileext = ".tif")
  on.exit(unlink(paste0(file, c("", ".aux.json"))), add = TRUE)
  for (step in names(set_time)) {
    r <- set_time[[step]](x)
    for (filename in c("", file)) {
      res <- cggm(r, 1.5, 0.2, threads = 2, progress = FALSE, filename = filename,
                  overwrite = TRUE)
      label <- paste(step, if (nzchar(filename)) "to a file" else "in memory")
      expect_identical(terra::timeInfo(res), terra::timeInfo(r), label = label)
      expect_identical(terra::time(res), terra::time(r), label = label)
    }
  }
})

test_that("filename gets the complete result, as 8-byte floats from memory unless wopt says otherwise", {
  x <- test_raster(nlyr = 2)
  dir <- tempfile("out-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  want <- terra::values(cggm(x, 1.5, 0.2, threads = 2, progress = FALSE))

  file <- file.path(dir, "smooth.tif")
  res <- cggm(x, 1.5, 0.2, threads = 2, progress = FALSE, filename = file)
  expect_identical(terra::sources(res), normalizePath(file))
  expect_identical(terra::datatype(res), c("FLT8S", "FLT8S"))
  expect_identical(terra::values(res), want)
  # Read back from the file alone (a GeoTIFF keeps no long or variable names).
  back <- terra::rast(file)
  expect_identical(names(back), names(x))
  expect_identical(terra::time(back), terra::time(x))
  expect_identical(terra::units(back), terra::units(x))
  expect_identical(sort(list.files(dir)), c("smooth.tif", "smooth.tif.aux.json"))

  res <- cggm(x, 1.5, 0.2, threads = 2, progress = FALSE, filename = file, overwrite = TRUE,
              wopt = list(datatype = "FLT4S", gdal = "COMPRESS=DEFLATE", names = c("p", "q")))
  expect_identical(terra::datatype(res), c("FLT4S", "FLT4S"))
  expect_equal(terra::values(res), want, tolerance = 1e-6, ignore_attr = TRUE)
  expect_identical(names(res), c("p", "q"))
  expect_identical(names(terra::rast(file)), c("p", "q"))
  expect_identical(terra::units(res), terra::units(x))
  expect_identical(names(cggm(x, 1.5, 0.2, progress = FALSE, wopt = list(names = c("a", "b")))),
                   c("a", "b"))
  expect_identical(sort(list.files(dir)), c("smooth.tif", "smooth.tif.aux.json"))
})

test_that("bad raster input and output are refused by name, with nothing written", {
  x <- test_raster(nlyr = 1)
  dir <- tempfile("bad-")
  dir.create(dir)
  on.exit({
    Sys.chmod(file.path(dir, "locked"), "755")
    unlink(dir, recursive = TRUE)
  }, add = TRUE)
  taken <- file.path(dir, "taken.tif")
  writeLines("keep me", taken)
  locked <- file.path(dir, "locked")
  dir.create(locked)
  Sys.chmod(locked, "555")
  categorical <- terra::rast(matrix(1:4, 2))
  levels(categorical) <- data.frame(id = 1:4, kind = c("a", "b", "c", "d"))
  names(categorical) <- "cover"
  cases <- list(
    list(quote(cggm(terra::rast(nrows = 3, ncols = 3, nlyrs = 0), 1, 0.2)),
         "`x` is a SpatRaster with no layers"),
    list(quote(cggm(terra::rast(nrows = 3, ncols = 3), 1, 0.2)),
         "`x` is a SpatRaster without values"),
    list(quote(cggm(categorical, 1, 0.2)),
         "`x` has categorical layers, whose values are classes, not numbers: cover"),
    list(quote(cggm(x, 1, 0.2, filename = taken)),
         paste0("`filename` exists: ", taken, "; use overwrite = TRUE to replace it")),
    list(quote(cggm_lts(x, 1, 0.2, 0.1, filename = dir, overwrite = TRUE)),
         paste0("`filename` is a folder: ", dir)),
    list(quote(cggm(x, 1, 0.2, filename = file.path(locked, "a.tif"))),
         paste0("`filename` cannot be written: the folder ", locked, " is not writable")),
    list(quote(cggm(x, 1, 0.2, filename = file.path(dir, "none", "a.tif"))),
         paste0("`filename` cannot be written: the folder ", file.path(dir, "none"),
                " does not exist")),
    list(quote(cggm(x, 1, 0.2, filename = NA_character_)),
         "`filename` must be a single character string"),
    list(quote(cggm(x, 1, 0.2, filename = c("a.tif", "b.tif"))),
         "`filename` must be a single character string"),
    list(quote(cggm(x, 1, 0.2, overwrite = NA)), "`overwrite` must be TRUE or FALSE"),
    list(quote(cggm(x, 1, 0.2, wopt = "FLT4S")),
         "`wopt` must be a list of named write options, as in terra::writeRaster()"),
    list(quote(cggm(x, 1, 0.2, wopt = list("FLT4S"))),
         "`wopt` must be a list of named write options, as in terra::writeRaster()"),
    list(quote(cggm(x, 1, 0.2, filename = file.path(dir, "a.tif"), wopt = list(colour = 2))),
         "terra cannot write the result with these `filename` and `wopt`: [write] unknown option(s): colour"),
    list(quote(cggm(x, 1, 0.2, wopt = list(names = c("a", "b")))),
         "`wopt$names` must be 1 character string, one for each layer of `x`"),
    list(quote(cggm(x, 1, 0.2, wopt = list(datatype = "FLT16X"))),
         paste0("`wopt` has an unknown datatype \"FLT16X\": give one of INT1U, INT1S, INT2U, ",
                "INT2S, INT4U, INT4S, INT8U, INT8S, FLT4S, FLT8S")),
    list(quote(cggm(x, 1, 0.2, wopt = list(datatype = "INT1U", NAflag = "a"))),
         "`wopt$NAflag` must be a single finite number, or NA"),
    list(quote(cggm(x, 1, 0.2, wopt = list(NAflag = Inf))),
         "`wopt$NAflag` must be a single finite number, or NA"),
    list(quote(cggm(x, 1, 0.2, filename = file.path(dir, "a.jpg"),
                    wopt = list(datatype = "INT2U"))),
         paste0("`wopt` asks for datatype INT2U, which a JPEG file cannot hold: it holds only ",
                "8-bit unsigned integers (INT1U)")),
    list(quote(cggm(matrix(1, 2, 2), 1, 0.2, filename = file.path(dir, "a.tif"))),
         "`filename` and `wopt` apply only when `x` is a SpatRaster; a matrix or array comes back as one")
  )
  # Root may write anywhere.
  if (file.access(locked, 2L) == 0L) cases <- cases[-6]
  for (case in cases) {
    label <- deparse(case[[1]], width.cutoff = 500L)
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case[[2]], label = label)
    expect_identical(conditionCall(err)[[1]], case[[1]][[1]], label = label)
  }
  expect_identical(sort(list.files(dir, recursive = TRUE, include.dirs = TRUE)),
                   c("locked", "taken.tif"))
  expect_identical(readLines(taken), "keep me")
})

test_that("wopt's fields reach terra's writer", {
  x <- test_raster(nlyr = 2)
  dir <- tempfile("wopt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  x[1, 1] <- NA
  file <- file.path(dir, "smooth.dat")  # an extension GDAL does not know
  res <- cggm(x, 1.5, 0.2, progress = FALSE, filename = file, wopt = list(
    filetype = "GTiff", gdal = "COMPRESS=DEFLATE", NAflag = -9999, datatype = "INT2S",
    steps = 4, names = c("p", "q")))
  info <- terra::describe(file)
  expect_match(info[[1]], "GTiff")
  expect_true(any(grepl("COMPRESSION=DEFLATE", info)))
  expect_true(any(grepl("NoData Value=-9999", info)))
  expect_true(any(grepl("Type=Int16", info)))
  expect_identical(names(terra::rast(file)), c("p", "q"))
  expect_true(is.na(terra::values(res)[1, 1]))
  expect_identical(terra::values(res),
                   round(terra::values(cggm(x, 1.5, 0.2, progress = FALSE))), ignore_attr = TRUE)
  # todisk: a file of terra's even without filename; tempdir: where it goes.
  res <- cggm(x, 1.5, 0.2, progress = FALSE, wopt = list(todisk = TRUE, tempdir = dir))
  expect_false(any(terra::inMemory(res)))
  expect_identical(dirname(terra::sources(res)), normalizePath(dir))
})
