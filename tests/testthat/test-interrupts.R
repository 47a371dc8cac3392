# Calls that take minutes, stopped by a time limit within a second whatever
# the window: in a child R process, so that a call that failed to stop
# costs the test its timeout rather than the suite minutes.

test_that("a time limit stops a call whose single row takes minutes within a second", {
  skip_on_cran()
  got <- run_child(c(
    "library(zavok)",
    "set.seed(1)",
    # One row of 400 pixels, each searching a window of 801 x 801 (spatial
    # given in pixels by mistake): seconds a pixel, minutes the row.
    "img <- matrix(runif(400), 1, 400)",
    "stop_after <- function(expr) {",
    "  started <- proc.time()[['elapsed']]",
    "  setTimeLimit(elapsed = 1)",
    "  err <- tryCatch(suppressWarnings(expr), error = identity)",
    "  setTimeLimit(elapsed = Inf)",
    "  list(message = conditionMessage(err), took = proc.time()[['elapsed']] - started)",
    "}",
    "out <- list(",
    "  one = stop_after(cggm(img, 0.1, 1, threads = 1, progress = FALSE)),",
    "  two = stop_after(cggm(img, 0.1, 1, threads = 2, progress = FALSE)),",
    "  shown = stop_after(utils::capture.output(cggm(img, 0.1, 1, threads = 3, progress = TRUE))),",
    "  vector = stop_after(cggm(img, 0.1, 1, threads = 2, exact = FALSE, progress = FALSE)),",
    "  trimmed = stop_after(cggm_lts(img, 0.1, 1, 0.1, threads = 2, progress = FALSE)),",
    "  colour = stop_after(cggm(array(runif(1200), c(1, 400, 3)), 0.1, 1, threads = 2,",
    "                           progress = FALSE)),",
    # Windows of 2001 x 2001 cells on a 10 x 10 image: each trimmed fit
    # sorts four million values, on every worker at once.
    "  huge_trimmed = stop_after(cggm_lts(matrix(runif(100), 10), 0.1, radius = 1000,",
    "                                     trim = 0.2, threads = 4, progress = FALSE)),",
    "  huge_trimmed_one = stop_after(cggm_lts(matrix(runif(100), 10), 0.1, radius = 1000,",
    "                                         trim = 0.2, threads = 1, progress = FALSE)))",
    # R carries on.
    "out$after <- cggm(matrix(1.5, 3, 4), 1, 0.4, threads = 2, progress = FALSE)",
    "saveRDS(out, result_file)"
  ))
  for (case in c("one", "two", "shown", "vector", "trimmed", "colour", "huge_trimmed",
                 "huge_trimmed_one")) {
    expect_identical(got[[case]]$message, "reached elapsed time limit", label = case)
    expect_lt(got[[case]]$took, 2, label = case)
  }
  expect_identical(got$after, matrix(1.5, 3, 4))
})

test_that("a time limit stops noise_sd() on a matrix within half a second", {
  skip_on_cran()
  got <- run_child(c(
    "library(zavok)",
    "set.seed(1)",
    # 36 million cells: over a second of work on one thread.
    "img <- matrix(runif(36e6), 6000)",
    "stop_after <- function(expr) {",
    "  started <- proc.time()[['elapsed']]",
    "  setTimeLimit(elapsed = 0.25)",
    "  err <- tryCatch(expr, error = identity)",
    "  setTimeLimit(elapsed = Inf)",
    "  list(message = conditionMessage(err), took = proc.time()[['elapsed']] - started)",
    "}",
    "out <- list(one = stop_after(noise_sd(img, threads = 1)),",
    "            four = stop_after(noise_sd(img, threads = 4)))",
    "out$after <- noise_sd(volcano + 0)",
    "saveRDS(out, result_file)"
  ))
  for (case in c("one", "four")) {
    expect_identical(got[[case]]$message, "reached elapsed time limit", label = case)
    expect_lt(got[[case]]$took, 0.75, label = case)
  }
  expect_identical(got$after, noise_sd(volcano + 0))
})
