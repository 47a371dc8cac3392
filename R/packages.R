# The packages that some classes of `x` and some plans need (Suggests),
# loaded on first use. A package that is not installed is for the caller to
# do without or ask for; one that is installed but fails to load (a time
# limit or an interrupt while it loads, a library of its own that is
# missing) is an error with the error it gave, which installing it again
# would not mend, and which a fallback would swallow: a time limit that
# fires while the package loads must stop the call.

# TRUE once `package` is loaded, FALSE when it is not installed. `needs`:
# what needs it, for the error of one that fails to load.
load_package <- function(package, needs) {
  if (isNamespaceLoaded(package)) return(TRUE)
  loaded <- tryCatch(suppressPackageStartupMessages(loadNamespace(package)),
                     error = identity)
  if (!inherits(loaded, "error")) return(TRUE)
  if (!nzchar(system.file(package = package))) return(FALSE)
  stop(needs, ": it is installed, but loading it failed: ", conditionMessage(loaded),
       call. = FALSE)
}

# Loads the package that `x`, being `what`, needs, or says to install it.
need_package <- function(package, what) {
  needs <- paste0("`x` is ", what, ", which needs the ", package, " package")
  if (!load_package(package, needs)) {
    stop(needs, ": install it with install.packages(\"", package, "\")", call. = FALSE)
  }
  invisible()
}
