# How good the settings cggm() and cggm_lts() choose for themselves are: on
# real photographs and rasters with noise added, the PSNR of the
# uncalibrated call (cggm(y), cggm_lts(y)) against the best of a wide hand
# grid scored against the clean picture, and against the noisy input.
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/calibrate-quality.R
#
# Pictures: opencv-doc's photographs (grey and colour, centre crops of
# ZAVOK_QUALITY_SIDE pixels, default 160, and three whole, which calibrate
# on tiles), png's Rlogo.png and terra's elev.tif and logo.tif, values
# scaled to [0, 1]. Noise: Gaussian of sd 0.05
# and 0.1 (for cggm()), and 5 % salt and pepper (0 or 1) over Gaussian of sd
# 0.05 (for cggm_lts()). The grid: radius 1, 2, 3, 5, 7 by bandwidth 0.5,
# 0.75, 1, 1.5, 2, 3, 4 by sigma 1, 1.5, 2, 2.5, 3, 4, 5, 6 times the true
# noise sd (for cggm_lts() also trim 0.1, 0.2, 0.3, with radius 1, 2, 3, 5);
# the grid runs exact = FALSE, which differs from the exact kernel by far
# less than what is measured here. PSNR is over the finite cells, peak 1.
# Prints one table, in Markdown. ZAVOK_QUALITY_ONLY (a pattern) keeps only
# the pictures whose names it matches, ZAVOK_QUALITY_NOISE (a pattern) the
# noises.
suppressPackageStartupMessages(library(zavok))
side <- as.integer(Sys.getenv("ZAVOK_QUALITY_SIDE", "160"))
workers <- as.integer(Sys.getenv("ZAVOK_QUALITY_WORKERS", "3"))
threads <- as.integer(Sys.getenv("ZAVOK_QUALITY_THREADS", "4"))
options(zavok.threads = threads)
data_dir <- "/usr/share/doc/opencv-doc/examples/data"

crop <- function(a, n = side) {
  d <- dim(a)
  r <- seq_len(min(n, d[[1L]])) + (d[[1L]] - min(n, d[[1L]])) %/% 2
  c <- seq_len(min(n, d[[2L]])) + (d[[2L]] - min(n, d[[2L]])) %/% 2
  if (length(d) == 2L) a[r, c] else a[r, c, , drop = FALSE]
}
grey <- function(a) 0.299 * a[, , 1] + 0.587 * a[, , 2] + 0.114 * a[, , 3]
photo <- function(f) jpeg::readJPEG(file.path(data_dir, f))
scaled <- function(m) (m - min(m, na.rm = TRUE)) / diff(range(m, na.rm = TRUE))

elev <- terra::rast(system.file("ex/elev.tif", package = "terra"))
logo <- terra::rast(system.file("ex/logo.tif", package = "terra"))
pictures <- list(
  "baboon (grey)" = crop(grey(photo("baboon.jpg"))),
  "fruits (grey)" = crop(grey(photo("fruits.jpg"))),
  "building (grey)" = crop(grey(photo("building.jpg"))),
  "home (grey)" = crop(grey(photo("home.jpg"))),
  "starry_night (grey)" = crop(grey(photo("starry_night.jpg"))),
  "basketball1.png" = crop(png::readPNG(file.path(data_dir, "basketball1.png"))),
  "baboon (colour)" = crop(photo("baboon.jpg")),
  "fruits (colour)" = crop(photo("fruits.jpg")),
  "Rlogo.png" = png::readPNG(system.file("img", "Rlogo.png", package = "png"))[, , 1:3],
  "elev.tif" = scaled(terra::as.matrix(elev, wide = TRUE)),
  "logo.tif (grey)" = grey(terra::as.array(logo) / 255),
  # Whole photographs, over 256 x 256 pixels: calibrated on 4 tiles.
  "baboon 512 x 512 (grey)" = grey(photo("baboon.jpg")),
  "building 600 x 868 (grey)" = grey(photo("building.jpg")),
  "fruits 480 x 512 (colour)" = photo("fruits.jpg")
)

psnr <- function(f, x) {
  ok <- is.finite(x) & is.finite(f)
  -10 * log10(mean((f[ok] - x[ok])^2))
}

