# Calls whose scratch storage cannot be had. They run in a child R process
# whose address space is capped with `ulimit -v`, so that the allocation
# really fails here (without the cap a machine with overcommit could grant
# it and then spend hours on the windows), and the child reports back what
# it saw through an RDS file.

limit_kb <- 1000000  # about 1 GB; R with the package loaded needs ~100 MB

run_capped <- function(code) {
  script <- tempfile(fileext = ".R")
  result <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, result)), add = TRUE)
  writeLines(c(sprintf("result_file <- %s", deparse(result)), code), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  cmd <- sprintf("ulimit -v %d && exec %s --vanilla %s", limit_kb, shQuote(rscript),
                 shQuote(script))
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  output <- suppressWarnings(system2("bash", c("-c", shQuote(cmd)), stdout = TRUE,
                                     stderr = TRUE, env = paste0("R_LIBS=", shQuote(libs)),
                                     timeout = 300))
  if (!file.exists(result)) {
    stop("the capped R process wrote no result:\n", paste(output, collapse = "\n"))
  }
  readRDS(result)
}

# The bytes an error message says are needed ("needs 4.0 GB"), or NA.
bytes_named <- function(message) {
  m <- regmatches(message, regexec("needs ([0-9.]+) (bytes|kB|MB|GB|TB|PB|EB)", message))[[1]]
  if (length(m) != 3) return(NA_real_)
  as.numeric(m[2]) * 1000^(match(m[3], c("bytes", "kB", "MB", "GB", "TB", "PB", "EB")) - 1)
}

padded_bytes <- function(nrow, ncol, radius) (nrow + 2 * radius) * (ncol + 2 * radius) * 8
# The trimmed fit's window, mask and index array, and the window kept sorted
# (its values, their next arrangement and its columns): four doubles and two
# ints per window cell for every thread.
trim_bytes <- function(radius, threads) (2 * radius + 1)^2 * threads * (4 * 8 + 4 + 4)

