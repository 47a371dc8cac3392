# The package's own threads: a forked child (parallel::mclapply()) runs
# threaded calls after its parent ran one, and threads the system cannot
# give mean fewer threads, never a dead R. Each in a child R process with a
# timeout, so that a child that hangs or dies fails the test instead of the
# suite.

test_that("mclapply() after a threaded call runs threaded calls in its children", {
  skip_on_cran()
  skip_on_os("windows")  # no fork
  got <- run_child(c(
    "library(zavok)",
    "set.seed(1)",
    "x <- matrix(runif(120 * 90), 120)",
    "rgb <- array(runif(60 * 50 * 3), c(60, 50, 3))",
    "want <- list(grey = cggm(x, 0.2, radius = 2, threads = 4),",
    "             trimmed = cggm_lts(x, 0.2, radius = 2, trim = 0.2, threads = 4),",
    "             colour = cggm(rgb, 0.2, radius = 2, threads = 4))",
    "got <- parallel::mclapply(1:2, function(i) list(",
    "  grey = cggm(x, 0.2, radius = 2, threads = 4),",
    "  trimmed = cggm_lts(x, 0.2, radius = 2, trim = 0.2, threads = 4),",
    "  colour = cggm(rgb, 0.2, radius = 2, threads = 4)), mc.cores = 2)",
    "saveRDS(list(want = want, got = got), result_file)"
  ), timeout = 60)
  expect_length(got$got, 2)
  for (child in got$got) expect_identical(child, got$want)
})

test_that("threads the system cannot give mean fewer threads: a result, or an R error", {
  skip_on_cran()
  skip_if_not(identical(Sys.info()[["sysname"]], "Linux"), "needs Linux's ulimit")
  skip_if(Sys.which("bash") == "", "needs bash")
  # 256 threads' stacks (8 MB each by default) do not fit in 2 GB of address
  # space beside R: the system refuses some of them.
  got <- run_child(c(
    "library(zavok)",
    "set.seed(2)",
    "x <- matrix(runif(300 * 200), 300)",
    "one <- cggm(x, 0.2, radius = 1, threads = 1)",
    "many <- tryCatch(cggm(x, 0.2, radius = 1, threads = 256), error = conditionMessage)",
    "vector <- tryCatch(cggm(x, 0.2, radius = 1, threads = 256, exact = FALSE),",
    "                   error = conditionMessage)",
    "saveRDS(list(one = one, many = many, vector = vector,",
    "             vector_one = cggm(x, 0.2, radius = 1, threads = 1, exact = FALSE)),",
    "        result_file)"
  ), timeout = 120, vmem_kb = 2000000)
  expect_identical(got$many, got$one)
  expect_identical(got$vector, got$vector_one)
})
