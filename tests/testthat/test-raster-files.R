# Raster files when the system fails or others write too: a failed write is
# an error that leaves nothing behind, a file that appears meanwhile is
# kept, partials of killed processes are cleared, and the result's type is
# what the input, wopt and the format allow.

skip_if_not_installed("terra")
skip_if_not(identical(.Platform$OS.type, "unix"), "needs a shell with ulimit and kill")

file_raster <- function(dir, name, nrow, ncol, datatype = "FLT4S", seed = 1) {
  set.seed(seed)
  r <- terra::rast(nrows = nrow, ncols = ncol, xmin = 0, xmax = ncol, ymin = 0, ymax = nrow)
  terra::values(r) <- round(runif(nrow * ncol, 0, 100), 1)
  path <- file.path(dir, name)
  terra::writeRaster(r, path, datatype = datatype)
  path
}

in_folder <- function(dir) sort(list.files(dir, all.files = TRUE, no.. = TRUE))

test_that("a write past the file size limit is an error that leaves nothing, the input intact", {
  dir <- tempfile("full-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  input <- file_raster(dir, "in.tif", 600, 600)
  before <- unname(tools::md5sum(input))
  # 1.44 MB of FLT4S rows against a limit of 1 MB; the signal that the
  # limit sends is ignored, so that the write fails instead of the process.
  for (target in c("out.tif", "in.tif")) {
    got <- run_child(c(
      "library(zavok)",
      sprintf("x <- terra::rast(%s)", deparse(input)),
      sprintf("err <- tryCatch(cggm(x, 5, radius = 1, threads = 2, progress = FALSE,
                                    filename = %s, overwrite = TRUE), error = identity)",
              deparse(file.path(dir, target))),
      "saveRDS(list(class = class(err), message = conditionMessage(err),
                    call = conditionCall(err)), result_file)"),
      shell = "trap '' XFSZ; ulimit -f 1000")
    expect_true("error" %in% got$class, label = target)
    expect_match(got$message, paste0("^cannot write the result to ", file.path(dir, target),
                                     ": the file size limit was reached \\(.+\\)$"),
                 label = target)
    expect_identical(in_folder(dir), "in.tif", label = target)
    expect_identical(unname(tools::md5sum(input)), before, label = target)
  }
})

# A progressr handler that runs `act` at the first update of the job.
acting_handler <- function(act) {
  acted <- FALSE
  progressr::make_progression_handler("act", enable = TRUE, reporter = list(
    update = function(...) if (!acted) {
      acted <<- TRUE
      act()
    }))
}

test_that("a file that appears at filename during the call is kept with overwrite = FALSE", {
  skip_if_not_installed("progressr")
  dir <- tempfile("race-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  x <- terra::rast(file_raster(dir, "in.tif", 40, 30))
  target <- file.path(dir, "out.tif")
  other <- acting_handler(function() writeLines("another program's", target))
  err <- tryCatch(progressr::with_progress(
    cggm(x, 5, radius = 1, progress = TRUE, filename = target, wopt = list(steps = 4)),
    handlers = other, enable = TRUE), error = identity)
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err), paste0(
    "`filename` ", target, " appeared while the result was written, and overwrite = FALSE ",
    "keeps it: nothing was written"))
  expect_identical(readLines(target), "another program's")
  expect_identical(in_folder(dir), c("in.tif", "out.tif"))
  # With overwrite = TRUE the result replaces it.
  res <- progressr::with_progress(
    cggm(x, 5, radius = 1, progress = TRUE, filename = target, overwrite = TRUE),
    handlers = acting_handler(function() writeLines("again", target)), enable = TRUE)
  expect_identical(terra::values(res), terra::values(cggm(x, 5, radius = 1, progress = FALSE)),
                   tolerance = 1e-6)
})

