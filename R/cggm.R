## The one call behind both smoothers and every class ---------------------

# Every argument of both smoothers but x, in the order of their signatures:
# its default, and for those the compiled code reads, the field it reads
# them by and their check, function(value, name), which stops with an error
# naming the argument or returns what the compiled code gets (a default
# for NULL, say). The one place an
# argument is added: both signatures are made from it (trim only in
# cggm_lts()'s), and smooth_params() checks and passes on every field.
# NULL is left out: calibrated (sigma, the window, trim), or decided by the
# other arguments (tol, bandwidth) or by the class of `x` (units,
# filename, overwrite, wopt: for rasters only).
smoother_args <- function() {
  arg <- function(default, field = NULL, check = NULL) {
    list(default = default, field = field, check = check)
  }
  flag <- function(value, name) {
    check_flag(value, name)
    value
  }
  list(sigma = arg(NULL), spatial = arg(NULL), trim = arg(NULL), radius = arg(NULL),
       bandwidth = arg(NULL), na.rm = arg(FALSE, "na_rm", flag), tol = arg(NULL),
       clamp = arg(TRUE, "clamp", flag), channels = arg(NULL), alpha = arg(NULL),
       threads = arg(quote(getOption("zavok.threads"))), progress = arg(NULL),
       exact = arg(TRUE, "exact", flag), engine = arg(NULL), units = arg(NULL),
       filename = arg(NULL),
       overwrite = arg(NULL), wopt = arg(NULL))
}

smoother_formals <- function(trimmed) {
  table <- smoother_args()
  if (!trimmed) table$trim <- NULL
  c(alist(x = ), lapply(table, function(a) a$default), alist(... = ))
}

# The arguments the compiled code reads as they are, checked, by field.
compiled_args <- function(args) {
  table <- Filter(function(a) !is.null(a$field), smoother_args())
  out <- list()
  for (name in names(table)) {
    out[table[[name]]$field] <- list(table[[name]]$check(args[[name]], name))
  }
  out
}

# cggm() and cggm_lts(): one body, which hands its arguments on as a list.
make_smoother <- function(trimmed) {
  smoother <- function(x, ...) {
    user_call({
      if (missing(x)) stop_missing("x")
      check_no_dots(...)
      args <- as.list(environment())
      args$x <- NULL
      smooth_input(x, args, trimmed, sys.call())
    }, sys.call())
  }
  formals(smoother) <- smoother_formals(trimmed)
  smoother
}

# Both smoothers, every class: `args` all arguments but x (NULL where left
# out), `trimmed` for cggm_lts(), `call` the user's call, which an error
# from deep inside (an interrupt, a time limit) names.
smooth_input <- function(x, args, trimmed, call) {
  rename_call(smooth_picture(as_picture(x, args), args, trimmed), call)
}

# The steps, each in one place:
#   fill_args()     settings left out (sigma, the window, trim, tol)
#   smooth_params() every check and warning, and the compiled code's
#                   parameters: one list of plain values, read by name, the
#                   same for every strip of a raster
#   p$smooth()      the compiled code on an array, or the raster strip loop:
#                   the one place the result is made
#   p$restore()     the result as the class of x
smooth_picture <- function(p, args, trimmed) {
  if (!is.null(p$frames)) {
    return(p$restore(lapply(p$frames, smooth_picture, args = args, trimmed = trimmed)))
  }
  if (inherits(args$sigma, "zavok_calibration")) args <- calibration_args(args, trimmed, p)
  if (p$raster) args <- raster_defaults(args)
  p$check_args(args)
  # Before the layers calibrated apart take their own copies of wopt.
  if (p$raster) args$wopt <- settle_na_flag(p$data, args$wopt)
  # Maps of sigma or bandwidth (maps.R): numbers in their place until the
  # compiled code's parameters take their settings.
  maps <- take_maps(p, args, trimmed)
  if (!is.null(maps)) args <- maps$args
  args <- fill_args(p, args, trimmed)
  p <- separate_channels(p, args)
  # Or the maps calibration chose per region.
  if (is.null(maps)) maps <- args$region_maps
  if (!is.null(args$layer_groups)) return(p$restore(smooth_layer_groups(p, args, trimmed)))
  params <- with_maps(smooth_params(p, args, trimmed), maps, args, trimmed)
  result <- p$smooth(params, args)
  warn_na_growth(p, result, args, if (trimmed) "cggm_lts" else "cggm")
  p$restore(result)
}

