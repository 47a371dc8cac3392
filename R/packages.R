# The packages that some classes of `x` need (Suggests): loaded on first
# use, and when one cannot be, the error says why. "Install it" is the
# advice only for a package that is not installed; one that is installed
# but fails to load (a time limit or an error while it loads, a library of
# its own that is missing) is reported with the error it gave, which
# installing it again would not mend.
need_package <- function(package, what) {
  if (isNamespaceLoaded(package)) return(invisible())
  loaded <- tryCatch(suppressPackageStartupMessages(loadNamespace(package)),
                     error = identity)
  if (!inherits(loaded, "error")) return(invisible())
  needs <- paste0("`x` is ", what, ", which needs the ", package, " package")
  if (!nzchar(system.file(package = package))) {
    stop(needs, ": install it with install.packages(\"", package, "\")", call. = FALSE)
  }
  stop(needs, ": it is installed, but loading it failed: ", conditionMessage(loaded),
       call. = FALSE)
}
