# Rasters smoothed in strips of rows: the same result as in memory, one
# progress line, interrupts that leave nothing behind, and memory bounded by
# the strip.

skip_if_not_installed("terra")

strip_raster <- function(nrow, ncol, nlyr, seed) {
  set.seed(seed)
  r <- terra::rast(nrows = nrow, ncols = ncol, nlyrs = nlyr, xmin = 0, xmax = ncol,
                   ymin = 0, ymax = nrow)
  terra::values(r) <- round(runif(nrow * ncol * nlyr, 0, 6) * 8) / 8
  r
}

# Strip heights adding up to nrow, some of them single rows.
random_cuts <- function(nrow, max_height) {
  heights <- integer(0)
  while (sum(heights) < nrow) heights <- c(heights, sample(max_height, 1))
  heights[length(heights)] <- nrow - sum(heights[-length(heights)])
  heights
}

test_that("strips give the in-memory result bit for bit, wherever the raster is cut", {
  cases <- list(
    list(nrow = 41, ncol = 7, nlyr = 1, sigma = 1, radius = 3, max_height = 2),  # tall
    list(nrow = 23, ncol = 31, nlyr = 2, sigma = 0.8, spatial = 0.07, max_height = 6),
    list(nrow = 30, ncol = 12, nlyr = 1, sigma = 1, radius = 2, trim = 0.2, max_height = 4),
    list(nrow = 19, ncol = 16, nlyr = 2, sigma = 0.7, radius = 2, na.rm = TRUE, max_height = 1),
    list(nrow = 26, ncol = 9, nlyr = 1, sigma = 1, radius = 1, exact = FALSE, max_height = 5),
    list(nrow = 26, ncol = 9, nlyr = 2, sigma = 1, radius = 2, trim = 0.3, na.rm = TRUE,
         exact = FALSE, max_height = 3)
  )
  set.seed(41)
  for (i in seq_along(cases)) {
    c <- cases[[i]]
    x <- strip_raster(c$nrow, c$ncol, c$nlyr, seed = i)
    x[[1]][3, 2] <- NA
    x[[c$nlyr]][c$nrow - 2, c$ncol] <- Inf
    for (threads in c(1, 3)) {
      params <- params_for(x, c$sigma, spatial = c$spatial, radius = c$radius, trim = c$trim,
                           na.rm = isTRUE(c$na.rm), exact = !isFALSE(c$exact),
                           threads = threads)
      whole <- terra::values(zavok:::write_raster(x, params, "", list()))
      heights <- random_cuts(c$nrow, c$max_height)
      cut <- zavok:::write_raster(x, params, "", list(), heights = heights)
      label <- paste("case", i, "threads", threads, "cuts", paste(heights, collapse = ","))
      expect_identical(terra::values(cut), whole, label = label)
    }
    # And the in-memory result is each layer's matrix result.
    fun <- if (is.null(c$trim)) cggm else function(m, ...) cggm_lts(m, trim = c$trim, ...)
    args <- list(c$sigma, na.rm = isTRUE(c$na.rm), exact = !isFALSE(c$exact), progress = FALSE)
    if (is.null(c$radius)) args$spatial <- c$spatial else args$radius <- c$radius
    for (l in seq_len(c$nlyr)) {
      m <- do.call(fun, c(list(terra::as.matrix(x[[l]], wide = TRUE)), args))
      expect_identical(terra::values(x = cut[[l]], mat = FALSE), as.vector(t(m)),
                       label = paste("case", i, "layer", l))
    }
  }
})

# Everything the call prints, carriage returns and newlines included.
printed_by <- function(expr) {
  path <- tempfile()
  on.exit(unlink(path), add = TRUE)
  con <- file(path, open = "w")
  sink(con)
  tryCatch(force(expr), finally = {
    sink()
    close(con)
  })
  size <- file.size(path)
  if (size == 0) "" else readChar(path, size, useBytes = TRUE)
}

# The draws of a raster's progress line: the row being smoothed, the stage
# under way until the last draw, which has none.
raster_draws <- function(text, nrow) {
  draws <- strsplit(sub("\n$", "", text), "\r")[[1]][-1]
  pattern <- sprintf(paste0("^Row: ([0-9]+) / %d(, (reading|scanning|smoothing|writing))?, ",
                            "[0-9.]+ s elapsed(, about [0-9.]+ s left)? *$"), nrow)
  for (d in draws) expect_match(d, pattern)
  list(rows = as.integer(sub(pattern, "\\1", draws)), stages = sub(pattern, "\\3", draws))
}

