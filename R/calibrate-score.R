# What a setting's score needs from the sample, found once, and the score.

# Which plane of a tile is what: alpha or colour, and the picture (the
# slice of the further dimensions) each belongs to.
plane_roles <- function(pic) {
  planes <- pic$planes
  third <- if (length(pic$full_dim) >= 3L) pic$full_dim[[3L]] else planes
  is_alpha <- pic$layout$alpha & ((seq_len(planes) - 1L) %% third + 1L) == third
  list(planes = planes, third = third, is_alpha = is_alpha,
       picture = (seq_len(planes) - 1L) %/% third + 1L, colour = which(!is_alpha))
}

# The first screen of every colour plane of every tile, in one compiled
# call: the planes (transparent pixels NA) and their screens by tile and
# plane, the hits and flat cells among the tiles' own pixels, and each
# plane's share of exact values.
screen_tiles <- function(sample, roles, ctl, threads) {
  n <- length(sample$tiles)
  planes <- screens <- lapply(seq_len(n), function(i) vector("list", roles$planes))
  exact <- matrix(NA_real_, n, length(roles$colour))
  cells <- expand.grid(k = seq_along(roles$colour), i = seq_len(n))
  ms <- lapply(seq_len(nrow(cells)), function(j) {
    t <- sample$tiles[[cells$i[[j]]]]
    s <- roles$colour[[cells$k[[j]]]]
    m <- t$values[, , s]
    if (any(roles$is_alpha)) {
      m[t$values[, , which(roles$is_alpha & roles$picture == roles$picture[[s]])] == 0] <- NA
    }
    m
  })
  scs <- screen_planes(ms, lapply(cells$i, function(i) sample$tiles[[i]]$real), ctl, threads)
  hits <- values <- 0
  for (j in seq_len(nrow(cells))) {
    i <- cells$i[[j]]
    k <- cells$k[[j]]
    s <- roles$colour[[k]]
    t <- sample$tiles[[i]]
    sc <- scs[[j]]
    inner <- sc$code[t$inner$rows, t$inner$cols]
    flat <- sc$flat[t$inner$rows, t$inner$cols]
    hits <- hits + sum(inner == 2L & flat)
    values <- values + sum(flat)
    planes[[i]][[s]] <- ms[[j]]
    screens[[i]][[s]] <- sc
    exact[i, k] <- exact_share(ms[[j]], t$real)
  }
  list(planes = planes, screens = screens, hits = hits, values = values, exact = exact)
}

# The screen and the noise reading of every colour plane of every tile:
# the noise per colour plane is the median of the tiles' readings (a tile
# of fine texture reads high), transparent pixels left out, and impulses
# and values in doubt too where the screen finds impulses at all (else the
# screen leaves the picture as it is, its few doubts included).
screen_sample <- function(sample, roles, ctl, threads = 1L) {
  n <- length(sample$tiles)
  first <- screen_tiles(sample, roles, ctl, threads)
  planes <- first$planes
  screens <- first$screens
  hits <- first$hits
  values <- first$values
  exact <- first$exact
  # Impulses are found where they strike flat cells as often as
  # impulse_share_min; a picture without flat cells has none to tell by.
  found <- values > 0 && hits / values >= ctl$impulse_share_min
  weigh <- if (found) impulse_weights(sample, roles, planes, screens, ctl) else NULL
  per_tile <- matrix(NA_real_, n, length(roles$colour))
  reals <- list()
  # The values in doubt of every plane, in one compiled call.
  unclear <- if (found) doubts(sample, roles, planes, screens, ctl, threads)
  for (i in seq_len(n)) for (k in seq_along(roles$colour)) {
    s <- roles$colour[[k]]
    m <- planes[[i]][[s]]
    sc <- screens[[i]][[s]]
    if (found) {
      weight <- weigh(i, s, m, sc$flat)
      sc <- sc$finish(unclear[[(i - 1L) * length(roles$colour) + k]])
      sc$weight <- weight
      m[sc$code > 0L] <- NA
    } else {
      sc <- list(code = 0L * sc$code, spread = sc$spread, reference = impulse_reference(m, 0L * sc$code))
    }
    screens[[i]][[s]] <- sc
    t <- sample$tiles[[i]]
    real <- m[t$real$rows, t$real$cols, drop = FALSE]
    if (nrow(real) >= 3L && ncol(real) >= 3L) reals[[length(reals) + 1L]] <- list(c(i, k), real)
  }
  # Every plane's noise in one compiled call.
  if (length(reals)) {
    at <- do.call(rbind, lapply(reals, `[[`, 1L))
    per_tile[at] <- two_scale_noises(lapply(reals, `[[`, 2L), threads)
  }
  med <- function(e) if (all(is.na(e))) NA_real_ else stats::median(e, na.rm = TRUE)
  list(screens = screens, noise = apply(per_tile, 2L, med), exact = apply(exact, 2L, med),
       found = found)
}

