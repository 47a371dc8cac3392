# Settings region by region. Each pixel's result depends only on its own
# sigma and bandwidth (maps.R), so the score's terms of the values of one
# class of structure, summed, score a setting for that class alone: the one
# setting calibration chose is refined class by class, the classes'
# settings are blended into maps of sigma and bandwidth, and the maps are
# kept only where they beat the one setting by more than the score
# resolves.

# Every constant of the region-wise step.
region_control <- function() {
  list(
    # Structure is read from the picture blurred by a Gaussian of blur_sd
    # pixels, whose noise that leaves is small: the length of its gradient,
    # in noise levels, under the first cut is flat, under the second smooth,
    # else busy (edges, texture, lines).
    blur_sd = 1.5,
    class_cuts = c(0.2, 0.6),
    class_names = c("flat", "smooth", "busy"),
    # A class scored on fewer values than this takes its neighbours' setting.
    class_values_min = 200L,
    # Steps from the one setting towards more smoothing (t up to steps_max,
    # while a class gains) and one towards less (t = -1): sigma times
    # k_step^t and bandwidth times bw_step^t; then sigma
    # alone, per class, one step of k_fine either way (a second step gained
    # nothing on the photographs of bench/calibrate-regions.R).
    steps_max = 6L,
    k_step = 1.35,
    bw_step = 1.25,
    k_fine = 1.25,
    fine_steps = 1L,
    # The classes blended over a Gaussian of blend_sd pixels, in
    # levels_between steps from one class's setting to the next.
    blend_sd = 2,
    levels_between = 2L,
    # Maps are kept when they beat the one setting by this many standard
    # errors of the difference, and by calibration's own resolution.
    gain_se = 2,
    # The radius grows by at most radius_steps, each step gaining at least
    # radius_gain of the error (a step from 1 to 2 costs a call 1.4 times).
    radius_steps = 2L,
    radius_gain = 0.02,
    # Rasters of more cells than this keep one setting: their classes would
    # read every cell.
    raster_cells_max = 2^22
  )
}

# The Gaussian blur of a matrix, separable, its border values repeated,
# or with `gradient` the squared length of the blurred matrix's gradient
# by central differences (compiled: in R the two took most of the time
# that settings per region cost).
gaussian_blur <- function(m, sd, gradient = FALSE) {
  if (typeof(m) != "double") storage.mode(m) <- "double"
  .Call(zavok_blur, m, blur_taps(sd), gradient)
}

# The taps of a Gaussian of sd pixels out to 3 sd, summing to 1.
blur_taps <- function(sd) {
  r <- ceiling(3 * sd)
  w <- stats::dnorm(-r:r, sd = sd)
  w / sum(w)
}

# The class of every pixel (1 flat, 2 smooth, 3 busy) from the length of
# the gradient of the blurred picture in noise levels, the root mean square
# over its colour planes; values that are not numbers (or transparent) are
# read as the plane's mean. A matrix or array is read in place, a raster
# whole.
structure_classes <- function(pic, noise, rc, threads = 1L) {
  d <- pic$dim
  roles <- plane_roles(pic)
  if (pic$raster) {
    terra::readStart(pic$data)
    on.exit(try(terra::readStop(pic$data), silent = TRUE), add = TRUE)
    a <- pic$read(seq_len(d[[1L]]), seq_len(d[[2L]]))
  } else {
    a <- unclass(pic$data)
  }
  plane <- function(k) {
    m <- if (length(dim(a)) == 2L) a else a[, , k]
    if (typeof(m) != "double") storage.mode(m) <- "double"
    m
  }
  alpha <- if (any(roles$is_alpha)) plane(which(roles$is_alpha)[[1L]]) else NULL
  used <- which(noise[seq_along(roles$colour)] > 0)
  planes <- lapply(used, function(k) {
    m <- plane(roles$colour[[k]])
    if (!is.null(alpha)) m[alpha == 0] <- NA
    # The sum is not finite where a value is not (or where it overflows,
    # which the mask then finds clean): no mask, no copy, in one pass.
    if (!is.finite(sum(m))) {
      bad <- !is.finite(m)
      m[bad] <- if (all(bad)) 0 else mean(m[!bad])
    }
    m
  })
  .Call(zavok_blur_classes, planes, as.integer(d[1:2]), blur_taps(rc$blur_sd),
        as.double(noise[used]^2), as.double(rc$class_cuts), length(roles$colour), threads)
}

