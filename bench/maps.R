# Whole calls with sigma and bandwidth maps against the scalar call of the
# same radius, timed in turn in one process (medians of `runs`):
#   R_LIBS=rlib Rscript bench/maps.R [side] [settings] [runs]
# The map has `settings` distinct (sigma, bandwidth) pairs laid out in
# square regions of 64 pixels, as a calibrated map quantised to a few levels
# would be; sigma around 0.05 and bandwidth around 1.2, as calibration picks
# them for a picture of noise sd 0.05.
library(zavok)
args <- commandArgs(TRUE)
side <- if (length(args) >= 1) as.integer(args[[1]]) else 512L
settings <- if (length(args) >= 2) as.integer(args[[2]]) else 8L
runs <- if (length(args) >= 3) as.integer(args[[3]]) else 5L
set.seed(1)
grey <- outer(seq_len(side), seq_len(side), function(i, j) 0.5 + 0.3 * sin(i / 40) * cos(j / 55))
grey <- grey + rnorm(length(grey), sd = 0.05)
colour <- array(c(grey, grey * 0.8, 1 - grey), c(side, side, 3))
region <- outer((seq_len(side) - 1) %/% 64, (seq_len(side) - 1) %/% 64,
                function(a, b) (a * 7 + b * 3) %% settings)
sigma_map <- matrix(0.03 + 0.01 * (region %% 4), side, side)
bandwidth_map <- matrix(1 + 0.5 * (region %/% 4), side, side)
# The same work as the scalar call: 8 settings a hair apart, which cost
# only their own tables and the pixels' choice among them.
near_sigma <- matrix(0.04 * (1 + 1e-12 * region), side, side)
near_bandwidth <- matrix(1.2 * (1 + 1e-12 * region), side, side)
maps <- list(near = list(near_sigma, near_bandwidth), varied = list(sigma_map, bandwidth_map))
time <- function(f) system.time(f())[["elapsed"]]
for (what in c("grey", "colour")) {
  x <- if (what == "grey") grey else colour
  for (exact in c(TRUE, FALSE)) {
    scalar <- function() cggm(x, sigma = 0.04, radius = 3L, bandwidth = 1.2, exact = exact,
                              threads = 4L, progress = FALSE)
    for (m in names(maps)) {
      mapped <- function() cggm(x, sigma = maps[[m]][[1]], radius = 3L,
                                bandwidth = maps[[m]][[2]], exact = exact, threads = 4L,
                                progress = FALSE)
      scalar(); mapped()
      t <- replicate(runs, c(time(scalar), time(mapped)))
      cat(sprintf("%-6s %4d^2 exact=%-5s %-6s map  scalar %.3f s  map %.3f s  ratio %.3f\n",
                  what, side, exact, m, median(t[1, ]), median(t[2, ]),
                  median(t[2, ] / t[1, ])))
    }
  }
}
