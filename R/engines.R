#' @rdname cggm
#' @param engine `NULL` (the default), `"exact"`, `"vector"` or `"levels"`:
#'   how the window sums are evaluated (see "Engines"). `NULL` is `"exact"`,
#'   or `"vector"` with `exact = FALSE`.
#' @section Engines:
#' `engine = "exact"` is the literal evaluation, bit for bit (see `exact`);
#' `engine = "vector"` is what `exact = FALSE` asks for. Given, `engine`
#' decides and `exact` is not read, except that `engine = "exact"` with
#' `exact = FALSE` is an error, as the two ask for different things.
#'
#' `engine = "levels"` evaluates the density at a stack of value levels,
#' `sigma / 2` apart on one grid of multiples of `sigma / 2`, so that its cost
#' per pixel does not grow with the window: it is meant for large windows
#' (map units on fine rasters). For each level it filters three planes (the
#' Gaussian of each cell's value difference from the level, times that
#' difference and its square) by the spatial factors, along rows and then
#' columns; a factor of at most 12 cosine terms fitted to the truncated
#' Gaussian to within `1e-7` of its peak, whose window sums are sums of
#' integers and therefore exact, or, where that is no cheaper, the window's
#' own taps. A cell enters the levels within `6 * sigma` of its value. Every
#' pixel then takes the same guarded Newton iteration as the other engines,
#' on the slope and curvature of the quintic Hermite interpolant between the
#' two levels around the current estimate: on random windows those are
#' within `3.1e-5` (slope) and `4.4e-4` (curvature) of the window's total
#' weight of the exact sums. What that means for the result, measured
#' against `engine = "exact"` (bench/levels.R): LEVELS_ACCURACY. The worst
#' differences are of the size of `tol`: where the exact search's last step
#' is within a hair of `tol`, one engine stops and the other takes one more
#' step.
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
#' @name cggm
NULL

# The engine of a call, "exact", "vector" or "levels", from `engine` and
# `exact`; refused where it does not apply.
call_engine <- function(engine, exact, trimmed, joint) {
  check_flag(exact, "exact")
  if (is.null(engine)) return(if (exact) "exact" else "vector")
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
  engine
}