# The settings the user left out, chosen before anything is checked against
# them: the one place for a step that chooses sigma, the window or trim from
# the image itself. Until then they have no default; tol's is a hundredth of
# sigma, whoever chose it.
fill_args <- function(p, args, trimmed) {
  if (!inherits(p, "zavok_picture")) p <- as_picture(p, args)
  if (!is.null(args$spatial) && !is.null(args$radius)) {
    stop("give either `spatial` or `radius`, not both", call. = FALSE)
  }
  # Whatever is left out is calibrated (calibrate.R); the rest is kept.
  if (is.null(args$sigma) || (is.null(args$spatial) && is.null(args$radius)) ||
      (trimmed && is.null(args$trim))) {
    args <- calibrated_args(p, args, trimmed)
  } else check_layer_sigma(p, args)
  # Before tol, whose default is computed from it.
  check_positive(args$sigma, "sigma")
  if (is.null(args$tol)) args$tol <- args$sigma / 100
  args
}

# `p` a picture, or an array or raster made one here (calibration's samples).
smooth_params <- function(p, args, trimmed) {
  if (!inherits(p, "zavok_picture")) p <- as_picture(p, args)
  d <- p$dim
  window <- p$window(args)
  check_window(d, window, trimmed)
  trim <- if (trimmed) args$trim else 0
  if (trimmed) check_trim(trim)
  compiled <- compiled_args(args)
  check_tol(args$tol)
  threads <- check_threads(args$threads)
  # Unset, progress shows where someone can see it: at the console of an
  # interactive session, or through a progressr handler that listens (in
  # Rscript too).
  progress <- if (is.null(args$progress)) interactive() || progressr_listening() else args$progress
  check_flag(progress, "progress")
  layout <- p$layout
  compiled[c("exact", "levels")] <- engine_fields(args$engine, compiled$exact, trimmed,
                                                  layout$joint)
  warn_window(d, window)
  if (trimmed) warn_trim(window, trim)
  # A trim that drops no value of a window leaves cggm()'s search, which
  # the exact kernel gives bit for bit at about half the trimmed fit's time
  # (the default cggm_lts(x) chooses trim 0 where it finds no impulses).
  cells <- (2 * window$rows + 1) * (2 * window$cols + 1)
  kernel_trimmed <- trimmed && !(isTRUE(compiled$exact) && floor(trim * cells) == 0)
  warn_sigma_range(p$range(value_prefix(p$full_dim, layout$alpha), threads), args$sigma)
  c(list(sigma = as.double(args$sigma), spatial = window$spatial, radius = window$radius,
         bandwidth = window$bandwidth, trim = as.double(trim), trimmed = kernel_trimmed,
         tol = as.double(args$tol), threads = threads, progress = progress,
         simd = simd_option(), joint = layout$joint, alpha = layout$alpha,
         order = layout$order),
    compiled)
}

# Cells of an array before its first alpha value: all of them, or all but
# the last plane of a picture of three dimensions (alpha is never a value).
value_prefix <- function(d, alpha) {
  n <- prod(as.double(d))
  if (alpha && length(d) == 3L) n - as.double(d[[1L]]) * d[[2L]] else n
}

