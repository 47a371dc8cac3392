# The search over settings: a table of stages run by one loop. A setting
# is (k, bw, wider, trim): sigma as a multiple of the noise, the spatial
# bandwidth, how far the radius reaches beyond round(2 * bw), and trim.

radius_for <- function(bandwidth) max(1L, as.integer(round(2 * bandwidth)))

# The stages, in order: each moves the named parameters along their steps
# from the best so far while the score falls; `rounds` repeats a stage
# while any of its parameters moves; `fine` are half steps around the
# best; `after_sigma` stages run only when sigma is searched.
search_stages <- function(trimmed) {
  stages <- list(
    list(name = "bandwidth", moves = "bw"),
    list(name = "radius", moves = "wider"),
    list(name = "trim", moves = "trim"),
    list(name = "sigma", moves = "k"),
    # The best window depends on sigma: once more at the sigma found.
    list(name = "bandwidth", moves = "bw", after_sigma = TRUE),
    list(name = "radius", moves = "wider", after_sigma = TRUE),
    # The trimmed fit's parameters pull on one another more (what a window
    # holds decides how much to trim and how far apart kept values may be).
    if (trimmed) list(name = "round", moves = c("trim", "k", "bw", "wider"), rounds = 3L),
    list(name = "fine", moves = "bw", fine = 2^c(-0.25, 0, 0.25)),
    list(name = "fine", moves = "k", fine = 2^c(-0.2, 0, 0.2)))
  Filter(Negate(is.null), stages)
}

# Scores settings once each, keeping every row tried. Settings the package
# would warn about are not tried: a radius too wide for the image, a trim
# that drops nothing at its radius; a sigma out of the data's range is
# moved to its end.
new_scorer <- function(prep, base, space, ctl) {
  tried <- new.env()
  tried$rows <- list()
  tried$terms <- list()
  tried$best <- Inf
  # The terms of a setting without trim that could still be chosen (within
  # the score's resolution of the best so far, which the best at the end
  # can only lower, or leaving the sample as it is) are kept: the step per
  # region starts from the one chosen (calibrate-regions.R).
  keep_terms <- function(score, moved) {
    best <- min(tried$best, score)
    moved <= ctl$still_move || !is.finite(best) ||
      score <= best + score_resolution(best, prep$level, ctl)
  }
  radius_of <- function(b) if (is.null(space$radius)) radius_for(b$bw) + b$wider else space$radius
  # A sigma out of the data's range is moved to its end: settings of
  # either end are then one setting.
  sigma_of <- function(b) {
    if (!is.null(space$sigma)) return(space$sigma)
    s <- b$k * prep$level
    if (is.na(space$width)) s else min(max(s, space$width / 1000), space$width)
  }
  key_of <- function(b) {
    sprintf("%.6g/%.6g/%s/%.6g", sigma_of(b), b$bw, paste(radius_of(b), collapse = "x"), b$trim)
  }
  valid <- function(b) {
    r <- radius_of(b)
    n <- prod(rep_len(2 * r + 1, 2L))
    (2 * max(r) + 1 <= space$widest || !is.null(space$radius)) &&
      (b$trim == 0 || floor(b$trim * n) >= 1)
  }
  score <- function(b, stage) {
    if (!valid(b)) return(Inf)
    key <- key_of(b)
    hit <- tried$rows[[key]]
    if (is.null(hit)) {
      params <- base
      params$sigma <- as.double(sigma_of(b))
      params$tol <- params$sigma / 100
      params$radius <- as.integer(radius_of(b))
      params$bandwidth <- as.double(if (is.null(space$bandwidth)) b$bw else space$bandwidth)
      params$trim <- as.double(b$trim)
      sc <- sure_score(prep, params, terms = if (b$trim == 0) keep_terms)
      tried$terms[[key]] <- sc$terms
      if (!(sc$moved > ctl$residual_max)) tried$best <- min(tried$best, sc$score)
      hit <- list(stage = stage, k = b$k, sigma = params$sigma, radius = params$radius[[1L]],
                  bandwidth = b$bw, trim = b$trim, score = sc$score, moved = sc$moved,
                  na = sc$lost, guarded = sc$moved > ctl$residual_max)
      tried$rows[[key]] <- hit
    }
    if (hit$guarded) Inf else hit$score
  }
  list(score = score, tried = tried, key_of = key_of, radius_of = radius_of)
}

# Moves b[[name]] along steps from its nearest step while the score falls,
# up first, else down; `up_by(score)`, how much a step up must gain.
line_search <- function(scorer, b, name, steps, stage, up_by = function(s) 0) {
  at <- which.min(abs(steps - b[[name]]))
  b[[name]] <- steps[[at]]
  current <- scorer$score(b, stage)
  for (dir in c(1L, -1L)) {
    i <- at
    moved <- FALSE
    repeat {
      j <- i + dir
      if (j < 1L || j > length(steps)) break
      cand <- b
      cand[[name]] <- steps[[j]]
      s <- scorer$score(cand, stage)
      if (!(s < current - if (dir > 0) up_by(current) else 0)) break
      current <- s
      b <- cand
      i <- j
      moved <- TRUE
    }
    if (moved) break
  }
  b
}

