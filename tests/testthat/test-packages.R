# A package that a class of `x` or the plan needs: "install it" only when it
# is not installed; one that is installed but fails to load says why, and
# the call stops.

test_that("a package that fails to load is reported as such, a missing one as missing", {
  skip_if_not_installed("terra")
  skip_if_not_installed("future")
  # Time limits that fire while terra loads (for a file name) and while
  # future loads (to see whether the plan has workers), in a fresh R where
  # each takes far longer than 10 ms to load. Left to fall back, the
  # second would run the job in this process without a time limit.
  got <- run_child(c(
    "library(zavok)",
    "limited <- function(code) tryCatch(local({",
    "  setTimeLimit(elapsed = 0.01, transient = TRUE)",
    "  code",
    "}), error = conditionMessage)",
    "file <- system.file('ex', 'elev.tif', package = 'terra')",
    "saveRDS(list(terra = limited(cggm(file, sigma = 20, radius = 1)),",
    "             future = limited(zavok:::plan_workers())), result_file)"))
  # The time limit may fire in a package that one imports: its message
  # then says which, before the limit's.
  loading <- ": it is installed, but loading it failed: (.|\n)*reached elapsed time limit$"
  expect_match(got$terra, paste0("^`x` is a file name, which needs the terra package", loading))
  expect_match(got$future, paste0("^a raster job in strips asks future for its plan, which ",
                                  "needs the future package", loading))
  err <- tryCatch(zavok:::need_package("zavok.no.such.package", "a thing"),
                  error = identity)
  expect_identical(conditionMessage(err), paste0(
    "`x` is a thing, which needs the zavok.no.such.package package: install it with ",
    "install.packages(\"zavok.no.such.package\")"))
  expect_null(conditionCall(err))
})
