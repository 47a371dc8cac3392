# What moving extreme numbers (R/scale.R) costs a whole call: cggm() against
# the compiled code called on the same checked arguments as cggm() called it
# before, on an ordinary image (where only the checks run) and on images
# that need the moves (sigma scaled, far values replaced by stand-ins).
# Calls alternate, so that both sides share the machine's load; medians.
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/scale.R
#
# Environment: ZAVOK_BENCH_REPS repetitions (default 7), ZAVOK_BENCH_SIZES
# image sizes (default "512,2048"), ZAVOK_BENCH_THREADS (default 4).

library(zavok)
reps <- as.integer(Sys.getenv("ZAVOK_BENCH_REPS", "7"))
sizes <- as.integer(strsplit(Sys.getenv("ZAVOK_BENCH_SIZES", "512,2048"), ",")[[1]])
threads <- as.integer(Sys.getenv("ZAVOK_BENCH_THREADS", "4"))

params_of <- function(x, sigma, radius) {
  args <- list(sigma = sigma, radius = radius, na.rm = FALSE, clamp = TRUE, channels = NULL,
               alpha = NULL, threads = threads, progress = FALSE, exact = TRUE,
               units = "cells", filename = "", overwrite = FALSE, wopt = list())
  params <- suppressWarnings(zavok:::smooth_params(x, zavok:::fill_args(x, args, FALSE), FALSE))
  params$order <- NULL
  params
}

compiled <- function(x, sigma, radius) .Call(zavok:::zavok_smooth, x, params_of(x, sigma, radius))

seconds <- function(expr) {
  t <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t
}

rows <- list()
for (n in sizes) {
  set.seed(n)
  img <- matrix(runif(n * n), n, n)
  far <- img
  far[n %/% 2, n %/% 3] <- -.Machine$double.xmax
  cases <- list(
    ordinary = list(x = img, sigma = 0.1, base = img, base_sigma = 0.1),
    "sigma 1e-300, data scaled" = list(x = img * 1e-300, sigma = 1e-301, base = img,
                                       base_sigma = 0.1),
    "one value at -double.xmax" = list(x = far, sigma = 0.1, base = img, base_sigma = 0.1)
  )
  for (name in names(cases)) {
    c <- cases[[name]]
    t_new <- t_old <- t_moves <- numeric(reps)
    params <- params_of(c$x, c$sigma, 1)
    for (i in seq_len(reps)) {
      t_old[i] <- seconds(compiled(c$base, c$base_sigma, 1))
      t_new[i] <- seconds(suppressWarnings(
        cggm(c$x, c$sigma, radius = 1, threads = threads, progress = FALSE)))
      # scaled_call() itself, around a compiled call that returns at once.
      t_moves[i] <- seconds(zavok:::scaled_call(c$x, params, dim(c$x), function(x, p) x))
    }
    rows[[length(rows) + 1]] <- data.frame(
      size = sprintf("%d x %d", n, n), case = name,
      compiled_s = median(t_old), cggm_s = median(t_new),
      ratio = median(t_new) / median(t_old), moves_s = median(t_moves))
  }
}
out <- do.call(rbind, rows)
cat(sprintf(paste0("radius 1, %d threads, median of %d; compiled_s: the checks and the ",
                   "compiled code alone on the ordinary image; moves_s: scaled_call() ",
                   "without the compiled code\n"), threads, reps))
print(out, digits = 3, row.names = FALSE)