# The picture's rows and columns of a tile's rows and columns (halo
# included, the border repeated beyond the picture).
tile_to_picture <- function(span, halo, rows, cols, d) {
  list(rows = pmin(pmax(span$rows[[1L]] - halo + rows - 1L, 1L), d[[1L]]),
       cols = pmin(pmax(span$cols[[1L]] - halo + cols - 1L, 1L), d[[2L]]))
}

# The value of `m` (a matrix of the picture's size) at every scored
# Gaussian value of the sample.
at_scored_values <- function(m, prep, spans, halo, d) {
  w <- prep$where_gauss
  out <- m[1L][0L][seq_along(w$tile)]
  for (i in seq_along(spans)) {
    on <- which(w$tile == i)
    p <- tile_to_picture(spans[[i]], halo, w$row[on], w$col[on], d)
    out[on] <- m[cbind(p$rows, p$cols)]
  }
  out
}

# The settings' index (0-based) of every cell of the sample's image for
# windows of radius r (sample_image(): each tile beside its perturbed copy),
# from `levels`, the index of every pixel of the picture.
sample_map_index <- function(levels, spans, halo, r, tile_dim, d) {
  o <- halo - min(r, halo)
  hr <- tile_dim[[1L]] - 2L * o
  wr <- tile_dim[[2L]] - 2L * o
  index <- matrix(0L, hr, 2L * length(spans) * wr)
  for (i in seq_along(spans)) {
    p <- tile_to_picture(spans[[i]], halo, o + seq_len(hr), o + seq_len(wr), d)
    block <- levels[p$rows, p$cols, drop = FALSE] - 1L
    for (j in 1:2) index[, (2L * i - 3L + j) * wr + seq_len(wr)] <- block
  }
  index
}

# Scores settings (k, bw) at the one radius r, once each: the sum of the
# terms of each class's values, and the terms themselves. `chosen`, the
# search's chosen row with its terms (`terms`, or NULL), is the first
# setting scored: its terms are those the search found.
region_scorer <- function(prep, base, space, r, value_class, chosen = NULL, terms = NULL) {
  cache <- new.env()
  sigma_of <- function(k) {
    s <- k * prep$level
    if (is.na(space$width)) s else min(max(s, space$width / 1000), space$width)
  }
  of_class <- lapply(1:3, function(c) which(value_class == c))
  entry <- function(k, bw, sigma, sc) {
    list(k = k, bw = bw, sigma = sigma, terms = sc$terms, score = sc$score,
         class = vapply(of_class, function(at) sum(sc$terms[at]), 0))
  }
  if (!is.null(terms)) {
    key <- sprintf("%.6g/%.6g", sigma_of(chosen$sigma_noise), chosen$bandwidth)
    cache[[key]] <- entry(chosen$sigma_noise, chosen$bandwidth, chosen$sigma,
                          list(terms = terms, score = chosen$score))
  }
  function(k, bw) {
    key <- sprintf("%.6g/%.6g", sigma_of(k), bw)
    if (!is.null(cache[[key]])) return(cache[[key]])
    params <- base
    params$sigma <- as.double(sigma_of(k))
    params$tol <- params$sigma / 100
    params$radius <- as.integer(r)
    params$bandwidth <- as.double(bw)
    params$trim <- 0
    cache[[key]] <- entry(k, bw, params$sigma, sure_score(prep, params, terms = TRUE))
    cache[[key]]
  }
}

# The best setting of each class: along a path of more (and less) smoothing
# from the one setting, then sigma alone, each class on its own values.
class_settings <- function(score, by_class, k0, bw0, present, rc) {
  at <- function(t) score(k0 * rc$k_step^t, bw0 * rc$bw_step^t)
  path <- list(at(0), at(-1))
  # Further while the last step helped a class that is present.
  for (t in seq_len(rc$steps_max)) {
    s <- at(t)
    before <- if (t == 1L) path[[1L]] else path[[length(path)]]
    path[[length(path) + 1L]] <- s
    if (!any(present & s$class < before$class)) break
  }
  best <- lapply(1:3, function(c) path[[which.min(vapply(path, function(s) s$class[[c]], 0))]])
  fine_sigma(best, present, by_class, rc)
}