test_that("progress is one line over reading, smoothing and writing, moving within strips", {
  x <- strip_raster(60, 8, 1, seed = 3)
  params <- params_for(x, 1, radius = 1, progress = TRUE)
  text <- printed_by(zavok:::write_raster(x, params, "", list(), heights = c(25, 1, 34)))
  expect_match(text, "^\rRow: 1 / 60, reading, 0.0 s elapsed")
  expect_match(text, "\rRow: 60 / 60, [0-9.]+ s elapsed *\n$")
  expect_identical(lengths(regmatches(text, gregexpr("\n", text))), 1L)
  expect_false(is.unsorted(raster_draws(text, 60)$rows))

  # Many strips, each shorter than a redraw: the line still moves with the
  # rows, through each strip's stages, with the time left. Redrawn on every
  # report, so that it moves however fast the machine is.
  op <- options(zavok.progress_interval = 0)
  on.exit(options(op), add = TRUE)
  x <- terra::rast(matrix(seq(0, 1, length.out = 2400 * 150), 2400, 150, byrow = TRUE))
  x <- c(x, x * 2)
  params <- params_for(x, 0.3, radius = 10, threads = 2, progress = TRUE)
  text <- printed_by(zavok:::write_raster(x, params, "", list(), heights = rep(20, 120)))
  draws <- raster_draws(text, 2400)
  moving <- draws$rows[draws$rows > 1 & draws$rows < 2400]
  expect_gt(length(unique(moving)), 2)
  expect_false(is.unsorted(draws$rows))
  expect_true(all(c("reading", "smoothing") %in% draws$stages))
  expect_match(text, "about [0-9.]+ s left")

  # A colour picture, its colours searched together or each with alpha one
  # after the other: the line moves within each of its strips too, and the
  # colour search, which takes no range, has no scan before it.
  set.seed(4)
  rgba <- terra::rast(array(runif(400 * 120 * 4), c(400, 120, 4)))
  terra::RGB(rgba) <- 1:4
  for (channels in c("joint", "separate")) {
    params <- params_for(rgba, 0.3, radius = 12, threads = 2, progress = TRUE,
                         channels = channels, exact = FALSE)
    text <- printed_by(zavok:::write_raster(rgba, params, "", list(), heights = c(150, 250)))
    draws <- raster_draws(text, 400)
    expect_false(is.unsorted(draws$rows), label = channels)
    expect_true(any(!draws$rows %in% c(1, 151, 400)), label = channels)
    expect_false("scanning" %in% draws$stages, label = channels)
  }

  # The last line comes once the file is complete: writing is part of the
  # job, and a slow flush of the writer is shown as such.
  big <- terra::rast(matrix(runif(1500 * 1500), 1500, 1500))
  file <- tempfile(fileext = ".tif")
  on.exit(unlink(file), add = TRUE)
  params <- params_for(big, 0.3, radius = 0, threads = 2, progress = TRUE)
  started <- proc.time()[["elapsed"]]
  text <- printed_by(zavok:::write_raster(big, params, file, list(
    gdal = c("COMPRESS=DEFLATE", "ZLEVEL=9"))))
  took <- proc.time()[["elapsed"]] - started
  draws <- raster_draws(text, 1500)
  expect_true("writing" %in% draws$stages)
  last <- as.numeric(sub(".*, ([0-9.]+) s elapsed *\n$", "\\1", text))
  expect_gt(last, took / 2)

  expect_identical(printed_by(zavok:::write_raster(x, params, "", list(progress = 0),
                                                   heights = c(1200, 1200))), "")
  old <- terra::terraOptions(print = FALSE)$progress
  terra::terraOptions(progress = 0)
  on.exit(terra::terraOptions(progress = old), add = TRUE)
  expect_identical(printed_by(cggm(x, 1, radius = 1, progress = TRUE)), "")
})

test_that("an interrupt stops within a strip, leaves nothing under filename, and R goes on", {
  # Seconds of work at least, in rows of a few milliseconds.
  x <- terra::rast(matrix(seq(0, 1, length.out = 3000 * 240), 3000, 240, byrow = TRUE))
  dir <- tempfile("stopped-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  file <- file.path(dir, "smooth.tif")
  params <- params_for(x, 0.3, radius = 20, threads = 2, progress = TRUE)
  err <- NULL
  text <- printed_by({
    setTimeLimit(elapsed = 1)
    err <- tryCatch(zavok:::write_raster(x, params, file, list(), heights = rep(500, 6)),
                    error = identity)
    setTimeLimit(elapsed = Inf)
  })
  expect_s3_class(err, "error")
  # Under load the limit can fire inside terra's writer, which reports it
  # as its own interrupt.
  stopped <- "reached elapsed time limit|\\[writeValues\\] interrupted"
  expect_match(conditionMessage(err), stopped)
  expect_no_match(text, "Row: 3000 / 3000")
  expect_match(text, "\n$")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character(0))
  # Through cggm() the error names the user's call.
  err <- tryCatch({
    setTimeLimit(elapsed = 0.5)
    cggm(x, 0.3, radius = 20, threads = 2, progress = FALSE, filename = file)
  }, error = identity, finally = setTimeLimit(elapsed = Inf))
  expect_match(conditionMessage(err), stopped)
  if (grepl("time limit", conditionMessage(err))) {
    expect_match(deparse(conditionCall(err))[[1]], "^cggm\\(")
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character(0))
  small <- terra::rast(matrix(1.5, 3, 4))
  expect_identical(terra::values(cggm(small, 1, radius = 1, progress = FALSE)),
                   terra::values(small))
})

