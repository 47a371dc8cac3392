# Smooths a synthetic 256 x 256 test picture with both smoothers and writes
# demo-output/zavok-demo.png: original, noisy, cggm() and cggm_lts() side by
# side. Run from the repository root with the package installed, e.g.
#   R_LIBS=rlib Rscript scripts/demo.R
library(zavok)

# Shapes with sharp edges over a smooth background, values in [0, 1]: what
# an edge-preserving smoother should keep is obvious to the eye.
test_picture <- function(n = 256) {
  u <- (seq_len(n) - 0.5) / n
  row <- matrix(u, n, n)           # 0 at the top, 1 at the bottom
  col <- matrix(u, n, n, byrow = TRUE)
  img <- 0.25 + 0.3 * col          # left-to-right gradient
  img[(row - 0.32)^2 + (col - 0.3)^2 < 0.2^2] <- 0.9                  # disc
  img[row > 0.55 & row < 0.9 & col > 0.55 & col < 0.9] <- 0.08        # square
  # A triangle whose inside brightens towards its base.
  inside <- row > 0.1 & row < 0.45 & abs(col - 0.75) < (row - 0.1) * 0.55
  img[inside] <- 0.45 + row[inside]
  # Bars 6 pixels wide, narrower than most windows' reach.
  bars <- row > 0.62 & row < 0.88 & col > 0.08 & col < 0.45
  img[bars] <- ifelse((floor(col[bars] * n / 6) %% 2) == 0, 0.85, 0.15)
  img
}

rmse <- function(a, b) sqrt(mean((a - b)^2))

set.seed(2024)
clean <- test_picture()
noise <- 0.06
noisy <- clean + rnorm(length(clean), sd = noise)
# Impulse noise: 4 % of the pixels stuck at black or white.
hit <- sample(length(noisy), round(0.04 * length(noisy)))
noisy[hit] <- sample(c(0, 1), length(hit), replace = TRUE)

# sigma about 2.5 times the noise; radius floor(256 * 0.012) = 3 pixels.
sigma <- 2.5 * noise
spatial <- 0.012
threads <- getOption("zavok.threads", max(1L, parallel::detectCores() %/% 2L))

timed <- function(expr) {
  t <- system.time(value <- expr)[["elapsed"]]
  list(value = value, seconds = t)
}
plain <- timed(cggm(noisy, sigma, spatial, threads = threads, progress = FALSE))
trimmed <- timed(cggm_lts(noisy, sigma, spatial, trim = 0.2, threads = threads,
                          progress = FALSE))

cat(sprintf("Image %d x %d, Gaussian noise sd %.2f plus %.0f %% impulses; sigma %.2f, spatial %.3f (radius %d), %d threads\n",
            nrow(clean), ncol(clean), noise, 100 * length(hit) / length(clean),
            sigma, spatial, floor(max(dim(clean)) * spatial), threads))
cat(sprintf("RMSE against the clean image: noisy %.4f, cggm %.4f, cggm_lts %.4f\n",
            rmse(noisy, clean), rmse(plain$value, clean), rmse(trimmed$value, clean)))
cat(sprintf("Time: cggm %.2f s, cggm_lts %.2f s\n", plain$seconds, trimmed$seconds))

panels <- list(original = clean, noisy = noisy, "cggm()" = plain$value,
               "cggm_lts(trim = 0.2)" = trimmed$value)
dir.create("demo-output", showWarnings = FALSE)
out <- file.path("demo-output", "zavok-demo.png")
if (capabilities("cairo")) {
  png(out, width = 4 * 300, height = 330, type = "cairo")
  par(mfrow = c(1, 4), mar = c(0.5, 0.5, 2.5, 0.5))
  for (name in names(panels)) {
    p <- pmin(pmax(panels[[name]], 0), 1)
    # image() draws the first row at the bottom: flip so the picture is upright.
    image(t(p[nrow(p):1, ]), col = gray.colors(256, 0, 1), zlim = c(0, 1),
          axes = FALSE, useRaster = TRUE, asp = 1)
    title(name, cex.main = 2)
  }
  invisible(dev.off())
} else {
  # Without cairo, no text: the four pictures in a row, 8 pixels apart.
  gap <- matrix(1, nrow(clean), 8)
  strip <- do.call(cbind, c(rbind(lapply(panels, function(p) pmin(pmax(p, 0), 1)),
                                  list(gap)))[-8])
  png::writePNG(strip, out)
}
cat("Wrote ", out, "\n", sep = "")
