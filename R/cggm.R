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
#'   `bench/calibrate-quality.R` on opencv-doc's photographs (160 x 160
#'   crops of six, grey and colour, and three whole, 480 x 512 to
#'   600 x 868), png's `Rlogo.png` and terra's `elev.tif` and `logo.tif`,
#'   with Gaussian noise of sd 0.05 and 0.1: on all 28, `cggm(x)` came
#'   within 0.26 dB of the best of a grid of 280 settings (radius 1 to 7,
#'   bandwidth 0.5 to 4, sigma 1 to 6 times the true noise) scored against
#'   the clean picture, or beat it. With 5 % salt and pepper over noise of
#'   sd 0.05, `cggm_lts(x)` came within 0.5 dB of its grid's best on 13 of
#'   14, and 1.35 dB short on `Rlogo.png`, whose thin antialiased strokes
#'   pass for impulses. None was worse than the noisy input. The settings
#'   chosen there: `bandwidth` 0.6 to 1.2 pixels with `radius` 1 to 5 on
#'   photographs, wider on smooth pictures (bandwidth 4.8 on
#'   `basketball1.png`), `sigma` about 2 to 4 times the noise for grey
#'   pictures, 3 to 5 times for colour ones searched jointly and 3.5 to 9
#'   times with impulses.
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
#'   back unchanged. A window larger than the image gives a result (the
#'   border rows and columns are repeated outwards) but costs what its size
#'   says, not what the image holds: time grows with the window's cells,
#'   `(2 * radius + 1)^2` per pixel, and the working memory is a padded copy
#'   of `(nrow + 2 * radius) x (ncol + 2 * radius)` values plus, for
#'   `cggm_lts()` and the fast kernels, a window's worth of scratch per
#'   thread (about 40 bytes per window cell for `cggm_lts()`). A window
#'   whose working memory exceeds the machine's memory (or the process's
#'   address-space limit, `ulimit -v`) is refused before anything is
#'   allocated, with an error naming `radius` or `spatial` and the largest
#'   radius that fits.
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
#' @section Rasters:
#' A terra `SpatRaster` is smoothed layer by layer, each layer exactly as
#' `cggm(as.matrix(layer, wide = TRUE), ...)` would smooth it: rows of the
#' raster are rows of the image, so `max(nrow, ncol)` and the window are the
#' same. Rasters too large for memory (by terra's rules,
#' [terra::terraOptions()]: `memfrac`, `memmax`, `todisk`) are read and
#' written in strips of whole rows, each read with the rows its windows reach
#' above and below it; the result is the same, bit for bit. Progress is shown
#' when `progress = TRUE`, unless terra's own `progress` option (from `wopt`
#' or [terra::terraOptions()]) is 0.
#'
#' A raster whose red, green and blue layers terra knows (`terra::RGB(x)`
#' set, as on an aerial photograph read from a file that says so, and as
#' [terra::RGB()] sets) is a colour picture: when those are all its layers
#' (3, or 4 with the alpha layer that `RGB(x)` names), its colours are
#' searched jointly by default (see "Colour pictures"), in the order of the
#' layers, and alpha is alpha. Other layers besides (near infrared, say)
#' are no colours: such a raster is smoothed layer by layer by default.
#' `channels = "joint"` asks for the joint search on any raster of 3 or 4
#' layers (or fewer), `channels = "separate"` for layer by layer, and
#' `alpha = TRUE` takes the last layer for alpha. The result is the joint
#' search of `as.array(x)`, bit for bit, in memory or in strips, and keeps
#' the raster's geometry and its `RGB()` setting.
#'
#' @section Map units:
#' For a `SpatRaster`, `units = "map"` reads `radius` and `bandwidth` in the
#' units of the raster's coordinate reference system (metres, say), and
#' `spatial` as a fraction of the larger side of its extent, as terra's
#' `focalMat(x, d)` reads `d`. The window then reaches
#' `floor(radius / height)` rows up and down and `floor(radius / width)`
#' columns left and right, where `height` and `width` are a cell's (a
#' rectangle when the cells are not square), and the spatial weights are
#' Gaussians of the distances in map units (standard deviation `bandwidth`
#' along both axes), so that a raster and its transpose give transposed
#' results. A distance that is a whole number of cells up to a relative
#' 1e-9 (rounding in the division) counts as that whole number. On square
#' cells, `radius = k * res` gives exactly, bit for bit, what `radius = k` in
#' cells gives. With `radius = 0`, or a radius below a cell's size in both
#' directions, the window holds only the cell itself. A raster without a
#' coordinate reference system (`terra::crs(x)` is `""`) has the units of
#' its extent.
#'
#' Rasters in longitude and latitude have cells in degrees: their size is
#' taken in metres at the latitude of the raster's centre, on the WGS84
#' ellipsoid (a degree of latitude there, and a degree of longitude times
#' the cosine of the latitude), so that `radius` and `bandwidth` are in
#' metres. The window is the same number of cells in every row: a raster
#' that spans many degrees of latitude has wider windows, in metres, towards
#' the equator than towards the poles.
#'
#' Matrices and arrays have no map units: their windows are in pixels.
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
#'   [terra::rast()] and comes back as `stars` with the same dimensions (one
#'   of several attributes is an error: smooth each, as `x["name"]`);
#' * a `RasterLayer`, `RasterStack` or `RasterBrick` (package raster) goes
#'   through [terra::rast()] and comes back as the same class;
#' * a file name (a single character string) is read with [terra::rast()],
#'   and the result is a `SpatRaster`.
#'
#' These packages are only needed for their own objects. Anything else that
#' is not a numeric matrix or array gets an error naming its class.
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
#'   terra `SpatRaster` is smoothed layer by layer, or jointly as a colour
#'   picture (see "Rasters"); magick, stars and raster objects and file
#'   names are smoothed as their pictures or rasters (see "Other classes").
#' @param ... Arguments for the methods: those above for a matrix or array,
#'   and also `units`, `filename`, `overwrite` and `wopt` for a
#'   `SpatRaster` (and the classes smoothed through one).
#' @param sigma Range bandwidth, in the units of `x`: a single finite number
#'   greater than 0. Left out, it is calibrated (see "Choosing the
#'   parameters").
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
#'   for `TRUE` on arrays of `height x width x 2` or `x 4` and on rasters
#'   whose `RGB()` names an alpha layer, and `FALSE` otherwise.
#' @param threads Number of threads to smooth each row with: a whole number
#'   of at least 1, or `NULL` for [parallelly::availableCores()], the cores
#'   this R process may use (which honours `options(mc.cores)`, CPU affinity
#'   and cgroups limits, batch schedulers, and the single core a future
#'   worker gets). The default is the option `zavok.threads`, so that `NULL`
#'   applies while that option is unset. The result does not depend on it.
#'   Future workers choose their own (see "Future workers and several
#'   machines").
#' @param progress `NULL` (the default) for `TRUE` in an interactive session
#'   or while a progressr handler listens ([progressr::with_progress()], or
#'   `progressr::handlers(global = TRUE)`), in `Rscript` too, and `FALSE`
#'   otherwise. `TRUE` to report progress: to a progressr handler when
#'   one listens, else as the line `"Row: i / n"` with the time taken and,
#'   once a few rows are done, an estimate of the time left, redrawn in place
#'   a few times a second (see "Progress"); `FALSE` reports nothing.
#' @param exact `TRUE` for the reference kernel; `FALSE` for a vectorised
#'   one that is faster and equal to the exact result up to rounding and an
#'   exp of its own (about 1e-13 relative on real pictures; at most one
#'   pixel in 10,000 differs by more than 1e-9 relative, none by more than
#'   `sigma`). Where
#'   the processor lacks AVX2 and FMA (arm64 among others), or SIMD is
#'   turned off (see "Vector instructions"), `FALSE` gives the exact result.
#'
#' @param units For a `SpatRaster`: `"cells"` (the default) for `radius`
#'   and `bandwidth` in cells, or `"map"` for both in the raster's map units
#'   (metres for longitude and latitude; see "Map units").
#' @param filename For a `SpatRaster`: the file to write the result to, its
#'   format chosen by GDAL from the extension as in [terra::writeRaster()];
#'   `""` keeps the result in memory when it fits (terra's own rule) and
#'   writes it to a temporary file otherwise. The file appears only once the
#'   result is complete (see "Raster files").
#' @param overwrite `TRUE` to replace an existing `filename`.
#' @param wopt A list of terra write options (see [terra::writeRaster()]),
#'   for example `list(datatype = "FLT4S", gdal = "COMPRESS=DEFLATE")`; every
#'   field terra documents is honoured (see "Raster files"). Without a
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
cggm <- function(x, ...) UseMethod("cggm")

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
cggm_lts <- function(x, ...) UseMethod("cggm_lts")

