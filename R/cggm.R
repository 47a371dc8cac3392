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
#' * Leave them out and let `cggm()` choose: `cggm(x)` and `cggm_lts(x)`
#'   call [calibrate()] for every parameter not given (`sigma`, the window
#'   and its `bandwidth`, and `trim`), say in one message what it chose
#'   (silenced by [suppressMessages()]), and smooth with that. Any parameter
#'   given is kept as given. Calibration scores about a dozen settings on a
#'   sample of the image by Monte-Carlo SURE, an estimate of their error
#'   made from the noisy image alone (see [calibrate()]). Measured with
#'   `bench/calibrate-quality.R` on 160 x 160 crops of opencv-doc's
#'   photographs (grey and colour), png's `Rlogo.png` and terra's `elev.tif`
#'   and `logo.tif`, with Gaussian noise of sd 0.05 and 0.1: on all 22,
#'   `cggm(x)` came within 0.21 dB of the best of a grid of 280 settings
#'   (radius 1 to 7, bandwidth 0.5 to 4, sigma 1 to 6 times the true noise)
#'   scored against the clean picture, or beat it. With 5 % salt and pepper
#'   over noise of sd 0.05, `cggm_lts(x)` came within 0.5 dB of its grid's
#'   best on 9 of 11 and at most 1.4 dB below it. The settings chosen there:
#'   `bandwidth` 0.6 to 1.2 pixels with `radius` 1 to 5 on photographs,
#'   wider on smooth pictures (bandwidth 4.8 on `basketball1.png`), `sigma`
#'   2 to 4 times [noise_sd()] for grey pictures and about 4 to 7 times for
#'   colour ones searched jointly or with impulses.
#'   When the window is given (`radius` or `spatial`) but `sigma` is not,
#'   only `sigma` (and `bandwidth` with `radius`) is calibrated; with
#'   `sigma` and the window both given, nothing is, and `bandwidth`
#'   defaults to `radius` as before.
#' * `sigma` is in the units of `x`. Differences in value well under `sigma`
#'   are smoothed away; steps of several `sigma` are treated as edges. About
#'   2 to 4 times the standard deviation of the noise, which [noise_sd()]
#'   estimates, is what calibration chose on grey pictures above.
#' * `spatial` is a fraction of the larger image dimension `max(nrow, ncol)`:
#'   the window around each pixel reaches `floor(max(nrow, ncol) * spatial)`
#'   pixels in each direction, and the spatial weights have that unrounded
#'   width as standard deviation. A window of radius 0 (any `spatial` below
#'   `1 / max(nrow, ncol)`) holds only the pixel itself, which then comes
#'   back unchanged. A window larger than the image is fine: the border rows
#'   and columns are repeated outwards. Run time grows with the square of
#'   the radius.
#' * `radius` (instead of `spatial`) gives the window in pixels, as terra's
#'   `focal(w = 2 * radius + 1)` does, and `bandwidth` then sets the spatial
#'   weights apart from the window. On photographs with Gaussian noise the
#'   best settings measured have narrow spatial weights (`bandwidth` about
#'   0.7 to 1.5 pixels) in a window of radius 1 to 3; a wide window with
#'   wide weights (say `radius = 6, bandwidth = 2`) measured 2 to 4 dB worse
#'   there, while smooth pictures take bandwidths of 2 to 4 pixels.
#' * `trim` is the fraction of each window's values dropped:
#'   `floor(trim * n)` of its `n` values. It should be well above the
#'   fraction of outliers in the image, as some small windows will hold
#'   several times their share. Dropping more than needed costs some
#'   accuracy in plain noise, as fewer values are left to average.
#'
#' @section Colour pictures:
#' A colour picture, an array of `height x width x 3` (red, green, blue) or
#' `x 4` (with alpha) as [png::readPNG()] and [jpeg::readJPEG()] return it,
#' is searched jointly by default: every pixel climbs from its own colour
#' vector to a mode of the colours of its window, each neighbour weighted by
#' its spatial factors times a Gaussian of the Euclidean distance between
#' the colours (bandwidth `sigma`). A neighbour across an edge is far away
#' as soon as one channel differs a lot, so an edge kept in one channel is
#' kept in all, and no pixel takes a colour from both sides. The search is
#' the grey-level one in several dimensions: a Newton step where the
#' density is concave in every direction, otherwise a step of length
#' `sigma` uphill, each step at most `sigma` long and halved when it turns
#' back. On one channel it is the grey-level search exactly.
#'
#' `channels = "separate"` smooths every channel on its own, as for a grey
#' image. The default, `channels = NULL`, is `"joint"` for a 3-dimensional
#' array with 3 or 4 channels in its third dimension, and `"separate"` for
#' anything else (a matrix, 2 channels, or a stack of many layers). With
#' `"joint"`, the third dimension holds the channels (at most 4 colours
#' besides alpha) and every further dimension indexes separate pictures.
#'
#' With 2 or 4 channels in the third dimension of a 3-dimensional array, the
#' last is alpha (`alpha = NULL`, the default; `TRUE` or `FALSE` say
#' otherwise). Alpha is returned unchanged, and a pixel whose alpha is 0
#' takes part in no window: its colour, invisible, is returned unchanged
#' too, and it carries no weight in its neighbours' searches. Every other
#' pixel counts fully, whatever its alpha. This holds for both values of
#' `channels`.
#'
#' In `cggm_lts()`, the joint search first runs the one-dimensional trimmed
#' fit on each colour channel of the window (over its pixels that are not
#' transparent, `floor(trim * n)` of the `n` trimmed) and keeps only the
#' pixels that every channel keeps, so that a speck in a single channel is
#' dropped even where the other channels look ordinary. With transparent
#' pixels in a window, `n` counts only the others.
#'
#' `exact = FALSE` takes vectorised window sums for the joint search too,
#' equal to the exact result up to rounding (on processors without AVX2 and
#' FMA, the exact search runs).
#'
#' @section Warnings:
#' A few arguments give a result but are most likely a mistake; each gets a
#' warning (silenced by [suppressWarnings()]):
#' * a window of radius 0, whose result is the input;
#' * a window more than twice as wide as the image, as when `spatial` was
#'   meant in pixels;
#' * a `sigma` below 1/1000 of the range of the values of `x` that are
#'   numbers, or larger than that whole range, as when it was meant for
#'   values of other units (say 0 to 1 instead of 0 to 255).
#'
#' @section The .C entry points:
#' The package's library also has the entry points `c_cggm` and
#' `c_cggm_lts` for R's [.C()] interface, whose search stops on a step of
#' at most 0.01 whatever the units of the image, and which do not clamp.
#' `cggm(x, sigma, spatial, tol = 0.01, clamp = FALSE)` gives, bit for bit,
#' what `.C("c_cggm", ...)` gives, and likewise `cggm_lts()` and
#' `c_cggm_lts`.
#'
#' @section Values that are not numbers:
#' `NA`, `NaN`, `Inf` and `-Inf` are not numbers to the smoothers. In
#' `cggm()`, a pixel whose window holds any of them (its own value included)
#' becomes `NaN` (or `NA`); every other pixel is unaffected by them.
#'
#' With `na.rm = TRUE` they take no part instead: a pixel that is a number
#' is found from the numbers of its window, and one that is not keeps its
#' value. In `cggm_lts()` the trimmed fit then runs over the `n'` finite
#' values of the window alone, dropping `floor(trim * n')` of them.
#'
#' Otherwise, in `cggm_lts()`, the trimmed fit sorts `NA` and `NaN` after every number,
#' `Inf` after and `-Inf` before every finite number, and a set of values
#' holding any of them never beats one that holds none, so it drops them
#' first: a pixel whose window holds at most `floor(trim * n)` of them gets a
#' number, found among the finite values of its window. The search still
#' starts from the pixel's own value, so a pixel that is itself not a number
#' stays one. Near the border, a border value counts as often as the window
#' repeats it.
#'
#' @section Rasters:
#' A terra `SpatRaster` is smoothed layer by layer, each layer exactly as
#' `cggm(as.matrix(layer, wide = TRUE), ...)` would smooth it: rows of the
#' raster are rows of the image, so `max(nrow, ncol)` and the window are the
#' same. Cells are pixels whatever their size on the ground. Rasters too large
#' for memory (by terra's rules, [terra::terraOptions()]: `memfrac`,
#' `memmax`, `todisk`) are read and written in strips of whole rows, each read
#' with the rows its windows reach above and below it; the result is the same,
#' bit for bit. Progress is shown when `progress = TRUE`, unless terra's own
#' `progress` option (from `wopt` or [terra::terraOptions()]) is 0. Its
#' layers are never taken for the channels of a colour picture:
#' `channels = "joint"` and `alpha = TRUE` are errors for a `SpatRaster`
#' (smooth `as.array(x)` for that).
#'
#' @section Vector instructions:
#' Where the processor has them, both kernels use its vector units: the
#' exact kernel in a form with the same bits (with the GNU C library on
#' x86-64 with AVX2 and FMA, that library's own `exp` four values at a time,
#' checked against the library's `exp` once per session before it is used),
#' the vectorised kernel (AVX2 and FMA, x86-64 only) for its speed. `options(zavok.simd = FALSE)`, or
#' the environment variable `ZAVOK_SIMD=0` (also `false`, `no` or `off`),
#' turns every such path off for the calls that follow, say to rule the
#' vector units out when a result differs between machines. The results of
#' `exact = TRUE` stay the same to the last bit, and `exact = FALSE` then
#' gives them too. On processors without AVX2 and FMA, arm64 among them,
#' `exact = FALSE` always gives the exact results.
#'
#' `exact = TRUE` is the literal evaluation of the formulas, bit for bit,
#' whatever the compiler and its flags, as long as those flags allow no
#' reordering of floating-point arithmetic: `-ffast-math` and `-Ofast` void
#' that, as does clang's `-ffp-contract=fast` (the package turns contraction
#' off in its own flags and in its sources, but flags in `~/.R/Makevars` come
#' last).
#'
#' @param x The image: a numeric, integer or logical matrix. An array of
#'   three or more dimensions is smoothed slice by slice over its first two
#'   dimensions, except for colour pictures (see `channels` and the section
#'   "Colour pictures"). Convert a data frame with [as.matrix()] first. A
#'   terra `SpatRaster` is smoothed layer by layer (see "Rasters").
#' @param sigma Range bandwidth, in the units of `x`: a single finite number
#'   greater than 0. Left out, it is calibrated (see "Choosing the parameters").
#' @param spatial Spatial bandwidth, as a fraction of the larger of the first
#'   two dimensions of `x`: a single finite number greater than 0. Give
#'   either `spatial` or `radius`, or neither to have the window calibrated.
#' @param radius The window radius in whole pixels, instead of `spatial`: a
#'   whole number of at least 0. The window is then `2 * radius + 1` pixels
#'   wide, whatever the size of the image.
#' @param bandwidth With `radius`: the standard deviation of the spatial
#'   weights, in pixels, a single finite number greater than 0. Left out, it
#'   is calibrated when `sigma` is too, and is otherwise `radius` (1 for
#'   radius 0, where it makes no difference).
#' @param na.rm `FALSE` (the default): a window that holds a value that is
#'   not finite gives `NaN` or `NA` (see "Values that are not numbers").
#'   `TRUE`: such values (`NA`, `NaN`, `Inf`, `-Inf`) take no part in any
#'   window, and a pixel whose own value is not finite keeps it, so that
#'   nodata stays nodata and spreads no further. Windows without such values
#'   give exactly what `na.rm = FALSE` gives. With colour channels searched
#'   jointly, a pixel takes no part when any of its colour channels is not
#'   finite, and such a pixel keeps its colour.
#' @param tol Each pixel's search stops once a step moves it by at most
#'   `tol` (and after 31 steps at the latest): a single number of at least
#'   0, in the units of `x`. The default, a hundredth of `sigma`, scales with
#'   the values, so that `cggm(a * x + b, a * sigma, spatial)` is
#'   `a * cggm(x, sigma, spatial) + b` up to rounding for any `a > 0`.
#' @param clamp `TRUE` to keep each result between the smallest and the
#'   largest of the numbers that took part in its pixel's search (in
#'   `cggm_lts()`, the values that the trimmed fit kept): every mode of their
#'   density lies there, and only a search stopped early can end outside,
#'   as a speck in a picture written back to a file. `FALSE` returns where
#'   the search stopped.
#' @param channels `"joint"` to search the colour channels (the third
#'   dimension of `x`) together, `"separate"` to smooth each on its own, or
#'   `NULL` for `"joint"` on arrays of `height x width x 3` or `x 4` and
#'   `"separate"` otherwise.
#' @param alpha `TRUE` if the last channel of the third dimension of `x` is
#'   alpha, `FALSE` if not, or `NULL` for `TRUE` on arrays of
#'   `height x width x 2` or `x 4` and `FALSE` otherwise.
#' @param threads Number of threads to smooth each row with: a whole number
#'   of at least 1, or `NULL` for half the logical cores of the machine (at
#'   least 1). The default is the option `zavok.threads`, so that `NULL`
#'   applies while that option is unset. The result does not depend on it.
#'   Future workers choose their own (see "Future workers and several
#'   machines").
#' @param progress `TRUE` to show a progress line, `"Row: i / n"` with the
#'   time taken and, once a few rows are done, an estimate of the time left,
#'   redrawn in place a few times a second; `FALSE` prints nothing.
#' @param exact `TRUE` for the reference kernel; `FALSE` for a vectorised
#'   one that is faster and equal to the exact result up to rounding and an
#'   exp of its own (about 1e-13 relative on real pictures; at most one
#'   pixel in 10,000 differs by more than 1e-9 relative, none by more than
#'   `sigma`). Where
#'   the processor lacks AVX2 and FMA (arm64 among others), or SIMD is
#'   turned off (see "Vector instructions"), `FALSE` gives the exact result.
#'
#' @param filename For a `SpatRaster`: the file to write the result to, its
#'   format chosen by GDAL from the extension as in [terra::writeRaster()];
#'   `""` keeps the result in memory when it fits (terra's own rule) and
#'   writes it to a temporary file otherwise. The file appears only once the
#'   result is complete.
#' @param overwrite `TRUE` to replace an existing `filename`.
#' @param wopt A list of terra write options (see [terra::writeRaster()]),
#'   for example `list(datatype = "FLT4S", gdal = "COMPRESS=DEFLATE")`.
#'   Without a `datatype` the result is written as 8-byte floats
#'   (`"FLT8S"`), so that nothing is lost by default.
#'
#' @return A double array with the `dim`, `dimnames` and every other
#'   attribute (class included) of `x`; for a `SpatRaster`, a `SpatRaster`
#'   of the same extent, resolution, coordinate reference system, layer
#'   names, time and units. `x` itself is never modified.
#'
#'   A long call can be interrupted (Ctrl-C or [setTimeLimit()]); it stops
#'   within about half a second, whatever the window, and releases its
#'   working memory.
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
cggm <- function(x, sigma, spatial, radius, bandwidth = radius, na.rm = FALSE,
                 tol = sigma / 100, clamp = TRUE, channels = NULL, alpha = NULL,
                 threads = getOption("zavok.threads"), progress = interactive(),
                 exact = TRUE, filename = "", overwrite = FALSE, wopt = list()) {
  if (missing(x)) stop_missing("x")
  if (missing(sigma) || (missing(spatial) && missing(radius))) {
    # Whatever is left out is calibrated; the rest is kept as given.
    s <- choose_settings(x, "cggm", given = list(
      sigma = if (!missing(sigma)) sigma, spatial = if (!missing(spatial)) spatial,
      radius = if (!missing(radius)) radius, bandwidth = if (!missing(bandwidth)) bandwidth),
      channels = channels, alpha = alpha, threads = threads)
    sigma <- s$sigma
    if (is.null(s$spatial)) list2env(s[c("radius", "bandwidth")], environment())
  }
  window <- window_args(spatial, radius, bandwidth, missing(spatial), missing(radius),
                        missing(bandwidth))
  a <- smooth_args(x, sigma, window, trim = 0, trimmed = FALSE, na.rm = na.rm, tol = tol,
                   clamp = clamp, channels = channels, alpha = alpha, threads = threads,
                   progress = progress, exact = exact,
                   filename = filename, overwrite = overwrite, wopt = wopt)
  if (a$raster) return(smooth_raster(x, a$params, filename, wopt, sys.call()))
  # Called from here, so that an interrupt or a time limit names cggm().
  .Call(zavok_smooth, a$x, a$params)
}

