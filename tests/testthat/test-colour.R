# Colour pictures: the joint search over the channels, against the literal
# one of helper-oracle.R, and what alpha does.

smooth <- function(x, sigma, spatial, trim = NULL, ...) {
  if (is.null(trim)) cggm(x, sigma, spatial, progress = FALSE, ...)
  else cggm_lts(x, sigma, spatial, trim, progress = FALSE, ...)
}

test_that("one channel searched jointly is the grey search, bit for bit", {
  set.seed(161)
  grid <- expand.grid(sigma = c(0.25, 1), spatial = c(0.15, 0.4), trim = c(NA, 0, 0.3))
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    trim <- if (is.na(p$trim)) NULL else p$trim
    img <- matrix(runif(9 * 8, 0, 3), 9, 8)
    img[img > 2.8] <- 9  # outliers, for the trimmed fit
    grey <- smooth(img, p$sigma, p$spatial, trim, threads = 2)
    label <- paste(names(p), p, collapse = " ")
    expect_identical(smooth(img, p$sigma, p$spatial, trim, channels = "joint", threads = 2),
                     grey, label = label)
    one <- array(img, c(9, 8, 1))
    expect_identical(smooth(one, p$sigma, p$spatial, trim, channels = "joint", threads = 3),
                     array(grey, c(9, 8, 1)), label = label)
  }
})

test_that("the joint search is the literal one, bit for bit, on every thread count", {
  set.seed(162)
  grid <- expand.grid(channels = 3:4, trim = c(NA, 0.25), alpha = c(FALSE, TRUE),
                      sigma = c(0.25, 0.5))
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    trim <- if (is.na(p$trim)) NULL else p$trim
    nr <- 8; nc <- 7
    colours <- p$channels - p$alpha
    img <- array(runif(nr * nc * colours), c(nr, nc, colours))
    opaque <- NULL
    x <- img
    if (p$alpha) {
      a <- matrix(runif(nr * nc), nr, nc)
      a[sample(length(a), 12)] <- 0
      opaque <- a != 0
      x <- array(c(img, a), c(nr, nc, colours + 1))
    }
    want <- oracle_joint(img, p$sigma, 0.25, trim = trim, opaque = opaque, tol = p$sigma / 100,
                         clamp = TRUE)
    label <- paste(names(p), p, collapse = " ")
    for (threads in c(1, 2, 7)) {
      got <- smooth(x, p$sigma, 0.25, trim, channels = "joint", alpha = p$alpha,
                    threads = threads)
      expect_identical(got[, , seq_len(colours)], want,
                       label = paste(label, "threads", threads))
    }
    expect_equal(smooth(x, p$sigma, 0.25, trim, channels = "joint", alpha = p$alpha,
                        threads = 2, exact = FALSE), got, tolerance = 1e-9, label = label)
  }
})

# Stripes of two colours, 10 pixels wide: red changes a lot at their edges,
# and green and blue change a little, in opposite directions, so that which
# of them is the larger (the hue, bluish or greenish) tells the sides apart.
coloured_stripes <- function(n = 100, width = 10, sd = 0.02) {
  left <- c(0.25, 0.47, 0.53)
  right <- c(0.85, 0.53, 0.47)
  side <- matrix(rep((seq_len(n) - 1) %/% width %% 2 == 1, each = n), n, n)
  clean <- array(0, c(n, n, 3))
  for (a in 1:3) clean[, , a] <- ifelse(side, right[a], left[a])
  list(side = side, noisy = clean + rnorm(length(clean), sd = sd))
}

# Pixels whose green and blue are in the other side's order.
hue_flips <- function(img, side) {
  greenish <- img[, , 2] > img[, , 3]
  sum(greenish != side)
}

test_that("on coloured edges no hue flips jointly, but some do separately", {
  set.seed(163)
  e <- coloured_stripes()
  expect_gt(hue_flips(e$noisy, e$side), 0)
  for (trim in list(NULL, 0.1)) {
    label <- if (is.null(trim)) "cggm" else "cggm_lts"
    joint <- smooth(e$noisy, 0.15, 0.06, trim, threads = 2)
    separate <- smooth(e$noisy, 0.15, 0.06, trim, channels = "separate", threads = 2)
    expect_identical(hue_flips(joint, e$side), 0L, label = label)
    expect_gte(hue_flips(separate, e$side), 10, label = label)
    # The edges themselves stay where they were in red.
    expect_identical(joint[, , 1] > 0.55, e$side, label = label)
  }
})

