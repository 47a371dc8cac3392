# `radius` and `bandwidth`: the window in whole pixels and the spatial
# weights' standard deviation in pixels, against the literal evaluation.

test_that("radius gives the window it names and bandwidth the weights it names", {
  set.seed(31)
  # Odd and even sizes, and max(nrow, ncol) that no radius divides evenly.
  grid <- expand.grid(size = c("7x5", "6x8", "9x9"), radius = c(1, 2, 3),
                      bandwidth = c(NA, 0.8, 2.5), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    d <- as.integer(strsplit(p$size, "x")[[1]])
    img <- matrix(round(runif(prod(d), 0, 3) * 8) / 8, d[[1]], d[[2]])
    bw <- if (is.na(p$bandwidth)) p$radius else p$bandwidth
    label <- paste("grid row", i)
    got <- if (is.na(p$bandwidth)) cggm(img, 0.5, radius = p$radius, threads = 2, progress = FALSE)
           else cggm(img, 0.5, radius = p$radius, bandwidth = bw, threads = 2, progress = FALSE)
    expect_identical(got, oracle_smooth(img, 0.5, p$radius, bw, tol = 0.5 / 100, clamp = TRUE),
                     label = label)
    expect_identical(
      cggm_lts(img, 0.5, trim = 0.3, radius = p$radius, bandwidth = bw, threads = 2,
               progress = FALSE),
      oracle_smooth(img, 0.5, p$radius, bw, trim = 0.3, tol = 0.5 / 100, clamp = TRUE),
      label = label)
  }
  # The same window as a spatial fraction that gives it: bit for bit.
  img <- matrix(runif(80), 8, 10)
  expect_identical(cggm(img, 0.4, radius = 2, bandwidth = 10 * 0.25, progress = FALSE),
                   cggm(img, 0.4, 0.25, progress = FALSE))
  # Radius 0 holds the pixel alone, whatever the bandwidth.
  expect_identical(cggm(img, 0.4, radius = 0, progress = FALSE), img)
  expect_identical(cggm_lts(img, 0.4, trim = 0.5, radius = 0L, bandwidth = 3, progress = FALSE),
                   img)
})

test_that("bad window arguments are refused by name", {
  img <- matrix(1, 4, 4)
  cases <- list(
    list(quote(cggm(img, 1, 0.2, radius = 2)), "give either `spatial` or `radius`, not both"),
    list(quote(cggm(img, 1, 0.2, bandwidth = 2)),
         "`bandwidth` goes with `radius`: with `spatial`, the spatial bandwidth is max(nrow, ncol) * spatial pixels"),
    list(quote(cggm(img, 1, radius = -1)), "`radius` must be a whole number of at least 0"),
    list(quote(cggm(img, 1, radius = 1.5)), "`radius` must be a whole number of at least 0"),
    list(quote(cggm(img, 1, radius = NA)), "`radius` must be a whole number of at least 0"),
    list(quote(cggm(img, 1, radius = Inf)), "`radius` must be a whole number of at least 0"),
    list(quote(cggm(img, 1, radius = "2")), "`radius` must be a whole number of at least 0"),
    list(quote(cggm(img, 1, radius = 1:2)), "`radius` must be a whole number of at least 0"),
    list(quote(cggm(img, 1, radius = 2^31)), "`radius` = 2147483648 is more than a window radius can be"),
    list(quote(cggm(img, 1, radius = 1e300)), "`radius` = 1e+300 is more than a window radius can be"),
    list(quote(cggm(img, 1, radius = 2^26)),
         "`radius` = 67108864 gives a window radius of 67108864 pixels: the padded 4 x 4 image would need 1.44e+17 bytes"),
    list(quote(cggm_lts(img, 1, 0.1, radius = 30000)), "give either `spatial` or `radius`, not both"),
    list(quote(cggm_lts(img, 1, trim = 0.1, radius = 30000)),
         "`radius` = 30000 gives a window of 60001 x 60001 pixels, more than the trimmed fit can count"),
    list(quote(cggm(img, 1, radius = 2, bandwidth = 0)), "`bandwidth` must be a single finite number greater than 0"),
    list(quote(cggm(img, 1, radius = 2, bandwidth = NaN)), "`bandwidth` must be a single finite number greater than 0"),
    list(quote(cggm(img, 1, radius = 2, bandwidth = c(1, 2))), "`bandwidth` must be a single finite number greater than 0"),
    list(quote(cggm(img, 1, radius = 2, na.rm = NA)), "`na.rm` must be TRUE or FALSE"),
    list(quote(cggm_lts(img, 1, 0.2, 0.1, na.rm = "yes")), "`na.rm` must be TRUE or FALSE")
  )
  for (case in cases) {
    label <- deparse(case[[1]], width.cutoff = 500L)
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case[[2]], label = label)
    expect_identical(conditionCall(err)[[1]], case[[1]][[1]], label = label)
  }
})
