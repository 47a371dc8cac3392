# The joint 3-channel search against one grey channel, whole calls at
# 512 x 512, radius 3, one thread: cggm() exact and vectorised, cggm_lts().
# Each library given runs in a child R of its own, the libraries taking
# turns within each repetition, and within a child each grey call right
# before its colour call, so that the two of a pair see the same load of a
# shared machine. Prints the medians of the times, the ratios rgb / grey of
# those medians, and the medians of the ratios of each pair.
#
#   Rscript bench/colour-ratio.R LIB [LIB ...]     (package libraries)
#
# Environment: ZAVOK_BENCH_REPS repetitions (default 3).
libs <- commandArgs(TRUE)
if (!length(libs)) libs <- "rlib"
reps <- as.integer(Sys.getenv("ZAVOK_BENCH_REPS", "3"))
child <- tempfile(fileext = ".R")
writeLines(c(
  "suppressMessages(library(zavok))",
  "set.seed(1); n <- 512",
  "rgb <- array(runif(n * n * 3), c(n, n, 3)); grey <- rgb[, , 1]",
  "tm <- function(f) { gc(); system.time(f())[['elapsed']] }",
  "cases <- list(",
  "  grey_exact = function() cggm(grey, 0.1, radius = 3, threads = 1, progress = FALSE),",
  "  rgb_exact = function() cggm(rgb, 0.1, radius = 3, threads = 1, progress = FALSE),",
  "  grey_vector = function() cggm(grey, 0.1, radius = 3, threads = 1, progress = FALSE, exact = FALSE),",
  "  rgb_vector = function() cggm(rgb, 0.1, radius = 3, threads = 1, progress = FALSE, exact = FALSE),",
  "  grey_lts = function() cggm_lts(grey, 0.1, radius = 3, trim = 0.2, threads = 1, progress = FALSE),",
  "  rgb_lts = function() cggm_lts(rgb, 0.1, radius = 3, trim = 0.2, threads = 1, progress = FALSE))",
  "for (nm in names(cases)) cat(nm, tm(cases[[nm]]), '\\n')"), child)
rows <- list()
for (r in seq_len(reps)) for (lib in libs) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", child), stdout = TRUE,
                 env = paste0("R_LIBS=", lib))
  t <- read.table(text = out, col.names = c("case", "s"))
  rows[[length(rows) + 1]] <- cbind(lib = lib, rep = r, t)
}
d <- do.call(rbind, rows)
m <- tapply(d$s, list(d$case, d$lib), median)
print(round(m, 3))
ratio <- function(l) c(exact = m["rgb_exact", l] / m["grey_exact", l],
                       vector = m["rgb_vector", l] / m["grey_vector", l],
                       lts = m["rgb_lts", l] / m["grey_lts", l])
cat("ratios of the medians\n")
print(round(t(sapply(colnames(m), ratio)), 2))
pairs <- function(l) {
  s <- d[d$lib == l, ]
  at <- function(case) s$s[s$case == case][order(s$rep[s$case == case])]
  c(exact = median(at("rgb_exact") / at("grey_exact")),
    vector = median(at("rgb_vector") / at("grey_vector")),
    lts = median(at("rgb_lts") / at("grey_lts")))
}
cat("medians of the pairs' ratios\n")
print(round(t(sapply(colnames(m), pairs)), 2))
