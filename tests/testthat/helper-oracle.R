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

# With na_rm, cells whose value is not finite take no part. tol: the largest
# step that ends the search; clamp: the result kept within the finite values
# that took part (a result that is a number had no other kind take part).
# radius and bandwidth: one number for a square window, or c(rows, cols)
# (the rows reached up and down, the columns left and right; the standard
# deviations along each) for a rectangle.
oracle_mode <- function(img, j, k, sigma, bandwidth, radius, keep = NULL, na_rm = FALSE,
                        tol = 0.01, clamp = FALSE) {
  nr <- nrow(img); nc <- ncol(img)
  y <- img[j, k]
  B <- 0L
  rr <- radius[[1L]]; rc <- radius[[length(radius)]]
  br <- bandwidth[[1L]]; bc <- bandwidth[[length(bandwidth)]]
  rows <- 2L * rr + 1L
  side <- 2L * rc + 1L
  s2 <- sigma * sigma
  s4 <- sigma^4
  for (steps in seq_len(31L)) {
    D1 <- 0; D2 <- 0
    for (m in seq_len(rows) - 1L) {
      for (g in seq_len(side) - 1L) {
        if (!is.null(keep) && keep[m * side + g + 1L] != 1L) next
        x <- img[min(max(j + m - rr, 1L), nr), min(max(k + g - rc, 1L), nc)]
        if (na_rm && !is.finite(x)) next
        K <- oracle_normal(x - y, sigma) * oracle_normal(m - rr, br) *
          oracle_normal(g - rc, bc)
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
    if (!isTRUE(abs(step) > tol)) break
    B <- d
  }
  if (clamp && !is.na(y)) {
    taking_part <- c()
    for (m in seq_len(rows) - 1L) for (g in seq_len(side) - 1L) {
      if (!is.null(keep) && keep[m * side + g + 1L] != 1L) next
      x <- img[min(max(j + m - rr, 1L), nr), min(max(k + g - rc, 1L), nc)]
      if (is.finite(x)) taking_part <- c(taking_part, x)
    }
    if (length(taking_part) > 0) y <- min(max(y, min(taking_part)), max(taking_part))
  }
  y
}

oracle_cggm <- function(img, sigma, spatial, tol = 0.01, clamp = FALSE) {
  dmax <- max(dim(img))
  oracle_smooth(img, sigma, as.integer(floor(dmax * spatial)), dmax * spatial, tol = tol,
                clamp = clamp)
}

# The window of pixel (j, k) in window order, entry m * side + g (radius:
# one number, or c(rows, cols)).
oracle_window <- function(img, j, k, radius) {
  rows <- pmin(pmax(j + seq(-radius[[1L]], radius[[1L]]), 1L), nrow(img))
  cols <- pmin(pmax(k + seq(-radius[[length(radius)]], radius[[length(radius)]]), 1L),
               ncol(img))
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
# sum of squares about its mean. The library sums in long double and
# divides once; sum(v) / h agrees with that when the sums are exact, as
# they are for values on a coarse binary grid (multiples of 1/8, say). Runs
# of equal sums are common there, so the rounding of each sum decides.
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
oracle_smooth <- function(img, sigma, radius, bandwidth, trim = NULL, na_rm = FALSE,
                          tol = 0.01, clamp = FALSE) {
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
    out[j, k] <- oracle_mode(img, j, k, sigma, bandwidth, radius, keep, na_rm, tol, clamp)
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

# The colour search, literally: plain loops over the window and the
# channels, every factor afresh for every cell at every step, and the step
# rule written out (LDL' of the Hessian, lengths scaled by the largest
# component). `img` holds the colour planes in its third dimension;
# `opaque` (a logical matrix) says which pixels take part in windows, and a
# pixel that does not keeps its colour.
oracle_length <- function(v) {
  if (anyNA(v)) return(list(len = NaN, u = NULL))
  big <- max(abs(v))
  if (!(big > 0)) return(list(len = 0, u = NULL))
  if (is.infinite(big)) {
    inf <- is.infinite(v)
    return(list(len = big, u = ifelse(inf, sign(v), 0) / sqrt(sum(inf))))
  }
  s <- 0
  for (a in seq_along(v)) {
    w <- v[a] / big
    s <- if (a == 1L) w * w else s + w * w
  }
  r <- sqrt(s)
  list(len = big * r, u = v / big / r)
}

# x solving H x = -g when H is negative definite, else NULL.
oracle_newton <- function(g, H) {
  C <- length(g)
  L <- matrix(0, C, C)
  D <- numeric(C)
  for (i in seq_len(C)) {
    for (j in seq_len(i - 1L)) {
      v <- H[i, j]
      for (k in seq_len(j - 1L)) v <- v - L[i, k] * (D[k] * L[j, k])
      L[i, j] <- v / D[j]
    }
    d <- H[i, i]
    for (k in seq_len(i - 1L)) d <- d - L[i, k] * (D[k] * L[i, k])
    if (isTRUE(d >= 0)) return(NULL)
    D[i] <- d
  }
  z <- numeric(C)
  for (i in seq_len(C)) {
    v <- -g[i]
    for (k in seq_len(i - 1L)) v <- v - L[i, k] * z[k]
    z[i] <- v
  }
  x <- numeric(C)
  for (i in rev(seq_len(C))) {
    v <- z[i] / D[i]
    for (k in i + seq_len(C - i)) v <- v - L[k, i] * x[k]
    x[i] <- v
  }
  x
}

# The cells of the window of pixel (j, k) that take part, in window order:
# their colours (one row each) and their offsets m, g from the corner
# (radius: one number, or c(rows, cols)).
oracle_cells <- function(img, j, k, radius, opaque) {
  nr <- dim(img)[1]; nc <- dim(img)[2]
  cols <- list(); mg <- list()
  rr <- radius[[1L]]; rc <- radius[[length(radius)]]
  for (m in seq_len(2L * rr + 1L) - 1L) for (g in seq_len(2L * rc + 1L) - 1L) {
    r <- min(max(j + m - rr, 1L), nr)
    s <- min(max(k + g - rc, 1L), nc)
    if (!is.null(opaque) && !opaque[r, s]) next
    cols[[length(cols) + 1L]] <- img[r, s, ]
    mg[[length(mg) + 1L]] <- c(m, g)
  }
  list(x = do.call(rbind, c(list(matrix(0, 0, dim(img)[3])), cols)),
       mg = do.call(rbind, c(list(matrix(0L, 0, 2)), mg)))
}

oracle_joint_mode <- function(y0, cells, sigma, bandwidth, radius, tol, clamp) {
  C <- length(y0)
  y <- y0
  prev <- numeric(C)
  s2 <- sigma * sigma
  s4 <- sigma^4
  for (steps in seq_len(31L)) {
    g <- numeric(C)
    H <- matrix(0, C, C)
    for (i in seq_len(nrow(cells$x))) {
      d <- cells$x[i, ] - y
      z <- d / sigma
      q <- z[1] * z[1]
      for (a in seq_len(C - 1L) + 1L) q <- q + z[a] * z[a]
      K <- exp(-0.5 * q) / (sigma * 2.5066282746310002) *
        oracle_normal(cells$mg[i, 1] - radius[[1L]], bandwidth[[1L]]) *
        oracle_normal(cells$mg[i, 2] - radius[[length(radius)]], bandwidth[[length(bandwidth)]])
      for (a in seq_len(C)) {
        g[a] <- g[a] + K * d[a] / s2
        for (r in seq_len(a - 1L)) H[a, r] <- H[a, r] + K * (z[a] * z[r] * (1 / s2))
        H[a, a] <- H[a, a] + K * (d[a] * d[a] / s4 - 1 / s2)
      }
    }
    H[upper.tri(H)] <- t(H)[upper.tri(H)]
    delta <- oracle_newton(g, H)
    if (is.null(delta)) {
      l <- oracle_length(g)
      dir <- if (isTRUE(l$len > 0)) l$u else rep(1 / sqrt(C), C)
      step <- sigma * dir
    } else {
      l <- oracle_length(delta)
      dir <- l$u
      dot <- prev[1] * delta[1]
      for (a in seq_len(C - 1L) + 1L) dot <- dot + prev[a] * delta[a]
      h <- if (isTRUE(dot < 0)) 0.5 else 1
      step <- if (isTRUE(l$len > sigma)) sigma * h * dir else h * delta
    }
    y <- y + step
    if (!isTRUE(oracle_length(step)$len > tol)) break
    prev <- dir
  }
  if (clamp && nrow(cells$x) > 0) {
    for (a in seq_len(C)) {
      v <- cells$x[, a]
      v <- v[is.finite(v)]
      if (!length(v)) next
      if (isTRUE(y[a] < min(v))) y[a] <- min(v)
      if (isTRUE(y[a] > max(v))) y[a] <- max(v)
    }
  }
  y
}

# The whole colour smoother: colours after the search (alpha not included).
# The window from spatial, or given as radius and bandwidth (each one number
# or c(rows, cols)).
oracle_joint <- function(img, sigma, spatial, trim = NULL, opaque = NULL, tol = 0.01,
                         clamp = FALSE, na_rm = FALSE, radius = NULL, bandwidth = NULL) {
  # With na_rm, a pixel with a channel that is not finite is as transparent.
  if (na_rm) {
    finite <- apply(is.finite(img), 1:2, all)
    opaque <- if (is.null(opaque)) finite else opaque & finite
  }
  if (is.null(radius)) {
    dmax <- max(dim(img)[1:2])
    bandwidth <- dmax * spatial
    radius <- as.integer(floor(dmax * spatial))
  }
  out <- img
  for (j in seq_len(dim(img)[1])) for (k in seq_len(dim(img)[2])) {
    if (!is.null(opaque) && !opaque[j, k]) next
    cells <- oracle_cells(img, j, k, radius, opaque)
    if (!is.null(trim)) {
      n <- nrow(cells$x)
      t <- min(floor(n * trim), n)
      keep <- rep(t < n, n)
      if (t > 0 && t < n)
        for (a in seq_len(dim(img)[3])) keep <- keep & oracle_lts_mask(cells$x[, a], t) == 1L
      cells <- list(x = cells$x[keep, , drop = FALSE], mg = cells$mg[keep, , drop = FALSE])
    }
    out[j, k, ] <- oracle_joint_mode(img[j, k, ], cells, sigma, bandwidth, radius, tol, clamp)
  }
  out
}
