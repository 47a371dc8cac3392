# A colour picture smoothed a strip of rows at a time through the compiled
# strip route, its layers one block of rows after the other as terra reads
# them: the same bits as the whole picture, alpha's rows passed through.

# The compiled code's parameter list for an explicit window, as
# smooth_params() builds it.
colour_params <- function(sigma, radius, bandwidth, trimmed, exact, threads, joint = TRUE,
                          alpha = FALSE) {
  list(sigma = sigma, radius = as.integer(radius), bandwidth = as.double(bandwidth),
       trim = 0.2, trimmed = trimmed, na_rm = TRUE, tol = 0.2, clamp = TRUE,
       threads = as.integer(threads), progress = FALSE, exact = exact, simd = TRUE,
       joint = joint, alpha = alpha)
}

strip_call <- function(values, params, strip) {
  strip[c("nrow", "ncol", "first", "last", "planes")] <-
    lapply(strip[c("nrow", "ncol", "first", "last", "planes")], as.integer)
  .Call(zavok:::zavok_smooth_strip, as.double(values), c(params, strip))
}

strips_of <- function(x, params, cuts, radius) {
  n <- dim(x)[1]
  planes <- dim(x)[3]
  got <- array(NA_real_, dim(x))
  for (cut in cuts) {
    rows <- max(1, cut[1] - radius):min(n, cut[2] + radius)
    values <- unlist(lapply(seq_len(planes), function(p) as.vector(t(x[rows, , p]))))
    out <- strip_call(values, params, list(nrow = n, ncol = dim(x)[2],
                                                     first = cut[1], last = cut[2],
                                                     planes = planes))
    h <- cut[2] - cut[1] + 1
    for (p in seq_len(planes)) {
      got[cut[1]:cut[2], , p] <- t(matrix(out[(p - 1) * h * dim(x)[2] + seq_len(h * dim(x)[2])],
                                          dim(x)[2], h))
    }
  }
  got
}

test_that("colour strips give the whole picture's bits, alpha's rows passed through", {
  set.seed(1)
  rgb <- array(round(runif(23 * 19 * 3) * 100), c(23, 19, 3))
  rgb[5, 6, 2] <- NA
  rgba <- array(c(rgb, rep(c(0, 1, 0.5), length.out = 23 * 19)), c(23, 19, 4))
  cuts <- list(c(1, 7), c(8, 8), c(9, 22), c(23, 23))
  cases <- list(
    list(x = rgb, trimmed = FALSE, exact = TRUE, threads = 1L),
    list(x = rgb, trimmed = TRUE, exact = FALSE, threads = 3L),
    list(x = rgba, trimmed = FALSE, exact = FALSE, threads = 2L),
    list(x = rgba, trimmed = TRUE, exact = TRUE, threads = 1L),
    # One plane searched jointly: the joint search's vectorised bits, not
    # the grey smoother's.
    list(x = rgb[, , 1, drop = FALSE], trimmed = FALSE, exact = FALSE, threads = 2L)
  )
  for (case in cases) {
    label <- sprintf("%d planes, trimmed %s, exact %s", dim(case$x)[3], case$trimmed, case$exact)
    a <- list(x = case$x, params = colour_params(20, 2, 1.5, case$trimmed, case$exact,
                                                 case$threads, alpha = dim(case$x)[3] == 4))
    whole <- .Call(zavok:::zavok_smooth, a$x, a$params)
    halo <- zavok:::window_radius(23, 19, a$params)
    expect_identical(halo, 2L)
    expect_identical(strips_of(case$x, a$params, cuts, halo), whole, label = label)
  }
})

test_that("a strip of several planes must be searched jointly", {
  a <- list(params = colour_params(1, 1, 1, FALSE, TRUE, 1, joint = FALSE))
  strip <- list(nrow = 4, ncol = 4, first = 1, last = 4, planes = 3)
  expect_error(strip_call(rep(1, 48), a$params, strip),
               "a strip of 3 planes cannot be smoothed")
  a$params$joint <- TRUE
  strip$planes <- 6
  expect_error(strip_call(rep(1, 96), a$params, strip),
               "a strip of 6 planes searched jointly cannot be smoothed")
})
