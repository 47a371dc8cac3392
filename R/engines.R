#' @param engine `NULL` (the default), `"exact"`, `"vector"` or `"levels"`:
#'   how the window sums are evaluated (see [zavok-engines]). `NULL` is
#'   `"exact"`, or `"vector"` with `exact = FALSE`.
#' @rdname cggm
#' @name cggm
NULL

#' @section The engine argument:
#' `engine = "exact"` is the literal evaluation, bit for bit (see `exact`);
#' `engine = "vector"` is what `exact = FALSE` asks for. Given, `engine`
#' decides and `exact` is not read, except that `engine = "exact"` with
#' `exact = FALSE` is an error, as the two ask for different things.
#'
#' @section The level-stack engine:
#' `engine = "levels"` evaluates the density at a stack of value levels,
#' `3/4 * sigma` apart on one grid of multiples of `3/4 * sigma`, so that its
#' cost per pixel hardly grows with the window: it is meant for large
#' windows (map units on fine rasters). Each level holds four planes (the
#' Gaussian of each cell's value difference from the level, times that
#' difference, its square and its cube). They are filtered along each row,
#' all of a row's levels at once, by a factor of at most 12 cosine terms
#' fitted to the truncated Gaussian to within `1e-6` of its peak (or, where
#' that is no cheaper, the window's own taps), whose window sums are sums of
#' integers and therefore exact; and down each column by the window's own
#' taps, only at the levels a pixel's climb asks for. A cell enters the
#' levels within `5 * sigma` of its value. Every pixel then takes the same
#' guarded Newton iteration as the other engines, on the slope and curvature
#' of the degree-7 Hermite interpolant between the two levels around the
#' current estimate: for one cell those are within `4.9e-6` (slope) and
#' `5.5e-5` (curvature) of its peak, so within those shares of a window's
#' total weight of the exact sums (measured on random windows: `4.6e-6` and
#' `5.4e-5`). What that means for the result, measured against `engine =
#' "exact"` (bench/levels.R) on four opencv-doc photographs in grey (0 to
#' 255, `sigma = 10`) and terra's elev.tif (`sigma = 5`, `na.rm = TRUE`) at
#' radius 12 and 25: 99.91 % to 99.998 % of the pixels within `1e-3 * sigma`
#' of the exact result, and a PSNR of the difference (peak: the data's
#' range) of 69 to 116 dB. Most of the other pixels differ by about `tol`:
#' where the exact search's last step is within a hair of `tol`, one engine
#' stops and the other takes one more step. A few in a hundred thousand, on
#' a flat stretch between two modes, climb to the other mode (at most 5
#' `sigma` away in those pictures).
#'
#' Windows of at most 8 x 8 cells, where the vectorised search is faster,
#' take it instead (its results equal the exact ones up to rounding). The
#' level engine's time per pixel grows with the number of levels a window's
#' values span, `(range + 10 * sigma) / (3/4 * sigma)`, and slowly with the
#' radius (the column taps): on a 1024 x 1024 photograph with `sigma = 10`,
#' on one thread, it takes 0.53 s at radius 6 (twice as fast as the
#' vectorised search), 0.66 s at radius 12 (5 times), 0.90 s at radius 25
#' (16 times) and 1.23 s at radius 50 (45 times): 1.6 to 0.85 megapixels a
#' second (bench/levels.R; 4096 x 4096: 10.6 s at radius 12, 5.2 times
#' faster, and 14.6 s at radius 25). Its working memory is bounded: a 4096 x
#' 4096 call peaks at 2.0 to 2.3 times the input above what R held before
#' (result and padded copy included; radius 12 and 25, 1 and 4 threads).
#'
#' Its results do not depend on how a raster is cut into strips nor on the
#' number of threads. It smooths grey pictures and each layer of a
#' multi-layer one on its own (`channels = "separate"`), with `na.rm` and
#' `alpha` (cells that take no part leave the planes) and in map units (the
#' rows and columns of a window have their own radius and bandwidth). Pixels
#' whose window holds a value that is not finite (without `na.rm`), or one
#' beyond `1e12 * sigma`, or whose values span more than 4096 levels (about
#' 3000 `sigma`), take the exact search, as do windows of no cell or of a
#' bandwidth that is 0 or not a number; windows of a radius over 4096 along
#' a row, where the row sums would lose precision, take the vectorised
#' search. It does not apply to the joint
#' colour search (whose levels would be a grid in as many dimensions as
#' channels) nor to [cggm_lts()] (whose windows lose different cells at every
#' pixel): both are refused.
#' @rdname zavok-engines
#' @name zavok-engines
NULL

# The compiled code's exact and levels fields from `engine` and `exact`
# (already checked): "exact", "vector" or "levels", refused where it does
# not apply.
engine_fields <- function(engine, exact, trimmed, joint) {
  if (is.null(engine)) return(list(exact = exact, levels = FALSE))
  if (!is.character(engine) || length(engine) != 1L || is.na(engine) ||
      !engine %in% c("exact", "vector", "levels")) {
    stop("`engine` must be NULL, \"exact\", \"vector\" or \"levels\"", call. = FALSE)
  }
  if (engine == "exact" && !exact) {
    stop("`engine = \"exact\"` and `exact = FALSE` contradict each other: give one of them",
         call. = FALSE)
  }
  if (engine == "levels" && trimmed) {
    stop("`engine = \"levels\"` does not apply to cggm_lts(), whose trimmed windows ",
         "lose different cells at every pixel", call. = FALSE)
  }
  if (engine == "levels" && joint) {
    stop("`engine = \"levels\"` smooths each channel on its own: give ",
         "`channels = \"separate\"`, or another `engine` for the joint colour search",
         call. = FALSE)
  }
  # levels: windows too small for the levels take the vectorised search.
  list(exact = engine == "exact", levels = engine == "levels")
}
