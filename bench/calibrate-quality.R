# How good the settings cggm() and cggm_lts() choose for themselves are: on
# real photographs and rasters with noise added, the PSNR of the
# uncalibrated call (cggm(y), cggm_lts(y)) against the best of a wide hand
# grid scored against the clean picture, against the noisy input, and, for
# impulses alone, against a 3 x 3 median.
#
#   bash scripts/install.sh && R_LIBS=rlib Rscript bench/calibrate-quality.R
#
# Pictures: opencv-doc's photographs (grey and colour, centre crops of
# ZAVOK_QUALITY_SIDE pixels, default 160, and three whole, which calibrate
# on tiles), png's Rlogo.png and terra's elev.tif and logo.tif, values
# scaled to [0, 1]. Noises: Gaussian of sd 0.02, 0.05 and 0.1 (both
# smoothers; the grid is cggm()'s, for 0.05 and 0.1); 5 % salt and pepper
# (0 or 1) over Gaussian of sd 0.05 ("impulse", cggm_lts()'s grid); 5 % and
# 10 % salt and pepper alone on the picture rounded to 8 bits ("s&p 5%",
# "s&p 10%": no grid, the 3 x 3 median instead); and none, on the 8-bit
# picture ("clean": how far each smoother moves it). The grid: radius 1, 2,
# 3, 5, 7 by bandwidth 0.5, 0.75, 1, 1.5, 2, 3, 4 by sigma 1, 1.5, 2, 2.5,
# 3, 4, 5, 6 times the true noise sd (for cggm_lts() also trim 0.1, 0.2,
# 0.3, with radius 1, 2, 3, 5); the grid runs exact = FALSE, which differs
# from the exact kernel by far less than what is measured here. PSNR is
# over the finite cells, peak 1.
# Prints one table, in Markdown. ZAVOK_QUALITY_ONLY (a pattern) keeps only
# the pictures whose names it matches, ZAVOK_QUALITY_NOISE (a pattern) the
# noises; ZAVOK_QUALITY_WORKERS x ZAVOK_QUALITY_THREADS cores are used.
suppressPackageStartupMessages(library(zavok))
side <- as.integer(Sys.getenv("ZAVOK_QUALITY_SIDE", "160"))
workers <- as.integer(Sys.getenv("ZAVOK_QUALITY_WORKERS", "2"))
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

# The 3 x 3 median (border values repeated), the classic answer to salt
# and pepper, for comparison.
median3 <- function(m) {
  if (length(dim(m)) == 3L) {
    for (k in seq_len(dim(m)[[3L]])) m[, , k] <- median3(m[, , k])
    return(m)
  }
  nr <- nrow(m)
  nc <- ncol(m)
  p <- m[c(1L, seq_len(nr), nr), c(1L, seq_len(nc), nc)]
  v <- sapply(0:8, function(k) p[k %/% 3 + seq_len(nr), k %% 3 + seq_len(nc)])
  matrix(apply(v, 1L, stats::median), nr, nc)
}

noises <- c("gauss 0.02", "gauss 0.05", "gauss 0.1", "impulse", "s&p 5%", "s&p 10%", "clean")