# Sigma alone, each class a step of k_fine up while that gains, else down,
# every class's step in one smoothing of the sample (by_class): a class's
# sum is its own setting's, as if scored alone. Only a class's own entry of
# `class` is kept up to date in its best.
fine_sigma <- function(best, present, by_class, rc) {
  todo <- present
  for (dir in c(1, -1)) {
    active <- todo
    moved <- rep(FALSE, 3L)
    for (step in seq_len(rc$fine_steps)) {
      if (!any(active)) break
      k <- vapply(best, function(b) b$k, 0) * ifelse(active, rc$k_fine^dir, 1)
      bw <- vapply(best, function(b) b$bw, 0)
      s <- by_class(k, bw)
      for (c in which(active)) {
        if (s$class[[c]] < best[[c]]$class[[c]]) {
          best[[c]]$class[[c]] <- s$class[[c]]
          best[[c]][c("k", "sigma")] <- list(k[[c]], s$sigma[[c]])
          moved[[c]] <- TRUE
        } else {
          active[[c]] <- FALSE
        }
      }
    }
    todo <- todo & !moved
  }
  best
}

# Scores a setting per class, (k[c], bw[c]) in the pixels of class c, in
# one smoothing of the sample with the classes as its map: each class's
# sum of terms, and its sigma.
class_map_scorer <- function(prep, base, space, r, value_class, classes, spans, sample, d) {
  tile_dim <- dim(sample$tiles[[1L]]$values)
  index <- as.vector(sample_map_index(classes, spans, sample$halo, r, tile_dim, d))
  of_class <- lapply(1:3, function(c) which(value_class == c))
  function(k, bw) {
    sigma <- k * prep$level
    if (!is.na(space$width)) sigma <- pmin(pmax(sigma, space$width / 1000), space$width)
    params <- base
    params$sigma <- min(sigma)
    params$tol <- params$sigma / 100
    params$radius <- as.integer(r)
    params$bandwidth <- max(bw)
    params$trim <- 0
    params$map_sigma <- as.double(sigma)
    params$map_bandwidth <- as.double(bw)
    params$map_tol <- params$map_sigma / 100
    params$map_index <- index
    terms <- sure_score(prep, params, terms = TRUE)$terms
    list(sigma = sigma, class = vapply(of_class, function(at) sum(terms[at]), 0))
  }
}

# The settings of the blend's levels: 1 + (0 .. 2 * between) / between on
# the class index, sigma and bandwidth geometric between the classes'. A
# class scored on too few values takes the setting between its
# neighbours', or its one neighbour's.
level_settings <- function(best, present, rc) {
  ls <- log(vapply(best, function(b) b$sigma, 0))
  lb <- log(vapply(best, function(b) b$bw, 0))
  fill <- function(v) {
    if (!present[[2L]]) v[[2L]] <- mean(v[c(1L, 3L)][present[c(1L, 3L)]])
    if (!present[[1L]]) v[[1L]] <- v[[2L]]
    if (!present[[3L]]) v[[3L]] <- v[[2L]]
    v
  }
  ls <- fill(ls)
  lb <- fill(lb)
  u <- 1 + seq(0, 2 * rc$levels_between) / rc$levels_between
  data.frame(level = u, sigma = exp(stats::approx(1:3, ls, u)$y),
             bandwidth = exp(stats::approx(1:3, lb, u)$y))
}

# The blend's level (1-based) of every pixel: the class index blurred, to
# the nearest level (ties to even).
blend_levels <- function(classes, rc, threads = 1L) {
  .Call(zavok_blur_levels, classes, blur_taps(rc$blend_sd), as.integer(rc$levels_between),
        threads)
}

