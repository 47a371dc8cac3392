#' Smooth an image while keeping its edges
#'
#' `cggm()` moves every pixel from its own value to a nearby mode of the
#' values around it: a kernel density of the window's values, each
#' neighbour weighted by a Gaussian of its distance in space (width set by
#' `spatial`) and of its difference in value (width `sigma`). Noise within a
#' region is averaged away, while neighbours on the far side of an edge
#' differ by many `sigma`, carry almost no weight, and the edge stays sharp.
#'
#' `cggm_lts()` first fits, in each window, a least trimmed squares location
#' that drops the `trim` fraction of values lying furthest from the bulk,
#' and then searches the mode of the values it kept. Impulse noise and other
#' isolated outliers are then ignored. `cggm()` keeps them: a value far from
#' all its neighbours is a mode of its own window.
#'
#' @section Choosing the parameters:
#' * `sigma` is in the units of `x`. Differences in value well under `sigma`
#'   are smoothed away; steps of several `sigma` are treated as edges. About
#'   2 to 3 times the standard deviation of the noise is a good start: much
#'   smaller leaves noise in, much larger starts to blur low-contrast edges.
#' * `spatial` is a fraction of the larger image dimension `max(nrow, ncol)`:
#'   the window around each pixel reaches `floor(max(nrow, ncol) * spatial)`
#'   pixels in each direction, and the spatial weights have that unrounded
#'   width as standard deviation. Pick it about as large as the smallest
#'   detail that should survive; for a 256-pixel image, `0.02` means a
#'   radius of 5 pixels, an 11 x 11 window. Run time grows with the square of
#'   the radius. A window of radius 0 (any `spatial` below
#'   `1 / max(nrow, ncol)`) holds only the pixel itself, which then comes
#'   back unchanged. A window larger than the image is fine: the border rows
#'   and columns are repeated outwards.
#' * `trim` is the fraction of each window's values dropped:
#'   `floor(trim * n)` of its `n` values. It should be well above the
#'   fraction of outliers in the image, as some small windows will hold
#'   several times their share. Dropping more than needed costs some
#'   accuracy in plain noise, as fewer values are left to average.
#'
#' @section Values that are not numbers:
#' `NA`, `NaN`, `Inf` and `-Inf` are not numbers to the smoothers. In
#' `cggm()`, a pixel whose window holds any of them (its own value included)
#' becomes `NaN` (or `NA`); every other pixel is unaffected by them.
#'
#' In `cggm_lts()`, the trimmed fit sorts `NA` and `NaN` after every number,
#' `Inf` after and `-Inf` before every finite number, and a set of values
#' holding any of them never beats one that holds none, so it drops them
#' first: a pixel whose window holds at most `floor(trim * n)` of them gets a
#' number, found among the finite values of its window. The search still
#' starts from the pixel's own value, so a pixel that is itself not a number
#' stays one. Near the border, a border value counts as often as the window
#' repeats it.
#'
#' @param x The image: a numeric, integer or logical matrix. An array of
#'   three or more dimensions (say `height x width x channels`) is smoothed
#'   slice by slice over its first two dimensions. Convert a data frame with
#'   [as.matrix()] first.
#' @param sigma Range bandwidth, in the units of `x`: a single finite number
#'   greater than 0.
#' @param spatial Spatial bandwidth, as a fraction of the larger of the first
#'   two dimensions of `x`: a single finite number greater than 0.
#' @param threads Number of threads to smooth each row with: a whole number
#'   of at least 1. The default is the option `zavok.threads`, or else half
#'   the logical cores of the machine (at least 1). The result does not
#'   depend on it.
#' @param progress `TRUE` to show a progress line, `"Row: i / n"`, updated
#'   in place a few times a second; `FALSE` prints nothing.
#' @param exact `TRUE` for the reference kernel; `FALSE` for a vectorised
#'   one that is faster and equal to the exact result up to rounding.
#'
#' @return A double array with the `dim`, `dimnames` and every other
#'   attribute (class included) of `x`. `x` itself is never modified.
#'
#'   A long call can be interrupted (Ctrl-C or [setTimeLimit()]); it stops
#'   within about one image row and releases its working memory.
#'
#' @seealso `vignette("zavok")` for a worked example with pictures.
#' @export
#' @examples
#' set.seed(1)
#' noisy <- volcano + rnorm(length(volcano), sd = 3)
#' smoothed <- cggm(noisy, sigma = 8, spatial = 0.03, threads = 2)
#'
#' # Root mean square error against the clean image, before and after.
#' rmse <- function(a) sqrt(mean((a - volcano)^2))
#' c(noisy = rmse(noisy), smoothed = rmse(smoothed))
#'
#' op <- par(mfrow = c(1, 2), mar = c(1, 1, 2, 1))
#' image(noisy, main = "noisy", axes = FALSE, col = terrain.colors(64))
#' image(smoothed, main = "cggm()", axes = FALSE, col = terrain.colors(64))
#' par(op)
cggm <- function(x, sigma, spatial,
                 threads = getOption("zavok.threads", default_threads()),
                 progress = interactive(), exact = TRUE) {
  smooth_image(x, sigma, spatial, trim = 0, trimmed = FALSE, threads = threads,
               progress = progress, exact = exact)
}

#' @rdname cggm
#' @param trim Fraction of each window's values trimmed before the mode
#'   search: a single number in `[0, 1)`.
#' @export
#' @examples
#'
#' # Impulse noise: a few pixels stuck at a far-off value.
#' spoiled <- noisy
#' spoiled[sample(length(spoiled), 300)] <- 250
#' plain <- cggm(spoiled, sigma = 8, spatial = 0.03, threads = 2)
#' trimmed <- cggm_lts(spoiled, sigma = 8, spatial = 0.03, trim = 0.3,
#'                     threads = 2)
#' c(spoiled = rmse(spoiled), cggm = rmse(plain), cggm_lts = rmse(trimmed))
cggm_lts <- function(x, sigma, spatial, trim,
                     threads = getOption("zavok.threads", default_threads()),
                     progress = interactive(), exact = TRUE) {
  smooth_image(x, sigma, spatial, trim = trim, trimmed = TRUE, threads = threads,
               progress = progress, exact = exact)
}

# Half the logical cores: the other half are often hyperthreads, which add
# little to this arithmetic-bound work, and the machine stays responsive.
default_threads <- function() {
  cores <- parallel::detectCores(logical = TRUE)
  if (is.na(cores)) 1L else max(1L, as.integer(cores) %/% 2L)
}

smooth_image <- function(x, sigma, spatial, trim, trimmed, threads, progress, exact) {
  check_image(x)
  check_positive(sigma, "sigma")
  check_positive(spatial, "spatial")
  check_window(dim(x), spatial, trimmed)
  if (trimmed) check_trim(trim)
  threads <- check_threads(threads)
  check_flag(progress, "progress")
  check_flag(exact, "exact")

  # Coerced on the function's own copy: the caller's object stays as it was,
  # and a double input reaches the C++ code without any copy.
  if (typeof(x) != "double") storage.mode(x) <- "double"
  .Call(zavok_smooth, x, as.double(sigma), as.double(spatial), as.double(trim),
        trimmed, threads, progress, exact)
}
