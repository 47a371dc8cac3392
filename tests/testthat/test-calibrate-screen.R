# The compiled impulse screen against its R oracle (helper-screen-oracle.R):
# the same impulses, doubts, flat cells, spread and references, and the same
# share of values on lines of equal ones, bit for bit.

screen_agrees <- function(m, real, ctl = zavok:::calibrate_control()) {
  got <- zavok:::screen_impulses(m, real, ctl)
  want <- oracle_screen_impulses(m, real, ctl)
  expect_identical(got$code, want$code)
  expect_identical(got$spread, want$spread)
  expect_identical(zavok:::exact_share(m, real), oracle_exact_share(m, real))
  expect_identical(got$flat, want$flat)
  expect_identical(got$finish(), want$finish())
  # The pieces alone, at a tolerance where every rule is busy.
  tol <- if (want$spread > 0) 2 * want$spread else 0.1
  nb <- oracle_screen_neighbours(m)
  expect_identical(zavok:::unexplained(m, tol), oracle_unexplained(m, nb, tol))
  code <- want$finish()$code
  expect_identical(zavok:::flat_cells(m, code, tol), oracle_flat_cells(m, code, tol))
  expect_identical(zavok:::impulse_reference(m, code), oracle_impulse_reference(m, code))
  mask <- code == 2L
  expect_identical(zavok:::grow_mask(mask), oracle_grow_mask(mask))
}

all_real <- function(m) list(rows = seq_len(nrow(m)), cols = seq_len(ncol(m)))

test_that("the screen takes the oracle's decisions on small random pictures", {
  set.seed(11)
  ctl <- zavok:::calibrate_control()
  for (case in 1:60) {
    nr <- sample(c(1:4, 7, 12), 1)
    nc <- sample(c(1:4, 9, 13), 1)
    # Few levels make ties, pairs equal to the value and exact zeros.
    m <- matrix(round(runif(nr * nc) * sample(c(1, 3, 8, 255), 1)) / 8, nr, nc)
    hit <- runif(nr * nc) < 0.15
    m[hit] <- sample(c(0, 1, 40), sum(hit), replace = TRUE)
    if (case %% 3 == 0) m[sample(length(m), max(1, length(m) %/% 8))] <- NA
    if (case %% 7 == 0) m[sample(length(m), 1)] <- c(Inf, -Inf, NaN)[case %% 3 + 1]
    real <- if (nr > 2 && nc > 2 && case %% 2 == 0) list(rows = 2:(nr - 1), cols = 2:(nc - 1)) else all_real(m)
    ctl$impulse_share_min <- if (case %% 4 == 0) 0 else 0.005
    screen_agrees(m, real, ctl)
  }
})

test_that("the screen takes the oracle's decisions on a fixture of edges, lines and impulses", {
  m <- matrix(0, 12, 12)
  m[, 7:12] <- 1          # an edge
  m[4, ] <- 0.5           # a one-pixel line across it
  m[9, 3] <- 1            # an impulse next to
  m[9, 4] <- 1            # another of the same value
  m[2, 10] <- 0           # pepper on the bright side
  m <- m + rep(c(0, 0.01, -0.01, 0.02), length.out = 144)
  screen_agrees(m, all_real(m))
  got <- zavok:::screen_impulses(m, all_real(m), zavok:::calibrate_control())$finish()
  expect_identical(got$code[2, 10], 2L)
  expect_true(all(got$code[4, ] == 0L))
})

test_that("the screen takes the oracle's decisions on photographs", {
  dir <- "/usr/share/doc/opencv-doc/examples/data"
  skip_if_not(dir.exists(dir) && requireNamespace("jpeg", quietly = TRUE))
  set.seed(5)
  for (f in c("baboon.jpg", "fruits.jpg", "building.jpg", "board.jpg")) {
    p <- jpeg::readJPEG(file.path(dir, f))
    grey <- if (length(dim(p)) == 3L) p[, , 1] else p
    m <- grey[1:96, 1:120]
    noisy <- m + rnorm(length(m), sd = 0.05)
    spoiled <- m
    hit <- runif(length(m)) < 0.05
    spoiled[hit] <- as.double(runif(sum(hit)) < 0.5)
    for (x in list(m, noisy, spoiled)) screen_agrees(x, list(rows = 3:94, cols = 3:118))
  }
})