test_that("a speck in one channel is trimmed away jointly", {
  set.seed(164)
  img <- array(0.5, c(15, 15, 3)) + rnorm(15 * 15 * 3, sd = 0.01)
  img[8, 8, 2] <- 1  # green alone
  res <- smooth(img, 0.1, 0.1, trim = 0.2, threads = 2)
  expect_lt(max(abs(res - 0.5)), 0.05)
  # Untrimmed, the speck is a mode of its own window.
  expect_gt(smooth(img, 0.1, 0.1, threads = 2)[8, 8, 2], 0.9)
})

test_that("alpha comes back unchanged and transparent pixels take part in nothing", {
  set.seed(165)
  nr <- 10; nc <- 9
  # Opaque, transparent and partly transparent pixels, as an alpha plane
  # holds them.
  a <- matrix(1, nr, nc)
  a[sample(length(a), 40)] <- runif(40)
  a[sample(length(a), 25)] <- 0
  cases <- list(rgba = c(3, 4), grey_alpha = c(1, 2))
  for (name in names(cases)) {
    colours <- cases[[name]][1]; planes <- cases[[name]][2]
    img <- array(runif(nr * nc * colours), c(nr, nc, colours))
    x <- array(c(img, a), c(nr, nc, planes))
    # The same picture with other colours where it is transparent.
    y <- x
    hidden <- which(a == 0)
    for (c in seq_len(colours)) y[, , c][hidden] <- c(5, -3, 100)[c]
    for (channels in c("joint", "separate")) for (trim in list(NULL, 0.2)) {
      label <- paste(name, channels, if (is.null(trim)) "cggm" else "cggm_lts")
      rx <- smooth(x, 0.3, 0.2, trim, channels = channels, threads = 2)
      ry <- smooth(y, 0.3, 0.2, trim, channels = channels, threads = 2)
      expect_identical(rx[, , planes], a, label = label)
      expect_identical(rx[y != x], x[y != x], label = label)  # transparent: unchanged
      expect_identical(rx[x == y], ry[x == y], label = label)
      expect_false(identical(rx, x), label = label)
    }
    # Separately, each colour channel is the one-channel joint search.
    sep <- smooth(x, 0.3, 0.2, channels = "separate", threads = 2)
    for (c in seq_len(colours)) {
      one <- smooth(array(c(img[, , c], a), c(nr, nc, 2)), 0.3, 0.2, channels = "joint",
                    alpha = TRUE, threads = 1)
      expect_identical(sep[, , c], one[, , 1], label = name)
    }
  }
})

test_that("the channel rules follow the shape of the picture", {
  set.seed(166)
  rgb <- array(runif(6 * 5 * 3), c(6, 5, 3))
  two <- array(runif(6 * 5 * 2), c(6, 5, 2))
  five <- array(runif(6 * 5 * 5), c(6, 5, 5))
  frames <- array(runif(6 * 5 * 3 * 2), c(6, 5, 3, 2))
  expect_identical(smooth(rgb, 0.3, 0.3), smooth(rgb, 0.3, 0.3, channels = "joint"))
  expect_false(identical(smooth(rgb, 0.3, 0.3), smooth(rgb, 0.3, 0.3, channels = "separate")))
  # Alpha by default only where the last plane is one (values 0 to 1, some
  # pixel transparent or opaque); a band of measurements is a band.
  expect_false(identical(smooth(two, 0.3, 0.3)[, , 2], two[, , 2]))
  alpha_two <- two
  alpha_two[, , 2] <- c(0, 0.5, 1)
  expect_identical(smooth(alpha_two, 0.3, 0.3)[, , 2], alpha_two[, , 2])
  expect_identical(smooth(two, 0.3, 0.3, alpha = FALSE),
                   smooth(two, 0.3, 0.3, channels = "separate", alpha = FALSE))
  expect_false(identical(smooth(two, 0.3, 0.3, alpha = FALSE)[, , 2], two[, , 2]))
  # Many layers, or further dimensions: separate, no alpha.
  for (x in list(five, frames)) {
    res <- smooth(x, 0.3, 0.3)
    for (s in seq_len(length(x) / 30)) {
      cells <- (s - 1) * 30 + 1:30
      expect_identical(res[cells], as.vector(smooth(matrix(x[cells], 6, 5), 0.3, 0.3)))
    }
  }
  # Joint on further dimensions: one picture per combination of them.
  res <- smooth(frames, 0.3, 0.3, channels = "joint")
  for (f in 1:2)
    expect_identical(res[, , , f], smooth(frames[, , , f], 0.3, 0.3))
})