# The score of the blended maps on the sample, a call with maps as the
# picture's would be.
sample_map_score <- function(prep, base, r, levels, index, spans, sample, d) {
  params <- base
  params$sigma <- min(levels$sigma)
  params$tol <- params$sigma / 100
  params$radius <- as.integer(r)
  params$bandwidth <- max(levels$bandwidth)
  params$trim <- 0
  params$map_sigma <- as.double(levels$sigma)
  params$map_bandwidth <- as.double(levels$bandwidth)
  params$map_tol <- params$map_sigma / 100
  tile_dim <- dim(sample$tiles[[1L]]$values)
  params$map_index <- as.vector(sample_map_index(index, spans, sample$halo, r, tile_dim, d))
  sure_score(prep, params, terms = TRUE)
}

# A window a pixel or two wider where the maps' widest bandwidth reaches
# beyond it, each step kept only when it gains radius_gain of the error
# and gain_se standard errors: a wider window costs every pixel.
wider_radius <- function(prep, base, r, levels, index, spans, sample, d, mapped, rc) {
  reach <- min(radius_for(max(levels$bandwidth)), r + rc$radius_steps, sample$halo)
  n <- max(1, prep$scored)
  while (r < reach) {
    next_one <- sample_map_score(prep, base, r + 1L, levels, index, spans, sample, d)
    gain <- mapped$terms - next_one$terms
    se <- stats::sd(gain) * sqrt(length(gain)) / n
    if (!(sum(gain) / n > max(rc$gain_se * se, rc$radius_gain * abs(mapped$score)))) break
    mapped <- next_one
    r <- r + 1L
  }
  list(mapped = mapped, radius = r)
}

# Whether settings are chosen per region: only when calibration chose
# sigma and the whole window for a matrix or array, or a raster small
# enough to read whole (its classes need every cell), of Gaussian noise (no
# impulses, no trim), at a level within the maps' arithmetic.
regions_apply <- function(pic, given, cal, found) {
  free <- all(vapply(given[c("sigma", "spatial", "radius", "bandwidth")], is.null, TRUE))
  limits <- map_limits()
  small <- !pic$raster || prod(as.double(pic$dim[1:2])) <= region_control()$raster_cells_max
  free && small && length(pic$full_dim) <= 3L && !found && !cal$unchanged &&
    (is.na(cal$trim) || cal$trim == 0) && min(pic$dim) >= 8L &&
    cal$sigma / 1000 >= limits$sigma[[1L]] && cal$sigma * 1000 < limits$sigma[[2L]]
}

# Region-wise settings for a calibration `cal` of the one setting: its
# classes and their settings, the maps' levels and each pixel's level, and
# whether the maps beat the one setting (`maps`), else why not.
region_calibration <- function(pic, prep, sample, space, base, cal, ctl, terms = NULL) {
  rc <- region_control()
  d <- pic$dim
  classes <- structure_classes(pic, prep$noise, rc, base$threads)
  spans <- tile_spans(d[[1L]], d[[2L]], ctl)
  value_class <- at_scored_values(classes, prep, spans, sample$halo, d)
  present <- tabulate(value_class, 3L) >= rc$class_values_min
  share <- tabulate(classes, 3L) / length(classes)
  out <- list(maps = FALSE, radius = cal$radius, share = stats::setNames(share, rc$class_names))
  if (sum(present) < 2L) return(c(out, why = "the picture holds one class of structure"))
  chosen <- cal$table[cal$table$chosen, ]
  score <- region_scorer(prep, base, space, cal$radius, value_class, chosen, terms)
  by_class <- class_map_scorer(prep, base, space, cal$radius, value_class, classes, spans,
                               sample, d)
  best <- class_settings(score, by_class, chosen$sigma_noise, chosen$bandwidth, present, rc)
  levels <- level_settings(best, present, rc)
  out$classes <- data.frame(class = rc$class_names, share = share, scored = tabulate(value_class, 3L),
                            sigma = levels$sigma[c(1L, 1L + rc$levels_between, nrow(levels))],
                            bandwidth = levels$bandwidth[c(1L, 1L + rc$levels_between, nrow(levels))])
  if (diff(range(levels$sigma)) == 0 && diff(range(levels$bandwidth)) == 0) {
    return(c(out, why = "every class chose the one setting"))
  }
  index <- blend_levels(classes, rc, base$threads)
  one <- score(chosen$sigma_noise, chosen$bandwidth)
  mapped <- sample_map_score(prep, base, cal$radius, levels, index, spans, sample, d)
  wider <- wider_radius(prep, base, cal$radius, levels, index, spans, sample, d, mapped, rc)
  mapped <- wider$mapped
  gain <- one$terms - mapped$terms
  n <- max(1, prep$scored)
  out$score <- c(one = one$score, maps = mapped$score)
  out$se <- stats::sd(gain) * sqrt(length(gain)) / n
  resolution <- score_resolution(one$score, prep$level, ctl)
  levels$share <- tabulate(index, nrow(levels)) / length(index)
  out$levels <- levels
  if (mapped$moved > ctl$residual_max) return(c(out, why = "the maps smooth away more than noise"))
  if (!(sum(gain) / n > max(rc$gain_se * out$se, resolution))) {
    return(c(out, why = "the maps do not beat the one setting by more than the score resolves"))
  }
  out$maps <- TRUE
  out$radius <- wider$radius
  out$index <- index
  out
}

