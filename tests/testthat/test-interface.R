# The R interface of the smoothers: argument checks, what comes back, what
# is printed, and interrupts. Agreement with the compiled entry points is in
# test-cggm.R.

test_that("invalid arguments are refused with a message naming them", {
  img <- matrix(1, 4, 4)
  one <- matrix(1, 1, 1)
  cases <- list(
    list(quote(cggm(as.data.frame(img), 1, 0.2)), "`x` is a data frame; convert it to a numeric matrix first, e.g. with as.matrix(x)"),
    list(quote(cggm(list(1, 2), 1, 0.2)), "`x` must be a numeric matrix or array, not a list"),
    list(quote(cggm(matrix(list(1, 2, 3, 4), 2), 1, 0.2)), "`x` must be a numeric matrix or array, not a list"),
    list(quote(cggm(matrix("a", 2, 2), 1, 0.2)), "`x` must be a numeric, integer or logical matrix or array, not of type character"),
    list(quote(cggm(matrix(1i, 2, 2), 1, 0.2)), "`x` must be a numeric, integer or logical matrix or array, not of type complex"),
    list(quote(cggm(NULL, 1, 0.2)), "`x` must be a numeric, integer or logical matrix or array, not of type NULL"),
    list(quote(cggm(1:10, 1, 0.2)), "`x` must be a matrix or an array of two or more dimensions, but it has no `dim`"),
    list(quote(cggm(array(1:3), 1, 0.2)), "`x` must be a matrix or an array of two or more dimensions, but it has one dimension"),
    list(quote(cggm(img, 0, 0.2)), "`sigma` must be a single finite number greater than 0"),
    list(quote(cggm(img, -1, 0.2)), "`sigma` must be a single finite number greater than 0"),
    list(quote(cggm(img, NA, 0.2)), "`sigma` must be a single finite number greater than 0"),
    list(quote(cggm(img, NaN, 0.2)), "`sigma` must be a single finite number greater than 0"),
    list(quote(cggm(img, Inf, 0.2)), "`sigma` must be a single finite number greater than 0"),
    list(quote(cggm(img, c(1, 2), 0.2)), "`sigma` must be a single finite number greater than 0"),
    list(quote(cggm(img, numeric(0), 0.2)), "`sigma` must be a single finite number greater than 0"),
    list(quote(cggm(img, "1", 0.2)), "`sigma` must be a single finite number greater than 0"),
    list(quote(cggm(img, 1, 0)), "`spatial` must be a single finite number greater than 0"),
    list(quote(cggm(img, 1, -0.5)), "`spatial` must be a single finite number greater than 0"),
    list(quote(cggm(img, 1, Inf)), "`spatial` must be a single finite number greater than 0"),
    list(quote(cggm(img, 1, NA_real_)), "`spatial` must be a single finite number greater than 0"),
    list(quote(cggm(img, 1, c(0.1, 0.2))), "`spatial` must be a single finite number greater than 0"),
    list(quote(cggm(img, 1, TRUE)), "`spatial` must be a single finite number greater than 0"),
    list(quote(cggm(one, 1, 2^40)), "`spatial` = 1.09951e+12 gives a window radius of 1099511627776 pixels for a 1 x 1 image, more than can be represented"),
    list(quote(cggm(one, 1, 2^26)), "`spatial` = 6.71089e+07 gives a window radius of 67108864 pixels: the padded 1 x 1 image would need 1.44e+17 bytes"),
    list(quote(cggm_lts(one, 1, 30000, 0.1)), "`spatial` = 30000 gives a window of 60001 x 60001 pixels, more than the trimmed fit can count"),
    list(quote(cggm_lts(img, 1, 0.2, -0.1)), "`trim` must be a single number in [0, 1)"),
    list(quote(cggm_lts(img, 1, 0.2, 1)), "`trim` must be a single number in [0, 1)"),
    list(quote(cggm_lts(img, 1, 0.2, NA)), "`trim` must be a single number in [0, 1)"),
    list(quote(cggm_lts(img, 1, 0.2, c(0.1, 0.2))), "`trim` must be a single number in [0, 1)"),
    list(quote(cggm_lts(img, 1, 0.2, "0.1")), "`trim` must be a single number in [0, 1)"),
    list(quote(cggm(img, 1, 0.2, threads = 0)), "`threads` must be a whole number of at least 1"),
    list(quote(cggm(img, 1, 0.2, threads = 1.5)), "`threads` must be a whole number of at least 1"),
    list(quote(cggm(img, 1, 0.2, threads = NA)), "`threads` must be a whole number of at least 1"),
    list(quote(cggm(img, 1, 0.2, threads = Inf)), "`threads` must be a whole number of at least 1"),
    list(quote(cggm(img, 1, 0.2, threads = c(1, 2))), "`threads` must be a whole number of at least 1"),
    list(quote(cggm(img, 1, 0.2, threads = "2")), "`threads` must be a whole number of at least 1"),
    list(quote(cggm_lts(img, 1, 0.2, 0.1, threads = -1)), "`threads` must be a whole number of at least 1"),
    list(quote(cggm(img, 1, 0.2, progress = NA)), "`progress` must be TRUE or FALSE"),
    list(quote(cggm(img, 1, 0.2, progress = 1)), "`progress` must be TRUE or FALSE"),
    list(quote(cggm(img, 1, 0.2, progress = c(TRUE, FALSE))), "`progress` must be TRUE or FALSE"),
    list(quote(cggm_lts(img, 1, 0.2, 0.1, progress = "yes")), "`progress` must be TRUE or FALSE"),
    list(quote(cggm(img, 1, 0.2, tol = -0.1)), "`tol` must be a single finite number of at least 0"),
    list(quote(cggm(img, 1, 0.2, tol = NA)), "`tol` must be a single finite number of at least 0"),
    list(quote(cggm(img, 1, 0.2, tol = Inf)), "`tol` must be a single finite number of at least 0"),
    list(quote(cggm_lts(img, 1, 0.2, 0.1, tol = c(0.1, 0.2))), "`tol` must be a single finite number of at least 0"),
    list(quote(cggm(img, 1, 0.2, clamp = NA)), "`clamp` must be TRUE or FALSE"),
    list(quote(cggm_lts(img, 1, 0.2, 0.1, clamp = "yes")), "`clamp` must be TRUE or FALSE"),
    list(quote(cggm(img, 1, 0.2, exact = NA)), "`exact` must be TRUE or FALSE"),
    list(quote(cggm_lts(img, 1, 0.2, 0.1, exact = "TRUE")), "`exact` must be TRUE or FALSE"),
    # Arguments no method takes, which `...` would otherwise swallow.
    list(quote(cggm(img, 1, 0.2, thraeds = 2)), "unknown argument: `thraeds`"),
    list(quote(cggm_lts(terra::rast(img), 1, 0.2, 0.1, fliename = "a.tif", wotp = list())),
         "unknown arguments: `fliename`, `wotp`")
  )
  for (case in cases) {
    label <- deparse(case[[1]], width.cutoff = 500L)
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case[[2]], label = label)
    expect_identical(conditionCall(err)[[1]], case[[1]][[1]], label = label)
  }
  # threads left out is the option's: the message says so, in every
  # function that takes it.
  old <- options(zavok.threads = "4")
  on.exit(options(old), add = TRUE)
  for (call in list(quote(cggm(img, 1, 0.2)), quote(noise_sd(img)), quote(calibrate(img)))) {
    err <- tryCatch(eval(call), error = identity)
    expect_identical(conditionMessage(err), paste(
      "`threads` (here options(zavok.threads), which it defaults to) must be a whole",
      "number of at least 1"), label = deparse(call))
    expect_identical(conditionCall(err), call)
  }
})

