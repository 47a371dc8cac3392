# A package that a class of `x` needs: "install it" only when it is not
# installed; one that is installed but fails to load says why.

test_that("a package that fails to load is reported as such, a missing one as missing", {
  skip_if_not_installed("terra")
  # A time limit that fires while terra loads, in a fresh R where terra
  # takes far longer than 50 ms to load.
  got <- run_child(c(
    "library(zavok)",
    "err <- tryCatch(local({",
    "  setTimeLimit(elapsed = 0.05, transient = TRUE)",
    "  cggm(system.file('ex', 'elev.tif', package = 'terra'), sigma = 20, radius = 1)",
    "}), error = conditionMessage)",
    "saveRDS(err, result_file)"))
  expect_identical(got, paste0("`x` is a file name, which needs the terra package: it is ",
                               "installed, but loading it failed: reached elapsed time limit"))
  err <- tryCatch(zavok:::need_package("zavok.no.such.package", "a thing"),
                  error = identity)
  expect_identical(conditionMessage(err), paste0(
    "`x` is a thing, which needs the zavok.no.such.package package: install it with ",
    "install.packages(\"zavok.no.such.package\")"))
  expect_null(conditionCall(err))
})
