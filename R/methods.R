# Pictures and rasters of other packages (each needed only for its own
# objects: Suggests), as the picture (picture.R) of the matrix, array or
# SpatRaster they hold, with the way back to their own class.

# Every frame on its own, as the numeric array of its channels (grey or
# colour, with alpha when it has one) with values from 0 to 1, so that
# sigma is in the units png::readPNG() gives; back as 8 bits per channel.
magick_picture <- function(x, args) {
  need_package("magick", "a magick image")
  if (length(x) == 0L) stop("`x` is a magick image with no frames", call. = FALSE)
  frames <- lapply(seq_along(x), function(i) magick_frame(x[i], args))
  if (length(frames) == 1L) return(frames[[1L]])
  new_picture(frames = frames, what = sprintf("a magick image of %d frames", length(frames)),
              one = "a frame, as x[1]",
       restore = function(results) magick::image_join(results))
}

magick_frame <- function(frame, args) {
  info <- magick::image_info(frame)
  grey <- identical(tolower(info$colorspace), "gray")
  alpha <- isTRUE(info$matte)
  # magick knows whether a frame has alpha: its own word, not the rule
  # that guesses it for an array. Without one, alpha = TRUE would take the
  # blue (or the grey) channel for it.
  if (is.null(args$alpha)) args$alpha <- alpha
  if (isTRUE(args$alpha) && !alpha) {
    stop("`alpha = TRUE`, but `x` is a magick image without an alpha channel ",
         "(image_info(x)$matte is FALSE): leave `alpha` out", call. = FALSE)
  }
  array_picture(magick_values(frame, info), args, "a magick image", function(smoothed) {
    # A search stopped early (clamp = FALSE) may end just outside.
    smoothed[] <- pmin(pmax(smoothed, 0), 1)
    # magick reads arrays of 1, 3 or 4 channels as grey, RGB and RGBA; one of
    # 2 it takes for other colours, and its conversions to grey change the
    # values: grey with alpha comes back as RGBA with three equal channels.
    if (grey && alpha) smoothed <- smoothed[, , c(1L, 1L, 1L, 2L)]
    out <- magick::image_read(smoothed)
    if (nzchar(info$format)) out <- magick::image_convert(out, format = info$format)
    magick::image_join(list(out))
  })
}

# One frame's channels (grey or colour, with alpha when it has one) as a
# numeric array of values from 0 to 1.
magick_values <- function(frame, info = magick::image_info(frame)) {
  grey <- identical(tolower(info$colorspace), "gray")
  alpha <- isTRUE(info$matte)
  # With alpha, magick's "rgb" and "gray" blend the colours with the
  # background; "rgba" gives them as stored (grey in each colour channel).
  what <- if (alpha) "rgba" else if (grey) "gray" else "rgb"
  values <- as.integer(magick::image_data(frame, what)) / 255
  if (grey && alpha) values <- values[, , c(1L, 4L), drop = FALSE]
  values
}

# Through terra, back with the dimensions, attribute name and coordinate
# reference system (or none) of x. A cube of more than three dimensions
# (x, y, band, time, ...) is one picture per slice over the fourth and
# further ones, each of its x-y-band planes smoothed as a raster of layers.
stars_picture <- function(x, args) {
  check_stars(x)
  d <- dim(x)
  if (length(d) <= 3L) return(stars_slice(x, args))
  # Each slice is a raster of its own: one file would hold the last alone.
  if (is.character(args$filename) && length(args$filename) == 1L && !is.na(args$filename) &&
      nzchar(args$filename)) {
    stop(sprintf(paste0("`filename` takes a stars object of at most 3 dimensions, but `x` ",
                        "is a cube of %d, smoothed one x-y-band slice at a time: leave ",
                        "`filename` out and write the result with stars::write_stars()"),
                 length(d)), call. = FALSE)
  }
  slices <- arrayInd(seq_len(prod(d[-(1:3)])), d[-(1:3)])
  index <- function(s) c(list(TRUE, TRUE, TRUE), as.list(slices[s, ]))
  plane <- stars::st_dimensions(x)[1:3]
  frames <- lapply(seq_len(nrow(slices)), function(s) {
    values <- do.call(`[`, c(list(x[[1L]]), index(s), list(drop = FALSE)))
    slice <- stars::st_as_stars(stats::setNames(list(array(values, d[1:3])), names(x)),
                                dimensions = plane)
    stars_slice(slice, args)
  })
  new_picture(frames = frames, what = sprintf("a stars cube of %d dimensions", length(d)),
              one = "an x-y-band slice of it", restore = function(results) {
    values <- x[[1L]]
    for (s in seq_along(results)) {
      values <- do.call(`[<-`, c(list(values), index(s), list(value = results[[s]][[1L]])))
    }
    x[[1L]] <- values
    x
  })
}

