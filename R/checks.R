# Argument checks of cggm() and cggm_lts(). Every message names the
# argument, and none shows the internal call it came from.

check_image <- function(x) {
  if (is.data.frame(x)) {
    stop("`x` is a data frame; convert it to a numeric matrix first, ",
         "e.g. with as.matrix(x)", call. = FALSE)
  }
  if (is.list(x)) {
    stop("`x` must be a numeric matrix or array, not a list", call. = FALSE)
  }
  type <- typeof(x)
  if (!type %in% c("double", "integer", "logical")) {
    stop("`x` must be a numeric, integer or logical matrix or array, not of type ",
         type, call. = FALSE)
  }
  if (length(dim(x)) < 2L) {
    stop("`x` must be a matrix or an array of two or more dimensions, ",
         "but it has ", if (is.null(dim(x))) "no `dim`" else "one dimension",
         call. = FALSE)
  }
  invisible()
}

is_number <- function(value) {
  is.numeric(value) && length(value) == 1L && !is.na(value)
}

check_positive <- function(value, name) {
  if (!is_number(value) || !is.finite(value) || value <= 0) {
    stop("`", name, "` must be a single finite number greater than 0",
         call. = FALSE)
  }
  invisible()
}

check_trim <- function(trim) {
  if (!is_number(trim) || trim < 0 || trim >= 1) {
    stop("`trim` must be a single number in [0, 1)", call. = FALSE)
  }
  invisible()
}

# Returns threads as an int; counts beyond an int are far beyond any
# machine, and the compiled code caps the count anyway.
check_threads <- function(threads) {
  if (!is_number(threads) || !is.finite(threads) || threads < 1 ||
      threads != floor(threads)) {
    stop("`threads` must be a whole number of at least 1", call. = FALSE)
  }
  as.integer(min(threads, .Machine$integer.max))
}

check_flag <- function(value, name) {
  if (!isTRUE(value) && !isFALSE(value)) {
    stop("`", name, "` must be TRUE or FALSE", call. = FALSE)
  }
  invisible()
}

# The window radius has to be an int with an int side 2r + 1, and the
# border-padded copy of one slice, (nrow + 2r) x (ncol + 2r) doubles, has to
# be addressable. The trimmed fit also counts the window's cells in an int.
check_window <- function(d, spatial, trimmed) {
  nrow <- d[[1L]]
  ncol <- d[[2L]]
  radius <- floor(max(nrow, ncol) * spatial)
  if (radius > (.Machine$integer.max - 1) / 2) {
    stop(sprintf(paste0("`spatial` = %g gives a window radius of %.0f pixels for ",
                        "a %d x %d image, more than can be represented"),
                 spatial, radius, nrow, ncol), call. = FALSE)
  }
  bytes <- (nrow + 2 * radius) * (ncol + 2 * radius) * 8
  limit <- min(2^52, 2^(8 * .Machine$sizeof.pointer) - 1)
  if (nrow > 0 && ncol > 0 && bytes > limit) {
    stop(sprintf(paste0("`spatial` = %g gives a window radius of %.0f pixels: ",
                        "the padded %d x %d image would need %.3g bytes"),
                 spatial, radius, nrow, ncol, bytes), call. = FALSE)
  }
  side <- 2 * radius + 1
  if (trimmed && side * side > .Machine$integer.max) {
    stop(sprintf(paste0("`spatial` = %g gives a window of %.0f x %.0f pixels, ",
                        "more than the trimmed fit can count"),
                 spatial, side, side), call. = FALSE)
  }
  invisible()
}
