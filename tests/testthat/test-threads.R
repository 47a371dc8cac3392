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
  skip_if(parallelly::availableCores() < 2, "needs 2 cores, or no thread is refused")
  # A thread's stack is as large as the stack limit: two of 1 GB do not fit
  # in 2 GB of address space beside R, so the system refuses all threads
  # but one or two of the most this process may have.
  got <- run_child(c(
    "library(zavok)",
    "set.seed(2)",
    "x <- matrix(runif(300 * 200), 300)",
    "one <- cggm(x, 0.2, radius = 1, threads = 1)",
    "many <- tryCatch(cggm(x, 0.2, radius = 1, threads = 256), error = conditionMessage)",
    "vector <- tryCatch(cggm(x, 0.2, radius = 1, threads = 256, exact = FALSE),",
    "                   error = conditionMessage)",
    "saveRDS(list(one = one, many = many, vector = vector,",
    "             vector_one = cggm(x, 0.2, radius = 1, threads = 1, exact = FALSE),",
    "             tasks = length(list.files('/proc/self/task')),",
    "             cores = parallelly::availableCores()),",
    "        result_file)"
  ), timeout = 120, vmem_kb = 2000000, shell = "ulimit -s 1000000")
  expect_identical(got$many, got$one)
  expect_identical(got$vector, got$vector_one)
  expect_lt(got$tasks - 1L, got$cores)
})

test_that("threads stop at the CPUs the process may use, not the machine's cores", {
  skip_on_cran()
  skip_if(!nzchar(Sys.which("taskset")) || !dir.exists("/proc/self/task"),
          "needs taskset and Linux's /proc")
  skip_if(parallelly::availableCores() < 3, "needs 3 cores, to be held to 2 of them")
  # The shell that starts the child, and so the child, may run on CPUs 0
  # and 1 only; threads = 15 then means 2, and the pool starts no more.
  got <- run_child(c(
    "library(zavok)",
    "x <- matrix(runif(300 * 200), 300)",
    "a <- cggm(x, 0.2, radius = 1, threads = 15)",
    "saveRDS(list(tasks = length(list.files('/proc/self/task')),",
    "             asked = zavok:::check_threads(15), default = zavok:::check_threads(NULL),",
    "             same = identical(a, cggm(x, 0.2, radius = 1, threads = 1))), result_file)"
  ), timeout = 60, shell = "taskset -p -c 0,1 $$ >/dev/null")
  expect_identical(got[c("asked", "default")], list(asked = 2L, default = 2L))
  expect_lte(got$tasks, 3L)  # R's own thread and at most two of the pool
  expect_true(got$same)
})

test_that("the threads kept between calls end when the library is unloaded", {
  skip_on_cran()
  skip_if_not(dir.exists("/proc/self/task"), "needs Linux's /proc")
  # Threads left running code that was unloaded would crash R when they
  # next woke; loaded again, the library starts new ones.
  got <- run_child(c(
    "library(zavok)",
    "threads <- function() length(list.files('/proc/self/task'))",
    "x <- matrix(runif(200 * 200), 200)",
    "a <- cggm(x, 0.2, radius = 2, threads = 6)",
    "kept <- threads()",
    "path <- find.package('zavok')",
    "unloadNamespace('zavok')",
    "library.dynam.unload('zavok', path)",
    "unloaded <- threads()",
    "library(zavok)",
    "b <- cggm(x, 0.2, radius = 2, threads = 6)",
    "saveRDS(list(kept = kept, unloaded = unloaded, same = identical(a, b)), result_file)"
  ), timeout = 60)
  expect_gt(got$kept, 1)
  expect_identical(got$unloaded, 1L)
  expect_true(got$same)
})
