# Windows with rows and columns of their own, through the parameter list the
# R side passes (radius and bandwidth of length 2: c(rows, cols)).

smooth_with <- function(x, radius, bandwidth, trimmed = FALSE, exact = TRUE) {
  a <- list(x = x, params = list(sigma = 10, trim = 0.2, trimmed = trimmed, na_rm = FALSE,
                                 tol = 0.1, clamp = TRUE, threads = 2L, progress = FALSE,
                                 exact = exact, simd = TRUE, joint = FALSE, alpha = FALSE))
  a$params$radius <- as.integer(radius)
  a$params$bandwidth <- as.double(bandwidth)
  .Call(zavok:::zavok_smooth, a$x, a$params)
}

test_that("a rectangle of a transposed image is the transposed rectangle", {
  set.seed(2)
  # No ties, so that the trimmed fits keep the same cells either way round
  # (but at the borders, where the windows repeat the edge cells and the
  # fit chooses among equal values in window order); the sums then differ
  # only in their order, by rounding.
  x <- matrix(runif(19 * 14) * 40, 19, 14)
  inner <- function(y, trimmed) if (trimmed) y[2:18, 4:11] else y
  for (trimmed in c(FALSE, TRUE)) for (exact in c(TRUE, FALSE)) {
    label <- sprintf("trimmed %s, exact %s", trimmed, exact)
    wide <- smooth_with(x, c(1, 3), c(0.8, 2.5), trimmed, exact)
    expect_equal(inner(t(smooth_with(t(x), c(3, 1), c(2.5, 0.8), trimmed, exact)), trimmed),
                 inner(wide, trimmed), tolerance = 1e-12, label = label)
    # Equal values along both are the square window, to the bit.
    expect_identical(smooth_with(x, c(2, 2), c(1.5, 1.5), trimmed, exact),
                     smooth_with(x, 2, 1.5, trimmed, exact), label = label)
    expect_gt(max(abs(wide - smooth_with(x, c(3, 1), c(2.5, 0.8), trimmed, exact))), 0.1)
  }
  expect_identical(.Call(zavok:::zavok_window, c(19L, 14L),
                         list(radius = c(1L, 3L), bandwidth = c(0.8, 2.5)))[1:3],
                   list(radius = c(1L, 3L), bandwidth = c(0.8, 2.5), halo = 1L))
})

test_that("the reader refuses radii and bandwidths of other lengths", {
  x <- matrix(1, 4, 4)
  expect_error(smooth_with(x, 1:3, 1), "params\\$radius must be one or two integers")
  expect_error(smooth_with(x, 1, c(1, 2, 3)), "params\\$bandwidth must be one or two doubles")
  expect_error(smooth_with(x, c(1, -1), 1), "params\\$radius must not be negative")
})