test_that("partials of killed processes go with the next call to the same name, live ones stay", {
  skip_if_not_installed("progressr")
  dir <- tempfile("stale-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  input <- file_raster(dir, "in.tif", 60, 40)
  target <- file.path(dir, "out.tif")
  # The child kills itself while it writes: its partial file stays.
  killed <- tryCatch(run_child(c(
    "library(zavok)",
    sprintf("x <- terra::rast(%s)", deparse(input)),
    "die <- progressr::make_progression_handler('die', enable = TRUE, reporter = list(",
    "  update = function(...) tools::pskill(Sys.getpid(), tools::SIGKILL)))",
    sprintf("progressr::with_progress(cggm(x, 5, radius = 1, progress = TRUE, filename = %s),",
            deparse(target)),
    "  handlers = die, enable = TRUE)",
    "saveRDS('not killed', result_file)")), error = conditionMessage)
  expect_match(killed, "wrote no result")
  partial <- setdiff(in_folder(dir), "in.tif")
  expect_length(partial, 1L)
  expect_match(partial, "^out\\.zavok-partial-[A-Za-z0-9]+-[0-9]+-[0-9a-f]+\\.tif$")
  # One of a process that runs, and one for another name: both stay.
  live <- system("sleep 60 >/dev/null 2>&1 & echo $!", intern = TRUE)
  on.exit(tools::pskill(as.integer(live)), add = TRUE)
  names_of <- function(stem) sub("^out", stem, sub("-[0-9]+-", paste0("-", live, "-"), partial))
  kept <- c(names_of("out"), sub("^out", "other", partial))
  for (f in kept) writeLines("partial", file.path(dir, f))

  res <- cggm(terra::rast(input), 5, radius = 1, progress = FALSE, filename = target)
  expect_s4_class(res, "SpatRaster")
  expect_identical(in_folder(dir), sort(c("in.tif", "out.tif", kept)))
})

test_that("the result's datatype follows the input, or wopt, where the format holds it", {
  dir <- tempfile("types-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  ints <- terra::rast(file_raster(dir, "ints.tif", 9, 8, datatype = "INT2S"))
  floats <- terra::rast(file_raster(dir, "floats.tif", 9, 8))
  doubles <- terra::rast(file_raster(dir, "doubles.tif", 9, 8, datatype = "FLT8S"))
  cases <- list(
    list(ints, list(), "FLT4S"),
    list(floats, list(), "FLT4S"),
    list(c(floats, ints), list(), "FLT4S"),
    list(doubles, list(), "FLT8S"),
    list(c(floats, doubles), list(), "FLT8S"),
    list(floats * 1, list(), "FLT8S"),  # in memory: doubles
    list(doubles, list(datatype = "FLT4S"), "FLT4S"),
    list(floats, list(datatype = "FLT8S"), "FLT8S"))
  for (i in seq_along(cases)) {
    x <- cases[[i]][[1]]
    out <- file.path(dir, sprintf("out%d.tif", i))
    res <- cggm(x, 5, radius = 1, progress = FALSE, filename = out, wopt = cases[[i]][[2]])
    expect_identical(unique(terra::datatype(terra::rast(out))), cases[[i]][[3]],
                     label = paste("case", i))
    want <- terra::values(cggm(x * 1, 5, radius = 1, progress = FALSE))
    tolerance <- if (cases[[i]][[3]] == "FLT4S") 1e-6 else 0
    expect_equal(terra::values(res), want, tolerance = tolerance, ignore_attr = TRUE,
                 label = paste("case", i))
  }

  # Formats of bytes: refused without a datatype, rounded and clipped with
  # one. 255 is INT1U's NA, unless NAflag takes another value for it.
  bytes <- terra::rast(matrix(c(-7.6, 0.4, 0.5, 1.5, 99.5, 254.4, 254.6, 300, NA), 3,
                              byrow = TRUE))
  err <- tryCatch(suppressWarnings(cggm(bytes, 1, radius = 0, progress = FALSE,
                                        filename = file.path(dir, "b.png"))), error = identity)
  expect_identical(conditionMessage(err), paste0(
    "`filename` is a PNG file, which holds only 8- or 16-bit unsigned integers (INT1U or ",
    "INT2U), not the FLT8S result: give `wopt = list(datatype = \"INT1U\", filetype = ",
    "\"PNG\")` to round and clip the result to it, or write a format that holds it (a ",
    "GeoTIFF, .tif)"))
  expect_identical(conditionCall(err)[[1]], quote(cggm))
  # Before any work: the settings left out are not calibrated first.
  elev <- terra::rast(system.file("ex/elev.tif", package = "terra"))
  said <- character(0)
  err <- tryCatch(withCallingHandlers(
    cggm(elev, progress = FALSE, filename = file.path(dir, "e.png")),
    message = function(m) said <<- c(said, conditionMessage(m))), error = conditionMessage)
  expect_match(err, "is a PNG file")
  expect_identical(said, character(0))
  # The advice, followed as given, writes the file: terra does not tell
  # every format from its extension (JPEG), so it names the driver.
  for (name in c("a.png", "a.jpg", "a.jpeg", "a.gif", "a.bmp")) {
    out <- file.path(dir, name)
    msg <- tryCatch(cggm(bytes, 1, radius = 0, progress = FALSE, filename = out),
                    error = conditionMessage)
    advice <- regmatches(msg, regexpr("wopt = list\\([^`]*\\)", msg))
    expect_length(advice, 1L)
    wopt <- eval(str2lang(sub("^wopt = ", "", advice)))
    res <- suppressWarnings(cggm(bytes, 1, radius = 0, progress = FALSE, filename = out,
                                 wopt = wopt))
    expect_identical(terra::sources(res), out, label = name)
  }
  # Without the driver, where terra does not know the extension, the error
  # says to give it.
  # (A JPEG of a result with NA is warned about, too.)
  res <- tryCatch(suppressWarnings(cggm(bytes, 1, radius = 0, progress = FALSE,
                                        overwrite = TRUE, filename = file.path(dir, "a.jpg"),
                                        wopt = list(datatype = "INT1U"))),
                  error = conditionMessage)
  if (is.character(res)) {
    expect_identical(res, paste0(
      "terra cannot tell the format of `filename` ", file.path(dir, "a.jpg"), " from its ",
      "extension: give it as `wopt$filetype`, GDAL's name for it (\"JPEG\" for .jpg)"))
  }
  for (case in list(list("b.png", list(datatype = "INT1U"),
                         c(0, 0, 0, 2, 100, 254, 254, 254, NA)),
                    list("b.tif", list(datatype = "INT1U", NAflag = 0),
                         c(1, 1, 1, 2, 100, 254, 255, 255, NA)),
                    list("s.tif", list(datatype = "INT2S", scale = 0.5, offset = 10),
                         c(-7.5, 0.5, 0.5, 1.5, 99.5, 254.5, 254.5, 300, NA)))) {
    out <- file.path(dir, case[[1]])
    res <- suppressWarnings(cggm(bytes, 1, radius = 0, progress = FALSE, filename = out,
                                 wopt = case[[2]]))
    expect_identical(as.vector(terra::values(terra::rast(out))), case[[3]], label = case[[1]])
    expect_identical(as.vector(terra::values(res)), case[[3]], label = case[[1]])
    # In memory alike.
    res <- suppressWarnings(cggm(bytes, 1, radius = 0, progress = FALSE, wopt = case[[2]]))
    expect_identical(as.vector(terra::values(res)), case[[3]], label = case[[1]])
  }
  expect_false(any(grepl("partial", in_folder(dir))))
})

test_that("an integer result without NA keeps the whole range of its type, 255 of INT1U too", {
  dir <- tempfile("bytes-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # RGBA, opaque but for its border: radius 0 keeps every value, alpha 255
  # included, which is no NA there is none of.
  logo <- suppressWarnings(terra::rast(system.file("img", "Rlogo.png", package = "png")))
  want <- terra::values(logo)
  for (name in c("logo.png", "logo.tif")) {
    out <- file.path(dir, name)
    res <- cggm(logo, 1, radius = 0, progress = FALSE, filename = out,
                wopt = list(datatype = "INT1U"))
    expect_identical(terra::values(suppressWarnings(terra::rast(out))), want, label = name)
    expect_identical(terra::values(res), want, label = name)
  }
  # Every integer type, in memory or in a file, whole strips or several.
  edges <- terra::rast(matrix(c(-40000, -32768, 0, 65535, 70000, 5), 2, byrow = TRUE))
  for (case in list(list("INT2U", c(0, 0, 0, 65535, 65535, 5)),
                    list("INT2S", c(-32768, -32768, 0, 32767, 32767, 5)))) {
    for (out in c("", file.path(dir, paste0(case[[1]], ".tif")))) {
      res <- cggm(edges, 1e4, radius = 0, progress = FALSE, filename = out,
                  wopt = list(datatype = case[[1]], steps = 2))
      expect_identical(as.vector(terra::values(res)), case[[2]], label = case[[1]])
    }
  }
  # With NA in `x`, 255 is NA in the file: the values it takes are told.
  holed <- logo
  holed[1, 1] <- NA
  out <- file.path(dir, "holed.png")
  expect_warning(res <- cggm(holed, 1, radius = 0, progress = FALSE, filename = out,
                             wopt = list(datatype = "INT1U")),
                 paste("^[0-9]+ values of 255 were written as 254: the result holds NA, which",
                       "INT1U keeps 255 for; give `wopt\\$NAflag` a value the result does not",
                       "take, or datatype INT2U$"))
  opaque <- !is.na(want[, 4]) & want[, 4] == 255
  expect_identical(terra::values(res)[opaque, 4], rep(254, sum(opaque)))
  # A lossy format cannot keep NA apart: said before the write.
  grey <- terra::rast(matrix(c(NA, rep(c(0, 254), 32)), 5, 13))
  jpeg <- list(datatype = "INT1U", filetype = "JPEG")
  expect_warning(cggm(grey, 1, radius = 0, progress = FALSE, wopt = jpeg,
                      filename = file.path(dir, "grey.jpg")),
                 "is a JPEG file, whose compression changes values: the result's NA cells")
  grey[1] <- 7
  expect_no_warning(cggm(grey, 1, radius = 0, progress = FALSE, wopt = jpeg,
                         filename = file.path(dir, "full.jpg")))
})

## Full disks -----------------------------------------------------------------

# terra's warning at writeStart when its estimate of the uncompressed result
# exceeds the disk's free space.
estimate <- "[writeStart] Estimated disk space needed without compression: 1GB. Available: 0 GB."

# Runs code with zavok's internal function `name` replaced by `make(real)`,
# and puts the real one back.
with_fake <- function(name, make, code) {
  real <- get(name, asNamespace("zavok"))
  utils::assignInNamespace(name, make(real), "zavok")
  on.exit(utils::assignInNamespace(name, real, "zavok"))
  code
}

# The value of code and the messages of the warnings it gave.
warnings_of <- function(code) {
  seen <- character(0)
  value <- withCallingHandlers(code, warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = seen)
}

test_that("terra's estimate of a full disk is a warning: the write goes on", {
  dir <- tempfile("estimate-")
  scratch <- file.path(dir, "terra")
  dir.create(scratch, recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  x <- terra::rast(file_raster(dir, "in.tif", 30, 20))
  want <- terra::values(cggm(x * 1, 5, radius = 1, progress = FALSE))
  warn_first <- function(real) function(...) {
    warning(estimate, call. = FALSE)
    real(...)
  }
  # To a file, and to terra's temporary file when none is given.
  for (case in list(list(filename = file.path(dir, "out.tif"), wopt = list()),
                    list(filename = "", wopt = list(todisk = TRUE, tempdir = scratch)))) {
    got <- with_fake("start_writer", warn_first, warnings_of(
      cggm(x, 5, radius = 1, progress = FALSE, filename = case$filename, wopt = case$wopt)))
    written <- terra::sources(got$value)
    expect_identical(dirname(written),
                     normalizePath(if (nzchar(case$filename)) dir else scratch))
    expect_identical(got$warnings, paste0(
      "the result may not fit on the disk of ", written, " (terra: \"",
      sub("^\\[writeStart\\] ", "", estimate), "\"): it is written all the same, as ",
      "compression may make it fit; a write that fills the disk stops with an error and ",
      "leaves no file"), label = written)
    expect_equal(terra::values(got$value), want, tolerance = 1e-6, ignore_attr = TRUE)
  }
})

test_that("a job without filename that stops leaves no temporary file of terra's, and says why", {
  scratch <- tempfile("scratch-")
  dir.create(scratch)
  on.exit(unlink(scratch, recursive = TRUE), add = TRUE)
  x <- terra::rast(matrix(runif(30 * 20), 30))
  # Stopped once terra has opened its file: a strip that fails, and a
  # warning of the writer's (an error).
  warn_after <- function(real) function(...) {
    blocks <- real(...)
    warning("GDAL could not set the block cache", call. = FALSE)
    blocks
  }
  fail <- function(real) function(...) stop("cannot allocate the strip", call. = FALSE)
  # A time limit that fires as terra opens the file is no fault of the
  # arguments.
  time_up <- function(real) function(...) {
    real(...)
    stop("reached elapsed time limit", call. = FALSE)
  }
  for (case in list(list("smooth_layers", fail, "cannot allocate the strip"),
                    list("start_writer", warn_after, paste0(
                      "terra cannot write the result with these `filename` and `wopt`: ",
                      "GDAL could not set the block cache")),
                    list("start_writer", time_up, "reached elapsed time limit"))) {
    err <- with_fake(case[[1]], case[[2]], tryCatch(
      cggm(x, 0.2, radius = 1, progress = FALSE, wopt = list(todisk = TRUE, tempdir = scratch)),
      error = conditionMessage))
    expect_identical(err, case[[3]], label = case[[1]])
    expect_identical(in_folder(scratch), character(0), label = case[[1]])
  }
})

test_that("on a small disk a compressed result that fits is written, one that does not fails", {
  skip_on_cran()
  disk <- tempfile("small-disk-")
  dir.create(disk)
  on.exit(unlink(disk, recursive = TRUE), add = TRUE)
  status <- suppressWarnings(system2("mount", c("-t", "tmpfs", "-o", "size=4m", "tmpfs", disk),
                                     stdout = FALSE, stderr = FALSE))
  skip_if(!identical(status, 0L), "cannot mount a 4 MB tmpfs here (needs root where mounts are allowed)")
  on.exit(system2("umount", c("-l", disk)), add = TRUE, after = FALSE)
  # 1200 x 1200 cells, 5.8 MB as FLT4S: a raster of two halves, which
  # compresses to little, and noise, which does not.
  halves <- terra::rast(matrix(rep(c(1, 5), each = 720000), 1200))
  noise <- terra::rast(matrix(runif(1440000), 1200))
  deflate <- list(gdal = "COMPRESS=DEFLATE")
  on_disk <- c(deflate, list(todisk = TRUE, tempdir = disk))
  file <- file.path(disk, "z.tif")
  in_terra_file <- paste0("terra's temporary file ", disk, "/spat_[A-Za-z0-9_]+\\.tif")
  # The failures first: the results that fit then need the space back,
  # which GDAL, keeping the file of a failed write open, would hold.
  for (case in list(list(noise, file, deflate, paste0("to ", file)),
                    list(noise, "", on_disk, paste0("to ", in_terra_file)),
                    list(halves, file, deflate, NA),
                    list(halves, "", on_disk, NA))) {
    label <- paste(if (identical(case[[1]], noise)) "noise" else "halves", "to", case[[2]])
    got <- tryCatch(warnings_of(cggm(case[[1]], 0.1, radius = 1, threads = 2, progress = FALSE,
                                     filename = case[[2]], wopt = case[[3]])),
                    error = identity)
    if (is.na(case[[4]])) {
      # Written, after terra's estimate as a warning.
      expect_match(got$warnings, "^the result may not fit on the disk of ", label = label)
      expect_equal(terra::values(got$value), terra::values(case[[1]]), ignore_attr = TRUE,
                   label = label)
      written <- terra::sources(got$value)
      rm(got)
      gc()
      unlink(written)
    } else {
      expect_s3_class(got, "error")
      expect_match(conditionMessage(got), paste0("^cannot write the result ", case[[4]],
                                                 ": the disk is full \\(.+\\)$"), label = label)
    }
    expect_identical(in_folder(disk), character(0), label = label)
  }
})

test_that("layers calibrated apart reach `filename` as one write, or not at all", {
  dir <- tempfile("groups-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # Two layers in units 100 times apart: calibrated, and written, apart.
  set.seed(4)
  base <- outer(1:40, 1:30, "+")
  values <- c(base + rnorm(1200, sd = 2), base / 100 + rnorm(1200, sd = 0.02))
  values[c(50, 1500)] <- NA
  x <- terra::rast(array(values, c(40, 30, 2)))
  smooth <- function(...) {
    warnings_of(suppressMessages(cggm(x, threads = 2, progress = FALSE, ...)))
  }
  want <- smooth()
  # Each layer's NA grows; the result says so once, for all of them.
  expect_length(want$warnings, 1L)
  expect_match(want$warnings, "turned [0-9]+ more cells into NA")
  path <- file.path(dir, "out.tif")
  got <- smooth(filename = path, wopt = list(datatype = "FLT8S"))
  expect_identical(terra::sources(got$value), normalizePath(path))
  expect_identical(terra::values(got$value), terra::values(want$value))
  expect_identical(in_folder(dir), "out.tif")
  # GDAL's warning half-way through the write is an error, and the partial
  # file goes.
  full <- function(real) function(...) {
    real(...)
    warning("GDAL error 3: No space left on device", call. = FALSE)
  }
  other <- file.path(dir, "other.tif")
  err <- with_fake("copy_raster", full, tryCatch(smooth(filename = other), error = identity))
  expect_match(conditionMessage(err), paste0("cannot write the result to ",
                                             normalizePath(other, mustWork = FALSE),
                                             ": the disk is full"), fixed = TRUE)
  expect_identical(in_folder(dir), "out.tif")
})
