# Argument checks of cggm() and cggm_lts(). Every message names the
# argument, and none shows the internal call it came from.

check_image <- function(x) {
  # Classes whose storage is numeric (or character) but whose values are not
  # the pixel values a user means: each gets the conversion that helps.
  if (inherits(x, "nativeRaster")) {
    stop("`x` is a nativeRaster, whose integers pack the colour channels of ",
         "each pixel: read the picture with native = FALSE, ",
         "e.g. png::readPNG(file, native = FALSE)", call. = FALSE)
  }
  if (inherits(x, "raster")) {
    stop("`x` is a raster of colour strings (as.raster() output): smooth the ",
         "numeric matrix or array it was made from, or turn the colours into ",
         "numbers first, e.g. with col2rgb(as.matrix(x))", call. = FALSE)
  }
  if (is.factor(x)) {
    stop("`x` is a factor, whose values are category codes, not numbers",
         call. = FALSE)
  }
  if (inherits(x, "integer64")) {
    stop("`x` holds 64-bit integers, which R's doubles do not read as numbers: ",
         "convert it with as.double() first", call. = FALSE)
  }
  if (is.data.frame(x)) {
    stop("`x` is a data frame; convert it to a numeric matrix first, ",
         "e.g. with as.matrix(x)", call. = FALSE)
  }
  type <- typeof(x)
  if (is.object(x) && (is.list(x) || !type %in% c("double", "integer", "logical"))) {
    stop("`x` is of class ", paste0("\"", class(x), "\"", collapse = ", "),
         ", which the smoothers do not know: pass a numeric matrix or array, a ",
         "terra SpatRaster, a magick image, a stars or raster object, or a file name",
         call. = FALSE)
  }
  # Dates, times and durations are stored as numbers but are none to the
  # smoothers: is.numeric() says so for each of them.
  if (is.object(x) && !is.numeric(x) && type %in% c("double", "integer")) {
    stop("`x` is of class ", paste0("\"", class(x), "\"", collapse = ", "),
         ", whose values are not numbers: convert it with as.numeric() (keeping ",
         "its dim) if they are meant as numbers", call. = FALSE)
  }
  if (is.list(x)) {
    stop("`x` must be a numeric matrix or array, not a list", call. = FALSE)
  }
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

check_tol <- function(tol) {
  if (!is_number(tol) || !is.finite(tol) || tol < 0) {
    stop("`tol` must be a single finite number of at least 0", call. = FALSE)
  }
  invisible()
}

check_trim <- function(trim) {
  if (!is_number(trim) || trim < 0 || trim >= 1) {
    stop("`trim` must be a single number in [0, 1)", call. = FALSE)
  }
  invisible()
}

# Returns threads as an int, at most the cores this process may use: more
# threads than CPUs to run them on only take turns on them, and the result
# is the same on any number. A larger count gets the cap without a word:
# it is often no one's mistake (the option set for a big machine, a script
# run under taskset or on a future worker), and a message from every call
# of a loop, or every strip of a worker, would drown what matters. NULL
# (the option unset) means the cap itself.
check_threads <- function(threads) {
  if (is.null(threads)) return(default_threads())
  if (!is_number(threads) || !is.finite(threads) || threads < 1 ||
      threads != floor(threads)) {
    # Left out, it is the option's: say so, or the user looks for an
    # argument they never gave.
    from <- if (identical(threads, getOption("zavok.threads"))) {
      " (here options(zavok.threads), which it defaults to)"
    } else ""
    stop("`threads`", from, " must be a whole number of at least 1", call. = FALSE)
  }
  # One thread needs no look at the system, which costs milliseconds.
  if (threads == 1) return(1L)
  as.integer(min(threads, default_threads()))
}

# The cores this process may use, not those of the machine: parallelly
# honours mc.cores, CPU affinity, cgroups quotas, batch schedulers and the
# single core future gives each of its multisession workers, so that
# several R processes sharing a machine do not each take all of it.
default_threads <- function() {
  as.integer(max(1L, min(parallelly::availableCores(), .Machine$integer.max)))
}

# Arguments the smoothers do not take arrive in `...`.
check_no_dots <- function(...) {
  dots <- list(...)
  if (length(dots) == 0L) return(invisible())
  given <- names(dots)
  check_no_dots_named(if (is.null(given)) rep("", length(dots)) else given)
}

check_no_dots_named <- function(given) {
  if (length(given) == 0L) return(invisible())
  if (any(!nzchar(given))) {
    stop("too many arguments without a name: give the arguments after `x` and ",
         "`sigma` by name", call. = FALSE)
  }
  stop(sprintf("unknown argument%s: %s", if (length(given) > 1L) "s" else "",
               paste0("`", given, "`", collapse = ", ")), call. = FALSE)
}

# Reported by the exported function itself, before any internal function
# touches the argument and R names that one in its own message.
# Every error of a call names the user's function, as R's own do: the
# call the user made, whatever function of the package raised it.
user_call <- function(expr, call) {
  withCallingHandlers(expr, error = function(e) {
    if (!identical(conditionCall(e), call)) {
      e$call <- call
      stop(e)
    }
  })
}

stop_missing <- function(name) {
  stop("`", name, "` is missing, with no default", call. = FALSE)
}

check_flag <- function(value, name) {
  if (!isTRUE(value) && !isFALSE(value)) {
    stop("`", name, "` must be TRUE or FALSE", call. = FALSE)
  }
  invisible()
}

# Likely mistakes that still give a result, one warning each, for the
# window in cells from cells_window() or map_window().
warn_window <- function(d, window) {
  nrow <- d[[1L]]
  ncol <- d[[2L]]
  if (nrow == 0 || ncol == 0) return(invisible())
  rows <- window$rows
  cols <- window$cols
  # A radius in pixels says what it means; a fraction, or a distance
  # shorter than a cell, may not.
  unmeant <- !is.null(window$spatial) || isTRUE(window$map_distance > 0)
  if (unmeant && rows == 0 && cols == 0) {
    warning(sprintf(paste0("%s gives a window of radius 0 on a %d x %d image: ",
                           "each window holds only its own pixel, so the result ",
                           "is the input"), window$given, nrow, ncol), call. = FALSE)
  }
  if (max(2 * rows + 1, 2 * cols + 1) > 2 * max(nrow, ncol)) {
    hint <- if (!is.null(window$spatial)) {
      paste0("`spatial` is a fraction of the larger image dimension ",
             "(give `radius =` for a radius in pixels)")
    } else {
      "the repeated border rows and columns fill most of every window"
    }
    warning(sprintf("%s gives a window of %.0f x %.0f pixels, over twice the size of the %d x %d image: %s",
                    window$given, 2 * rows + 1, 2 * cols + 1, nrow, ncol, hint),
            call. = FALSE)
  }
  invisible()
}

# A trim above 0 that drops no value of a full window: floor(trim * n) = 0.
# Windows with cells left out (na.rm, alpha) hold fewer values and drop
# even fewer. A window of radius 0 has its own warning, or was asked for.
warn_trim <- function(window, trim) {
  n <- (2 * window$rows + 1) * (2 * window$cols + 1)
  if (trim <= 0 || n == 1 || floor(trim * n) > 0) return(invisible())
  warning(sprintf(paste0("`trim` = %g drops floor(%g * %.0f) = 0 of the %.0f values of ",
                         "each window, so cggm_lts() gives what cggm() gives: a trim of ",
                         "at least 1 / %.0f = %.3g drops one"),
                  trim, trim, n, n, n, 1 / n), call. = FALSE)
  invisible()
}

# sigma is in the units of x: one far below or above the spread of the
# values was most likely meant for other units. `r` is value_range() of x
# (NULL when it is not known); non-numbers do not count, and a constant
# image has no scale to compare with.
warn_sigma_range <- function(r, sigma) {
  if (is.null(r)) return(invisible())
  r <- r[3:4]
  width <- r[[2L]] - r[[1L]]
  if (!is.finite(width) || width <= 0) return(invisible())
  if (sigma < width / 1000) {
    warning(sprintf(paste0("`sigma` = %g is below 1/1000 of the range of the values ",
                           "of `x` (%g to %g), so hardly anything is smoothed: ",
                           "`sigma` is in the units of `x`"), sigma, r[[1L]], r[[2L]]),
            call. = FALSE)
  } else if (sigma > width) {
    warning(sprintf(paste0("`sigma` = %g is larger than the whole range of the values ",
                           "of `x` (%g to %g), so edges are blurred like noise: ",
                           "`sigma` is in the units of `x`, about 2-3 times ",
                           "noise_sd(x)"), sigma, r[[1L]], r[[2L]]),
            call. = FALSE)
  }
  invisible()
}

# c(lo, hi) of the finite values among the first `values` cells of x, then
# c(lo, hi) of all its finite values (Inf, -Inf where there are none). For
# doubles one threaded pass in the compiled code: R's range() is serial, and
# its finite form copies the values first, which on a fast call costs more
# than the smoothing.
value_range <- function(x, values = length(x), threads = 1L) {
  if (typeof(x) == "double") {
    return(.Call(zavok_range, x, list(values = as.double(values), threads = as.integer(threads))))
  }
  x <- as.vector(unclass(x))
  one <- function(v) as.double(suppressWarnings(range(v, finite = TRUE)))
  c(one(x[seq_len(values)]), one(x))
}

# Numbers the compiled code owns, asked rather than repeated here:
# list(max_joint_channels, noise_responses_needed, neighbour_factor,
# memory_available), neighbour_factor the spatial factor of a centre's
# neighbours for each of `bandwidths` (0 where every factor but the centre's
# is 0), memory_available the bytes the process may still have (Inf where
# unknown).
compiled_constants <- function(bandwidths = double()) {
  .Call(zavok_constants, as.double(bandwidths))
}

# The three rows and columns the noise mask and calibration's sample need.
check_min_size <- function(d, purpose = "") {
  if (d[[1L]] < 3 || d[[2L]] < 3) {
    stop(sprintf("`x` must have at least 3 rows and 3 columns%s, not %d x %d", purpose,
                 d[[1L]], d[[2L]]), call. = FALSE)
  }
  invisible()
}
