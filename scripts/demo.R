# What the defaults give on a real photograph: cggm() and cggm_lts() called
# with no settings at all (each calibrates itself, and says what it chose)
# on a grey photograph with Gaussian noise, with salt and pepper, and clean.
# Writes demo-output/zavok-demo.png: noisy and smoothed for each. Run from
# the repository root with the package installed, e.g.
#   R_LIBS=rlib Rscript scripts/demo.R
library(zavok)

# building.jpg of Debian's opencv-doc (scripts/setup.sh installs it); the R
# logo of the jpeg package where it is missing.
photo <- "/usr/share/doc/opencv-doc/examples/data/building.jpg"
if (!file.exists(photo)) photo <- system.file("img", "Rlogo.jpg", package = "jpeg")
rgb <- jpeg::readJPEG(photo)
grey <- 0.299 * rgb[, , 1] + 0.587 * rgb[, , 2] + 0.114 * rgb[, , 3]
side <- min(256L, dim(grey))
clean <- round(255 * grey[seq_len(side), seq_len(side)]) / 255  # 8-bit levels

psnr <- function(a) sprintf("%.2f dB", -10 * log10(mean((a - clean)^2)))
timed <- function(expr) {
  t <- system.time(value <- expr)[["elapsed"]]
  list(value = value, seconds = t)
}

set.seed(2024)
gaussian <- clean + rnorm(length(clean), sd = 0.05)
impulses <- clean
hit <- runif(length(clean)) < 0.05
impulses[hit] <- sample(c(0, 1), sum(hit), replace = TRUE)

cat(sprintf("%s, grey, %d x %d, 8-bit levels; every call without settings\n",
            basename(photo), side, side))
cases <- list(
  list(name = "Gaussian noise sd 0.05", y = gaussian, fun = "cggm"),
  list(name = "Gaussian noise sd 0.05", y = gaussian, fun = "cggm_lts"),
  list(name = "5 % salt and pepper", y = impulses, fun = "cggm_lts"),
  list(name = "clean", y = clean, fun = "cggm"),
  list(name = "clean", y = clean, fun = "cggm_lts")
)
panels <- list()
for (case in cases) {
  run <- timed(do.call(case$fun, list(case$y, progress = FALSE)))
  median3 <- if (case$fun == "cggm_lts" && case$name != "clean") {
    # A 3 x 3 median, the usual answer to salt and pepper, for comparison.
    n <- nrow(case$y)
    p <- case$y[c(1, seq_len(n), n), c(1, seq_len(n), n)]
    s <- sapply(0:8, function(k) p[k %% 3 + seq_len(n), k %/% 3 + seq_len(n)])
    sprintf(", 3 x 3 median %s", psnr(matrix(apply(s, 1, stats::median), n)))
  } else ""
  cat(sprintf("  %-24s %-9s input %s, result %s%s (%.1f s with calibration)\n",
              case$name, paste0(case$fun, "()"),
              if (case$name == "clean") "-" else psnr(case$y), psnr(run$value), median3,
              run$seconds))
  if (case$name != "clean" && !(case$name == "Gaussian noise sd 0.05" && case$fun == "cggm_lts")) {
    panels[[paste(case$name, "(input)")]] <- case$y
    panels[[paste0(case$fun, "()")]] <- run$value
  }
}

dir.create("demo-output", showWarnings = FALSE)
out <- file.path("demo-output", "zavok-demo.png")
if (capabilities("cairo")) {
  png(out, width = length(panels) * 300, height = 330, type = "cairo")
  par(mfrow = c(1, length(panels)), mar = c(0.5, 0.5, 2.5, 0.5))
  for (name in names(panels)) {
    p <- pmin(pmax(panels[[name]], 0), 1)
    # image() draws the first row at the bottom: flip so the picture is upright.
    image(t(p[nrow(p):1, ]), col = gray.colors(256, 0, 1), zlim = c(0, 1),
          axes = FALSE, useRaster = TRUE, asp = 1)
    title(name, cex.main = 1.6)
  }
  invisible(dev.off())
} else {
  # Without cairo, no text: the pictures in a row, 8 pixels apart.
  gap <- matrix(1, side, 8)
  parts <- unlist(lapply(panels, function(p) list(pmin(pmax(p, 0), 1), gap)), recursive = FALSE)
  png::writePNG(do.call(cbind, parts[-length(parts)]), out)
}
cat("Wrote ", out, "\n", sep = "")