# unexplained() at the doubt cut of every colour plane of every tile, tile
# by tile (as screen_tiles() lists them).
doubts <- function(sample, roles, planes, screens, ctl, threads) {
  cells <- expand.grid(k = seq_along(roles$colour), i = seq_along(sample$tiles))
  at <- function(j) list(i = cells$i[[j]], s = roles$colour[[cells$k[[j]]]])
  ms <- lapply(seq_len(nrow(cells)), function(j) with(at(j), planes[[i]][[s]]))
  tols <- vapply(seq_len(nrow(cells)), function(j) with(at(j), ctl$doubt_cut * screens[[i]][[s]]$spread), 0)
  unexplained_planes(ms, tols, threads)
}

# How likely a value the screen takes for an impulse is one. Impulse noise
# strikes flat and busy cells alike, while small structure that passes for
# an impulse (a highlight of a pixel or two, a speck of texture) lies where
# the picture is busy: beside flat cells, where such structure is rare, the
# screen's hits are impulses; among busy cells, hits come at the rate the
# flat cells show, and any more are structure. The rates are taken apart
# by the value's class (the least value of its plane in the sample, its
# greatest, or one between), since impulses often take one value (salt and
# pepper the ends of the range) and structure hardly ever does: a highlight
# between the ends is then weighed as structure, an impulse at an end as an
# impulse, and random-valued impulses by their overall rate. Returns
# function(tile, plane, m, flat): each cell's weight, 1 where flat.
impulse_weights <- function(sample, roles, planes, screens, ctl) {
  ends <- lapply(seq_len(roles$planes), function(s) {
    # An alpha plane holds no values here: range() would warn of it.
    r <- suppressWarnings(range(unlist(lapply(seq_along(sample$tiles), function(i) {
      t <- sample$tiles[[i]]
      planes[[i]][[s]][t$inner$rows, t$inner$cols]
    })), finite = TRUE))
    if (all(is.finite(r))) r else c(NA_real_, NA_real_)
  })
  class_of <- function(m, s) 1L + (m > ends[[s]][[1L]]) + (m >= ends[[s]][[2L]])
  # Hits and cells by class (rows) among flat and busy cells (columns). An
  # impulse of an end's value cannot be seen where the picture lies within
  # the screen's cut of that end (salt on a white facade): those cells are
  # not among the cells that end's impulses could strike.
  counts <- cells <- matrix(0, 3L, 2L)
  for (i in seq_along(sample$tiles)) for (s in roles$colour) {
    t <- sample$tiles[[i]]
    m <- planes[[i]][[s]][t$inner$rows, t$inner$cols]
    flat <- screens[[i]][[s]]$flat[t$inner$rows, t$inner$cols] == 1L
    hit <- screens[[i]][[s]]$code[t$inner$rows, t$inner$cols] == 2L & is.finite(m)
    cls <- class_of(m, s)
    tol <- ctl$impulse_cut * screens[[i]][[s]]$spread
    near <- cbind(as.vector(m - ends[[s]][[1L]] <= tol), FALSE,
                  as.vector(ends[[s]][[2L]] - m <= tol)) & as.vector(!hit)
    for (k in 1:2) {
      here <- if (k == 1L) flat else !flat & is.finite(m)
      counts[, k] <- counts[, k] + tabulate(cls[hit & here], 3L)
      cells[, k] <- cells[, k] + sum(here) - colSums(near[here, , drop = FALSE], na.rm = TRUE)
    }
  }
  # The busy cells' hits beyond what the flat cells' rate expects of them,
  # less z standard errors of that excess (both counts Poisson): hits
  # within the noise of the rate are all impulses.
  ratio <- cells[, 2L] / pmax(cells[, 1L], 1)
  expected <- ratio * counts[, 1L]
  excess <- counts[, 2L] - expected - ctl$impulse_excess_z * sqrt(expected + ratio^2 * counts[, 1L])
  w <- ifelse(counts[, 2L] > 0, 1 - pmax(0, excess) / pmax(counts[, 2L], 1), 1)
  function(i, s, m, flat) {
    out <- matrix(1, nrow(m), ncol(m))
    busy <- flat != 1L & is.finite(m)
    out[busy] <- w[class_of(m[busy], s)]
    out
  }
}

