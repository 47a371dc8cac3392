# What the .C entry points and the R functions do with input a careless
# caller can hand them: an R error or the documented result, never a crash,
# and the caller's objects as they were.

test_that(".C calls with bad arguments are R errors", {
  img <- matrix(as.double(1:6), 2, 3)
  keep <- img
  cases <- list(
    list(quote(.C("c_cggm", 1:6, 2L, 3L, 1, 0.5, result = double(6), PACKAGE = "zavok")),
         "wrong type for argument 1"),
    list(quote(.C("c_cggm", img, 2, 3L, 1, 0.5, result = double(6), PACKAGE = "zavok")),
         "wrong type for argument 2"),
    list(quote(.C("c_cggm_lts", img, 2L, 3L, 1, 0.5, 1L, result = double(6), PACKAGE = "zavok")),
         "wrong type for argument 6"),
    list(quote(.C("c_cggm", img, 2L, 3L, 1, result = double(6), PACKAGE = "zavok")),
         "Incorrect number of arguments \\(5\\), expecting 6"),
    list(quote(.C("c_cggm", img, 2L, 3L, NA_real_, 0.5, result = double(6), PACKAGE = "zavok")),
         "NA/NaN/Inf in foreign function call \\(arg 4\\)"),
    list(quote(.C("c_cggm", img, 2L, 3L, 1, Inf, result = double(6), NAOK = TRUE,
                  PACKAGE = "zavok")),
         "window radius that cannot be represented"),
    list(quote(.C("c_cggm", img, 2L, 3L, 1, -1e10, result = double(6), NAOK = TRUE,
                  PACKAGE = "zavok")),
         "window radius that cannot be represented"),
    list(quote(.C("c_cggm_lts", img, 2L, 3L, 1, 0.5, NaN, result = double(6), NAOK = TRUE,
                  PACKAGE = "zavok")),
         "trim is not a number"),
    list(quote(.C("c_cggm_lts", img, 2L, 3L, 1, 20000, 0.5, result = double(6),
                  PACKAGE = "zavok")),
         "more cells than an int can count")
  )
  for (case in cases) {
    expect_error(capture.output(eval(case[[1]])), case[[2]],
                 label = deparse(case[[1]], width.cutoff = 500L))
  }
  expect_identical(img, keep)
})

test_that(".C calls with odd but valid arguments give the documented result", {
  img <- matrix(c(0.5, 2, -1, 4, 3, 3), 2, 3)
  keep <- img
  lines <- capture.output({
    # sigma that is not a number: every kernel weight is one too.
    nan_sigma <- .C("c_cggm", img, 2L, 3L, NaN, 0.5, result = double(6), NAOK = TRUE,
                    PACKAGE = "zavok")$result
    # No rows, or no columns: nothing to write.
    no_rows <- .C("c_cggm", double(0), 0L, 3L, 1, 0.5, result = double(0),
                  PACKAGE = "zavok")$result
    # A negative trim trims nothing; one of 1 or more trims everything.
    neg_trim <- c_cggm_lts(img, 0.5, 0.4, -3)
    all_trim <- c_cggm_lts(img, 0.5, 0.4, 7)
    # A radius whose double is no int: still empty windows, not a crash.
    far <- .C("c_cggm", 1, 1L, 1L, 1, -2020344834, result = double(1),
              PACKAGE = "zavok")$result
  })
  expect_identical(far, 32)
  expect_true(all(is.nan(nan_sigma)))
  expect_length(no_rows, 0)
  expect_identical(neg_trim, quietly(c_cggm(img, 0.5, 0.4)))
  expect_identical(all_trim, quietly(c_cggm(img, 0.5, -1)))  # both step by +sigma
  expect_identical(img, keep)
})

test_that("huge thread counts are capped, not refused", {
  set.seed(4)
  img <- matrix(runif(80), 8, 10)
  ref <- cggm(img, 0.3, 0.2, threads = 1, progress = FALSE)
  for (threads in c(64, 1e6, .Machine$integer.max, 1e12))
    expect_identical(cggm(img, 0.3, 0.2, threads = threads, progress = FALSE), ref,
                     label = paste("threads", threads))
})
