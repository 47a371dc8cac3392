test_that("the library exports the entry points and the typed utilities", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  skip_on_os(c("windows", "mac"))
  lib <- getLoadedDLLs()[["zavok"]][["path"]]
  syms <- system2(nm, c("-D", "--defined-only", "-C", shQuote(lib)), stdout = TRUE)
  # Drop address and type, keep the (demangled) name.
  names <- sub("^\\S*\\s+\\S+\\s+", "", syms)
  expected <- c(
    "c_cggm", "c_cggm_lts",
    "qsort(double*, int, int, int, int)",
    "indexsort(int*, double const*, int, int, int, int)",
    "mean(double const*, int)",
    "indexmean(int const*, double const*, int)",
    "lts(double*, int, int, int*)"
  )
  for (e in expected) expect_true(e %in% names, label = e)
})