test_that("a raster larger than the memory cap is smoothed file to file in strips", {
  skip_on_cran()
  skip_if_not(identical(Sys.info()[["sysname"]], "Linux"), "needs Linux's ulimit")
  # The child's address space is capped at 800 MB (R with terra loaded
  # needs some 550 MB of it; one malloc arena keeps the threads from
  # reserving more); the raster holds 196 million cells, 1.57 GB as doubles,
  # and terra's rules are told the cap through memmax. Rows repeat
  # a pattern of 7, constant along the row, so that every output row can be
  # checked against a small image of the same pattern.
  dir <- tempfile("capped-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "run.R")
  result <- file.path(dir, "result.rds")
  writeLines(c(
    "library(terra); library(zavok)",
    sprintf("dir <- %s", deparse(dir)),
    "n <- 14000",
    "terraOptions(memmax = 0.1, progress = 0)",
    "input <- file.path(dir, 'in.tif')",
    "r <- rast(nrows = n, ncols = n, xmin = 0, xmax = n, ymin = 0, ymax = n)",
    "b <- writeStart(r, input, wopt = list(datatype = 'INT1U', gdal = 'COMPRESS=DEFLATE'))",
    "for (i in seq_len(b$n)) {",
    "  rows <- b$row[i] + seq_len(b$nrows[i]) - 1",
    "  writeValues(r, rep(rows %% 7, each = n), b$row[i], b$nrows[i])",
    "}",
    "r <- writeStop(r)",
    "x <- rast(input)",
    "whole <- tryCatch({ values(x); 'fits' }, error = conditionMessage)",
    "out <- cggm(x, 2, radius = 1, threads = 2, progress = FALSE,",
    "            filename = file.path(dir, 'out.tif'),",
    "            wopt = list(datatype = 'FLT4S', gdal = 'COMPRESS=DEFLATE'))",
    "readStart(out)",
    "rows <- c(1, 2, 6999, 7000, 7001, 7002, 7003, 7004, 7005, n - 1, n)",
    "got <- sapply(rows, function(i) range(readValues(out, i, 1)))",
    "readStop(out)",
    "strips <- writeStart(rast(x), '', n = 5)$n",
    sprintf("saveRDS(list(whole = whole, rows = rows, got = got, strips = strips), %s)",
            deparse(result))
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  cmd <- sprintf("ulimit -v 800000 && MALLOC_ARENA_MAX=1 exec %s --vanilla %s", shQuote(rscript),
                 shQuote(script))
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  output <- suppressWarnings(system2("bash", c("-c", shQuote(cmd)), stdout = TRUE,
                                     stderr = TRUE, env = paste0("R_LIBS=", shQuote(libs)),
                                     timeout = 900))
  if (!file.exists(result)) {
    fail(paste(c("the capped R process wrote no result:", output), collapse = "\n"))
    return()
  }
  got <- readRDS(result)
  expect_match(got$whole, "cannot allocate|bad_alloc|working memory")  # the whole raster does not fit
  expect_gt(got$strips, 10)
  # Each row is constant, and equal to the same row of a small image with the
  # same pattern, or, at the bottom, to the small image's bottom rows.
  # 21 rows end on the raster's phase: 21 and 14000 are both 0 modulo 7.
  small <- matrix(rep(seq_len(21) %% 7, 5), 21, 5)
  want <- cggm(small, 2, radius = 1, progress = FALSE)
  for (i in seq_along(got$rows)) {
    row <- got$rows[[i]]
    at <- if (row > 14000 - 2) 21 - (14000 - row) else if (row <= 2) row else 7 + (row %% 7)
    expect_identical(got$got[1, i], got$got[2, i], label = paste("row", row))
    expect_equal(got$got[1, i], want[at, 1], tolerance = 1e-6, label = paste("row", row))
  }
})