test_that("a window that cannot fit in memory is refused before any allocation", {
  skip_on_cran()
  skip_if_not(identical(Sys.info()[["sysname"]], "Linux"), "needs Linux's ulimit")
  skip_if(Sys.which("bash") == "", "needs bash")

  small <- matrix(c(0, 1, 4, 2, 2.5, 3, 1, 0, 9, 1, 2, 2), 3, 4)
  got <- run_capped(c(
    "library(zavok)",
    "message_of <- function(expr) tryCatch({ force(expr); '' }, error = conditionMessage)",
    "messages <- c(",
    # 1 x 1 image, radius 11180: a padded copy of 22361^2 doubles, ~4 GB.
    "  plain = message_of(cggm(matrix(1, 1, 1), 1, 11180, threads = 1)),",
    "  trimmed = message_of(cggm_lts(matrix(1, 1, 1), 1, 11180, trim = 0.1, threads = 1)),",
    # 8 x 8, radius 8000, two threads: each thread's trimmed scratch is ~10 GB.
    "  threads = message_of(cggm_lts(matrix(1, 8, 8), 1, 1000, trim = 0.2, threads = 2)),",
    # The .C entry point: 40 x 30, radius 12000, ~4.6 GB.
    "  entry = message_of(utils::capture.output(.C('c_cggm', double(1200), 40L, 30L, 1, 300,",
    "    result = double(1200), PACKAGE = 'zavok'))),",
    # 10 x 10, radius 10000, four threads: 67 GB of trimmed scratch.
    "  radius = message_of(cggm_lts(matrix(runif(100), 10), 10, radius = 1e4, trim = 0.2,",
    "                               threads = 4)),",
    # A colour picture's padded copy and gathered windows.
    "  colour = message_of(cggm(array(1, c(2, 2, 3)), 1, radius = 6000, threads = 1)))",
    sprintf("small <- %s", paste(deparse(small), collapse = "")),
    "after <- list(",
    "  plain = cggm(small, 0.5, 0.5, threads = 1),",
    "  trimmed = cggm_lts(small, 0.5, 0.5, trim = 0.25, threads = 2),",
    "  entry = .C('c_cggm', small, 3L, 4L, 0.5, 0.5, result = double(12),",
    "             PACKAGE = 'zavok')$result)",
    "saveRDS(list(messages = messages, after = after), result_file)"
  ))

  lower <- c(
    plain = padded_bytes(1, 1, 11180),
    trimmed = padded_bytes(1, 1, 11180) + trim_bytes(11180, 1),
    threads = padded_bytes(8, 8, 8000) + trim_bytes(8000, 2),
    entry = padded_bytes(40, 30, 12000)
  )
  for (case in names(lower)) {
    msg <- got$messages[[case]]
    expect_match(msg, "^`spatial` = [0-9]+ gives a window of radius [0-9]+, which needs ",
                 label = case)
    # What the cap leaves beside the address space R has mapped already.
    expect_match(msg, "more than the [0-9.]+ MB available; the largest radius that fits is [0-9]+",
                 label = case)
    bytes <- bytes_named(msg)
    # At least what the documented storage takes (to the 0.1 GB printed), and
    # not wildly more.
    expect_gte(bytes, 0.95 * lower[[case]], label = case)
    expect_lt(bytes, 2 * lower[[case]], label = case)
  }
  expect_match(got$messages[["radius"]], paste0(
    "^`radius` = 10000 needs 67.2 GB of working memory for this 10 x 10 image, more than ",
    "the [0-9.]+ MB available; the largest radius that fits is [0-9]+$"))
  # Three doubles and a mark per padded cell.
  expect_match(got$messages[["colour"]], "^`radius` = 6000 needs 3.5 GB .* 2 x 2 image")

  # The session that failed smooths as any other does.
  expect_identical(got$after$plain, cggm(small, 0.5, 0.5, threads = 1))
  expect_identical(got$after$trimmed, cggm_lts(small, 0.5, 0.5, trim = 0.25, threads = 2))
  capture.output(entry <- .C("c_cggm", small, 3L, 4L, 0.5, 0.5, result = double(12),
                             PACKAGE = "zavok")$result)
  expect_identical(got$after$entry, entry)
})

test_that("the largest radius an error advises fits beside what the process holds", {
  skip_on_cran()
  skip_if_not(identical(Sys.info()[["sysname"]], "Linux"), "needs Linux's ulimit")
  skip_if(Sys.which("bash") == "", "needs bash")
  # The advice is taken at once: its window fits, so the call gets to work,
  # which a time limit then stops (the advised window of a 3 x 3 image takes
  # minutes). The first case's window once fitted the cap alone, not beside
  # the 100 MB R holds, and failed in its allocation naming 0 bytes.
  got <- run_capped(c(
    "library(zavok)",
    "message_of <- function(expr) tryCatch({ force(expr); '' }, error = conditionMessage)",
    "advised <- function(msg) as.integer(sub('.*the largest radius that fits is ([0-9]+).*', '\\\\1', msg))",
    "timed <- function(r) message_of(local({",
    "  setTimeLimit(elapsed = 2, transient = TRUE)",
    "  suppressWarnings(cggm(matrix(runif(9), 3), sigma = 0.2, radius = r, threads = 1))",
    "}))",
    "first <- message_of(suppressWarnings(cggm(matrix(runif(1e4), 100), 0.1, radius = 5484L,",
    "                                          bandwidth = 1, threads = 1)))",
    "wide <- message_of(suppressWarnings(cggm(matrix(runif(9), 3), sigma = 0.2, radius = 1e4,",
    "                                         threads = 1)))",
    "saveRDS(list(first = first, wide = wide, taken = timed(advised(wide)),",
    "             above = timed(as.integer(advised(wide) * 1.1))), result_file)"
  ))
  expect_match(got$first, "^`radius` = 5484 needs 980.0 MB .* the largest radius that fits is")
  expect_match(got$wide, "^`radius` = 10000 needs 3.2 GB .* the largest radius that fits is")
  expect_match(got$taken, "time limit")
  expect_match(got$above, "the largest radius that fits is")
})
