# The impulse screen as first written, on whole matrices in R: the oracle
# the compiled screen (src/noise/screen.cpp) must agree with, decision for
# decision.

# Value of a tile's neighbour (di, dj) away for every cell, border values
# repeated.
oracle_shifted <- function(m, di, dj) {
  nr <- nrow(m)
  nc <- ncol(m)
  m[pmin(pmax(seq_len(nr) + di, 1L), nr), pmin(pmax(seq_len(nc) + dj, 1L), nc), drop = FALSE]
}

oracle_pair_directions <- list(c(0L, 1L), c(1L, 0L), c(1L, 1L), c(1L, -1L))

# Every neighbour the screen reads, once: for each direction the pair at
# one step and the two values one step further.
oracle_screen_neighbours <- function(m) {
  lapply(oracle_pair_directions, function(d) {
    list(a = oracle_shifted(m, d[[1L]], d[[2L]]), b = oracle_shifted(m, -d[[1L]], -d[[2L]]),
         a2 = oracle_shifted(m, 2L * d[[1L]], 2L * d[[2L]]), b2 = oracle_shifted(m, -2L * d[[1L]], -2L * d[[2L]]))
  })
}

# TRUE where no pair explains m at tolerance tol, and m lies beyond every
# neighbour not like it (above all or below all of them): a value between
# its neighbours is structure, whatever the pairs say.
oracle_unexplained <- function(m, nb, tol) {
  out <- is.finite(m)
  like <- function(v) is.finite(v) & abs(v - m) <= tol
  above <- below <- out
  for (p in nb) {
    ta <- like(p$a)
    tb <- like(p$b)
    inside <- m >= pmin(p$a, p$b) - tol & m <= pmax(p$a, p$b) + tol
    explained <- (inside & ta == tb) | (ta & tb) | (ta & like(p$a2)) | (tb & like(p$b2))
    explained[is.na(explained) | !is.finite(p$a) | !is.finite(p$b)] <- TRUE
    out <- out & !explained
    for (v in list(p$a, p$b)) {
      other <- is.finite(v) & !like(v)
      above <- above & !(other & v > m)
      below <- below & !(other & v < m)
    }
  }
  out & (above | below)
}

# The screen's noise level: distances from the pairs' means over the real
# cells, exact ties and cells marked `skip` left out, scaled to the noise of
# a single value (a value minus the mean of two has 1.5 times its variance).
oracle_screen_spread <- function(m, nb, real, skip) {
  keep <- matrix(FALSE, nrow(m), ncol(m))
  keep[real$rows, real$cols] <- TRUE
  keep <- keep & !skip
  e <- unlist(lapply(nb, function(p) (m - (p$a + p$b) / 2)[keep]))
  e <- abs(e[is.finite(e) & e != 0])
  if (length(e) == 0L) return(0)
  1.4826 * stats::median(e) / sqrt(1.5)
}

# The screen of one plane m (a tile's values): 2 for an impulse, 1 for a
# value in doubt, 0 for the others; its spread, found again without the
# impulses found at first; and the reference each impulse is scored
# against, the median of the neighbours that are neither.
oracle_screen_impulses <- function(m, real, ctl) {
  nb <- oracle_screen_neighbours(m)
  spread <- oracle_screen_spread(m, nb, real, matrix(FALSE, nrow(m), ncol(m)))
  hit <- if (spread > 0) oracle_unexplained(m, nb, ctl$impulse_cut * spread) else matrix(FALSE, nrow(m), ncol(m))
  # Many impulses widen the spread they are measured by: found again
  # without them (a few change nothing).
  if (mean(hit) > ctl$impulse_share_min) {
    spread <- oracle_screen_spread(m, nb, real, oracle_grow_mask(hit))
    if (spread > 0) hit <- oracle_unexplained(m, nb, ctl$impulse_cut * spread)
  }
  code <- 2L * hit
  storage.mode(code) <- "integer"
  list(code = code, spread = spread, flat = oracle_flat_cells(m, code, ctl$impulse_cut * spread),
       # Only a picture found to hold impulses needs these.
       finish = function() {
         doubt <- if (spread > 0) !hit & oracle_unexplained(m, nb, ctl$doubt_cut * spread) else hit
         code <- 2L * hit + doubt
         list(code = code, spread = spread, reference = oracle_impulse_reference(m, code))
       })
}

# Cells whose neighbours (leaving out impulses and values in doubt) span at
# most tol: flat at the scale of the noise. Impulse noise strikes flat and
# busy parts of a picture alike, while what structure passes for impulses
# (a bright rim along a curved edge, say) lies where the picture is busy:
# the share of impulses among flat cells tells the two apart.
oracle_flat_cells <- function(m, code, tol) {
  clean <- m
  clean[code > 0L] <- NA
  hi <- lo <- matrix(NA_real_, nrow(m), ncol(m))
  for (di in -1:1) for (dj in -1:1) {
    if (di == 0L && dj == 0L) next
    v <- oracle_shifted(clean, di, dj)
    v[!is.finite(v)] <- NA
    hi <- pmax(hi, v, na.rm = TRUE)
    lo <- pmin(lo, v, na.rm = TRUE)
  }
  is.finite(m) & (hi - lo <= tol) %in% TRUE
}

# Cells of a mask and their 8 neighbours.
oracle_grow_mask <- function(mask) {
  out <- mask
  for (di in -1:1) for (dj in -1:1) out <- out | oracle_shifted(mask, di, dj)
  out
}

# For every impulse, the median of its 3 x 3 neighbours that are numbers
# and neither impulses nor in doubt (NA where none is), with how many there
# are: the estimate of its clean value that a trimmed fit is scored against.
oracle_impulse_reference <- function(m, code) {
  at <- which(code == 2L)
  ref <- rep(NA_real_, length(at))
  used <- integer(length(at))
  if (length(at) == 0L) return(list(at = at, value = ref, count = used))
  clean <- m
  clean[code > 0L] <- NA
  around <- vapply(list(c(-1L, -1L), c(-1L, 0L), c(-1L, 1L), c(0L, -1L), c(0L, 1L),
                        c(1L, -1L), c(1L, 0L), c(1L, 1L)),
                   function(d) oracle_shifted(clean, d[[1L]], d[[2L]])[at], numeric(length(at)))
  around <- matrix(around, ncol = 8L)
  around[!is.finite(around)] <- NA
  used <- rowSums(!is.na(around))
  ref <- apply(around, 1L, stats::median, na.rm = TRUE)
  ref[used == 0L] <- NA_real_
  list(at = at, value = ref, count = used)
}


oracle_exact_share <- function(m, real) {
  sub <- m[real$rows, real$cols, drop = FALSE]
  ok <- is.finite(sub)
  if (!any(ok)) return(1)
  if (nrow(sub) < 3L || ncol(sub) < 3L) return(0)
  on_line <- matrix(FALSE, nrow(sub), ncol(sub))
  for (d in oracle_pair_directions) {
    on_line <- on_line | (oracle_shifted(sub, d[[1L]], d[[2L]]) == sub &
                          oracle_shifted(sub, -d[[1L]], -d[[2L]]) == sub) %in% TRUE
  }
  # The image's own border rows and columns see repeated values.
  inner <- row(sub) > 1L & row(sub) < nrow(sub) & col(sub) > 1L & col(sub) < ncol(sub)
  if (!any(ok & inner)) return(mean(on_line[ok]))
  mean(on_line[ok & inner])
}

