# Settings per region against one setting and against non-local means: on
# opencv-doc's photographs (grey and colour, whole) and terra's elev.tif
# (scaled to [0, 1], its NA cells set to 0: a matrix with a cliff) with Gaussian noise of sd 0.05 and 0.1, the PSNR of
# cggm(y) with one calibrated setting (calibrate(y, regions = FALSE), what
# cggm(y) did before settings per region), of cggm(y) now (settings per
# region where they pay), and of scikit-image's denoise_nl_means at its
# gallery settings (patch_size 5, patch_distance 6, h = 0.8 * sigma_est,
# sigma = sigma_est from estimate_sigma, fast_mode = True); then the time
# of both calibrations and of the calls with what they chose, at 512 x 512
# (baboon.jpg grey and colour, and the top left 512 x 512 of building.jpg,
# grey; Gaussian noise of sd 0.05), medians of ZAVOK_BENCH_REPS runs
# (default 5), the two calibrations (and the two calls) in turn.
#
# Needs, for the benchmark only: python3 with numpy and scikit-image
# (Debian: apt-get install python3-skimage; ZAVOK_PYTHON names the python,
# default /usr/bin/python3, Debian's); images go to it as raw
# doubles in a temporary file. Not a dependency of the package.
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/calibrate-regions.R
#
# ZAVOK_BENCH_THREADS threads (default 2) per call; ZAVOK_REGIONS_ONLY (a
# pattern) keeps only the pictures whose names it matches (say "none" for
# the times alone); PSNR is over
# every value, peak 1, the clean picture against the smoothed one.
suppressPackageStartupMessages(library(zavok))
threads <- as.integer(Sys.getenv("ZAVOK_BENCH_THREADS", "2"))
reps <- as.integer(Sys.getenv("ZAVOK_BENCH_REPS", "5"))
only <- Sys.getenv("ZAVOK_REGIONS_ONLY", "")
python <- Sys.getenv("ZAVOK_PYTHON", "/usr/bin/python3")
options(zavok.threads = threads)
data_dir <- "/usr/share/doc/opencv-doc/examples/data"
grey <- function(a) 0.299 * a[, , 1] + 0.587 * a[, , 2] + 0.114 * a[, , 3]
photo <- function(f) jpeg::readJPEG(file.path(data_dir, f))
scaled <- function(m) (m - min(m, na.rm = TRUE)) / diff(range(m, na.rm = TRUE))
elev <- scaled(terra::as.matrix(terra::rast(system.file("ex/elev.tif", package = "terra")), wide = TRUE))
elev[!is.finite(elev)] <- 0
pictures <- list(
  "fruits (grey)" = grey(photo("fruits.jpg")), "home (grey)" = grey(photo("home.jpg")),
  "building (grey)" = grey(photo("building.jpg")), "baboon (grey)" = grey(photo("baboon.jpg")),
  "starry_night (grey)" = grey(photo("starry_night.jpg")),
  "messi5 (grey)" = grey(photo("messi5.jpg")),
  "board (grey)" = grey(photo("board.jpg")),
  "fruits (colour)" = photo("fruits.jpg"), "home (colour)" = photo("home.jpg"),
  "baboon (colour)" = photo("baboon.jpg"), "elev.tif" = elev)
if (nzchar(only)) pictures <- pictures[grepl(only, names(pictures))]

psnr <- function(f, x) -10 * log10(mean((f - x)^2))

