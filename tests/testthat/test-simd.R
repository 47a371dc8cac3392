# The switch that turns off every SIMD path: options(zavok.simd = FALSE) or
# ZAVOK_SIMD=0. It changes which kernel runs and nothing in exact results.

# Whether this machine runs the vectorised kernel (x86-64 with AVX2 and FMA).
has_vector_kernel <- function() {
  if (!file.exists("/proc/cpuinfo") || !grepl("x86_64|amd64", R.version$arch)) return(FALSE)
  flags <- grep("^flags", readLines("/proc/cpuinfo"), value = TRUE)
  length(flags) > 0 && all(c("avx2", "fma") %in% strsplit(flags[[1]], "[[:space:]]+")[[1]])
}

with_simd <- function(option, env, expr) {
  old_option <- options(zavok.simd = option)
  old_env <- Sys.getenv("ZAVOK_SIMD", unset = NA)
  on.exit({
    options(old_option)
    if (is.na(old_env)) Sys.unsetenv("ZAVOK_SIMD") else Sys.setenv(ZAVOK_SIMD = old_env)
  })
  if (is.na(env)) Sys.unsetenv("ZAVOK_SIMD") else Sys.setenv(ZAVOK_SIMD = env)
  expr
}

test_that("turned off, the exact results keep every bit and equal the literal evaluation", {
  set.seed(1301)
  img <- matrix(round(runif(63, 0, 3), 1), 9, 7)
  img[4, 4] <- 40  # an outlier for the trimmed fit
  radius <- floor(9 * 0.25)
  # cggm()'s defaults: tol = sigma / 100, clamp = TRUE.
  want <- list(plain = oracle_smooth(img, 0.5, radius, 9 * 0.25, tol = 0.005, clamp = TRUE),
               trimmed = oracle_smooth(img, 0.5, radius, 9 * 0.25, trim = 0.25, tol = 0.005,
                                       clamp = TRUE))
  run <- function() {
    list(plain = cggm(img, 0.5, 0.25, threads = 2, progress = FALSE),
         trimmed = cggm_lts(img, 0.5, 0.25, 0.25, threads = 2, progress = FALSE))
  }
  on <- with_simd(TRUE, NA, run())
  for (how in list(list(FALSE, NA), list(TRUE, "0"), list(TRUE, "off"))) {
    label <- paste("option", how[[1]], "ZAVOK_SIMD", how[[2]])
    off <- with_simd(how[[1]], how[[2]], run())
    expect_identical(off, on, label = label)
    expect_identical(off, want, label = label)
  }
  # The .C entry points obey the variable (and keep their fixed 0.01 stop
  # without clamping).
  expect_identical(with_simd(TRUE, "0", quietly(c_cggm(img, 0.5, 0.25))),
                   as.vector(oracle_smooth(img, 0.5, radius, 9 * 0.25)))
})

test_that("turned off, exact = FALSE runs the exact kernel", {
  set.seed(1302)
  img <- matrix(runif(40 * 40), 40, 40)
  exact <- cggm(img, 0.1, 0.06, threads = 2, progress = FALSE)
  for (how in list(list(FALSE, NA), list(TRUE, "0"))) {
    off <- with_simd(how[[1]], how[[2]], cggm(img, 0.1, 0.06, exact = FALSE, threads = 2,
                                              progress = FALSE))
    expect_identical(off, exact)
  }
  # Where the vectorised kernel runs, it differs from the exact one in the
  # last bits somewhere: the switch above had something to turn off.
  skip_if_not(has_vector_kernel(), "no AVX2 and FMA here: exact = FALSE is the exact kernel")
  on <- with_simd(TRUE, NA, cggm(img, 0.1, 0.06, exact = FALSE, threads = 2, progress = FALSE))
  expect_false(identical(on, exact))
  expect_lt(max(abs(on - exact)), 0.1)  # sigma
})

test_that("an option that is not TRUE or FALSE is an error naming it", {
  img <- matrix(1, 3, 3)
  for (value in list(NA, "no", 0, c(TRUE, FALSE))) {
    expect_error(with_simd(value, NA, cggm(img, 1, 0.4, progress = FALSE)),
                 "option `zavok.simd` must be TRUE or FALSE")
  }
  expect_identical(with_simd(NULL, NA, cggm(img, 1, 0.4, progress = FALSE)), img)
})

test_that("where the C library's exp is another build, the exact results are still its bits", {
  skip_on_cran()
  # Told to ignore AVX2 and FMA, the GNU C library picks its plain build of
  # exp, whose last bits differ from the FMA build's that the exact search
  # repeats four lanes at a time; the check on first use must notice.
  skip_if_not(has_vector_kernel() && grepl("linux-gnu", R.version$platform),
              "not the GNU C library on x86-64 with AVX2 and FMA")
  args <- -seq(0, 700, length.out = 20011)
  got <- run_child(c(
    sprintf("source(%s)", deparse(normalizePath(test_path("helper-oracle.R")))),
    "library(zavok)",
    "set.seed(1302)",
    # Enough exps (about 10^5 each) that the two builds' differences, in
    # about one exp in 1,400, reach the results.
    "img <- matrix(runif(1600), 40, 40)",
    "rgb <- array(runif(1200), c(20, 20, 3))",
    sprintf("args <- -seq(0, 700, length.out = %d)", length(args)),
    "saveRDS(list(",
    "  exps = exp(args),",
    "  grey = cggm(img, 0.2, 0.08, threads = 2, progress = FALSE),",
    "  grey_want = oracle_cggm(img, 0.2, 0.08, tol = 0.002, clamp = TRUE),",
    "  colour = cggm(rgb, 0.3, 0.15, threads = 2, progress = FALSE),",
    "  colour_want = oracle_joint(rgb, 0.3, 0.15, tol = 0.003, clamp = TRUE)",
    "), result_file)"
  ), env = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA")
  skip_if(identical(got$exps, exp(args)), "this C library's exp is the same build either way")
  expect_identical(got$grey, got$grey_want)
  expect_identical(as.vector(got$colour), as.vector(got$colour_want))
})