test_that("bad channels and alpha values get clear errors", {
  rgb <- array(0.5, c(4, 4, 3))
  cases <- list(
    list(quote(cggm(rgb, 0.1, 0.3, channels = "rgb")),
         "`channels` must be NULL, \"joint\" or \"separate\""),
    list(quote(cggm(rgb, 0.1, 0.3, channels = c("joint", "separate"))),
         "`channels` must be NULL, \"joint\" or \"separate\""),
    list(quote(cggm_lts(rgb, 0.1, 0.3, 0.2, channels = 3)),
         "`channels` must be NULL, \"joint\" or \"separate\""),
    list(quote(cggm(rgb, 0.1, 0.3, channels = NA_character_)),
         "`channels` must be NULL, \"joint\" or \"separate\""),
    list(quote(cggm(rgb, 0.1, 0.3, alpha = NA)), "`alpha` must be NULL, TRUE or FALSE"),
    list(quote(cggm_lts(rgb, 0.1, 0.3, 0.2, alpha = "yes")),
         "`alpha` must be NULL, TRUE or FALSE"),
    list(quote(cggm(matrix(0.5, 4, 4), 0.1, 0.3, alpha = TRUE)),
         "`alpha = TRUE` .* but `x` has no third dimension"),
    list(quote(cggm(array(0.5, c(4, 4, 1)), 0.1, 0.3, alpha = TRUE)),
         "`alpha = TRUE` .* but `x` has 1 channel there"),
    list(quote(cggm(array(0.5, c(4, 4, 6)), 0.1, 0.3, channels = "joint", alpha = TRUE)),
         "at most 4 colour channels together, but `x` has 5 besides alpha .*channels = \"separate\""),
    list(quote(cggm_lts(array(0.5, c(4, 4, 5)), 0.1, 0.3, 0.2, channels = "joint")),
         "at most 4 colour channels together, but `x` has 5 in its third dimension")
  )
  for (case in cases) {
    label <- deparse(case[[1]])
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case[[2]], label = label)
    expect_identical(conditionCall(err)[[1]], case[[1]][[1]], label = label)
  }
})

test_that("a picture with transparent parts keeps them as they were", {
  skip_if_not_installed("png")
  logo <- png::readPNG(system.file("img", "Rlogo.png", package = "png"))  # RGBA
  set.seed(167)
  noisy <- logo
  noisy[, , 1:3] <- noisy[, , 1:3] + rnorm(length(logo) * 3 / 4, sd = 0.03)
  res <- cggm(noisy, 0.1, 0.02, threads = 2, progress = FALSE)
  expect_identical(res[, , 4], logo[, , 4])
  clear <- array(logo[, , 4] == 0, dim(logo))
  clear[, , 4] <- FALSE
  expect_gt(sum(clear), 0)
  expect_identical(res[clear], noisy[clear])
})

test_that("with na.rm, a pixel with a channel that is not a number takes no part", {
  set.seed(168)
  nr <- 9; nc <- 8
  img <- array(runif(nr * nc * 3), c(nr, nc, 3))
  img[2, 3, 1] <- NA
  img[6, 6, 3] <- Inf
  img[9, 1, 2] <- NaN
  a <- matrix(1, nr, nc)
  a[4, 4] <- 0
  x <- array(c(img, a), c(nr, nc, 4))
  for (trim in list(NULL, 0.25)) {
    label <- if (is.null(trim)) "cggm" else "cggm_lts"
    want <- oracle_joint(img, 0.25, 0.25, trim = trim, opaque = a != 0, tol = 0.25 / 100,
                         clamp = TRUE, na_rm = TRUE)
    got <- smooth(x, 0.25, 0.25, trim, na.rm = TRUE, threads = 2)
    expect_identical(got[, , 1:3], want, label = label)
    expect_identical(got[2, 3, ], x[2, 3, ], label = label)  # nodata stays
    bad <- apply(!is.finite(img), 1:2, any)
    expect_true(all(is.finite(got[, , 1:3][rep(!bad, 3)])), label = label)
    # One channel: the grey search with na.rm.
    grey <- img[, , 1]
    expect_identical(smooth(grey, 0.25, 0.25, trim, na.rm = TRUE, channels = "joint",
                            threads = 2),
                     smooth(grey, 0.25, 0.25, trim, na.rm = TRUE, threads = 2), label = label)
  }
})
