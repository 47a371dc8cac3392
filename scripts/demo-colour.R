# Smooths a noisy colour photograph with its channels separate and searched
# jointly, with no settings given (each call calibrates itself), and writes
# demo-output/zavok-colour.png: a part of the picture, then a zoom on an
# edge, each as original, noisy, separate and joint. Run from the
# repository root with the package installed, e.g.
#   R_LIBS=rlib Rscript scripts/demo-colour.R
library(zavok)

# fruits.jpg of Debian's opencv-doc (scripts/setup.sh installs it); the R
# logo of the jpeg package where it is missing.
photo <- "/usr/share/doc/opencv-doc/examples/data/fruits.jpg"
if (file.exists(photo)) {
  clean <- jpeg::readJPEG(photo)[201:480, 1:280, ]  # kiwi, orange and lemon
  zoom <- list(rows = 81:120, cols = 121:160)      # the orange's flesh
} else {
  photo <- system.file("img", "Rlogo.jpg", package = "jpeg")
  clean <- jpeg::readJPEG(photo)
  zoom <- list(rows = 21:60, cols = 31:70)
}

set.seed(2024)
noise_sd <- 0.04
noisy <- clean + rnorm(length(clean), sd = noise_sd)
threads <- getOption("zavok.threads", max(1L, parallel::detectCores() %/% 2L))

timed <- function(expr) {
  t <- system.time(value <- expr)[["elapsed"]]
  list(value = value, seconds = t)
}
# No settings: each call calibrates itself and says what it chose.
separate <- timed(cggm(noisy, channels = "separate", threads = threads, progress = FALSE))
joint <- timed(cggm(noisy, threads = threads, progress = FALSE))

# Pixels of colour whose hue ends up more than 30 degrees off the original's.
hue <- function(x) atan2(sqrt(3) * (x[, , 2] - x[, , 3]), 2 * x[, , 1] - x[, , 2] - x[, , 3])
chroma <- function(x) sqrt(3 * (x[, , 2] - x[, , 3])^2 + (2 * x[, , 1] - x[, , 2] - x[, , 3])^2) / 2
hue_off <- function(x) {
  d <- abs(hue(x) - hue(clean))
  sum(pmin(d, 2 * pi - d)[chroma(clean) > 0.1] > pi / 6)
}
psnr <- function(a) sprintf("%.2f dB", -10 * log10(mean((a - clean)^2)))
cat(sprintf("%s, %d x %d, noise sd %.2f, no settings given; %d threads\n",
            basename(photo), nrow(clean), ncol(clean), noise_sd, threads))
cat(sprintf("PSNR: noisy %s, separate %s, joint %s\n", psnr(noisy), psnr(separate$value),
            psnr(joint$value)))
cat(sprintf("Pixels whose hue is off by more than 30 degrees: noisy %d, separate %d, joint %d\n",
            hue_off(noisy), hue_off(separate$value), hue_off(joint$value)))
cat(sprintf("Time: separate %.2f s, joint %.2f s\n", separate$seconds, joint$seconds))

# Rows of panels, 8 white pixels apart; zoomed panels repeat every pixel.
panels <- list(clean, noisy, separate$value, joint$value)
enlarge <- function(x, times) x[rep(seq_len(nrow(x)), each = times),
                                rep(seq_len(ncol(x)), each = times), , drop = FALSE]
strip <- function(images) {
  h <- nrow(images[[1]])
  gap <- array(1, c(h, 8, 3))
  parts <- unlist(lapply(images, function(x) list(x, gap)), recursive = FALSE)
  parts <- parts[-length(parts)]
  out <- array(0, c(h, sum(vapply(parts, ncol, 0)), 3))
  at <- 0
  for (p in parts) {
    out[, at + seq_len(ncol(p)), ] <- p
    at <- at + ncol(p)
  }
  out
}
whole <- strip(panels)
times <- max(1L, floor(ncol(clean) / length(zoom$cols)))
zoomed <- strip(lapply(panels, function(x) enlarge(x[zoom$rows, zoom$cols, , drop = FALSE],
                                                     times)))
width <- max(ncol(whole), ncol(zoomed))
pad <- function(x) {
  out <- array(1, c(nrow(x), width, 3))
  out[, seq_len(ncol(x)), ] <- x
  out
}
picture <- array(1, c(nrow(whole) + 8 + nrow(zoomed), width, 3))
picture[seq_len(nrow(whole)), , ] <- pad(whole)
picture[nrow(whole) + 8 + seq_len(nrow(zoomed)), , ] <- pad(zoomed)
dir.create("demo-output", showWarnings = FALSE)
out <- file.path("demo-output", "zavok-colour.png")
png::writePNG(pmin(pmax(picture, 0), 1), out)
cat("Wrote ", out, " (original, noisy, separate, joint; below, the same zoomed)\n", sep = "")
