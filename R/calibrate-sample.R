# The picture as calibration sees it, and the sample it scores settings on.

# What calibration needs of an input: its size, its planes and their
# layout, its cell size, its finite range and a reader of tiles in the
# smoother's plane order (alpha last). The one place that tells an array
# from a SpatRaster for calibration.
calibration_input <- function(x, channels, alpha) {
  check_input(x)
  layout <- input_layout(x, channels, alpha)
  if (inherits(x, "SpatRaster")) {
    d <- c(terra::nrow(x), terra::ncol(x))
    planes <- terra::nlyr(x)
    range <- if (all(terra::hasMinMax(x))) range(terra::minmax(x)) else c(NA_real_, NA_real_)
    return(list(dim = d, planes = planes, full_dim = c(d, planes), layout = layout,
                raster = TRUE, cell_size = cell_size(x), range = range,
                read = function(rows, cols) read_tile(x, rows, cols, layout$order),
                open = function() terra::readStart(x),
                close = function() try(terra::readStop(x), silent = TRUE)))
  }
  d <- dim(x)
  list(dim = d[1:2], planes = length(x) %/% max(1, as.double(d[[1L]]) * d[[2L]]),
       full_dim = d, layout = layout, raster = FALSE, cell_size = NULL,
       range = value_range(x)[3:4], read = function(rows, cols) crop_tile(x, rows, cols),
       open = function() invisible(), close = function() invisible())
}

# The sample: the whole image, or tiles spread over it, each read with the
# halo its windows reach; beyond the image's border the border rows and
# columns are repeated, as the smoother does, so that a tile's own pixels
# come out as in the whole image. Every tile is a height x width x planes
# array, all of one size; `inner` are the rows and columns scored, `real`
# those that are not repeats.
sample_tiles <- function(pic, halo, ctl) {
  nrow <- pic$dim[[1L]]
  ncol <- pic$dim[[2L]]
  spans <- tile_spans(nrow, ncol, ctl)
  pic$open()
  on.exit(pic$close(), add = TRUE)
  tiles <- lapply(spans, function(s) {
    rows <- pmin(pmax(seq(s$rows[[1L]] - halo, s$rows[[2L]] + halo), 1), nrow)
    cols <- pmin(pmax(seq(s$cols[[1L]] - halo, s$cols[[2L]] + halo), 1), ncol)
    list(values = pic$read(rows, cols),
         inner = list(rows = halo + seq_len(diff(s$rows) + 1),
                      cols = halo + seq_len(diff(s$cols) + 1)),
         real = list(rows = which(!duplicated(rows)), cols = which(!duplicated(cols))),
         area = (diff(s$rows) + 1) * (diff(s$cols) + 1))
  })
  list(tiles = tiles, cells = sum(vapply(tiles, `[[`, 0, "area")), halo = halo)
}

# The rows and columns of each tile: the whole image when small, else a
# grid of about tile_count tiles, as many rows of them as the image's
# shape and height allow.
tile_spans <- function(nrow, ncol, ctl) {
  if (as.double(nrow) * ncol <= ctl$whole_image_cells) {
    return(list(list(rows = c(1, nrow), cols = c(1, ncol))))
  }
  th <- min(ctl$tile_side, nrow)
  tw <- min(ctl$tile_side, ncol)
  n <- ctl$tile_count
  rows <- max(1L, min(n, nrow %/% th, round(sqrt(n * nrow / ncol))))
  grid <- c(rows, max(1L, min(ceiling(n / rows), ncol %/% tw)))
  starts <- function(len, side, k) round((len - side) * (seq_len(k) - 0.5) / k) + 1
  spans <- list()
  for (r in starts(nrow, th, grid[[1L]])) for (c in starts(ncol, tw, grid[[2L]]))
    spans[[length(spans) + 1L]] <- list(rows = c(r, r + th - 1), cols = c(c, c + tw - 1))
  spans
}

# Rows and columns of x as a height x width x planes array.
crop_tile <- function(x, rows, cols) {
  if (is.object(x)) x <- unclass(x)
  d <- dim(x)
  tile <- if (length(d) == 2L) x[rows, cols, drop = FALSE] else if (length(d) == 3L) {
    x[rows, cols, , drop = FALSE]
  } else {
    planes <- length(x) %/% (as.double(d[[1L]]) * d[[2L]])
    array(x, c(d[1:2], planes))[rows, cols, , drop = FALSE]
  }
  array(as.double(tile), c(length(rows), length(cols), length(tile) %/% (length(rows) * length(cols))))
}

# A tile of a SpatRaster, its layers along the third dimension in the
# order the smoother takes them (alpha last): only the rows and columns it
# spans are read.
read_tile <- function(x, rows, cols, order = NULL) {
  r0 <- min(rows)
  c0 <- min(cols)
  h <- max(rows) - r0 + 1
  w <- max(cols) - c0 + 1
  v <- terra::readValues(x, row = r0, nrows = h, col = c0, ncols = w, mat = TRUE)
  out <- array(0, c(h, w, ncol(v)))
  layers <- if (is.null(order)) seq_len(ncol(v)) else order
  for (l in seq_along(layers)) out[, , l] <- matrix(v[, layers[[l]]], h, w, byrow = TRUE)
  out[rows - r0 + 1, cols - c0 + 1, , drop = FALSE]
}

# Runs expr with the random number generator seeded, leaving the user's
# stream where it was.
with_seed <- function(seed, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = env) else
    rm(".Random.seed", envir = env), add = TRUE)
  set.seed(seed)
  expr
}
