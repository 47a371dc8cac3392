# The option zavok.simd, read once per call and passed with the other
# settings: FALSE turns off every SIMD path of the compiled code, which also
# obeys the environment variable ZAVOK_SIMD=0 on its own.
simd_option <- function() {
  value <- getOption("zavok.simd", TRUE)
  if (!isTRUE(value) && !isFALSE(value)) {
    stop("the option `zavok.simd` must be TRUE or FALSE (or unset)", call. = FALSE)
  }
  value
}