# Runs the stages from `best`; `steps` are the steps of each free
# parameter (NULL for those given). Once sigma is found, the window grows
# only by steps that gain more than the score resolves: among settings
# that score alike the cheapest is chosen anyway (search_table()), and the
# stages after it run at the narrower window, which costs less (a 9 x 9
# window of colours costs the sample's smoothing twice a 5 x 5 one's).
run_stages <- function(scorer, best, steps, trimmed, resolution) {
  for (st in search_stages(trimmed)) {
    if (isTRUE(st$after_sigma) && is.null(steps$k)) next
    for (round in seq_len(if (is.null(st$rounds)) 1L else st$rounds)) {
      before <- best
      for (p in st$moves) {
        if (is.null(steps[[p]])) next
        s <- if (is.null(st$fine)) steps[[p]] else sort(best[[p]] * st$fine)
        up_by <- if (p == "wider" && isTRUE(st$after_sigma)) resolution else function(s) 0
        best <- line_search(scorer, best, p, s, st$name, up_by)
      }
      if (identical(before, best)) break
    }
  }
  best
}

# How much to trim depends on how many values the window holds: the
# trimmed fit starts from the best of a few windows, small to wide, each
# with the least trim that drops as many values as its windows hold
# impulses but for 1 in 100 (binomial, at the share of impulses found: a
# 3 x 3 window needs far more than a 5 x 5 one).
start_grid <- function(scorer, best, steps, share, ctl) {
  w <- ctl$start_windows
  wide <- length(steps$k) > length(ctl$sigma_steps)
  starts <- unique(data.frame(bw = if (is.null(steps$bw)) best$bw else w$bw,
                              wider = if (is.null(steps$wider)) best$wider else w$wider,
                              k = ifelse(w$wide, if (wide) max(steps$k) else NA, best$k)))
  starts <- starts[is.finite(starts$k), , drop = FALSE]
  tried <- list()
  for (i in seq_len(nrow(starts))) {
    b <- best
    b$bw <- starts$bw[[i]]
    b$wider <- starts$wider[[i]]
    b$k <- starts$k[[i]]
    cells <- prod(rep_len(2L * scorer$radius_of(b) + 1L, 2L))
    for (t in start_trims(cells, steps, best, share, ctl)) {
      b$trim <- t
      tried[[length(tried) + 1L]] <- list(b = b, score = scorer$score(b, "start"))
    }
  }
  scores <- vapply(tried, `[[`, 0, "score")
  if (all(!is.finite(scores))) return(best)
  tried[[which.min(scores)]]$b
}

# The sigma steps of the trimmed fit: those of the noise, and the wide
# sigma where it lies beyond them.
trimmed_sigma_steps <- function(k_steps, level, width, ctl) {
  wide <- ctl$wide_sigma * width / level
  if (is.null(k_steps) || !is.finite(wide) || wide <= max(k_steps)) k_steps else c(k_steps, wide)
}

start_trims <- function(n, steps, best, share, ctl) {
  if (is.null(steps$trim)) return(best$trim)
  trims <- steps$trim[steps$trim > 0]
  drops <- stats::qbinom(ctl$start_coverage, n, min(max(share, 0), 1))
  first <- which(floor(trims * n) >= max(drops, 1))
  if (length(first) == 0L) return(max(trims))
  trims[[first[[1L]]]]
}

# How far apart two scores near `score` must lie to differ: relative, or
# in noise variances near 0.
score_resolution <- function(score, level, ctl) {
  ctl$equal_score * max(abs(score), ctl$equal_floor * level^2 / ctl$equal_score)
}

# Every row tried as a data frame, and which one is chosen: among those
# that score within the score's resolution of the best (and pass the
# guard), the cheapest (the smallest window, then the least trim). Where
# the best leaves the sample as it is (a clean picture, whose noise
# reading is only its rounding), every setting that does so too gives the
# same picture back, whatever SURE makes of their derivatives: the
# cheapest of those.
search_table <- function(scorer, level, ctl) {
  rows <- scorer$tried$rows
  # Column by column: a data frame per row, bound, took as long as a
  # smoothing of the sample.
  table <- as.data.frame(lapply(stats::setNames(nm = names(rows[[1L]])),
                                function(f) unlist(lapply(rows, `[[`, f), use.names = FALSE)),
                         stringsAsFactors = FALSE)
  ok <- !table$guarded & is.finite(table$score)
  if (!any(ok)) ok <- is.finite(table$score)
  best <- min(table$score[ok])
  equal <- table$score <= best + score_resolution(best, level, ctl)
  still <- table$moved <= ctl$still_move
  if (any(ok & equal & still)) equal <- equal | still
  near <- which(ok & equal)
  cost <- (2 * table$radius[near] + 1)^2
  pick <- near[order(cost, table$trim[near], table$score[near])][[1L]]
  table$chosen <- seq_len(nrow(table)) == pick
  attr(table, "terms") <- scorer$tried$terms[[names(rows)[[pick]]]]
  table
}
