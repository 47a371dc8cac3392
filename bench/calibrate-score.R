# How well cggm_lts()'s calibration sees impulses and estimates its error:
# on the pictures of bench/calibrate-quality.R small enough to be sampled
# whole (up to 256 x 256 pixels), with its impulse cases (5 % salt and
# pepper over Gaussian noise of sd 0.05, and 5 % alone on the 8-bit
# picture), the impulse screen's recall (impulses added that it takes for
# impulses) and precision (values it takes for impulses that are), the
# share it leaves in doubt, and the chosen setting's estimated PSNR against
# its true one (peak 1).
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/calibrate-score.R
#
# Uses the package's internal functions (the sample and its screen), so it
# follows R/calibrate-*.R; ZAVOK_QUALITY_ONLY selects pictures as there.
suppressPackageStartupMessages(library(zavok))
ns <- asNamespace("zavok")
src <- readLines("bench/calibrate-quality.R")
eval(parse(text = src[seq_len(grep("^# The 3 x 3 median", src) - 1L)]))
small <- names(pictures)[vapply(pictures, function(p) prod(dim(p)[1:2]) <= 256^2, TRUE)]
only <- Sys.getenv("ZAVOK_QUALITY_ONLY", "")
ctl <- ns$calibrate_control()
cat("| picture | noise | recall | precision | in doubt | chosen | estimated dB | true dB |\n")
cat("|---|---|---:|---:|---:|---|---:|---:|\n")
for (name in grep(only, small, value = TRUE)) for (noise in c("impulse", "s&p 5%")) {
  x <- pictures[[name]]
  set.seed(nchar(name) * 7 + match(noise, c("gauss 0.02", "gauss 0.05", "gauss 0.1", "impulse",
                                            "s&p 5%", "s&p 10%", "clean")))
  if (noise != "impulse") x <- round(255 * x) / 255
  y <- x + rnorm(length(x), sd = if (noise == "impulse") 0.05 else 0)
  hit <- runif(length(x)) < 0.05
  y[hit] <- as.double(runif(sum(hit)) < 0.5)
  cal <- calibrate(y, "cggm_lts", na.rm = TRUE, threads = threads)
  pic <- ns$as_picture(y)
  sample <- ns$sample_tiles(pic, max(c(1, as.data.frame(cal)$radius)), ctl)
  prep <- ns$with_seed(ctl$seed, ns$prepare_sample(sample, pic, ctl))
  # One tile holding the whole picture: the scored values are the
  # picture's finite ones, plane by plane, column by column.
  finite <- is.finite(as.vector(y))
  struck <- as.vector(hit)[finite]
  stopifnot(length(prep$code) == length(struck))
  # An impulse equal to the clean value is none.
  real <- struck & as.vector(y != x)[finite]
  got <- suppressMessages(cggm_lts(y, na.rm = TRUE, threads = threads, progress = FALSE))
  tab <- as.data.frame(cal)
  est <- if (nrow(tab)) tab$score[tab$chosen] else NA_real_
  cat(sprintf("| %s | %s | %.1f %% | %.1f %% | %.2f %% | %s | %.2f | %.2f |\n", name, noise,
              100 * mean(prep$code[real] == 2L), 100 * mean(real[prep$code == 2L]),
              100 * mean(prep$code == 1L),
              sprintf("r %s, bw %.2f, sigma %.3g, trim %g", paste(cal$radius, collapse = "x"),
                      cal$bandwidth[[1L]], cal$sigma, cal$trim),
              -10 * log10(est), psnr(got, x)))
}