# The maps of a region-wise calibration, NULL without them: matrices, or
# one-layer rasters of the geometry of `template` (a SpatRaster).
region_maps <- function(cal, template = NULL) {
  rg <- cal$regions
  if (!isTRUE(rg$maps)) return(NULL)
  d <- cal$dim[1:2]
  map <- function(v) {
    m <- matrix(v[rg$index], d[[1L]], d[[2L]])
    if (is.null(template)) return(m)
    r <- terra::rast(template, nlyrs = 1L)
    terra::values(r) <- as.vector(t(m))
    r
  }
  list(sigma = map(rg$levels$sigma), bandwidth = map(rg$levels$bandwidth), radius = rg$radius)
}

# A calibration given as `sigma`: its settings (maps or numbers, for a
# raster `p` maps of its geometry) in the place of those left out; `trim`
# only for cggm_lts().
calibration_args <- function(args, trimmed, p) {
  cal <- args$sigma
  fn <- if (trimmed) "cggm_lts()" else "cggm()"
  if (!is.null(args$spatial) || !is.null(args$radius) || !is.null(args$bandwidth)) {
    stop("`sigma` of ", fn, " is a calibration, which holds the window too: leave out ",
         "`spatial`, `radius` and `bandwidth`", call. = FALSE)
  }
  if (isTRUE(cal$unchanged)) {
    stop("`sigma` of ", fn, " is a calibration that found no noise to smooth", call. = FALSE)
  }
  settings <- as.list(cal, smoother = if (trimmed) "cggm_lts" else "cggm")
  if (p$raster && isTRUE(cal$regions$maps)) {
    if (!identical(as.numeric(p$dim[1:2]), as.numeric(cal$dim[1:2]))) {
      stop("`sigma` of ", fn, " is the calibration of a picture of another size", call. = FALSE)
    }
    settings[c("sigma", "bandwidth")] <- region_maps(cal, p$data)[c("sigma", "bandwidth")]
  }
  # A calibration's window is in cells, whatever units the call names.
  if (p$raster) args$units <- "cells"
  for (name in names(settings)) {
    if (name != "trim" || is.null(args$trim)) args[[name]] <- settings[[name]]
  }
  args
}

# What cggm()'s message adds for maps: the range of each.
region_message <- function(cal) {
  rg <- cal$regions
  if (!isTRUE(rg$maps)) return("")
  used <- rg$levels[rg$levels$share > 0, ]
  sprintf(paste0(", then per region sigma %.3g to %.3g and bandwidth %.3g to %.3g at radius %d ",
                 "(more where the picture is flat; plot(calibrate(x)) shows the maps)"),
          min(used$sigma), max(used$sigma), min(used$bandwidth), max(used$bandwidth), rg$radius)
}