#' @rdname cggm
#' @export
cggm.default <- function(x, sigma, spatial, radius, bandwidth = radius, na.rm = FALSE,
                         tol = sigma / 100, clamp = TRUE, channels = NULL, alpha = NULL,
                         threads = getOption("zavok.threads"), progress = NULL,
                         exact = TRUE, ...) {
  if (missing(x)) stop_missing("x")
  check_array_dots(...)
  args <- method_args(environment())
  smooth_input(x, args, trimmed = FALSE, call = sys.call(-1L))
}

#' @rdname cggm
#' @export
cggm_lts.default <- function(x, sigma, spatial, trim, radius, bandwidth = radius,
                             na.rm = FALSE, tol = sigma / 100, clamp = TRUE, channels = NULL,
                             alpha = NULL, threads = getOption("zavok.threads"),
                             progress = NULL, exact = TRUE, ...) {
  if (missing(x)) stop_missing("x")
  check_array_dots(...)
  args <- method_args(environment())
  smooth_input(x, args, trimmed = TRUE, call = sys.call(-1L))
}

#' @rdname cggm
#' @export
cggm.SpatRaster <- function(x, sigma, spatial, radius, bandwidth = radius, na.rm = FALSE,
                            tol = sigma / 100, clamp = TRUE, channels = NULL, alpha = NULL,
                            threads = getOption("zavok.threads"), progress = NULL,
                            exact = TRUE, units = "cells", filename = "", overwrite = FALSE,
                            wopt = list(), ...) {
  check_no_dots(...)
  args <- method_args(environment())
  smooth_input(x, args, trimmed = FALSE, call = sys.call(-1L))
}