test_that("storage that cannot be had is an error giving its size, and R carries on", {
  # Below the R side's limit, but beyond any memory: radius 8388607 pads the
  # single pixel to 16777215^2 doubles, 2.25e15 bytes.
  err <- tryCatch(suppressWarnings(cggm(matrix(1, 1, 1), 1, 8388607.5, threads = 1,
                                        progress = FALSE)),
                  error = identity)
  expect_match(conditionMessage(err), paste0(
    "^`spatial` = 8388607.5 gives a window of radius 8388607, which needs 2.3 PB of ",
    "working memory for this 1 x 1 image, more than the .* available"))
  expect_identical(cggm(matrix(2, 2, 2), 1, 0.5, threads = 1, progress = FALSE),
                   matrix(2, 2, 2))
})

# An independent copy: a result written into the caller's memory would show
# up in a plain copy too, which shares that memory.
snapshot <- function(x) unserialize(serialize(x, NULL))

test_that("the caller's object is never modified, not even by a failing call", {
  set.seed(3)
  inputs <- list(
    double = matrix(runif(48), 6, 8, dimnames = list(letters[1:6], NULL)),
    integer = matrix(sample(0:9, 48, TRUE), 8, 6),
    logical = matrix(c(TRUE, FALSE, NA), 6, 5),
    array = array(runif(60), c(5, 4, 3))
  )
  for (kind in names(inputs)) {
    x <- inputs[[kind]]
    before <- snapshot(x)
    calls <- list(
      function() cggm(x, 0.5, 0.3, threads = 2, progress = FALSE),
      function() cggm_lts(x, 0.5, 0.3, 0.2, threads = 2, progress = FALSE),
      function() cggm(x, 0.5, 0.3, threads = 1, progress = FALSE, exact = FALSE),
      function() try(cggm(x, -1, 0.3), silent = TRUE),
      function() try(cggm_lts(x, 0.5, 0.3, 2), silent = TRUE)
    )
    for (i in seq_along(calls)) {
      res <- calls[[i]]()
      expect_identical(x, before, label = paste(kind, "input after call", i))
    }
  }
})

