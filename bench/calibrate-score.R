# Where the score of cggm_lts()'s calibration goes wrong: on pictures of
# bench/calibrate-quality.R small enough to be sampled whole (up to
# 256 x 256 pixels), with the same impulse plus Gaussian noise, every
# setting calibrate() tried is scored again, its estimate split by the kind
# of value it scores (taken for Gaussian: Monte-Carlo SURE; taken for an
# impulse: against the 3 x 3 median; in doubt: not scored) and set against
# the true squared error of the same values, which calibration never sees,
# with the share of the values taken for impulses (and in doubt) that truly
# are.
# Prints, per picture, the chosen setting and the tried setting that is
# truly best.
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/calibrate-score.R
#
# Uses the package's internal functions (the sample and the score), so it
# follows R/calibrate.R; ZAVOK_QUALITY_ONLY selects pictures as there.
suppressPackageStartupMessages(library(zavok))
ns <- asNamespace("zavok")
src <- readLines("bench/calibrate-quality.R")
eval(parse(text = src[seq_len(grep("^one_case <- function", src) - 1L)]))
small <- names(pictures)[vapply(pictures, function(p) prod(dim(p)[1:2]) <= 256^2, TRUE)]
only <- Sys.getenv("ZAVOK_QUALITY_ONLY", "")
cat("| picture | setting | estimate dB | true dB | Gaussian: SURE / true | impulses: median / true | in doubt: share, true | truly impulses: of those taken for impulses, in doubt |\n")
cat("|---|---|---:|---:|---:|---:|---:|---:|\n")
for (name in grep(only, small, value = TRUE)) {
  x <- pictures[[name]]
  set.seed(nchar(name) * 7 + 3)  # as bench/calibrate-quality.R's impulse case
  y <- x + rnorm(length(x), sd = 0.05)
  hit <- runif(length(x)) < 0.05
  y[hit] <- as.double(runif(sum(hit)) < 0.5)
  cal <- calibrate(y, "cggm_lts", threads = threads)
  tab <- as.data.frame(cal)
  layout <- ns$colour_layout(dim(y), NULL, NULL)
  sample <- ns$sample_tiles(y, FALSE, nrow(y), ncol(y), max(tab$radius), layout)
  prep <- ns$with_seed(20L, ns$prepare_sample(sample, layout, TRUE, dim(y)))
  # One tile holding the whole picture: the scored values are the
  # picture's finite ones, plane by plane, column by column.
  clean <- as.vector(x)[is.finite(as.vector(y))]
  struck <- as.vector(hit)[is.finite(as.vector(y))]
  stopifnot(length(prep$y) == length(clean))
  base <- suppressWarnings(ns$smooth_params(
    prep$image_for(1L)$wide,
    list(sigma = 0.1, radius = 1L, bandwidth = 1, trim = 0.1, na.rm = TRUE, tol = 0.001,
         clamp = TRUE, channels = if (layout$joint) "joint" else "separate",
         alpha = layout$alpha, threads = threads, progress = FALSE, exact = FALSE), TRUE))
  parts <- lapply(seq_len(nrow(tab)), function(r) {
    p <- base
    p$sigma <- tab$sigma[[r]]
    p$tol <- p$sigma / 100
    p$radius <- as.integer(tab$radius[[r]])
    p$bandwidth <- tab$bandwidth[[r]]
    p$trim <- tab$trim[[r]]
    image <- prep$image_for(p$radius)
    f <- ns$smooth_array(image$wide, p)
    fy <- f[image$pos_y]
    fe <- f[image$pos_e]
    g <- prep$gauss
    i <- prep$impulse
    sure <- (prep$y - fy)^2 - prep$sd2 + 2 * prep$b * (fe - fy) / ns$sure_epsilon
    err <- (fy - clean)^2
    # Impulses over nodata (elev.tif) are scored by calibration but have no
    # true value.
    c(score = ns$sure_score(prep, p), true = mean(err, na.rm = TRUE), g_sure = mean(sure[g]),
      g_true = mean(err[g], na.rm = TRUE), i_med = mean(((fy - prep$centre)^2)[i]),
      i_true = mean(err[i], na.rm = TRUE), doubt = mean(!g & !i),
      d_true = mean(err[!g & !i], na.rm = TRUE), i_real = mean(struck[i]),
      d_real = mean(struck[!g & !i]))
  })
  parts <- do.call(rbind, parts)
  db <- function(e) if (e > 0) -10 * log10(e) else NA_real_  # no PSNR for an estimate <= 0
  for (r in unique(c(which(tab$chosen), which.min(parts[, "true"])))) {
    q <- parts[r, ]
    cat(sprintf("| %s | %sr %d, bw %.2f, sigma %.2f sd, trim %g | %.2f | %.2f | %.2g / %.2g | %.2g / %.2g | %.1f %%, %.2g | %.0f %%, %.0f %% |\n",
                name, if (tab$chosen[[r]]) "chosen: " else "truly best tried: ", tab$radius[[r]],
                tab$bandwidth[[r]], tab$sigma[[r]] / 0.05, tab$trim[[r]], db(q[["score"]]),
                db(q[["true"]]), q[["g_sure"]], q[["g_true"]], q[["i_med"]], q[["i_true"]],
                100 * q[["doubt"]], q[["d_true"]], 100 * q[["i_real"]], 100 * q[["d_real"]]))
  }
}
