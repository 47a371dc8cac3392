# Pictures and rasters of other packages, smoothed as the matrix, array or
# SpatRaster they hold and returned as their own class. Each package is
# needed only for its own objects (Suggests), and every other argument goes
# on unchanged to the method of the class they are smoothed as.

#' @rdname cggm
#' @export
`cggm.magick-image` <- function(x, ...) via_magick(x, cggm, ...)

#' @rdname cggm
#' @export
`cggm_lts.magick-image` <- function(x, ...) via_magick(x, cggm_lts, ...)

#' @rdname cggm
#' @export
cggm.stars <- function(x, ...) via_stars(x, cggm, ...)

#' @rdname cggm
#' @export
cggm_lts.stars <- function(x, ...) via_stars(x, cggm_lts, ...)

#' @rdname cggm
#' @export
cggm.Raster <- function(x, ...) via_raster(x, cggm, ...)

#' @rdname cggm
#' @export
cggm_lts.Raster <- function(x, ...) via_raster(x, cggm_lts, ...)

#' @rdname cggm
#' @export
cggm.character <- function(x, ...) cggm(read_raster_file(x), ...)

#' @rdname cggm
#' @export
cggm_lts.character <- function(x, ...) cggm_lts(read_raster_file(x), ...)

# Every frame on its own, as the numeric array of its channels (grey or
# colour, with alpha when it has one) with values from 0 to 1, so that
# sigma is in the units png::readPNG() gives; back as 8 bits per channel.
via_magick <- function(x, smoother, ...) {
  need_package("magick", "a magick image")
  frames <- lapply(seq_along(x), function(i) {
    frame <- x[i]
    info <- magick::image_info(frame)
    grey <- identical(tolower(info$colorspace), "gray")
    alpha <- isTRUE(info$matte)
    smoothed <- smoother(magick_values(frame, info), ...)
    # A search stopped early (clamp = FALSE) may end just outside.
    smoothed[] <- pmin(pmax(smoothed, 0), 1)
    # magick reads arrays of 1, 3 or 4 channels as grey, RGB and RGBA; one of
    # 2 it takes for other colours, and its conversions to grey change the
    # values: grey with alpha comes back as RGBA with three equal channels.
    if (grey && alpha) smoothed <- smoothed[, , c(1L, 1L, 1L, 2L)]
    out <- magick::image_read(smoothed)
    if (nzchar(info$format)) out <- magick::image_convert(out, format = info$format)
    out
  })
  magick::image_join(frames)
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

# Through terra, back with the dimensions and attribute names of x.
via_stars <- function(x, smoother, ...) {
  out <- stars::st_as_stars(smoother(stars_raster(x), ...))
  # terra names the layers after the attribute; stars gives them back as one.
  names(out) <- names(x)
  if (identical(names(stars::st_dimensions(out)), names(stars::st_dimensions(x)))) {
    stars::st_dimensions(out) <- stars::st_dimensions(x)
  }
  out
}

# A stars object of one attribute as a terra raster.
stars_raster <- function(x) {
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
  tryCatch(terra::rast(x), error = function(e) {
    stop("`x` is a stars object that terra cannot take as a raster: ",
         conditionMessage(e), call. = FALSE)
  })
}

# Through terra, back as the same class.
via_raster <- function(x, smoother, ...) {
  need_package("raster", paste("a", class(x)[[1L]]))
  need_package("terra", paste("a", class(x)[[1L]]))
  out <- smoother(terra::rast(x), ...)
  switch(class(x)[[1L]],
         RasterStack = raster::stack(out),
         RasterBrick = raster::brick(out),
         raster::raster(out))
}

# A file name: the raster in it, through terra. Anything else of type
# character is a mistake the array checks describe.
read_raster_file <- function(x) {
  if (!is.null(dim(x))) check_image(x)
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
    stop("`x` = \"", x, "\" cannot be read as a raster by terra: ", conditionMessage(e),
         call. = FALSE)
  })
}
