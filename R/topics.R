# The help topics of the smoothers besides the call itself (?cggm).

#' Choosing the parameters of the smoothers
#'
#' What `sigma`, the window (`spatial`, or `radius` and `bandwidth`) and
#' `trim` do in [cggm()] and [cggm_lts()], and what the smoothers choose for
#' the ones left out.
#'
#' * Leave them out and let `cggm()` choose: `cggm(x)` and `cggm_lts(x)`
#'   call [calibrate()] for every parameter not given (`sigma`, the window
#'   and its `bandwidth`, and `trim`), say in one message what it chose
#'   (silenced by [suppressMessages()]), and smooth with that. Any parameter
#'   given is kept as given. Calibration scores about a dozen settings on a
#'   sample of the image by Monte-Carlo SURE, an estimate of their error
#'   made from the noisy image alone (see [calibrate()]; how well it
#'   chooses, measured on real photographs, is in `vignette("zavok")`).
#'   When the window is given (`radius` or `spatial`) but `sigma` is not,
#'   only `sigma` (and `bandwidth` with `radius`) is calibrated; with
#'   `sigma` and the window both given, nothing is, and `bandwidth`
#'   defaults to `radius` as before. With `sigma` and the window all left
#'   out, a picture of Gaussian noise (a raster of up to 2^22 cells) gets
#'   settings per region where
#'   they pay: maps of `sigma` and `bandwidth` that smooth flat parts more
#'   (see "Settings per region" in [calibrate()]); `cggm(x, sigma = cal)`
#'   reuses a calibration `cal`, maps and all, and `plot(cal, x)` shows
#'   them.
#' * `sigma` is in the units of `x`. Differences in value well under `sigma`
#'   are smoothed away; steps of several `sigma` are treated as edges. About
#'   2 to 4 times the standard deviation of the noise, which [noise_sd()]
#'   estimates, is what calibration chooses on grey pictures.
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
#'   weights apart from the window. Photographs with Gaussian noise take
#'   narrow spatial weights in a small window, smooth pictures wider ones
#'   (see `vignette("zavok")` for the settings measured best).
#' * `trim` is the fraction of each window's values dropped:
#'   `floor(trim * n)` of its `n` values. It should be well above the
#'   fraction of outliers in the image, as some small windows will hold
#'   several times their share. Dropping more than needed costs some
#'   accuracy in plain noise, as fewer values are left to average.
#'
#' @seealso [cggm()], [cggm_lts()].
#' @name zavok-calibration
NULL

#' Colour pictures
#'
#' How [cggm()] and [cggm_lts()] search the colours of a picture, and
#' what they take for alpha.
#'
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
#' last is alpha when it is an alpha plane (`alpha = NULL`, the default):
#' every value a number from 0 to 1, or every value a whole number from 0
#' to 255 or from 0 to 65535, and at least half the pixels fully
#' transparent or fully opaque (0, or 1, 255 or 65535). That is what
#' [png::readPNG()] gives for an RGBA or grey-and-alpha file (64 to 100 %
#' of the pixels at those ends in the RGBA pictures of png and opencv-doc),
#' and what 8- and 16-bit pictures store; a band of measurements (a near
#' infrared, a fourth date) reaches those ends at a few saturated or empty
#' pixels at most and is smoothed as a band. `alpha = TRUE` or
#' `FALSE` says otherwise. A magick image has alpha when magick says so. Alpha is returned unchanged, and a pixel whose alpha is 0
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
#' @seealso [cggm()], [cggm_lts()].
#' @name zavok-colour
NULL

#' Rasters
#'
#' terra rasters (and the classes smoothed through them) in [cggm()] and
#' [cggm_lts()]: layers and colours, windows in map units, the files a
#' result is written to, and strips on future workers.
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
#' searched jointly by default (see [zavok-colour]), in the order of the
#' layers, and alpha is alpha. Other layers besides (near infrared, say)
#' are no colours: such a raster is smoothed layer by layer by default.
#' A raster read from a PNG or WebP file whose bands the file calls red,
#' green, blue and alpha (or grey and alpha) is that picture, its alpha
#' kept, though terra sets no `RGB()` for it: `cggm("logo.png")` keeps the
#' logo's transparency as `cggm(png::readPNG("logo.png"))` does.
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
#' @seealso [cggm()], [cggm_lts()].
#' @name zavok-rasters
NULL

#' The kernels behind the smoothers
#'
#' The compiled kernels of [cggm()] and [cggm_lts()]: the exact one and
#' the vectorised one (`exact`), the processor's vector instructions, and
#' the entry points for R's `.C()` interface.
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
#' @section The .C entry points:
#' The package's library also has the entry points `c_cggm` and
#' `c_cggm_lts` for R's [.C()] interface, whose search stops on a step of
#' at most 0.01 whatever the units of the image, and which do not clamp.
#' `cggm(x, sigma, spatial, tol = 0.01, clamp = FALSE)` gives, bit for bit,
#' what `.C("c_cggm", ...)` gives, and likewise `cggm_lts()` and
#' `c_cggm_lts`.
#'
#' @seealso [cggm()], [cggm_lts()].
#' @name zavok-engines
NULL
