# The sample calibration scores settings on: tiles of the picture
# (as_picture(), picture.R).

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
  if (pic$raster) {
    terra::readStart(pic$data)
    on.exit(try(terra::readStop(pic$data), silent = TRUE), add = TRUE)
  }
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