#' @rdname cggm
#' @export
cggm_lts.SpatRaster <- function(x, sigma, spatial, trim, radius, bandwidth = radius,
                                na.rm = FALSE, tol = sigma / 100, clamp = TRUE,
                                channels = NULL, alpha = NULL,
                                threads = getOption("zavok.threads"),
                                progress = NULL, exact = TRUE, units = "cells",
                                filename = "", overwrite = FALSE, wopt = list(), ...) {
  check_no_dots(...)
  args <- method_args(environment())
  smooth_input(x, args, trimmed = TRUE, call = sys.call(-1L))
}

## The one call behind every method ---------------------------------------

# Arguments of the calling method, read from its frame `env` (called from
# the method's body itself, whose formals it reads): the value of
# each one given, and the default of each one left out, except for those
# whose defaults depend on the others or on the image (sigma, the window,
# trim, tol): those are absent, for smooth_input()'s steps to fill in.
method_args <- function(env) {
  deferred <- c("sigma", "spatial", "radius", "bandwidth", "trim", "tol")
  args <- list()
  for (name in setdiff(names(formals(sys.function(-1L))), c("x", "..."))) {
    if (name %in% deferred && eval(call("missing", as.name(name)), env)) next
    args[name] <- list(get(name, envir = env))
  }
  args
}

# Both smoothers, every class: `args` from method_args(), `trimmed` for
# cggm_lts(), `call` the user's call, which an error from deep inside (an
# interrupt, a time limit) names. The steps, each in one place:
#   fill_args()     settings left out (sigma, the window, trim, tol)
#   smooth_params() every check and warning, and the compiled code's
#                   parameters: one list of plain values, read by name, the
#                   same for every strip of a raster
#   run_smoother()  the compiled code on an array, or the raster strip loop
smooth_input <- function(x, args, trimmed, call) {
  check_input(x)
  args <- fill_args(x, args, trimmed)
  if (!is.null(args$layer_groups)) return(smooth_layer_groups(x, args, trimmed, call))
  params <- smooth_params(x, args, trimmed)
  out <- withCallingHandlers(run_smoother(x, params, args), error = function(e) {
    if (!is.null(conditionCall(e))) {
      e$call <- call
      stop(e)
    }
  })
  warn_na_growth(x, out, args, if (trimmed) "cggm_lts" else "cggm")
  out
}

# The settings the user left out, chosen before anything is checked against
# them: the one place for a step that chooses sigma, the window or trim from
# the image itself. Until then they have no default; tol's is a hundredth of
# sigma, whoever chose it.
fill_args <- function(x, args, trimmed) {
  if (!is.null(args$spatial) && !is.null(args$radius)) {
    stop("give either `spatial` or `radius`, not both", call. = FALSE)
  }
  # Whatever is left out is calibrated (calibrate.R); the rest is kept.
  if (is.null(args$sigma) || (is.null(args$spatial) && is.null(args$radius)) ||
      (trimmed && is.null(args$trim))) {
    args <- calibrated_args(x, args, trimmed)
  } else check_layer_sigma(x, args)
  # Before tol, whose default is computed from it.
  check_positive(args$sigma, "sigma")
  if (is.null(args$tol)) args$tol <- args$sigma / 100
  args
}