test_that("the result is a double array with every attribute of the input", {
  set.seed(4)
  x <- matrix(runif(20), 4, 5, dimnames = list(paste0("r", 1:4), paste0("c", 1:5)))
  attr(x, "units") <- "kelvin"
  class(x) <- c("thermal", "matrix")
  for (res in list(cggm(x, 0.5, 0.3, threads = 1, progress = FALSE),
                   cggm_lts(x, 0.5, 0.3, 0.2, threads = 1, progress = FALSE))) {
    expect_type(res, "double")
    expect_identical(attributes(res), attributes(x))
    expect_false(isTRUE(all.equal(unclass(res), unclass(x))))  # it was smoothed
  }

  tab <- table(c(1, 1, 2, 3, 3, 3), c("a", "b", "a", "b", "b", "a"))  # integer storage
  res <- cggm(tab, 1, 0.5, threads = 1, progress = FALSE)
  expect_type(res, "double")
  expect_identical(attributes(res), attributes(tab))
})

test_that("images without pixels come back as empty double arrays", {
  empties <- list(
    matrix(numeric(0), 0, 4),
    matrix(integer(0), 3, 0),
    matrix(logical(0), 0, 0),
    array(numeric(0), c(2, 2, 0), dimnames = list(c("a", "b"), NULL, NULL))
  )
  for (x in empties) {
    want <- x
    storage.mode(want) <- "double"
    expect_identical(cggm(x, 1, 0.5, threads = 1, progress = TRUE), want)
    expect_identical(cggm_lts(x, 1, 0.5, 0.2, threads = 1, progress = TRUE), want)
  }
})

test_that("integer and logical images give what their double values give", {
  set.seed(5)
  ints <- matrix(sample(c(-3:12, NA), 63, TRUE), 9, 7)
  lgls <- matrix(sample(c(TRUE, FALSE, NA), 63, TRUE, prob = c(4, 4, 1)), 7, 9)
  for (x in list(ints, lgls)) {
    dbl <- x
    storage.mode(dbl) <- "double"
    expect_identical(cggm(x, 0.5, 0.25, threads = 2, progress = FALSE),
                     cggm(dbl, 0.5, 0.25, threads = 2, progress = FALSE))
    expect_identical(cggm_lts(x, 0.5, 0.25, 0.3, threads = 2, progress = FALSE),
                     cggm_lts(dbl, 0.5, 0.25, 0.3, threads = 2, progress = FALSE))
  }
})