# Every value scored, with where it lies in its tile, its noise, its
# perturbation, its screen code and, for an impulse, its reference.
scored_values <- function(sample, roles, screened, noise, ctl) {
  cols <- list()
  pairs <- vector("list", length(sample$tiles))
  for (i in seq_along(sample$tiles)) {
    t <- sample$tiles[[i]]
    h <- dim(t$values)[[1L]]
    w <- dim(t$values)[[2L]]
    pert <- t$values
    use <- scored_cells(t, roles)
    for (k in seq_along(roles$colour)) {
      s <- roles$colour[[k]]
      sc <- screened$screens[[i]][[s]]
      z <- sample(c(-1, 1), h * w, replace = TRUE)
      pert[, , s] <- t$values[, , s] + ctl$sure_epsilon * noise[[k]] * z
      ok <- which(use[, , roles$picture[[s]]])
      ref <- rep(NA_real_, h * w)
      ref[sc$reference$at] <- sc$reference$value
      refn <- integer(h * w)
      either <- rep(NA_real_, h * w)
      weight <- if (is.null(sc$weight)) rep(1, h * w) else as.vector(sc$weight)
      refn[sc$reference$at] <- sc$reference$count
      if (screened$found) {
        # The picture's own cells: the padding of a tile repeats its edge.
        m <- matrix(NA_real_, h, w)
        m[t$inner$rows, t$inner$cols] <- t$values[t$inner$rows, t$inner$cols, s]
        missed <- missed_impulses(m, sc$code, ctl$impulse_cut * sc$spread)
        ref[missed$at] <- missed$value
        refn[missed$at] <- missed$count
        sc$code[missed$at] <- 2L
        either[missed$either] <- missed$either_value
      }
      code <- sc$code[ok]
      # An impulse without a reference cannot be scored.
      code[code == 2L & is.na(ref[ok])] <- 1L
      cols[[length(cols) + 1L]] <- list(
        tile = rep(i, length(ok)), row = (ok - 1L) %% h + 1L, col = (ok - 1L) %/% h + 1L,
        plane = rep(s, length(ok)), y = t$values[, , s][ok], sd = rep(noise[[k]], length(ok)),
        b = noise[[k]] * z[ok], code = code, ref = ref[ok], refn = refn[ok],
        either = either[ok], weight = weight[ok])
    }
    pairs[[i]] <- list(t$values, pert)
  }
  v <- lapply(stats::setNames(nm = names(cols[[1L]])), function(f) unlist(lapply(cols, `[[`, f)))
  v$pairs <- pairs
  v
}

# Impulses the screen explains by one another: two side by side (or an
# impulse beside a value like it) pass its pairs, and a smoother that keeps
# them looks perfect to SURE, whose terms see only how far a value moves.
# Where impulses are found, a value that at most one of its 8 neighbours
# is like (within tol) and that stands beyond tol from the median of its
# neighbours not taken for impulses is scored as one, against that median
# (Gaussian noise at this tol has many like neighbours); one apart from
# that median with more like it, a stroke or impulses side by side, is
# `either` (see sure_score()).
missed_impulses <- function(m, code, tol) {
  dirs <- list(c(-1L, -1L), c(-1L, 0L), c(-1L, 1L), c(0L, -1L), c(0L, 1L),
               c(1L, -1L), c(1L, 0L), c(1L, 1L))
  like <- 0L
  for (d in dirs) {
    v <- shifted_na(m, d[[1L]], d[[2L]])
    like <- like + (is.finite(v) & abs(v - m) <= tol)
  }
  # With 5 of 8 neighbours like it, the median of its neighbours is too.
  at <- which(code == 0L & is.finite(m) & like <= 4L)
  none <- list(at = integer(), value = numeric(), count = integer(), either = integer(),
               either_value = numeric())
  if (length(at) == 0L || !(tol > 0)) return(none)
  clean <- m
  clean[code > 0L] <- NA
  around <- matrix(vapply(dirs, function(d) shifted_na(clean, d[[1L]], d[[2L]])[at],
                          numeric(length(at))), ncol = 8L)
  around[!is.finite(around)] <- NA
  count <- rowSums(!is.na(around))
  ref <- .Call(zavok_row_medians, around)
  far <- count >= 4L & abs(m[at] - ref) > tol
  alone <- far & like[at] <= 1L
  both <- far & !alone
  list(at = at[alone], value = ref[alone], count = count[alone], either = at[both],
       either_value = ref[both])
}

