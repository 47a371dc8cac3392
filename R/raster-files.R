# The file a raster result goes to. Nothing is ever half-written under the
# user's `filename`: the result is written to a fresh name beside it, in the
# same folder (so that the final rename stays within one file system), and
# renamed once complete; on an error or interrupt the partial file goes.

# Checks filename, overwrite and wopt before any work is done.
check_output <- function(filename, overwrite, wopt, raster) {
  if (!is.character(filename) || length(filename) != 1L || is.na(filename)) {
    stop("`filename` must be a single character string", call. = FALSE)
  }
  check_flag(overwrite, "overwrite")
  if (!is.list(wopt) || is.data.frame(wopt) ||
      (length(wopt) > 0L && (is.null(names(wopt)) || !all(nzchar(names(wopt)))))) {
    stop("`wopt` must be a list of named write options, as in terra::writeRaster()",
         call. = FALSE)
  }
  if (!raster) {
    if (nzchar(filename) || length(wopt) > 0L) {
      stop("`filename` and `wopt` apply only when `x` is a SpatRaster; ",
           "a matrix or array comes back as one", call. = FALSE)
    }
    return(invisible())
  }
  if (!nzchar(filename)) return(invisible())
  path <- path.expand(filename)
  if (dir.exists(path)) {
    stop("`filename` is a folder: ", filename, call. = FALSE)
  }
  if (file.exists(path) && !overwrite) {
    stop("`filename` exists: ", filename, "; use overwrite = TRUE to replace it",
         call. = FALSE)
  }
  folder <- dirname(path)
  if (!dir.exists(folder) || file.access(folder, 2L) != 0L) {
    stop("`filename` cannot be written: the folder ", folder,
         if (dir.exists(folder)) " is not writable" else " does not exist", call. = FALSE)
  }
  invisible()
}

# Where the result is written first: "" leaves terra to choose (memory, or
# a temporary file of its own when the raster does not fit), otherwise a name
# beside `filename` that keeps its extension, from which GDAL picks the
# format.
output_target <- function(filename) {
  if (!nzchar(filename)) return(list(path = "", final = ""))
  final <- normalizePath(path.expand(filename), mustWork = FALSE)
  base <- basename(final)
  ext <- regmatches(base, regexpr("\\.[^.]*$", base))
  stem <- if (length(ext)) substr(base, 1L, nchar(base) - nchar(ext)) else base
  # tempfile() draws its name without touching the user's random seed.
  partial <- paste0(stem, ".", basename(tempfile("zavok-partial-")))
  list(path = file.path(dirname(final), paste0(partial, ext)), final = final,
       folder = dirname(final), stem = stem, partial = partial)
}

# Files the writer made for the partial name: the raster and any side files
# (GDAL's .aux.xml, terra's .aux.json, a format's header).
partial_files <- function(target) {
  found <- list.files(target$folder, all.files = TRUE, no.. = TRUE)
  found[startsWith(found, target$partial)]
}

discard_target <- function(target) {
  if (!nzchar(target$final)) return(invisible())
  unlink(file.path(target$folder, partial_files(target)))
  invisible()
}

# Renames the complete partial files to the user's name; side files of an
# earlier file of that name go, as they would describe the old contents.
# Returns the result opened from its final name.
finish_target <- function(out, target) {
  if (!nzchar(target$final)) return(out)
  files <- partial_files(target)
  renamed <- paste0(target$stem, substring(files, nchar(target$partial) + 1L))
  stale <- paste0(basename(target$final), c(".aux.xml", ".aux.json"))
  unlink(file.path(target$folder, setdiff(stale, renamed)))
  ok <- file.rename(file.path(target$folder, files), file.path(target$folder, renamed))
  if (!all(ok)) {
    stop("could not rename the finished result to `filename` ", target$final, call. = FALSE)
  }
  terra::rast(target$final)
}
