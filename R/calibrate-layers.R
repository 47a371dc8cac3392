# Layers smoothed one by one whose noise differs: a stack of an elevation
# in metres and a slope in degrees, say. One sigma for all would be many
# times one layer's noise and a fraction of another's, so each group of
# layers whose noise readings lie within a factor of 2 of one another is
# calibrated, and smoothed, on its own.

# Groups of the planes (indices) whose readings lie within `ratio` of the
# group's smallest, from the least noisy up; NULL when one group holds all,
# or when the layers are not smoothed one by one, or some reading is not a
# positive number.
noise_groups <- function(noise, pic, ratio = 2) {
  if (pic$layout$joint || pic$layout$alpha || length(noise) < 2L ||
      length(pic$full_dim) > 3L || !all(is.finite(noise) & noise > 0)) return(NULL)
  o <- order(noise)
  groups <- list()
  start <- noise[[o[[1L]]]]
  current <- integer()
  for (i in o) {
    if (noise[[i]] > ratio * start) {
      groups[[length(groups) + 1L]] <- sort(current)
      current <- integer()
      start <- noise[[i]]
    }
    current <- c(current, i)
  }
  groups[[length(groups) + 1L]] <- sort(current)
  if (length(groups) < 2L) NULL else groups
}

# Layers `idx` of a picture, as a picture of their own.
picture_layers <- function(pic, idx, args) {
  x <- pic$data
  as_picture(if (pic$raster) x[[idx]] else x[, , idx, drop = FALSE], args)
}

# A sigma given for layers of different units, whose noise readings and
# ranges both differ by more than 10 times, is too large for some or too
# small for others. (Channels of one picture share their units, whatever
# their noise: those do not warn.)
warn_layer_sigma <- function(noise, pic, widths) {
  if (pic$layout$joint || length(noise) < 2L || !all(is.finite(noise) & noise > 0) ||
      length(widths) != length(noise) || !all(is.finite(widths) & widths > 0)) {
    return(invisible())
  }
  if (max(noise) > 10 * min(noise) && max(widths) > 10 * min(widths)) {
    warning(sprintf(paste0("one `sigma` for layers whose noise differs by %.0f times ",
                           "(noise_sd() reads %s) and whose ranges differ by %.0f: smooth ",
                           "them one at a time, or leave `sigma` out to calibrate each"),
                    max(noise) / min(noise), paste(signif(noise, 3), collapse = ", "),
                    max(widths) / min(widths)), call. = FALSE)
  }
  invisible()
}

# The width of each layer's finite range (NA where terra does not know it).
layer_widths <- function(pic) {
  x <- pic$data
  if (pic$raster) {
    if (!all(terra::hasMinMax(x))) return(rep(NA_real_, pic$planes))
    m <- terra::minmax(x)
    return(as.vector(m[2L, ] - m[1L, ]))
  }
  if (length(pic$full_dim) != 3L) return(rep(NA_real_, pic$planes))
  vapply(seq_len(pic$planes), function(k) {
    r <- suppressWarnings(range(x[, , k], finite = TRUE))
    r[[2L]] - r[[1L]]
  }, 0)
}

# For a call whose settings are all given: warns as above, reading the
# noise only where there are several layers smoothed one by one.
check_layer_sigma <- function(pic, args) {
  if (pic$layout$joint || pic$layout$alpha || pic$planes < 2L || min(pic$dim) < 3L) {
    return(invisible())
  }
  widths <- layer_widths(pic)
  if (!isTRUE(max(widths) > 10 * min(widths))) return(invisible())
  noise <- suppressWarnings(noise_sd(pic$data, alpha = if (pic$raster) NULL else FALSE,
                                     threads = args$threads))
  warn_layer_sigma(noise, pic, widths)
}

# Every group calibrated on its own: the arguments of each group's call.
layer_group_args <- function(pic, args, groups, trimmed) {
  lapply(groups, function(idx) {
    sub <- picture_layers(pic, idx, args)
    a <- calibrated_args(sub, args, trimmed)
    # tol's default, a hundredth of sigma, as for a single call.
    if (is.null(a$tol)) a$tol <- a$sigma / 100
    list(layers = idx, picture = sub, args = a)
  })
}

# Smooths each group of layers with its own settings and puts the layers
# back in their places: the result as the picture's smooth() gives it.
smooth_layer_groups <- function(pic, args, trimmed) {
  groups <- args$layer_groups
  outs <- lapply(groups, function(g) {
    a <- g$args
    if (pic$raster) a$filename <- ""
    params <- with_maps(smooth_params(g$picture, a, trimmed), a$region_maps, a, trimmed)
    out <- g$picture$smooth(params, a)
    out
  })
  out <- gather_layer_groups(pic, groups, outs, args)
  # One warning for the whole result, as a call without groups gives.
  warn_na_growth(pic, out, groups[[1L]]$args, if (trimmed) "cggm_lts" else "cggm")
  out
}

# The groups' results, each group's layers back in their places.
gather_layer_groups <- function(pic, groups, outs, args) {
  layers <- unlist(lapply(groups, `[[`, "layers"))
  if (pic$raster) {
    out <- do.call(c, outs)[[order(layers)]]
    names(out) <- names(pic$data)
    if (nzchar(args$filename)) {
      out <- write_finished(out, args$filename, args$wopt, isTRUE(args$overwrite))
    }
    return(out)
  }
  out <- pic$data
  storage.mode(out) <- "double"
  for (i in seq_along(groups)) out[, , groups[[i]]$layers] <- outs[[i]]
  out
}
