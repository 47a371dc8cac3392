# A slow, literal evaluation of the smoother in R, written from the formulas:
# clamped indexing instead of a padded copy, the kernel evaluated afresh for
# every cell in every iteration, and scalar sums in the order written (sum()
# would add in long double). Bitwise agreement needs sigma^4 to be exact, as
# R's power may round differently from C's pow otherwise; the tests use sigmas
# with few significant bits.
oracle_normal <- function(u, tau) {
  z <- u / tau
  exp(-0.5 * (z * z)) / (tau * 2.5066282746310002)
}

oracle_mode <- function(img, j, k, sigma, bandwidth, radius, keep = NULL) {
  nr <- nrow(img); nc <- ncol(img)
  y <- img[j, k]
  B <- 0L
  side <- 2L * radius + 1L
  s2 <- sigma * sigma
  s4 <- sigma^4
  for (steps in seq_len(31L)) {
    D1 <- 0; D2 <- 0
    for (m in seq_len(side) - 1L) {
      for (g in seq_len(side) - 1L) {
        if (!is.null(keep) && keep[m * side + g + 1L] != 1L) next
        x <- img[min(max(j + m - radius, 1L), nr), min(max(k + g - radius, 1L), nc)]
        K <- oracle_normal(x - y, sigma) * oracle_normal(m - radius, bandwidth) *
          oracle_normal(g - radius, bandwidth)
        D1 <- D1 + K * (x - y) / s2
        D2 <- D2 + K * ((x - y) * (x - y) / s4 - 1 / s2)
      }
    }
    if (D2 >= 0) {
      d <- if (D1 < 0) -1L else 1L
      step <- d * sigma
    } else {
      delta <- -D1 / D2
      d <- if (delta > 0) 1L else -1L
      h <- if (B * d == -1L) 0.5 else 1
      step <- if (abs(delta) > sigma) sigma * h * d else h * delta
    }
    y <- y + step
    if (!isTRUE(abs(step) > 0.01)) break
    B <- d
  }
  y
}

oracle_cggm <- function(img, sigma, spatial) {
  dmax <- max(dim(img))
  bandwidth <- dmax * spatial
  radius <- as.integer(floor(dmax * spatial))
  out <- img
  for (j in seq_len(nrow(img))) for (k in seq_len(ncol(img)))
    out[j, k] <- oracle_mode(img, j, k, sigma, bandwidth, radius)
  out
}

# The .C entry points, called as a host would; progress lines are captured.
c_cggm <- function(img, sigma, spatial) {
  .C("c_cggm", as.double(img), nrow(img), ncol(img), as.double(sigma),
     as.double(spatial), result = double(length(img)), NAOK = TRUE, PACKAGE = "zavok")$result
}

c_cggm_lts <- function(img, sigma, spatial, trim) {
  .C("c_cggm_lts", as.double(img), nrow(img), ncol(img), as.double(sigma),
     as.double(spatial), as.double(trim), result = double(length(img)),
     NAOK = TRUE, PACKAGE = "zavok")$result
}

quietly <- function(expr) {
  out <- NULL
  printed <- utils::capture.output(out <- expr)
  out
}