# m moved by (di, dj), NA beyond its edges: a value on the edge is not its
# own neighbour (repeating the edge would make an impulse there a run).
shifted_na <- function(m, di, dj) {
  nr <- nrow(m)
  nc <- ncol(m)
  i <- seq_len(nr) + di
  j <- seq_len(nc) + dj
  out <- m[pmin(pmax(i, 1L), nr), pmin(pmax(j, 1L), nc), drop = FALSE]
  out[i < 1L | i > nr, ] <- NA
  out[, j < 1L | j > nc] <- NA
  out
}

# Cells scored in a tile, per picture: inner, and in every colour plane of
# their picture not transparent (numbers or not: with na.rm = FALSE the
# smoother's NA results count against a setting).
scored_cells <- function(t, roles) {
  h <- dim(t$values)[[1L]]
  w <- dim(t$values)[[2L]]
  use <- array(FALSE, c(h, w, max(roles$picture)))
  for (p in unique(roles$picture)) {
    ok <- matrix(FALSE, h, w)
    ok[t$inner$rows, t$inner$cols] <- TRUE
    for (s in which(roles$picture == p)) {
      ok <- ok & if (roles$is_alpha[[s]]) t$values[, , s] != 0 else is.finite(t$values[, , s])
    }
    use[, , p] <- ok
  }
  use
}

# Everything a setting's score needs, found once: the tiles and their
# perturbed copies side by side in one image (their windows never reach one
# another), and, for every value scored, where it and its perturbed copy
# lie there, its noise, its perturbation and whether it is an impulse.
prepare_sample <- function(sample, pic, ctl, threads = 1L) {
  roles <- plane_roles(pic)
  screened <- screen_sample(sample, roles, ctl, threads)
  noise <- screened$noise
  level <- if (all(is.finite(noise))) sqrt(mean(noise^2)) else NA_real_
  v <- scored_values(sample, roles, screened, if (is.finite(level)) noise else 0 * noise, ctl)
  gauss <- v$code == 0L
  impulse <- v$code == 2L
  finite <- is.finite(v$y)
  # What an NA result costs: as much as knowing nothing of the value.
  lost <- if (sum(finite) > 1L) stats::var(v$y[finite]) else 0
  list(image_for = sample_image(sample, pic, roles, v), noise = noise, level = level,
       exact = screened$exact, gauss = gauss,
       y_gauss = v$y[gauss], sd2 = v$sd[gauss]^2, sd2_gauss = sum(v$sd[gauss]^2),
       b_gauss = 2 * v$b[gauss] / ctl$sure_epsilon, lost = lost,
       either = v$either[gauss],
       # The reference's own error, that of a median of its neighbours'
       # noise, is taken off the impulses' score; each impulse is weighed
       # by how likely it is one (impulse_weights()), and as a Gaussian
       # value for the rest.
       ref_impulse = v$ref[impulse], weight = v$weight[impulse],
       ref_error = sum(v$weight[impulse] * pi / 2 * v$sd[impulse]^2 / pmax(v$refn[impulse], 1L)),
       y_impulse = v$y[impulse], sd2_impulse = v$sd[impulse]^2,
       b_impulse = 2 * v$b[impulse] / ctl$sure_epsilon,
       code = v$code, scored = sum(gauss) + sum(impulse), values = length(v$code),
       # Where each Gaussian value lies in its tile: its term of the score
       # is that of its own pixel's setting (calibrate-regions.R).
       where_gauss = list(tile = v$tile[gauss], row = v$row[gauss], col = v$col[gauss]),
       found = screened$found,
       impulse_share = if (length(v$code)) sum(v$weight[impulse]) / length(v$code) else 0)
}