one_case <- function(name, noise) {
  x <- pictures[[name]]
  set.seed(nchar(name) * 7 + match(noise, noises))
  eight_bit <- noise %in% c("s&p 5%", "s&p 10%", "clean")
  if (eight_bit) x <- round(255 * x) / 255
  sd <- switch(noise, "gauss 0.02" = 0.02, "gauss 0.1" = 0.1, "gauss 0.05" = , impulse = 0.05, 0)
  y <- x + rnorm(length(x), sd = sd)
  share <- switch(noise, impulse = , "s&p 5%" = 0.05, "s&p 10%" = 0.1, 0)
  if (share > 0) {
    # Impulses strike the picture, not a raster's nodata (where no clean
    # value scores what a smoother makes of them).
    hit <- runif(length(x)) < share & is.finite(x)
    y[hit] <- as.double(runif(sum(hit)) < 0.5)
  }
  trimmed <- noise == "impulse"
  started <- proc.time()[["elapsed"]]
  auto <- suppressMessages(cggm(y, na.rm = TRUE, progress = FALSE))
  seconds <- proc.time()[["elapsed"]] - started
  auto_lts <- suppressMessages(cggm_lts(y, na.rm = TRUE, progress = FALSE))
  cal <- calibrate(y, if (trimmed || share > 0) "cggm_lts" else "cggm")
  gridded <- noise %in% c("gauss 0.05", "gauss 0.1", "impulse")
  best <- NA_real_
  best_setting <- ""
  if (gridded) {
    smoother <- if (trimmed) cggm_lts else cggm
    g <- grid_for(trimmed)
    scores <- vapply(seq_len(nrow(g)), function(i) {
      args <- list(y, sigma = g$k[[i]] * sd, radius = g$radius[[i]],
                   bandwidth = g$bandwidth[[i]], na.rm = TRUE, exact = FALSE, progress = FALSE)
      if (trimmed) args$trim <- g$trim[[i]]
      psnr(suppressWarnings(do.call(smoother, args)), x)
    }, 0)
    b <- which.max(scores)
    best <- scores[[b]]
    best_setting <- sprintf("r %d, bw %g, sigma %g sd%s", g$radius[[b]], g$bandwidth[[b]],
                            g$k[[b]], if (trimmed) sprintf(", trim %g", g$trim[[b]]) else "")
  }
  data.frame(picture = name, noise = noise, noisy = psnr(y, x), best = best,
             best_setting = best_setting, cggm = psnr(auto, x), cggm_lts = psnr(auto_lts, x),
             median3 = if (share > 0) psnr(median3(y), x) else NA_real_,
             calibrated = psnr(if (trimmed) auto_lts else auto, x),
             # The calibration's own estimate of its error, peak 1.
             estimate = if (nrow(cal$table)) -10 * log10(max(cal$table$score[cal$table$chosen],
                                                             .Machine$double.xmin)) else NA_real_,
             chosen = if (is.null(cal$radius)) "" else
               sprintf("r %d, bw %.2f, sigma %.3g%s", cal$radius, cal$bandwidth, cal$sigma,
                       if (!is.na(cal$trim)) sprintf(", trim %g", cal$trim) else ""),
             seconds = seconds)
}

only <- Sys.getenv("ZAVOK_QUALITY_ONLY", "")  # a pattern: only the pictures it matches
# and a pattern for the noises ("gauss 0.05", "gauss 0.1", "impulse").
only_noise <- Sys.getenv("ZAVOK_QUALITY_NOISE", "")
cases <- expand.grid(picture = grep(only, names(pictures), value = TRUE),
                     noise = grep(only_noise, noises, value = TRUE),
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
if (is.null(table$estimate)) table$estimate <- NA_real_
cat("| picture | noise | noisy dB | best of grid dB (setting) | cggm(y) dB | cggm_lts(y) dB | 3x3 median dB | chosen (by the smoother of the grid; cggm_lts for impulses) | its estimate dB | gap dB |\n")
cat("|---|---|---:|---:|---:|---:|---:|---|---:|---:|\n")
for (i in seq_len(nrow(table))) {
  with(table[i, ], cat(sprintf("| %s | %s | %.2f | %s | %.2f | %.2f | %s | %s | %s | %s |\n", picture,
                               noise, noisy,
                               if (is.na(best)) "" else sprintf("%.2f (%s)", best, best_setting),
                               cggm, cggm_lts, if (is.na(median3)) "" else sprintf("%.2f", median3),
                               chosen, if (is.na(estimate)) "" else sprintf("%.2f", estimate),
                               if (is.na(gap)) "" else sprintf("%+.2f", gap))))
}
g <- table[!is.na(table$gap), ]
cat(sprintf("\ngrid cases: worst gap %.2f dB, median gap %.2f dB; worse than the noisy input: %d of %d\n",
            min(g$gap), stats::median(g$gap), sum(g$calibrated < g$noisy), nrow(g)))
ga <- table[grepl("^gauss", table$noise), ]
cat(sprintf(paste0("Gaussian: cggm_lts(y) - noisy at least %.2f dB, cggm_lts(y) - cggm(y) at ",
                   "least %.2f dB (%d cases)\n"),
            min(ga$cggm_lts - ga$noisy), min(ga$cggm_lts - ga$cggm), nrow(ga)))
sp <- table[grepl("^s&p", table$noise), ]
if (nrow(sp)) cat(sprintf("salt and pepper: cggm_lts(y) - 3x3 median at least %.2f dB, median %.2f dB (%d cases)\n",
                          min(sp$cggm_lts - sp$median3), stats::median(sp$cggm_lts - sp$median3), nrow(sp)))
cl <- table[table$noise == "clean", ]
if (nrow(cl)) cat(sprintf("clean: cggm(y) at least %.1f dB, cggm_lts(y) at least %.1f dB (%d cases)\n",
                          min(cl$cggm), min(cl$cggm_lts), nrow(cl)))
saveRDS(table, Sys.getenv("ZAVOK_QUALITY_RDS", file.path(tempdir(), "calibrate-quality.rds")))