#' @rdname cggm
#' @param trim Fraction of each window's values trimmed before the mode
#'   search: a single number in `[0, 1)`. Left out, it is calibrated.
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
cggm_lts <- function(x, sigma, spatial, trim, radius, bandwidth = radius, na.rm = FALSE,
                     tol = sigma / 100, clamp = TRUE, channels = NULL, alpha = NULL,
                     threads = getOption("zavok.threads"), progress = interactive(),
                     exact = TRUE, filename = "", overwrite = FALSE, wopt = list()) {
  if (missing(x)) stop_missing("x")
  if (missing(sigma) || (missing(spatial) && missing(radius)) || missing(trim)) {
    s <- choose_settings(x, "cggm_lts", given = list(
      sigma = if (!missing(sigma)) sigma, spatial = if (!missing(spatial)) spatial,
      radius = if (!missing(radius)) radius, bandwidth = if (!missing(bandwidth)) bandwidth,
      trim = if (!missing(trim)) trim), channels = channels, alpha = alpha, threads = threads)
    sigma <- s$sigma
    trim <- s$trim
    if (is.null(s$spatial)) list2env(s[c("radius", "bandwidth")], environment())
  }
  window <- window_args(spatial, radius, bandwidth, missing(spatial), missing(radius),
                        missing(bandwidth))
  a <- smooth_args(x, sigma, window, trim = trim, trimmed = TRUE, na.rm = na.rm, tol = tol,
                   clamp = clamp, channels = channels, alpha = alpha, threads = threads,
                   progress = progress, exact = exact,
                   filename = filename, overwrite = overwrite, wopt = wopt)
  if (a$raster) return(smooth_raster(x, a$params, filename, wopt, sys.call()))
  .Call(zavok_smooth, a$x, a$params)
}