# print()'s lines for the regions.
print_regions <- function(rg) {
  if (is.null(rg)) return(invisible())
  share <- paste(sprintf("%s %.0f %%", names(rg$share), 100 * rg$share), collapse = ", ")
  cat(sprintf("regions:  %s\n", share))
  if (!isTRUE(rg$maps)) {
    cat(sprintf("          one setting for all: %s\n", rg$why))
    return(invisible())
  }
  cl <- rg$classes
  cat(sprintf("          %s: sigma = %.4g, bandwidth = %.3g\n", cl$class, cl$sigma, cl$bandwidth),
      sep = "")
  used <- rg$levels[rg$levels$share > 0, ]
  cat(sprintf(paste0("          blended into maps of %d settings at radius %d: estimated error ",
                     "%.3g against %.3g for one setting\n"),
              nrow(unique(used[c("sigma", "bandwidth")])), rg$radius, rg$score[["maps"]],
              rg$score[["one"]]))
  invisible()
}

#' Draw a calibration's maps
#'
#' Draws the maps of `sigma` and of the spatial bandwidth that
#' [calibrate()] chose region by region, beside the picture when it is
#' given: lighter is more smoothing. A calibration of one setting draws
#' that setting over the whole picture, and says why no maps were kept.
#'
#' @param x A calibration from [calibrate()].
#' @param picture The picture calibrated (a matrix, an array of colour
#'   planes or a `SpatRaster`), drawn first, values in `[0, 1]` as they are and others over
#'   their range; `NULL` leaves it out.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @export
#' @examples
#' set.seed(1)
#' flat <- matrix(0.5, 64, 64)
#' flat[, 33:64] <- 0.5 + 0.3 * sin(outer(1:64, 33:64, "+"))
#' noisy <- flat + rnorm(length(flat), sd = 0.05)
#' cal <- calibrate(noisy, threads = 2)
#' plot(cal, noisy)
plot.zavok_calibration <- function(x, picture = NULL, ...) {
  maps <- region_maps(x)
  d <- x$dim[1:2]
  if (is.null(maps)) maps <- list(sigma = matrix(x$sigma, d[[1L]], d[[2L]]),
                                  bandwidth = matrix(x$bandwidth[[1L]], d[[1L]], d[[2L]]))
  old <- graphics::par(mfrow = c(1L, 2L + !is.null(picture)), mar = c(1, 1, 3, 1))
  on.exit(graphics::par(old))
  if (!is.null(picture)) draw_picture(picture, d, "picture")
  sub <- if (isTRUE(x$regions$maps)) "" else " (one setting)"
  for (name in c("sigma", "bandwidth")) {
    m <- maps[[name]]
    lim <- range(m)
    shade <- if (diff(lim) > 0) (m - lim[[1L]]) / diff(lim) else 0 * m + 0.5
    span <- if (diff(lim) > 0) {
      sprintf("%.3g (dark) to %.3g (light)", lim[[1L]], lim[[2L]])
    } else {
      sprintf("%.3g", lim[[1L]])
    }
    draw_picture(0.05 + 0.9 * shade, d, sprintf("%s %s%s", name, span, sub))
  }
  invisible(x)
}

# The picture as plot() draws it: grey or its first three planes.
draw_picture <- function(picture, d, title) {
  a <- if (inherits(picture, "SpatRaster")) terra::as.array(picture) else unclass(picture)
  if (!is.numeric(a) || !all(dim(a)[1:2] == d)) {
    stop("`picture` of plot() must be the picture calibrated", call. = FALSE)
  }
  # Values in [0, 1] as they are, others over their range.
  lim <- range(a[is.finite(a)], 0, 1)
  a <- (a - lim[[1L]]) / max(diff(lim), .Machine$double.xmin)
  a[!is.finite(a)] <- 0
  img <- if (length(dim(a)) == 3L && dim(a)[[3L]] >= 3L) grDevices::as.raster(a[, , 1:3]) else
    grDevices::as.raster(matrix(a, d[[1L]], d[[2L]]))
  graphics::plot.new()
  graphics::plot.window(c(0, d[[2L]]), c(0, d[[1L]]), asp = 1)
  graphics::rasterImage(img, 0, 0, d[[2L]], d[[1L]], interpolate = FALSE)
  graphics::title(title, cex.main = 0.9)
}