stars_slice <- function(x, args) {
  raster_picture(stars_raster(x), args, "a stars object", function(out) {
    # Back into x itself, which keeps its dimensions, reference system (or
    # none), attribute name and units: terra orders the cells north up,
    # whatever the direction of x's own y axis, and stars would give them
    # back in that order, under dimensions of its own.
    values <- x[[1L]]
    values[stars_cells(x)] <- terra::values(out, mat = FALSE)
    x[[1L]] <- values
    x
  })
}

# Where each cell of terra::rast(x) is in x's array, in the order of terra's
# values (cells, then layers), found by sending the positions themselves
# through the same conversion. With x and y first, a band is a layer and
# the positions of one plane say where every band's cells are.
stars_cells <- function(x) {
  dims <- stars::st_dimensions(x)
  d <- dim(x[[1L]])
  if (!identical(names(dims)[1:2], attr(dims, "raster")$dimensions)) {
    positions <- x
    positions[[1L]] <- array(as.double(seq_along(x[[1L]])), d)
    return(as.vector(terra::values(stars_raster(positions), mat = FALSE)))
  }
  plane <- as.double(d[[1L]]) * d[[2L]]
  positions <- stars::st_as_stars(list(p = array(seq_len(plane) + 0, d[1:2])),
                                  dimensions = dims[1:2])
  one <- as.vector(terra::values(stars_raster(positions), mat = FALSE))
  bands <- length(x[[1L]]) / plane
  rep(one, bands) + rep((seq_len(bands) - 1) * plane, each = plane)
}

check_stars <- function(x) {
  need_package("stars", "a stars object")
  need_package("terra", "a stars object")
  if (inherits(x, "stars_proxy")) {
    stop("`x` is a stars_proxy, whose values are still in its files: pass ",
         "stars::st_as_stars(x), or the file name, which cggm() reads with terra",
         call. = FALSE)
  }
  # terra makes one raster of all attributes, which could not come back as
  # the attributes they were.
  if (length(x) != 1L) {
    stop(sprintf(paste0("`x` is a stars object of %d attributes (%s): give one at a ",
                        "time, as x[\"%s\"]"), length(x), paste(names(x), collapse = ", "),
                 names(x)[[1L]]), call. = FALSE)
  }
  # A stars object made of a plain array has dimensions but no grid, which
  # terra cannot place.
  grid <- attr(stars::st_dimensions(x), "raster")$dimensions
  if (length(grid) != 2L || anyNA(grid)) {
    stop("`x` is a stars object without x and y raster dimensions: smooth its array, ",
         "x[[1]], or give it a grid (offset and delta) with stars::st_set_dimensions()",
         call. = FALSE)
  }
  invisible()
}

# A stars object of one attribute, at most three dimensions, as a terra raster.
stars_raster <- function(x) {
  tryCatch(terra::rast(x), error = function(e) {
    stop("`x` is a stars object that terra cannot take as a raster: ",
         conditionMessage(e), call. = FALSE)
  })
}

# Through terra, back as the same class.
raster_pkg_picture <- function(x, args) {
  what <- paste("a", class(x)[[1L]])
  need_package("raster", what)
  need_package("terra", what)
  if (!raster::hasValues(x)) stop("`x` is ", what, " without values", call. = FALSE)
  raster_picture(terra::rast(x), args, what, function(out) {
    switch(class(x)[[1L]],
           RasterStack = raster::stack(out),
           RasterBrick = raster::brick(out),
           raster::raster(out))
  })
}

# A file name: the raster in it, through terra. Anything else of type
# character is a mistake the array checks describe.
read_raster_file <- function(x) {
  if (length(x) != 1L || is.na(x) || !nzchar(x)) {
    stop("`x` is a character vector: give a single file name of a raster, or a ",
         "numeric matrix or array", call. = FALSE)
  }
  # GDAL also reads from URLs and its virtual file systems.
  if (!file.exists(x) && !grepl("^(/vsi|[A-Za-z][A-Za-z0-9+.-]*://)", x)) {
    stop("`x` = \"", x, "\" is not a file: give a raster file's name, or a numeric ",
         "matrix or array", call. = FALSE)
  }
  need_package("terra", "a file name")
  tryCatch(terra::rast(x), error = function(e) {
    # terra's own errors start with its function's name, "[rast] ...";
    # others (a time limit that fired meanwhile) are what they are.
    if (!grepl("^\\[[A-Za-z]+\\]", conditionMessage(e))) stop(e)
    stop("`x` = \"", x, "\" cannot be read as a raster by terra: ", conditionMessage(e),
         call. = FALSE)
  })
}