# Checks every argument, warns about likely mistakes and returns the image
# the compiled code takes (NULL for a SpatRaster) and its parameters: one
# list of plain values, read by name, the same for every strip of a raster.
smooth_args <- function(x, sigma, window, trim, trimmed, na.rm, tol, clamp, channels, alpha,
                        threads, progress, exact, filename, overwrite, wopt) {
  raster <- is_raster(x)
  if (raster) check_raster(x) else check_image(x)
  d <- if (raster) dim(x)[1:2] else dim(x)
  # Before tol, whose default is computed from it.
  check_positive(sigma, "sigma")
  radius <- check_window(d, window, trimmed)
  if (trimmed) check_trim(trim)
  check_flag(na.rm, "na.rm")
  check_tol(tol)
  check_flag(clamp, "clamp")
  threads <- check_threads(threads)
  check_flag(progress, "progress")
  check_flag(exact, "exact")
  check_output(filename, overwrite, wopt, raster)
  layout <- colour_layout(if (raster) NULL else d, channels, alpha)
  # A radius in pixels says what it means; a fraction may not.
  if (is.null(window$radius)) warn_window(d, radius, window$given)
  if (raster) warn_sigma_raster(x, sigma) else warn_sigma(x, sigma)

  if (!raster) {
    # Coerced on the function's own copy: the caller's object stays as it
    # was, and a double input reaches the C++ code without any copy.
    if (typeof(x) != "double") storage.mode(x) <- "double"
  }
  params <- list(sigma = as.double(sigma), spatial = window$spatial,
                 radius = window$radius, bandwidth = window$bandwidth,
                 trim = as.double(trim), trimmed = trimmed, na_rm = na.rm,
                 tol = as.double(tol), clamp = clamp, threads = threads,
                 progress = progress, exact = exact, simd = simd_option(),
                 joint = layout$joint, alpha = layout$alpha)
  list(x = if (raster) NULL else x, raster = raster, params = params)
}