# The two-scale noise level as R evaluates it from noise_sd().
literal_two_scale <- function(m) {
  s1 <- suppressWarnings(noise_sd(m, threads = 1L))
  nr <- nrow(m) %/% 2L * 2L
  nc <- ncol(m) %/% 2L * 2L
  if (nr < 6L || nc < 6L || is.na(s1)) return(s1)
  r1 <- seq(1L, nr, 2L)
  c1 <- seq(1L, nc, 2L)
  h <- (m[r1, c1] + m[r1 + 1L, c1] + m[r1, c1 + 1L] + m[r1 + 1L, c1 + 1L]) / 4
  s2 <- suppressWarnings(noise_sd(h, threads = 1L))
  if (is.na(s2)) return(s1)
  v <- 4 / 3 * (s1^2 - s2^2)
  if (v < s1^2 / 4) return(s1)
  sqrt(s1 * min(s1, sqrt(v)))
}

test_that("a sample's planes screened and read together on threads are each as alone", {
  set.seed(3)
  ctl <- zavok:::calibrate_control()
  sizes <- list(c(3, 3), c(5, 8), c(7, 6), c(40, 31), c(64, 64), c(64, 64), c(12, 90))
  ms <- lapply(seq_along(sizes), function(i) {
    d <- sizes[[i]]
    m <- matrix(rnorm(prod(d), sd = 0.05) + rep(seq_len(d[[2L]]) / d[[2L]], each = d[[1L]]), d[[1L]])
    hit <- runif(length(m)) < c(0, 0.05, 0.2)[i %% 3 + 1]
    m[hit] <- as.double(runif(sum(hit)) < 0.5)
    if (i %% 2 == 0) m[sample(length(m), max(1, length(m) %/% 10))] <- NA
    m
  })
  # Planes with too few windows to read give NA, as noise_sd() does.
  ms[[length(ms) + 1L]] <- matrix(c(NA, rep(1, 8)), 3, 3)
  reals <- lapply(ms, all_real)
  together <- zavok:::screen_planes(ms, reals, ctl, threads = 3L)
  for (i in seq_along(ms)) {
    alone <- zavok:::screen_impulses(ms[[i]], reals[[i]], ctl)
    expect_identical(together[[i]][c("code", "spread", "flat")], alone[c("code", "spread", "flat")])
  }
  expect_identical(zavok:::two_scale_noises(ms, threads = 3L), vapply(ms, literal_two_scale, 0))
  tols <- seq_along(ms) / 50
  expect_identical(zavok:::unexplained_planes(ms, tols, threads = 3L),
                   Map(function(m, tol) oracle_unexplained(m, oracle_screen_neighbours(m), tol), ms, tols))
})

test_that("the screen's glue refuses what would read out of bounds", {
  m <- matrix(runif(12), 3, 4)
  expect_error(.Call(zavok:::zavok_screen_flat, m, 1:3, 0.1), "plane's size")
  expect_error(.Call(zavok:::zavok_screen_unexplained, 1:12, 0.1), "double matrix")
  expect_error(.Call(zavok:::zavok_screen_spread, m, 1:3, c(1, 2), NULL), "not integers")
  expect_error(.Call(zavok:::zavok_two_scale_planes, list(matrix(0, 2, 5)), 1L), "at least 3 x 3")
  expect_error(.Call(zavok:::zavok_screen_planes, list(m), list(1:3), list(c(1, 2)), 5, 0.005, 1L),
               "not integers")
})
