# progressr handlers hear every kind of call in this process, and nothing
# when progress = FALSE. (Strips on future workers: test-workers.R.)

skip_if_not_installed("progressr")

# The steps a handler hears, and whatever the call prints.
heard <- function(expr) {
  seen <- numeric(0)
  recorder <- progressr::make_progression_handler("recorder", enable = TRUE, reporter = list(
    update = function(config, state, progression, ...) seen <<- c(seen, state$step)))
  out <- capture.output(invisible(progressr::with_progress(expr, handlers = recorder,
                                                          enable = TRUE)))
  list(steps = seen, printed = out)
}

test_that("a progressr handler hears matrices, arrays and rasters, instead of the line", {
  set.seed(5)
  img <- matrix(runif(300 * 20), 300, 20)
  r <- terra::rast(img)
  r2 <- c(r, r * 2)
  rgb <- c(r, r * 0.5, 1 - r)
  terra::RGB(rgb) <- 1:3
  file <- tempfile(fileext = ".tif")
  on.exit(unlink(file), add = TRUE)
  oplan <- future::plan(future::sequential)
  on.exit(future::plan(oplan), add = TRUE)
  cases <- list(
    list(quote(cggm(img, 0.3, radius = 3)), 300),
    list(quote(cggm_lts(array(img, c(300, 20, 3)), 0.3, radius = 3, trim = 0.2,
                        channels = "separate")), 900),
    list(quote(cggm(array(img, c(300, 20, 4)), 0.3, radius = 3)), 300),  # RGBA: one search
    # Rasters: rows read, smoothed and written.
    list(quote(cggm(r, 0.3, radius = 3)), 3 * 300),
    list(quote(cggm(r2, 0.3, radius = 3, filename = file, overwrite = TRUE)), 3 * 300),
    list(quote(cggm(rgb, 0.3, radius = 3, filename = file, overwrite = TRUE,
                    wopt = list(steps = 3))), 3 * 300))  # colour strips
  for (case in cases) {
    label <- deparse(case[[1]])
    call <- case[[1]]
    # progress unset: the listening handler is heard, in Rscript too.
    got <- heard(eval(call))
    expect_gt(length(got$steps), 0)
    expect_false(is.unsorted(got$steps), label = label)
    expect_identical(got$steps[[length(got$steps)]], case[[2]], label = label)
    expect_identical(got$printed, character(0), label = label)
    call$progress <- FALSE
    got <- heard(eval(call))
    expect_length(got$steps, 0)
    expect_identical(got$printed, character(0), label = label)
  }
})

test_that("a handler that progressr does not enable leaves the line", {
  # As in Rscript, where progressr is off unless enabled: a listening but
  # disabled handler would show nothing, so the line stays.
  img <- matrix(runif(60 * 20), 60, 20)
  recorder <- progressr::make_progression_handler("recorder", reporter = list())
  withr_opt <- options(progressr.enable = FALSE)
  on.exit(options(withr_opt), add = TRUE)
  out <- capture.output(invisible(progressr::with_progress(
    cggm(img, 0.3, radius = 2, progress = TRUE, threads = 1), handlers = recorder)))
  expect_true(any(grepl("Row: 60 / 60", out, fixed = TRUE)))
})
