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

# With na_rm, cells whose value is not finite take no part.
oracle_mode <- function(img, j, k, sigma, bandwidth, radius, keep = NULL, na_rm = FALSE) {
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
        if (na_rm && !is.finite(x)) next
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

# An empty window, or one whose cells are all trimmed: n steps of +sigma,
# added one at a time as the search adds them.
stepped <- function(y0, sigma, n) {
  y <- y0
  for (i in seq_len(n)) y <- y + sigma
  y
}

oracle_cggm <- function(img, sigma, spatial) {
  dmax <- max(dim(img))
  oracle_smooth(img, sigma, as.integer(floor(dmax * spatial)), dmax * spatial)
}

# The window of pixel (j, k) in window order, entry m * side + g.
oracle_window <- function(img, j, k, radius) {
  offsets <- seq(-radius, radius)
  rows <- pmin(pmax(j + offsets, 1L), nrow(img))
  cols <- pmin(pmax(k + offsets, 1L), ncol(img))
  as.vector(t(img[rows, cols, drop = FALSE]))
}

# The partition sort of positions 0 .. n-1 by their values x (full mode),
# step by step: the order it leaves equal values in decides which of them
# the trimmed fit drops. Numbers only.
oracle_indexsort <- function(idx, x, lo, hi) {
  key <- function(p) x[idx[p + 1L] + 1L]
  while (lo < hi) {
    mid <- (lo + hi) %/% 2L
    i <- lo
    j <- hi
    repeat {
      p <- key(mid)
      while (key(i) <= p && i < mid) i <- i + 1L
      while (key(j) >= p && j > mid) j <- j - 1L
      if (i == j) break
      swap <- idx[i + 1L]
      idx[i + 1L] <- idx[j + 1L]
      idx[j + 1L] <- swap
      if (mid == i) mid <- j else if (mid == j) mid <- i
    }
    idx <- oracle_indexsort(idx, x, lo, mid - 1L)
    lo <- mid + 1L
  }
  idx
}

# Membership mask of the least trimmed squares fit of the numbers x with t
# of them trimmed: the first run of n - t sorted values with the smallest
# sum of squares about its mean.
oracle_lts_mask <- function(x, t) {
  n <- length(x)
  h <- n - t
  mask <- integer(n)
  if (n == 0L || h <= 0L) return(mask)
  idx <- oracle_indexsort(seq_len(n) - 1L, x, 0L, n - 1L)
  squares <- function(j) {
    v <- x[idx[j + seq_len(h)] + 1L]
    s <- 0
    for (d in v - sum(v) / h) s <- s + d * d
    s
  }
  best <- 0L
  best_sum <- squares(0L)
  for (j in seq_len(t)) {
    s <- squares(j)
    if (s < best_sum) {
      best <- j
      best_sum <- s
    }
  }
  mask[idx[best + seq_len(h)] + 1L] <- 1L
  mask
}

# Either smoother with an explicit window radius and spatial bandwidth;
# trim = NULL for cggm(). With na_rm, non-finite cells take no part, the
# trimmed fit runs over the window's finite values alone (in window order,
# t = floor(n' * trim)), and a non-finite pixel keeps its value. Without
# na_rm, trimming is only literal here for windows of numbers.
oracle_smooth <- function(img, sigma, radius, bandwidth, trim = NULL, na_rm = FALSE) {
  out <- img
  for (j in seq_len(nrow(img))) for (k in seq_len(ncol(img))) {
    if (na_rm && !is.finite(img[j, k])) next
    keep <- NULL
    if (!is.null(trim)) {
      w <- oracle_window(img, j, k, radius)
      use <- if (na_rm) is.finite(w) else rep(TRUE, length(w))
      keep <- integer(length(w))
      keep[use] <- oracle_lts_mask(w[use], floor(sum(use) * trim))
    }
    out[j, k] <- oracle_mode(img, j, k, sigma, bandwidth, radius, keep, na_rm)
  }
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