grid_for <- function(trimmed) {
  g <- expand.grid(k = c(1, 1.5, 2, 2.5, 3, 4, 5, 6), bandwidth = c(0.5, 0.75, 1, 1.5, 2, 3, 4),
                   radius = if (trimmed) c(1, 2, 3, 5) else c(1, 2, 3, 5, 7),
                   trim = if (trimmed) c(0.1, 0.2, 0.3) else 0)
  g
}

one_case <- function(name, noise) {
  x <- pictures[[name]]
  set.seed(nchar(name) * 7 + match(noise, c("gauss 0.05", "gauss 0.1", "impulse")))
  sd <- if (noise == "gauss 0.1") 0.1 else 0.05
  y <- x + rnorm(length(x), sd = sd)
  trimmed <- noise == "impulse"
  if (trimmed) {
    hit <- runif(length(x)) < 0.05
    y[hit] <- as.double(runif(sum(hit)) < 0.5)
  }
  smoother <- if (trimmed) cggm_lts else cggm
  started <- proc.time()[["elapsed"]]
  auto <- suppressMessages(smoother(y, na.rm = TRUE, progress = FALSE))
  seconds <- proc.time()[["elapsed"]] - started
  cal <- calibrate(y, if (trimmed) "cggm_lts" else "cggm")
  g <- grid_for(trimmed)
  scores <- vapply(seq_len(nrow(g)), function(i) {
    args <- list(y, sigma = g$k[[i]] * sd, radius = g$radius[[i]],
                 bandwidth = g$bandwidth[[i]], na.rm = TRUE, exact = FALSE, progress = FALSE)
    if (trimmed) args$trim <- g$trim[[i]]
    psnr(suppressWarnings(do.call(smoother, args)), x)
  }, 0)
  b <- which.max(scores)
  data.frame(picture = name, noise = noise, noisy = psnr(y, x), best = scores[[b]],
             best_setting = sprintf("r %d, bw %g, sigma %g sd%s", g$radius[[b]], g$bandwidth[[b]],
                                    g$k[[b]], if (trimmed) sprintf(", trim %g", g$trim[[b]]) else ""),
             calibrated = psnr(auto, x),
             chosen = sprintf("r %d, bw %.2f, sigma %.3g%s", cal$radius, cal$bandwidth, cal$sigma,
                              if (trimmed) sprintf(", trim %g", cal$trim) else ""),
             seconds = seconds)
}

only <- Sys.getenv("ZAVOK_QUALITY_ONLY", "")  # a pattern: only the pictures it matches
# and a pattern for the noises ("gauss 0.05", "gauss 0.1", "impulse").
only_noise <- Sys.getenv("ZAVOK_QUALITY_NOISE", "")
cases <- expand.grid(picture = grep(only, names(pictures), value = TRUE),
                     noise = grep(only_noise, c("gauss 0.05", "gauss 0.1", "impulse"), value = TRUE),
                     stringsAsFactors = FALSE)
rows <- parallel::mclapply(seq_len(nrow(cases)), function(i) {
  tryCatch(one_case(cases$picture[[i]], cases$noise[[i]]),
           error = function(e) {
             message(cases$picture[[i]], " / ", cases$noise[[i]], ": ", conditionMessage(e))
             NULL
           })
}, mc.cores = workers)
table <- do.call(rbind, rows)
table$gap <- table$calibrated - table$best
cat("| picture | noise | noisy dB | best of grid dB (setting) | cggm(y) / cggm_lts(y) dB (chosen) | gap dB |\n")
cat("|---|---|---:|---:|---:|---:|\n")
for (i in seq_len(nrow(table))) {
  with(table[i, ], cat(sprintf("| %s | %s | %.2f | %.2f (%s) | %.2f (%s) | %+.2f |\n", picture,
                               noise, noisy, best, best_setting, calibrated, chosen, gap)))
}
cat(sprintf("\nworst gap %.2f dB, median gap %.2f dB; worse than the noisy input: %d of %d\n",
            min(table$gap), stats::median(table$gap), sum(table$calibrated < table$noisy),
            nrow(table)))
saveRDS(table, file.path(tempdir(), "calibrate-quality.rds"))
