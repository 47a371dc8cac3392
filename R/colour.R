# How cggm() and cggm_lts() read the third dimension of `x` (the layers of a
# SpatRaster): whether its colour channels are searched together or one by
# one, and whether its last plane is alpha. The defaults follow what a
# picture read with png or jpeg looks like (height x width x 3 or 4; 2 for
# grey with alpha), or a raster terra knows as red, green and blue, and
# leave anything else, such as a stack of rasters, to be smoothed layer by
# layer. noise_sd() and calibrate() read alpha by the same rules.

check_channels_alpha <- function(channels, alpha) {
  if (!is.null(channels) &&
      !(is.character(channels) && length(channels) == 1L && !is.na(channels) &&
        channels %in% c("joint", "separate"))) {
    stop("`channels` must be NULL, \"joint\" or \"separate\"", call. = FALSE)
  }
  if (!is.null(alpha) && !isTRUE(alpha) && !isFALSE(alpha)) {
    stop("`alpha` must be NULL, TRUE or FALSE", call. = FALSE)
  }
  invisible()
}

# Returns list(joint, alpha, order): TRUE/FALSE each, as the compiled code
# takes them (order: see raster_layout()). d is dim(x); last() gives the
# last plane of a 3-dimensional x, for the alpha rule.
colour_layout <- function(d, channels, alpha, last = function() NULL) {
  check_channels_alpha(channels, alpha)
  picture <- length(d) == 3L
  planes <- if (length(d) >= 3L) d[[3L]] else 1L
  if (is.null(alpha)) alpha <- picture && planes %in% c(2L, 4L) && is_alpha_plane(last())
  if (alpha && planes < 2L) {
    stop(sprintf(paste0("`alpha = TRUE` takes the last of the channels in the third ",
                        "dimension of `x` as alpha, but `x` has %s"),
                 if (length(d) < 3L) "no third dimension" else
                   sprintf("%d channel%s there", planes, if (planes == 1L) "" else "s")),
         call. = FALSE)
  }
  if (is.null(channels)) channels <- if (picture && planes %in% 3:4) "joint" else "separate"
  check_joint_count(channels, planes - alpha, alpha, where = " in its third dimension")
  list(joint = channels == "joint", alpha = alpha, order = NULL)
}

# The last of 2 or 4 planes is alpha, unless asked otherwise, when it is
# one: every value a number on one of the scales pictures store alpha in
# (0 to 1 as png::readPNG() gives it, or whole numbers from 0 to 255 or
# to 65535), and at least half the pixels fully transparent or fully
# opaque (0, or the top of that scale): only the rims of shapes are partly
# transparent (64 to 100 % at the ends in the RGBA pictures of png and
# opencv-doc). A band of measurements (a fourth band, a near infrared, a
# second date) reaches those ends at a few saturated or empty pixels at
# most: it is smoothed as a band.
is_alpha_plane <- function(v) {
  if (is.null(v) || !length(v) || anyNA(v) || !all(is.finite(v))) return(FALSE)
  lo <- min(v)
  hi <- max(v)
  if (lo < 0) return(FALSE)
  top <- if (hi <= 1) 1 else if (hi <= 255) 255 else if (hi <= 65535) 65535 else return(FALSE)
  if (top > 1 && any(v != floor(v))) return(FALSE)
  mean(v == 0 | v == top) >= 0.5
}

# `noun` and `where` as the message names the planes: " layers", or " in
# its third dimension".
check_joint_count <- function(channels, colours, alpha, noun = "", where = "") {
  most <- compiled_constants()$max_joint_channels
  if (channels == "joint" && colours > most) {
    stop(sprintf(paste0("`channels = \"joint\"` searches at most %d colour channels ",
                        "together, but `x` has %d%s%s%s: use channels = \"separate\""),
                 most, colours, noun, if (alpha) " besides alpha" else "", where),
         call. = FALSE)
  }
  invisible()
}

# The same for a SpatRaster, whose layers are the planes of one picture.
# terra's RGB(x) says which layers are red, green, blue (and alpha): a
# raster whose layers are all of those is a colour picture, searched jointly
# by default, and its alpha layer (when RGB() names one) is alpha. One with
# other layers besides (say near infrared) is smoothed layer by layer
# unless asked otherwise, as those layers are no colours. The compiled code
# takes alpha last: `order` is the order of the layers it gets them in
# (NULL when that is the raster's own).
raster_layout <- function(x, channels, alpha) {
  check_channels_alpha(channels, alpha)
  n <- terra::nlyr(x)
  rgb <- if (isTRUE(terra::has.RGB(x))) terra::RGB(x) else file_rgb(x)
  colour <- length(rgb) >= 3L && length(rgb) == n
  if (is.null(channels)) channels <- if (colour) "joint" else "separate"
  alpha_layer <- NULL
  if (is.null(alpha)) {
    if (colour && length(rgb) == 4L) alpha_layer <- rgb[[4L]]
    if (length(rgb) == 1L && n == 2L) alpha_layer <- rgb
  } else if (alpha) {
    if (n < 2L) {
      stop("`alpha = TRUE` takes the last layer of `x` as alpha, but `x` has 1 layer",
           call. = FALSE)
    }
    alpha_layer <- n
  }
  check_joint_count(channels, n - length(alpha_layer), length(alpha_layer) > 0L, " layers")
  order <- NULL
  if (length(alpha_layer) && alpha_layer != n) order <- c(setdiff(seq_len(n), alpha_layer), alpha_layer)
  list(joint = channels == "joint", alpha = length(alpha_layer) > 0L, order = order)
}

# What a picture file says its bands are when terra names no RGB(): GDAL
# knows the bands of a PNG with alpha as red, green, blue and alpha (or
# grey and alpha), terra sets RGB() only for the first three. Returns the
# layers of red, green, blue and alpha, or the alpha layer of a grey
# picture, as RGB() would name them; NULL unless every layer is a band of
# one PNG or WebP file that says so. (GDAL calls the fourth band of every
# 8-bit GeoTIFF of four bands alpha, a near infrared among them.)
file_rgb <- function(x) {
  n <- terra::nlyr(x)
  if (!n %in% c(2L, 4L)) return(NULL)
  src <- tryCatch(terra::sources(x, bands = TRUE), error = function(e) NULL)
  if (!is.data.frame(src) || nrow(src) != n || length(unique(src$source)) != 1L ||
      !nzchar(src$source[[1L]])) {
    return(NULL)
  }
  info <- tryCatch(suppressWarnings(terra::describe(src$source[[1L]])),
                   error = function(e) character(0))
  if (!any(grepl("^Driver: (PNG|WEBP)/", info))) return(NULL)
  found <- regmatches(info, regexec("^Band ([0-9]+) .*ColorInterp=([A-Za-z]+)", info))
  found <- found[lengths(found) == 3L]
  interp <- stats::setNames(vapply(found, `[[`, "", 3L), vapply(found, `[[`, "", 2L))
  bands <- unname(interp[as.character(src$bands)])
  if (anyNA(bands) || anyDuplicated(bands)) return(NULL)
  wanted <- if (n == 4L) c("Red", "Green", "Blue", "Alpha") else c("Gray", "Alpha")
  if (!setequal(bands, wanted)) return(NULL)
  if (n == 4L) match(wanted, bands) else match("Alpha", bands)
}

# A picture laid out for the joint search whose channels calibration (or a
# calibration passed as `sigma`) chose to search one by one.
separate_channels <- function(p, args) {
  if (identical(args$channels, "separate") && isTRUE(p$layout$joint)) p$layout$joint <- FALSE
  p
}