smooth_params <- function(x, args, trimmed) {
  d <- input_dim(x)
  window <- input_window(x, window_args(args), args)
  check_window(d, window, trimmed)
  trim <- if (trimmed) args$trim else 0
  if (trimmed) check_trim(trim)
  check_flag(args$na.rm, "na.rm")
  check_tol(args$tol)
  check_flag(args$clamp, "clamp")
  threads <- check_threads(args$threads)
  # Unset, progress shows where someone can see it: at the console of an
  # interactive session, or through a progressr handler that listens (in
  # Rscript too).
  progress <- if (is.null(args$progress)) interactive() || progressr_listening() else args$progress
  check_flag(progress, "progress")
  check_flag(args$exact, "exact")
  check_input_output(x, args)
  layout <- input_layout(x, args$channels, args$alpha)
  warn_window(d, window)
  if (trimmed) warn_trim(window, trim)
  warn_sigma(x, args$sigma, threads)
  list(sigma = as.double(args$sigma), spatial = window$spatial, radius = window$radius,
       bandwidth = window$bandwidth, trim = as.double(trim), trimmed = trimmed,
       na_rm = args$na.rm, tol = as.double(args$tol), clamp = args$clamp, threads = threads,
       progress = progress, exact = args$exact, simd = simd_option(),
       joint = layout$joint, alpha = layout$alpha, order = layout$order)
}

## What differs between an array and a SpatRaster -------------------------

check_input <- function(x) UseMethod("check_input")
check_input.default <- function(x) check_image(x)
check_input.SpatRaster <- function(x) {
  # An S3 object that merely carries the class name.
  if (!isS4(x)) {
    stop("`x` has the class SpatRaster but is not a terra raster: ",
         "make one with terra::rast()", call. = FALSE)
  }
  check_raster(x)
}

input_dim <- function(x) UseMethod("input_dim")
input_dim.default <- function(x) dim(x)
input_dim.SpatRaster <- function(x) c(terra::nrow(x), terra::ncol(x))

# The window in cells (geometry.R): arrays in pixels; rasters in cells or
# map units.
input_window <- function(x, window, args) UseMethod("input_window")
input_window.default <- function(x, window, args) cells_window(dim(x), window)
input_window.SpatRaster <- function(x, window, args) {
  units <- args$units
  if (!is.character(units) || length(units) != 1L || is.na(units) ||
      !units %in% c("cells", "map")) {
    stop("`units` must be \"cells\" or \"map\"", call. = FALSE)
  }
  d <- input_dim(x)
  if (units == "cells") return(cells_window(d, window))
  map_window(d, window, cell_size(x))
}

input_layout <- function(x, channels, alpha) UseMethod("input_layout")
input_layout.default <- function(x, channels, alpha) colour_layout(dim(x), channels, alpha)
input_layout.SpatRaster <- function(x, channels, alpha) raster_layout(x, channels, alpha)

check_input_output <- function(x, args) UseMethod("check_input_output")
check_input_output.default <- function(x, args) invisible()
check_input_output.SpatRaster <- function(x, args) {
  check_output(args$filename, args$overwrite, args$wopt, TRUE)
  names <- args$wopt[["names"]]
  if (!is.null(names) && (!is.character(names) || length(names) != terra::nlyr(x) ||
                          anyNA(names))) {
    stop(sprintf("`wopt$names` must be %d character string%s, one for each layer of `x`",
                 terra::nlyr(x), if (terra::nlyr(x) == 1L) "" else "s"), call. = FALSE)
  }
  invisible()
}

warn_sigma <- function(x, sigma, threads = 1L) UseMethod("warn_sigma")
warn_sigma.default <- function(x, sigma, threads = 1L) warn_sigma_range(x, sigma, threads)
warn_sigma.SpatRaster <- function(x, sigma, threads = 1L) warn_sigma_raster(x, sigma)

run_smoother <- function(x, params, args) UseMethod("run_smoother")
run_smoother.default <- function(x, params, args) smooth_image(x, params)

# The compiled code on a whole matrix or array, with the parameters of
# smooth_params();
# `reporter`: its poll hook for the call's progress (progress.R), or NULL.
smooth_array <- function(x, params, reporter = NULL) {
  # Coerced on the function's own copy: the caller's object stays as it
  # was, and a double input reaches the C++ code without any copy.
  if (typeof(x) != "double") storage.mode(x) <- "double"
  params$order <- NULL
  params$reporter <- reporter
  scaled_call(x, params, dim(x), compiled_smooth)
}
run_smoother.SpatRaster <- function(x, params, args) {
  out <- write_raster(x, params, args$filename, args$wopt, overwrite = args$overwrite)
  # Still a colour picture, on the returned object whatever the file holds.
  if (isTRUE(terra::has.RGB(x))) terra::RGB(out) <- terra::RGB(x)
  out
}
