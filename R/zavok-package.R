#' zavok: edge-preserving image smoothing by local mode search
#'
#' zavok smooths images given as numeric matrices (or arrays of several
#' channels or frames) while keeping edges sharp. Every pixel climbs, by a
#' guarded Newton iteration, from its own value to a nearby mode of a kernel
#' density of the values in a square window around it, each neighbour
#' weighted by its distance in space and in value. Neighbours across an edge
#' are far away in value, so they carry almost no weight and the edge stays
#' where it was.
#'
#' Two smoothers share that search:
#' * [cggm()] uses every value of the window;
#' * [cggm_lts()] first drops, in each window, the fraction of values that a
#'   least trimmed squares fit rejects, so that impulse noise ("salt and
#'   pepper", dead pixels) carries no weight at all.
#'
#' The smoothing runs in compiled code on several threads; the default
#' number of threads is taken from the option `zavok.threads`, or else
#' [parallelly::availableCores()], the cores this R process may use. The option `zavok.simd = FALSE` (or the
#' environment variable `ZAVOK_SIMD=0`) turns off its vector instructions
#' (see [zavok-engines]). The package vignette,
#' `vignette("zavok")`, shows both smoothers on a noisy test picture and
#' explains how to choose their parameters.
#'
#' @keywords internal
#' @useDynLib zavok, .registration = TRUE
"_PACKAGE"