# Everything the call prints, as one string, newlines and carriage returns
# included (capture.output() would hide a missing final newline).
printed <- function(expr) {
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

test_that("without progress nothing is printed", {
  img <- matrix(runif(30), 6, 5)
  expect_silent(cggm(img, 0.5, 0.3, threads = 2, progress = FALSE))
  expect_silent(cggm_lts(img, 0.5, 0.3, 0.2, threads = 2, progress = FALSE))
  expect_silent(cggm(array(img, c(6, 5, 2)), 0.5, 0.3, threads = 1, progress = FALSE))
})

# The draws of a progress line: each "Row: i / n" (after "Slice s / S, " for
# several slices) with the time taken, and the time left exactly when at
# least 3 rows are done (s > 1 or i > 3) and not all.
check_draws <- function(text, nrow, nslices = 1) {
  draws <- strsplit(sub("\n$", "", text), "\r")[[1]][-1]
  time <- "([0-9.]+ s|[0-9]+ min [0-9]{2} s|[0-9]+ h [0-9]{2} min)"
  pattern <- sprintf("^(Slice ([0-9]+) / %d, )?Row: ([0-9]+) / %d, %s elapsed(, about %s left)? *$",
                     nslices, nrow, time, time)
  for (d in draws) {
    expect_match(d, pattern)
    slice <- if (nslices > 1) as.integer(sub(pattern, "\\2", d)) else 1L
    row <- as.integer(sub(pattern, "\\3", d))
    estimate <- grepl("left", d)
    if (d == draws[[length(draws)]]) expect_false(estimate, label = d)
    else expect_identical(estimate, slice > 1 || row > 3, label = d)
  }
  draws
}

test_that("progress is one line, redrawn in place, with the time taken and left", {
  set.seed(12)
  img <- matrix(runif(600 * 40), 600, 40)
  for (threads in c(1, 3)) {
    started <- proc.time()[["elapsed"]]
    text <- printed(cggm(img, 0.5, 0.015, threads = threads, progress = TRUE))
    took <- proc.time()[["elapsed"]] - started
    expect_match(text, "^\rRow: 1 / 600, 0.0 s elapsed")
    expect_match(text, "Row: 600 / 600, [0-9.]+ s elapsed *\n$")
    expect_identical(lengths(regmatches(text, gregexpr("\n", text))), 1L)
    draws <- check_draws(text, 600)
    # Redrawn at most every quarter second, besides the first and last row.
    expect_lte(length(draws), 2 + took / 0.25 + 1)
  }

  small <- array(img[1:120, 1:5], c(120, 5, 3))
  text <- printed(cggm_lts(small, 0.5, 0.05, 0.2, channels = "separate", threads = 1,
                           progress = TRUE))
  expect_match(text, "Slice 3 / 3, Row: 120 / 120, [0-9.]+ s elapsed *\n$")
  expect_identical(lengths(regmatches(text, gregexpr("\n", text))), 1L)
  check_draws(text, 120, nslices = 3)
  # Its three channels searched together: one picture, one count of rows.
  text <- printed(cggm(small, 0.5, 0.05, threads = 1, progress = TRUE))
  expect_match(text, "^\rRow: 1 / 120.*Row: 120 / 120, [0-9.]+ s elapsed *\n$")
  expect_no_match(text, "Slice")
})

test_that("a time limit stops a long call, and R carries on", {
  # Seconds of work at least, in rows of a few milliseconds.
  img <- matrix(seq(0, 1, length.out = 6000 * 240), 6000, 240)
  for (progress in c(TRUE, FALSE)) {
    err <- NULL
    text <- printed({
      setTimeLimit(elapsed = 0.5)
      err <- tryCatch(cggm(img, 0.3, 20 / 6000, threads = 2, progress = progress),
                      error = identity)
      setTimeLimit(elapsed = Inf)
    })
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), "reached elapsed time limit")
    # Named after the user's call, not after an internal function.
    expect_identical(conditionCall(err)[[1]], quote(cggm))
    if (progress) {
      # Stopped inside the call: the last row was never reached, and the
      # progress line still ended.
      expect_match(text, "^\rRow: 1 / 6000")
      expect_no_match(text, "Row: 6000 / 6000")
      expect_match(text, "\n$")
    } else {
      expect_identical(text, "")
    }
  }
  expect_identical(cggm(matrix(1.5, 3, 4), 1, 0.4, threads = 2, progress = FALSE),
                   matrix(1.5, 3, 4))
})
