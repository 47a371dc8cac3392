# The checked parameters cggm() and cggm_lts() would pass to the compiled
# code for x, for tests that drive the raster strip loop themselves.
params_for <- function(x, sigma, spatial = NULL, radius = NULL, trim = NULL, na.rm = FALSE,
                       exact = TRUE, threads = 1, progress = FALSE, channels = NULL,
                       alpha = NULL, units = "cells") {
  args <- list(sigma = sigma, spatial = spatial, radius = radius, trim = trim, na.rm = na.rm,
               clamp = TRUE, channels = channels, alpha = alpha, threads = threads,
               progress = progress, exact = exact, units = units, filename = "",
               overwrite = FALSE, wopt = list())
  trimmed <- !is.null(trim)
  zavok:::smooth_params(x, zavok:::fill_args(x, args, trimmed), trimmed)
}