# The sample for windows of radius r: every tile and its perturbed copy
# with a halo of r, side by side, and where the scored values lie there.
sample_image <- function(sample, pic, roles, v) {
  t1 <- sample$tiles[[1L]]$values
  h <- dim(t1)[[1L]]
  w <- dim(t1)[[2L]]
  n <- length(sample$tiles)
  extra <- if (length(pic$full_dim) > 3L) pic$full_dim[-(1:3)] else integer()
  gauss <- v$code == 0L
  impulse <- v$code == 2L
  images <- new.env()
  # Every tile, then its perturbed copy, one after the other; each
  # radius's image is their crops bound plane by plane (assignments of the
  # blocks into an array took a quarter of a colour sample's smoothing, at
  # each radius).
  blocks <- unlist(v$pairs, recursive = FALSE, use.names = FALSE)
  function(r) {
    key <- as.character(r)
    if (!is.null(images[[key]])) return(images[[key]])
    o <- sample$halo - min(r, sample$halo)
    hr <- h - 2L * o
    wr <- w - 2L * o
    rows <- o + seq_len(hr)
    cols <- o + seq_len(wr)
    wide <- unlist(lapply(seq_len(roles$planes), function(p) {
      do.call(cbind, lapply(blocks, function(b) b[rows, cols, p]))
    }), use.names = FALSE)
    if (typeof(wide) != "double") storage.mode(wide) <- "double"
    pos <- (v$row - o) + hr * ((2L * v$tile - 2L) * wr + (v$col - o) - 1L) +
      hr * (2L * n * wr) * (v$plane - 1L)
    dims <- if (length(pic$full_dim) == 2L && roles$planes == 1L) c(hr, 2L * n * wr) else
      c(hr, 2L * n * wr, if (length(pic$full_dim) >= 3L) c(roles$third, extra) else roles$planes)
    pos <- as.integer(pos)
    copy <- as.integer(hr * wr)
    dim(wide) <- dims
    # Its range, which every smoothing of it would otherwise find again.
    range <- value_range(wide, value_prefix(dims, isTRUE(pic$layout$alpha)))
    images[[key]] <- list(wide = wide, range = range, at_gauss = pos[gauss],
                          at_gauss_e = pos[gauss] + copy, at_impulse = pos[impulse],
                          at_impulse_e = pos[impulse] + copy)
    images[[key]]
  }
}

# Mean squared error of one setting over the sample, estimated by
# Monte-Carlo SURE on the values taken for Gaussian, and against their
# reference (less its own error) on impulses, as far as they are likely
# impulses (the rest of their weight is scored as Gaussian); a value the
# smoother turns into NA costs `lost`. With it comes the mean squared move of the Gaussian
# values, in noise variances, for the guard against smoothing away more
# than noise. With `terms`, the Gaussian values' own terms too (an NA
# result's is `lost`), whose sum over a region scores that region alone;
# `terms` may also be function(score, moved), asked once the score is
# known (the terms cost a vector as long as the sample's values).
sure_score <- function(prep, params, terms = FALSE) {
  image <- prep$image_for(max(params$radius))
  # With nothing to trim, the trimmed smoother is cggm(), bit for bit in
  # the exact kernel (to 2e-15 in the vectorised one), at a third of the
  # time.
  if (isTRUE(params$trimmed) && params$trim == 0) params$trimmed <- FALSE
  f <- smooth_array(image$wide, params, range = image$range)
  # A value that stands apart from its neighbours but has one like it is
  # a stroke or two impulses side by side: kept or replaced by what its
  # neighbours say, it costs the lesser of the two readings (`either`).
  # Moves are capped at 4 noise levels a value: an impulse the screen
  # missed moves far under any setting that removes it, and says nothing
  # of the others.
  read <- function(want) {
    .Call(zavok_sure_terms, f,
          list(at = image$at_gauss, at_e = image$at_gauss_e, y = prep$y_gauss, sd2 = prep$sd2,
               b = prep$b_gauss, either = prep$either, move_var = prep$move_var),
          list(at = image$at_impulse, at_e = image$at_impulse_e, y = prep$y_impulse,
               sd2 = prep$sd2_impulse, b = prep$b_impulse, ref = prep$ref_impulse,
               weight = prep$weight),
          want, prep$lost)
  }
  s <- read(isTRUE(terms))
  impulses <- s$impulses - prep$ref_error
  bad <- as.integer(s$bad + s$bad_impulse)
  moved <- if (s$bad < length(prep$y_gauss)) s$moved / s$moved_den else 0
  out <- list(score = (s$gaussian + impulses + bad * prep$lost) / max(1, prep$scored),
              moved = moved, lost = bad)
  if (is.function(terms) && isTRUE(terms(out$score, moved))) s <- read(TRUE)
  if (!is.null(s$terms)) out$terms <- s$terms
  out
}