# The compiled code on a whole matrix or array, with the parameters of
# smooth_params(); `reporter`: its poll hook for the call's progress
# (progress.R), or NULL; `range`: value_range(x, value_prefix()) when known.
smooth_array <- function(x, params, reporter = NULL, range = NULL) {
  # Coerced on the function's own copy: the caller's object stays as it
  # was, and a double input reaches the C++ code without any copy.
  if (typeof(x) != "double") storage.mode(x) <- "double"
  params$order <- NULL
  params$reporter <- reporter
  scaled_call(x, params, dim(x), compiled_smooth, range = range)
}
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
#' @section Topics:
#' * [zavok-calibration]: choosing `sigma`, the window and `trim`, and what
#'   `cggm(x)` does with the ones left out;
#' * [zavok-colour]: colour pictures, channels and alpha;
#' * [zavok-rasters]: terra rasters, map units, raster files and future
#'   workers;
#' * [zavok-engines]: the kernels (`exact`), vector instructions and the
#'   `.C` entry points.
#'
#' @section Warnings:
#' A few arguments give a result but are most likely a mistake; each gets a
#' warning (silenced by [suppressWarnings()]):
#' * a window of radius 0 from `spatial`, whose result is the input;
#' * a window more than twice as wide as the image (`spatial` or `radius`),
#'   as when `spatial` was meant in pixels: the repeated border rows and
#'   columns then fill most of every window;
#' * in `cggm_lts()`, a `trim` above 0 that drops no value of a full window
#'   (`floor(trim * n)` is 0 for its `n` cells), so that the result is the
#'   one of `cggm()`;
#' * a `sigma` below 1/1000 of the range of the values of `x` that are
#'   numbers, or larger than that whole range, as when it was meant for
#'   values of other units (say 0 to 1 instead of 0 to 255).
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
#' Every finite double is a number, however large or small. `x`, `sigma` and
#' `tol` are moved by a power of two, exactly, so that the search runs at a
#' `sigma` between 1 and 2 whatever `sigma` is (one from 2^-20 to 2^20 is
#' left as it is), and the result is moved back: `cggm(2^k * x, 2^k * sigma,
#' ...)` is `2^k * cggm(x, sigma, ...)` bit for bit where `sigma^4` is exact
#' (as for a `sigma` of few significant bits), and to rounding otherwise. A
#' value beyond about `1e129 * sigma` in magnitude (such as
#' `-.Machine$double.xmax` written as undeclared nodata) weighs 0 in every
#' window but those of values equal to it: its neighbours come out as if it
#' were nodata left out by `na.rm = TRUE` (exactly so with `clamp = FALSE`),
#' and it keeps its value. In `cggm_lts()`, a window holding more such values
#' than it trims sees only their order. A window whose cells weigh 0 but for
#' the centre (radius 0, or a `bandwidth` below about 0.026) gives each pixel
#' its own value, within the rules above for values that are not numbers and
#' for the trimmed fit.
#'
#' @section Other classes:
#' Pictures and rasters of other packages come back as their own class:
#' * a `magick-image` (package magick) is smoothed as its numeric array,
#'   values from 0 to 1 (`sigma` in those units), grey or colour, with alpha
#'   when it has one, and every frame on its own; the result is a
#'   `magick-image` of the same size and format (8 bits per channel; a
#'   grey picture with alpha comes back as RGBA with three equal channels,
#'   as magick's conversions to grey would change the values);
#' * a `stars` object (package stars) of one attribute goes through
#'   [terra::rast()] and comes back as `stars` with the same dimensions and
#'   coordinate reference system, or none (one of several attributes is an
#'   error: smooth each, as `x["name"]`); a cube of more than three
#'   dimensions (x, y, band, time) is smoothed one x-y-band slice at a time,
#'   each as the raster it is, and comes back with its dimensions (it takes no
#'   `filename`: write the result with `stars::write_stars()`);
#' * a `RasterLayer`, `RasterStack` or `RasterBrick` (package raster) goes
#'   through [terra::rast()] and comes back as the same class;
#' * a file name (a single character string) is read with [terra::rast()],
#'   and the result is a `SpatRaster`.
#'
#' These packages are only needed for their own objects. Anything else that
#' is not a numeric matrix or array gets an error naming its class, as do
#' classes whose values are stored as numbers but are none (`Date`,
#' `POSIXct`, `difftime`, factors) and rasters whose values are categories
#' or entries of a colour table (smooth the colours they stand for with
#' `terra::colorize(x, "rgb")`). [calibrate()] and [noise_sd()] take every
#' class `cggm()` takes, read the same way.
#'
#' @param x The image: a numeric, integer or logical matrix. An array of
#'   three or more dimensions is smoothed slice by slice over its first two
#'   dimensions, except for colour pictures (see `channels` and
#'   [zavok-colour]). Convert a data frame with [as.matrix()] first. A
#'   terra `SpatRaster` is smoothed layer by layer, or jointly as a colour
#'   picture (see [zavok-rasters]); magick, stars and raster objects and file
#'   names are smoothed as their pictures or rasters (see "Other classes").
#' @param ... Nothing: every argument is named above, and any other is an
#'   error naming it.
#' @param sigma Range bandwidth, in the units of `x`: a single finite number
#'   greater than 0. Left out, it is calibrated (see [zavok-calibration]).
#'
#'   `sigma` and `bandwidth` may also each be a map, one value per pixel: a
#'   numeric matrix of the rows and columns of `x` or, for a `SpatRaster`, a
#'   one-layer `SpatRaster` of its geometry (read in the same strips), for
#'   instance a raster of each cell's measurement uncertainty given as
#'   `sigma`, so that cells known less well are smoothed more. Each pixel
#'   then gets, bit for bit, the result of the call with its own values
#'   (`tol`, left out, a hundredth of each pixel's `sigma`). A map needs the
#'   window `radius`, one number, the largest window any pixel uses (not
#'   `spatial`, and not the level-stack engine); values must be finite
#'   numbers greater than 0 (`sigma` from 2^-20 to 2^20, `bandwidth` from
#'   2^-20, in pixels). The cost grows with the number of distinct
#'   settings (pairs of `sigma` and `bandwidth`): up to 256 are taken, so
#'   quantise a continuous map first, e.g. with `round()` or `cut()`.
#'
#'   `sigma` may also be a calibration from [calibrate()] of a picture of
#'   the size of `x`: its settings (maps where it chose them per region,
#'   and its window; its `trim` for `cggm_lts()` unless `trim` is given)
#'   are used, and `spatial`, `radius` and `bandwidth` are left out. Left
#'   out altogether, `sigma` and the window are calibrated, per region
#'   where that pays (see [calibrate()]).
#' @param spatial Spatial bandwidth, as a fraction of the larger of the first
#'   two dimensions of `x`: a single finite number greater than 0. Give
#'   either `spatial` or `radius`, or neither to have the window calibrated.
#' @param radius The window radius in whole pixels, instead of `spatial`: a
#'   whole number of at least 0. The window is then `2 * radius + 1` pixels
#'   wide, whatever the size of the image. For a `SpatRaster` with
#'   `units = "map"`, a distance in map units of at least 0.
#' @param bandwidth With `radius`: the standard deviation of the spatial
#'   weights, in pixels (in map units with `units = "map"`), a single finite
#'   number greater than 0. Left out, it is calibrated when `sigma` is too,
#'   and is otherwise `radius` (1 pixel for radius 0, where it makes no
#'   difference).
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
#'   dimension of `x`, or the layers of a `SpatRaster`) together,
#'   `"separate"` to smooth each on its own, or `NULL` for `"joint"` on
#'   arrays of `height x width x 3` or `x 4` and on rasters whose layers are
#'   all named by `RGB()`, and `"separate"` otherwise.
#' @param alpha `TRUE` if the last channel of the third dimension of `x`
#'   (the last layer of a `SpatRaster`) is alpha, `FALSE` if not, or `NULL`
#'   for `TRUE` on arrays of `height x width x 2` or `x 4` whose last plane
#'   is an alpha plane (see [zavok-colour]), on rasters whose `RGB()` names
#'   an alpha layer, and on rasters read from a PNG or WebP file whose last
#'   band the file calls alpha; `FALSE` otherwise.
#' @param threads Number of threads to smooth each row with: a whole number
#'   of at least 1, or `NULL` for [parallelly::availableCores()], the cores
#'   this R process may use (which honours `options(mc.cores)`, CPU affinity
#'   such as `taskset`'s, cgroups limits, batch schedulers, and the single
#'   core a future worker gets). That is also the most it takes: a larger
#'   number gets that many threads, without a message, since more threads
#'   than CPUs to run them would only take turns on them. The default is the
#'   option `zavok.threads`, so that `NULL` applies while that option is
#'   unset. The result does not depend on it.
#'   Future workers choose their own (see "Future workers and several
#'   machines" in [zavok-rasters]).
#' @param progress `NULL` (the default) for `TRUE` in an interactive session
#'   or while a progressr handler listens ([progressr::with_progress()], or
#'   `progressr::handlers(global = TRUE)`), in `Rscript` too, and `FALSE`
#'   otherwise. `TRUE` to report progress: to a progressr handler when
#'   one listens, else as the line `"Row: i / n"` with the time taken and,
#'   once a few rows are done, an estimate of the time left, redrawn in place
#'   a few times a second (see "Progress"); `FALSE` reports nothing.
#' @param exact `TRUE` for the reference kernel; `FALSE` for a vectorised
#'   one that is faster and equal to the exact result up to rounding and an
#'   exp of its own (how far apart they measure on real pictures is in
#'   `vignette("zavok")`). Where the processor lacks AVX2 and FMA (arm64
#'   among others), or SIMD is turned off (see [zavok-engines]), `FALSE`
#'   gives the exact result.
#'
#' @param units For a `SpatRaster`: `"cells"` (`NULL`, the default) for `radius`
#'   and `bandwidth` in cells, or `"map"` for both in the raster's map units
#'   (metres for longitude and latitude; see "Map units" in [zavok-rasters]).
#'   A calibration given as `sigma` holds its window in cells, and is taken
#'   so whatever `units` says.
#' @param filename For a `SpatRaster`: the file to write the result to, its
#'   format chosen by GDAL from the extension as in [terra::writeRaster()];
#'   `""` (`NULL`, the default) keeps the result in memory when it fits (terra's own rule) and
#'   writes it to a temporary file otherwise. The file appears only once the
#'   result is complete (see "Raster files" in [zavok-rasters]).
#' @param overwrite `TRUE` to replace an existing `filename` (`NULL`, the
#'   default, is `FALSE`).
#' @param wopt A list of terra write options (see [terra::writeRaster()];
#'   `NULL`, the default, is `list()`),
#'   for example `list(datatype = "FLT4S", gdal = "COMPRESS=DEFLATE")`; every
#'   field terra documents is honoured (see "Raster files" in [zavok-rasters]). Without a
#'   `datatype` the result is written as 4-byte floats (`"FLT4S"`) when every
#'   layer of `x` is stored as FLT4S or an integer type, else as 8-byte
#'   floats (`"FLT8S"`), so that the result keeps the precision of the input
#'   (FLT4S holds every 8- and 16-bit integer, 32-bit ones up to 2^24, and
#'   about 7 significant digits; ask for `"FLT8S"` for more).
#'
#' @return A double array with the `dim`, `dimnames` and every other
#'   attribute (class included) of `x`; for a `SpatRaster`, a `SpatRaster`
#'   of the same extent, resolution, coordinate reference system, layer
#'   names, time and units; for the classes of "Other classes", an object
#'   of the class of `x`. `x` itself is never modified.
#'
#'   A long call can be interrupted (Ctrl-C or [setTimeLimit()]); it stops
#'   within about half a second, whatever the window, and releases its
#'   working memory.
#'
#' @seealso `vignette("zavok")` for a worked example with pictures;
#'   [zavok-calibration], [zavok-colour], [zavok-rasters], [zavok-engines].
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
cggm <- make_smoother(trimmed = FALSE)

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
#'
#' # A raster of 30 m cells, the window given in metres: 3 cells each way.
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   r <- terra::rast(noisy, extent = c(0, 1830, 0, 2610), crs = "EPSG:32633")
#'   s <- cggm(r, sigma = 8, radius = 90, units = "map", threads = 2)
#' }
cggm_lts <- make_smoother(trimmed = TRUE)
