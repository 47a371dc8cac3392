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
#' `sigma / 2` apart on one grid of multiples of `sigma / 2`, so that its cost
#' per pixel does not grow with the window: it is meant for large windows
#' (map units on fine rasters). For each level it filters three planes (the
#' Gaussian of each cell's value difference from the level, times that
#' difference and its square) by the spatial factors, along rows and then
#' columns; a factor of at most 12 cosine terms fitted to the truncated
#' Gaussian to within `1e-6` of its peak, whose window sums are sums of
#' integers and therefore exact, or, where that is no cheaper, the window's
#' own taps. A cell enters the levels within `5 * sigma` of its value. Every
#' pixel then takes the same guarded Newton iteration as the other engines,
#' on the slope and curvature of the quintic Hermite interpolant between the
#' two levels around the current estimate: on random windows those are
#' within `3.1e-5` (slope) and `4.4e-4` (curvature) of the window's total
#' weight of the exact sums. What that means for the result, measured
#' against `engine = "exact"` (bench/levels.R) on four opencv-doc
#' photographs in grey (0 to 255, `sigma = 10`) and terra's elev.tif
#' (`sigma = 5`, `na.rm = TRUE`) at radius 12 and 25: 99.93 % to 99.98 % of
#' the pixels within `1e-3 * sigma` of the exact result, and a PSNR of the
#' difference (peak: the data's range) of 66 to 124 dB. Most of the other
#' pixels differ by about `tol`: where the exact search's last step is
#' within a hair of `tol`, one engine stops and the other takes one more
#' step. A few in a hundred thousand, on a flat stretch between two modes,
#' climb to the other mode (at most 3.9 `sigma` away in those pictures).
#'
#' Windows of at most 13 x 13 cells, where the vectorised search is as fast
#' or faster, take it instead (its results equal the exact ones up to
#' rounding). The level engine's time per pixel grows with the number of
#' levels a window's values span, `(range + 10 * sigma) / (sigma / 2)`, and
#' hardly with the radius: on a 1024 x 1024 photograph with `sigma = 10`, on
#' one thread, it is as fast as the vectorised search at radius 12, 3.5
#' times faster at radius 25 and 8 times faster at radius 50 (bench/levels.R).
#' Its working memory is bounded: a 4096 x 4096 call peaks at 2.2 to 2.5
#' times the input above what R held before (result and padded copy
#' included).
#'
#' Its results do not depend on how a raster is cut into strips nor on the
#' number of threads. It smooths grey pictures and each layer of a
#' multi-layer one on its own (`channels = "separate"`), with `na.rm` and
#' `alpha` (cells that take no part leave the planes) and in map units (the
#' rows and columns of a window have their own radius and bandwidth). Pixels
#' whose window holds a value that is not finite (without `na.rm`), or one
#' beyond `1e12 * sigma`, take the exact search, as do windows of no cell or
#' of a bandwidth that is 0 or not a number. It does not apply to the joint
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
