# Real pictures: a stopping rule in the units of the values (tol), results
# within the values of their window (clamp), and both against a literal
# evaluation.

rlogo <- function() png::readPNG(system.file("img", "Rlogo.png", package = "png"))

# Per pixel, the smallest and largest value taking part in its search: the
# whole window (border repeated), or the run of n - t sorted values with
# the smallest sum of squares that the trimmed fit keeps. Only for windows
# without ties in those sums, where the choice does not hang on rounding.
window_ranges <- function(img, spatial, trim = 0) {
  nr <- nrow(img); nc <- ncol(img)
  radius <- floor(max(nr, nc) * spatial)
  n <- (2 * radius + 1)^2
  t <- floor(n * trim)
  h <- n - t
  lo <- hi <- img
  for (j in seq_len(nr)) for (k in seq_len(nc)) {
    v <- sort(img[pmin(pmax(j + (-radius:radius), 1), nr),
                  pmin(pmax(k + (-radius:radius), 1), nc)])
    ss <- vapply(0:t, function(s) { run <- v[s + seq_len(h)]; sum((run - mean(run))^2) }, 0)
    best <- which.min(ss) - 1
    lo[j, k] <- v[best + 1]
    hi[j, k] <- v[best + h]
  }
  list(lo = lo, hi = hi)
}

test_that("the defaults agree bitwise with a literal evaluation", {
  set.seed(150)
  grid <- expand.grid(sigma = c(0.25, 1.5), spatial = c(0.2, 0.34), tol = c(NA, 0, 0.3),
                      clamp = c(TRUE, FALSE), trim = c(NA, 0.25))
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    img <- matrix(runif(30, 0, 3), 6, 5)
    tol <- if (is.na(p$tol)) p$sigma / 100 else p$tol
    args <- list(img, p$sigma, p$spatial, clamp = p$clamp, threads = 2, progress = FALSE)
    if (!is.na(p$tol)) args$tol <- p$tol  # else the default
    if (!is.na(p$trim)) args <- c(args[1:3], trim = p$trim, args[-(1:3)])
    got <- do.call(if (is.na(p$trim)) cggm else cggm_lts, args)
    radius <- floor(6 * p$spatial)
    want <- oracle_smooth(img, p$sigma, radius, 6 * p$spatial,
                          trim = if (!is.na(p$trim)) p$trim, tol = tol, clamp = p$clamp)
    expect_identical(got, want, label = paste("grid row", i))
  }
})

test_that("clamping moves a result just into the values of its search", {
  skip_if_not_installed("png")
  set.seed(151)
  # The logo's alpha channel, where a search stopped by the .C threshold
  # overshoots; the faint noise breaks the ties between the trimmed fit's
  # runs, so that window_ranges() picks the run the library picks.
  img <- rlogo()[, , 4] + 1e-4 * runif(76 * 100)
  for (trim in c(0, 0.2)) {
    for (exact in c(TRUE, FALSE)) {
      smooth <- function(clamp) {
        if (trim == 0) cggm(img, 0.1, 0.03, tol = 0.01, clamp = clamp, exact = exact,
                            threads = 2, progress = FALSE)
        else cggm_lts(img, 0.1, 0.03, trim, tol = 0.01, clamp = clamp, exact = exact,
                      threads = 2, progress = FALSE)
      }
      free <- smooth(FALSE)
      r <- window_ranges(img, 0.03, trim)
      label <- paste("trim", trim, "exact", exact)
      expect_identical(smooth(TRUE), pmin(pmax(free, r$lo), r$hi), label = label)
      expect_true(any(free < r$lo | free > r$hi), label = label)  # there was work to do
    }
  }
})

test_that("real pictures come back within their values, and so survive a PNG file", {
  skip_if_not_installed("png")
  logo <- rlogo()  # 76 x 100 x 4, values in [0, 1], with an alpha channel
  r <- window_ranges(logo[, , 4], 0.03)
  # Each channel on its own, alpha too: the .C entry points' stop
  # overshoots on the alpha channel's edges, which is what the clamp is for.
  planes <- function(f, ...) f(logo, 0.1, 0.03, ..., channels = "separate", alpha = FALSE,
                               threads = 2, progress = FALSE)
  free <- planes(cggm, tol = 0.01, clamp = FALSE)
  expect_true(any(free < 0 | free > 1))
  results <- list(planes(cggm), planes(cggm, tol = 0.01), planes(cggm, exact = FALSE),
                  planes(cggm_lts, 0.2),
                  # The colours searched together, alpha kept as it was.
                  cggm(logo, 0.1, 0.03, threads = 2, progress = FALSE),
                  cggm_lts(logo, 0.1, 0.03, 0.2, threads = 2, progress = FALSE))
  for (res in results) {
    expect_true(all(res >= 0 & res <= 1))
    expect_true(all(res[, , 4] >= r$lo & res[, , 4] <= r$hi))
    file <- tempfile(fileext = ".png")
    png::writePNG(res, file)
    back <- png::readPNG(file)
    unlink(file)
    # 8 bits a channel: each value comes back to the nearest level, none
    # wrapped round to the other end.
    expect_lte(max(abs(back - res)), 0.5 / 255 + 1e-9)
  }
})

test_that("results scale and shift with the values and sigma", {
  skip_if_not_installed("png")
  set.seed(152)
  pictures <- list(logo = rlogo()[, , 1], volcano = (volcano - 94) / 101,
                   noise = matrix(runif(40 * 30), 40))
  for (name in names(pictures)) {
    x <- pictures[[name]]
    plain <- cggm(x, 0.1, 0.04, threads = 2, progress = FALSE)
    # The trimmed fit compares sums of squares: on pictures with ties among
    # them (equal values), which run wins hangs on the rounding of each sum,
    # which scaling changes. Noise has no ties.
    trimmed <- if (name == "noise") cggm_lts(x, 0.1, 0.04, 0.2, threads = 2, progress = FALSE)
    for (ab in list(c(2, 0), c(0.25, 0), c(255, 17), c(1000, -3), c(1, 5), c(3, 0))) {
      a <- ab[[1]]; b <- ab[[2]]
      label <- sprintf("%s, %g x + %g", name, a, b)
      got <- cggm(a * x + b, a * 0.1, 0.04, threads = 2, progress = FALSE)
      got_trimmed <- if (!is.null(trimmed)) {
        cggm_lts(a * x + b, a * 0.1, 0.04, 0.2, threads = 2, progress = FALSE)
      }
      if (b == 0 && log2(a) == round(log2(a))) {
        # Scaling by a power of two changes no rounding.
        expect_identical(got, a * plain, label = label)
        if (!is.null(trimmed)) expect_identical(got_trimmed, a * trimmed, label = label)
      } else {
        # A few ulps of the largest value.
        ulp <- .Machine$double.eps * max(abs(a * range(x) + b))
        expect_lte(max(abs(got - (a * plain + b))), 32 * ulp, label = label)
        if (!is.null(trimmed))
          expect_lte(max(abs(got_trimmed - (a * trimmed + b))), 32 * ulp, label = label)
      }
    }
  }
})