# scikit-image's non-local means at its gallery settings, through python3.
nlm <- function(y) {
  f <- tempfile(fileext = ".f64")
  on.exit(unlink(c(f, paste0(f, ".out"))))
  writeBin(as.vector(y), f)
  d <- dim(y)
  code <- sprintf(paste(
    "import numpy as np",
    "from skimage.restoration import denoise_nl_means, estimate_sigma",
    "y = np.fromfile('%s', dtype='<f8').reshape((%s), order='F')",
    "ax = -1 if y.ndim == 3 else None",
    "s = np.mean(estimate_sigma(y, channel_axis=ax))",
    "f = denoise_nl_means(y, h=0.8 * s, sigma=s, fast_mode=True, patch_size=5, patch_distance=6, channel_axis=ax)",
    "np.asarray(f, dtype='<f8').flatten(order='F').tofile('%s.out')", sep = "\n"),
    f, paste(d, collapse = ","), f)
  script <- paste0(f, ".py")
  on.exit(unlink(script), add = TRUE)
  writeLines(code, script)
  if (system2(python, script) != 0) stop(python, " with scikit-image is needed")
  array(readBin(paste0(f, ".out"), "double", prod(d)), d)
}

cat("| picture | sd | one setting dB | per region dB | gain dB | NLM dB | maps kept |\n")
cat("|---|---:|---:|---:|---:|---:|---|\n")
rows <- list()
for (name in names(pictures)) for (sd in c(0.05, 0.1)) {
  x <- pictures[[name]]
  set.seed(1)
  y <- x + rnorm(length(x), sd = sd)
  one <- calibrate(y, regions = FALSE)
  cal <- calibrate(y)
  f_one <- do.call(cggm, c(list(y, progress = FALSE), as.list(one)))
  f_reg <- suppressMessages(cggm(y, progress = FALSE))
  r <- data.frame(picture = name, sd = sd, one = psnr(f_one, x), regions = psnr(f_reg, x),
                  nlm = psnr(nlm(y), x), maps = isTRUE(cal$regions$maps))
  rows[[length(rows) + 1L]] <- r
  cat(sprintf("| %s | %.2f | %.2f | %.2f | %+.2f | %.2f | %s |\n", name, sd, r$one, r$regions,
              r$regions - r$one, r$nlm, if (r$maps) "yes" else "no"))
}
all <- do.call(rbind, rows)
for (sd in unique(all$sd)) {
  a <- all[all$sd == sd, ]
  cat(sprintf("| **mean** | %.2f | %.2f | %.2f | %+.2f (worst %+.2f) | %.2f | %d of %d |\n", sd,
              mean(a$one), mean(a$regions), mean(a$regions - a$one), min(a$regions - a$one),
              mean(a$nlm), sum(a$maps), nrow(a)))
}

# Time at 512 x 512 (ZAVOK_REGIONS_TIME=no leaves it out).
if (identical(Sys.getenv("ZAVOK_REGIONS_TIME"), "no")) quit(save = "no")
med <- function(f) stats::median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
set.seed(1)
colour <- photo("baboon.jpg") + rnorm(512 * 512 * 3, sd = 0.05)
cases <- list("baboon (grey)" = grey(colour), "baboon (colour)" = colour)
set.seed(1)
cases[["building (grey), 512 x 512"]] <- grey(photo("building.jpg"))[1:512, 1:512] + rnorm(512^2, sd = 0.05)
cat("\n| picture | calibrate(regions = FALSE) s | calibrate() s | ratio | call, one setting s | call, per region s | cost of the maps | calibrate() / call |\n")
cat("|---|---:|---:|---:|---:|---:|---:|---:|\n")
for (name in names(cases)) {
  y <- cases[[name]]
  one <- calibrate(y, regions = FALSE)
  cal <- calibrate(y)
  t_one <- med(function() calibrate(y, regions = FALSE))
  t_reg <- med(function() calibrate(y))
  c_one <- med(function() do.call(cggm, c(list(y, progress = FALSE), as.list(one))))
  c_reg <- med(function() cggm(y, sigma = cal, progress = FALSE))
  cat(sprintf("| %s%s | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f | %.1f |\n", name,
              if (isTRUE(cal$regions$maps)) "" else " (one setting kept)", t_one, t_reg,
              t_reg / t_one, c_one, c_reg, c_reg / c_one, t_reg / c_reg))
}
