#' @rdname zavok-rasters
#' @name zavok-rasters
#' @section Raster files:
#' With `filename`, the result is written to a partial file beside it,
#' `<name>.zavok-partial-<host>-<process id>-<random>.<ext>`, and given its
#' name only once complete, so that `filename` never holds half a result:
#' * **A failed write** (a full disk, a file size limit, any error or warning
#'   GDAL gives while terra writes) stops the call with an error that names
#'   the file and the cause: `"cannot write the result to out.tif: the disk
#'   is full (...)"`, `"... the file size limit was reached (...)"`, or GDAL's
#'   own words. The partial file is removed and nothing is renamed:
#'   `filename` is as it was, an input that is the target included. A read
#'   of `x` that GDAL warns about is an error too. terra's estimate, before
#'   the write, that the result without compression exceeds the disk's free
#'   space is only a warning (`"the result may not fit on the disk of
#'   out.tif ..."`): the write goes on, since a compressed result (`wopt =
#'   list(gdal = "COMPRESS=DEFLATE")`) may fit. Without `filename`, a result
#'   that terra writes to a temporary file of its own (a raster too large
#'   for memory) is treated alike: errors name that file, and a failed call
#'   removes it.
#' * **An interrupt** or a time limit stops the call the same way.
#' * **A killed process** (SIGKILL, a crash, a power cut) cannot clean up:
#'   its partial files stay. The next call writing to the same `filename` on
#'   the same machine removes the partials of processes of that machine that
#'   no longer exist, and leaves those of processes still running (another
#'   R session writing the same name) and of other machines sharing the
#'   folder. They can always be deleted by hand once no job runs.
#' * **An existing file** at `filename` is an error unless `overwrite = TRUE`.
#'   With `overwrite = FALSE` this holds to the end: a file that another
#'   program (or another call) puts at `filename` while the job runs is kept,
#'   and the call ends with an error naming `filename`, with the result in no
#'   file. The final step links the result to its name, which fails when the
#'   name is taken; on a file system without hard links it looks once more
#'   and renames, which leaves an instant for a file to appear unseen. With
#'   `overwrite = TRUE` the complete result replaces the file in one rename.
#'
#' Cell types: without `wopt$datatype` the result's type follows the input
#' (see `wopt`). A format that cannot hold it is refused before any work:
#' PNG holds only 8- and 16-bit unsigned integers, JPEG, GIF, BMP and WebP
#' only 8-bit ones; the error says to give `wopt = list(datatype = "INT1U",
#' filetype = "JPEG")` (or another type the format holds; `filetype`, as
#' terra does not tell every format from its extension). An integer `datatype` is honoured
#' thus: each value is rounded to the nearest integer (halves to even, as
#' [round()]) and clipped to the type's range; with `wopt`'s `scale` and
#' `offset` this applies to the stored value, `(value - offset) / scale`.
#' The range is the type's whole one (for INT1U, 0 to 255, so that an
#' opaque alpha or a white stays 255) when no cell of `x` is `NA`, `NaN`
#' or `Inf`, the only cells the result's `NA` can come from; the file then
#' has no NA flag. Otherwise the result's `NA` cells take the value terra
#' keeps for NA, the largest of an unsigned type and the smallest of a
#' signed one (255 for INT1U; a PNG then marks 255 as transparent), and the
#' other values the range without it (for INT1U, 0 to 254, with a warning
#' that says how many values of 255 were written as 254), or without
#' `wopt$NAflag` when it gives another (with `NAflag = 0`, 1 to 255). A
#' given `NAflag` is always written (`NA` leaves the choice above to the
#' result). JPEG and WebP compression changes values, so that a result with
#' NA written to one is warned about: its NA cells may read back as numbers,
#' and values near the NA value as NA. The returned raster holds these
#' values, in a file or in memory alike. `"FLT4S"` rounds to single precision. An unknown
#' `datatype` is an error naming `wopt`.
#'
#' Every other field of `wopt` that terra documents for
#' [terra::writeRaster()] and [terra::writeStart()] goes to terra's writer
#' (`filetype`, `gdal`, `NAflag`, `scale`, `offset`, `memfrac`, `tempdir`,
#' `todisk`, `steps`, `verbose`), `names` names the result's layers, and
#' `progress = 0` silences the progress report (terra's own bar never shows,
#' as the report covers it). Otherwise the result keeps the layer names,
#' long names, variable names, units and time of `x` (on the returned
#' raster; a GeoTIFF file itself keeps names, units and time).
NULL

# The file a raster result goes to. Nothing is ever half-written under the
# user's `filename`: the result is written to a partial file beside it, in
# the same folder (so that the final rename stays within one file system),
# and renamed once complete; on an error or interrupt the partial file goes.
# Every write is checked: GDAL reports a failed write (a full disk, a file
# size limit) only as a warning, which here stops the job. The partial
# file's name carries this machine and process, so that a later call can
# tell the partials of processes that were killed from those still being
# written.

# Checks filename, overwrite and wopt before any work is done; `what` names
# an `x` that is no raster.
check_output <- function(filename, overwrite, wopt, raster, what = "a matrix or array") {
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
           what, " comes back as one", call. = FALSE)
    }
    return(invisible())
  }
  check_datatype(wopt[["datatype"]])
  flag <- wopt[["NAflag"]]
  if (!unset_flag(flag) && !(is_number(flag) && is.finite(flag))) {
    stop("`wopt$NAflag` must be a single finite number, or NA", call. = FALSE)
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

## Data types -----------------------------------------------------------------

# terra's cell types, and for the integer ones the range they hold. terra
# keeps one value of each integer type for NA (the largest of an unsigned
# type, the smallest of a signed one) unless NAflag names another.
datatypes <- list(
  INT1U = c(0, 255), INT1S = c(-128, 127), INT2U = c(0, 65535), INT2S = c(-32768, 32767),
  INT4U = c(0, 4294967295), INT4S = c(-2147483648, 2147483647),
  # Doubles inside the 64-bit ranges, so that one off the end is another
  # double.
  INT8U = c(0, 2^64 - 4096), INT8S = c(-2^63 + 2048, 2^63 - 2048),
  FLT4S = NULL, FLT8S = NULL)

check_datatype <- function(datatype) {
  if (is.null(datatype)) return(invisible())
  if (!is.character(datatype) || length(datatype) != 1L || is.na(datatype) ||
      !datatype %in% names(datatypes)) {
    stop("`wopt` has an unknown datatype",
         if (is.character(datatype) && length(datatype) == 1L) paste0(" \"", datatype, "\""),
         ": give one of ", paste(names(datatypes), collapse = ", "), call. = FALSE)
  }
  invisible()
}

# The cell type of the result: wopt's, else FLT4S when every layer of the
# input is stored as FLT4S or an integer type (a FLT4S result then holds
# more than the input's digits), else FLT8S, so that nothing is lost.
output_datatype <- function(x, wopt) {
  if (!is.null(wopt[["datatype"]])) return(wopt[["datatype"]])
  types <- terra::datatype(x)
  narrow <- c("FLT4S", grep("^INT", names(datatypes), value = TRUE))
  if (length(types) == terra::nlyr(x) && all(types %in% narrow)) "FLT4S" else "FLT8S"
}

# Formats that hold only some integer types, by GDAL driver, and the file
# extensions GDAL is given them by. Other formats take any type, or GDAL
# refuses the type itself (an error, as every write warning is).
narrow_formats <- list(
  PNG = list(ext = "png", types = c("INT1U", "INT2U"), name = "PNG"),
  JPEG = list(ext = c("jpg", "jpeg"), types = "INT1U", name = "JPEG"),
  GIF = list(ext = "gif", types = "INT1U", name = "GIF"),
  BMP = list(ext = "bmp", types = "INT1U", name = "BMP"),
  WEBP = list(ext = "webp", types = "INT1U", name = "WebP"))

# Refuses a result type the target format cannot hold, before any work.
check_format <- function(filename, wopt, datatype) {
  driver <- narrow_driver(filename, wopt)
  if (is.null(driver)) return(invisible())
  format <- narrow_formats[[driver]]
  if (datatype %in% format$types) return(invisible())
  holds <- if (length(format$types) == 1L) "8-bit unsigned integers" else
    "8- or 16-bit unsigned integers"
  if (is.null(wopt[["datatype"]])) {
    # The driver too: terra does not tell every format from the extension.
    stop("`filename` is a ", format$name, " file, which holds only ", holds, " (",
         paste(format$types, collapse = " or "), "), not the ", datatype, " result: give ",
         "`wopt = list(datatype = \"", format$types[[1L]], "\", filetype = \"",
         toupper(driver), "\")` to round and clip the result to it, or write a format that ",
         "holds it (a GeoTIFF, .tif)", call. = FALSE)
  }
  stop("`wopt` asks for datatype ", datatype, ", which a ", format$name,
       " file cannot hold: it holds only ", holds, " (",
       paste(format$types, collapse = " or "), ")", call. = FALSE)
}

# The driver of narrow_formats the result goes to, or NULL.
narrow_driver <- function(filename, wopt) {
  driver <- wopt[["filetype"]]
  if (is.null(driver)) {
    if (!nzchar(filename)) return(NULL)
    ext <- tolower(tools::file_ext(filename))
    driver <- names(narrow_formats)[vapply(narrow_formats, function(f) ext %in% f$ext, TRUE)]
  }
  if (length(driver) != 1L || !toupper(driver) %in% names(narrow_formats)) return(NULL)
  toupper(driver)
}

# A lossy format moves values to and from the NA value: the NA cells of the
# file are not those of the result. Said before the write, when the flag is
# in use (settle_na_flag()).
warn_lossy_flag <- function(filename, wopt, datatype) {
  if (!nzchar(filename) || no_flag(wopt[["NAflag"]])) return(invisible())
  driver <- narrow_driver(filename, wopt)
  lossless <- any(grepl("^LOSSLESS=(YES|TRUE|ON)$", toupper(wopt[["gdal"]])))
  if (is.null(driver) || !driver %in% c("JPEG", "WEBP") || lossless) return(invisible())
  range <- datatypes[[datatype]]
  flag <- wopt[["NAflag"]]
  na <- if (is_number(flag)) flag else if (range[[1L]] == 0) range[[2L]] else range[[1L]]
  warning(sprintf(paste0(
    "`filename` is a %s file, whose compression changes values: the result's NA cells, ",
    "written as %.0f, may read back as numbers, and values near %.0f as NA; a PNG or a ",
    "GeoTIFF keeps them"), narrow_formats[[driver]]$name, na, na), call. = FALSE)
}

# Values as an integer datatype holds them: rounded to the nearest integer
# (terra would cut off the fraction) and clipped to the type's range (terra
# would make values beyond it NA), without its NA value unless the file has
# no NA flag (settle_na_flag()). With wopt's scale and offset that is the
# stored value, (value - offset) / scale. `file`: the writer writes a file
# (the user's or terra's temporary one), not memory. Values that are not
# numbers stay so, and become NA in the file. A float type takes the values
# as they are.
fit_datatype <- function(values, datatype, wopt, file = TRUE) {
  range <- datatypes[[datatype]]
  if (is.null(range)) return(values)
  flag <- wopt[["NAflag"]]
  lo <- range[[1L]]
  hi <- range[[2L]]
  if (no_flag(flag)) {
    # The result was found to hold no NA (settle_na_flag()): one that does
    # all the same would become a number in the file, unseen.
    if (anyNA(values)) {
      stop("the result holds NA where `x` holds none, which datatype ", datatype,
           " without an NA flag cannot store: give `wopt$NAflag`", call. = FALSE)
    }
  } else {
    given <- is_number(flag) && is.finite(flag)
    na <- if (given) flag else if (lo == 0) hi else lo
    if (na == lo) lo <- lo + 1
    if (na == hi) hi <- hi - 1
  }
  scale <- if (is.null(wopt[["scale"]])) 1 else wopt[["scale"]]
  offset <- if (is.null(wopt[["offset"]])) 0 else wopt[["offset"]]
  plain <- scale == 1 && offset == 0
  stored <- round(if (plain) values else (values - offset) / scale)
  # Values that terra's NA value took from the type (the user chose none),
  # for the warning of the whole job (warn_flag_taken()).
  taken <- if (no_flag(flag) || given) 0 else sum(stored == na, na.rm = TRUE)
  stored <- pmin(pmax(stored, lo), hi)
  # In a file terra divides again and cuts off the fraction: a quarter away
  # from zero keeps rounding errors from taking it to the next integer down.
  # In memory it keeps the values as they are.
  shift <- if (file) 0.25 * sign(stored) else 0
  out <- if (plain) stored else (stored + shift) * scale + offset
  structure(out, taken = taken)
}

# The job's values that terra's NA value moved to the next integer, told
# once: the result holds NA, so its datatype keeps that value for them.
warn_flag_taken <- function(taken, datatype, wopt) {
  if (taken == 0) return(invisible())
  range <- datatypes[[datatype]]
  na <- if (range[[1L]] == 0) range[[2L]] else range[[1L]]
  wider <- c(INT1U = "INT2U", INT1S = "INT2S", INT2U = "INT4U", INT2S = "INT4S",
             INT4U = "INT8U", INT4S = "INT8S")[datatype]
  stored <- if (is.null(wopt[["scale"]]) && is.null(wopt[["offset"]])) "" else "stored "
  warning(sprintf(paste0(
    "%.0f %svalue%s of %.0f %s written as %.0f: the result holds NA, which %s keeps %.0f ",
    "for; give `wopt$NAflag` a value the result does not take%s"),
    taken, stored, if (taken == 1) "" else "s", na, if (taken == 1) "was" else "were",
    if (na > 0) na - 1 else na + 1, datatype, na,
    if (is.na(wider)) "" else paste0(", or datatype ", wider)), call. = FALSE)
}

# terra keeps one value of an integer type for NA in its files, which no
# other value may then take. A result without NA needs none, so that it
# keeps the type's whole range (an opaque alpha of 255 among them): an
# integer datatype without a flag of the user's gets NAflag = NA, which
# terra writes as no flag, when no cell of `x` is NA, NaN or Inf, the only
# cells a result's NA can come from (the flag is set before the first
# strip is smoothed, so it is told from `x`, in one pass over it). Returns
# wopt with the flag settled.
settle_na_flag <- function(x, wopt) {
  datatype <- wopt[["datatype"]]
  if (is.null(datatype) || is.null(datatypes[[datatype]])) return(wopt)
  flag <- wopt[["NAflag"]]
  if (!unset_flag(flag)) return(wopt)
  wopt[["NAflag"]] <- if (raster_all_finite(x)) NA_real_
  wopt
}

# No flag of the user's: none given, or NA.
unset_flag <- function(flag) {
  is.null(flag) || (is.atomic(flag) && length(flag) == 1L && is.na(flag))
}

# The flag settled as none: the result holds no NA.
no_flag <- function(flag) is.double(flag) && length(flag) == 1L && is.na(flag)

# Whether every cell of every layer of x is a finite number.
raster_all_finite <- function(x) {
  checked(terra::readStart(x), "read `x`")
  on.exit(try(suppressWarnings(terra::readStop(x)), silent = TRUE), add = TRUE)
  blocks <- terra::blocks(x, n = strip_copies)
  for (i in seq_len(blocks$n)) {
    values <- checked(terra::readValues(x, blocks$row[[i]], blocks$nrows[[i]]), "read `x`")
    if (!all(is.finite(values))) return(FALSE)
  }
  TRUE
}

## Checked writes -------------------------------------------------------------

# Runs a terra write (or read) with every warning it gives, GDAL's among
# them, turned into an error that says what went wrong. `what`: "write the
# result to <file>" or the like.
checked <- function(expr, what) {
  withCallingHandlers(expr, warning = function(w) {
    # terra's advice for netCDF files, which GDAL writes all the same.
    if (grepl("consider writeCDF", conditionMessage(w), fixed = TRUE)) return()
    stop(io_error(conditionMessage(w), what))
  })
}

io_error <- function(message, what) {
  words <- trimws(sub("\\s*\\(GDAL error [0-9]+\\)\\s*$", "", message))
  cause <- if (grepl("No space left on device|disk full|ENOSPC", words, ignore.case = TRUE)) {
    "the disk is full"
  } else if (grepl("File too large|file size limit|EFBIG", words, ignore.case = TRUE)) {
    "the file size limit was reached"
  } else {
    NULL
  }
  simpleError(paste0("cannot ", what, ": ",
                     if (is.null(cause)) words else paste0(cause, " (", words, ")")))
}

## The writer -----------------------------------------------------------------

# terra's block writer for the result, opened at the target (the partial
# file, or "" for terra's choice: memory, or a temporary file of its own for
# a raster too large for memory). Returns the writer's blocks, and `where`
# the result goes, for the errors of the writes, with terra's temporary
# file named once there is one, and whether that is a `file` at all.
#
# terra warns when its estimate of the result's size without compression
# exceeds the disk's free space. That is no failure: a compressed result may
# fit, and a write that does not fails with an error that says the disk is
# full. So the estimate goes on as a warning, and the write goes on; every
# other warning is an error, as it is in every write.
open_writer <- function(out, target, wopt, where) {
  estimate <- NULL
  on_estimate <- function(w) {
    lines <- strsplit(conditionMessage(w), "\n", fixed = TRUE)[[1L]]
    space <- grepl("disk space needed without compression", lines, fixed = TRUE)
    if (!any(space)) return()
    estimate <<- sub("^\\[writeStart\\] ", "", lines[space][[1L]])
    # The other warnings of the same call go on to checked().
    if (!all(space)) warning(paste(lines[!space], collapse = "\n"), call. = FALSE)
    invokeRestart("muffleWarning")
  }
  blocks <- tryCatch(
    checked(withCallingHandlers(start_writer(out, target$path, wopt), warning = on_estimate),
            where),
    error = function(e) stop(writer_error(e, target, wopt)))
  temporary <- if (nzchar(target$final)) "" else terra_temporary(out)
  if (nzchar(temporary)) where <- paste("write the result to terra's temporary file", temporary)
  if (!is.null(estimate)) {
    file <- if (nzchar(target$final)) target$final else temporary
    warning("the result may not fit on the disk of ", file, " (terra: \"", estimate, "\"): ",
            "it is written all the same, as compression may make it fit; a write that ",
            "fills the disk stops with an error and leaves no file", call. = FALSE)
  }
  list(blocks = blocks, where = where, file = nzchar(target$final) || nzchar(temporary))
}

# terra's call that opens the writer, on its own so that tests can make it
# warn as terra does on a full disk.
start_writer <- function(out, path, wopt) {
  terra::writeStart(out, path, overwrite = TRUE, n = strip_copies, wopt = wopt)
}

# Writes a raster whose values are all known (layers smoothed apart and
# put together) as the block writer does: under a partial name beside
# `filename`, renamed once complete, and removed, side files too, when the
# write fails. Returns the result opened from its final name.
write_finished <- function(out, filename, wopt, overwrite) {
  target <- output_target(filename)
  done <- FALSE
  on.exit(if (!done) discard_target(target), add = TRUE)
  remove_stale_partials(target)
  checked(tryCatch(copy_raster(out, target$path, wopt),
                   error = function(e) stop(writer_error(e, target, wopt))),
          paste("write the result to", target$final))
  out <- finish_target(target, overwrite)
  done <- TRUE
  out
}

# terra's write of a finished raster, on its own so that tests can make it
# fail half-way.
copy_raster <- function(out, path, wopt) {
  terra::writeRaster(out, path, overwrite = TRUE, wopt = wopt)
}

# The error of a writer that terra could not open, in the words of the
# arguments that caused it. Errors that are not terra's (a time limit that
# fired meanwhile) are what they are.
writer_error <- function(e, target, wopt) {
  message <- conditionMessage(e)
  # terra's own errors start with the name of the function, "[write] ...".
  if (!grepl("^\\[[A-Za-z]+\\]|^cannot write the result", message)) return(e)
  if (grepl("is not a valid datatype", message)) {
    return(simpleError(paste0("`wopt` has an unknown datatype \"", wopt[["datatype"]],
                              "\": this version of terra does not know it")))
  }
  if (grepl("cannot guess file type", message) && is.null(wopt[["filetype"]])) {
    return(simpleError(paste0(
      "terra cannot tell the format of `filename` ", target$final, " from its extension: ",
      "give it as `wopt$filetype`, GDAL's name for it (", driver_advice(target$final), ")")))
  }
  simpleError(paste0("terra cannot write the result with these `filename` and `wopt`: ",
                     sub("^cannot [^:]*: ", "", message)))
}

# GDAL's driver for the extension of `filename`, as an example to give.
driver_advice <- function(filename) {
  ext <- tolower(tools::file_ext(filename))
  known <- names(narrow_formats)[vapply(narrow_formats, function(f) ext %in% f$ext, TRUE)]
  if (length(known) == 1L) return(sprintf("\"%s\" for .%s", known, ext))
  "\"GTiff\" for a GeoTIFF, say"
}

# The file terra writes the result to when no `filename` is given and it
# does not keep the result in memory, or "".
terra_temporary <- function(out) {
  path <- tryCatch(terra::sources(out)[[1L]], error = function(e) "")
  if (length(path) == 1L && !is.na(path) && startsWith(basename(path), "spat_")) path else ""
}

# A job that stopped: the writer closed and the files it made removed, the
# partial files or terra's temporary file (and their side files).
discard_output <- function(out, target, opened) {
  temporary <- if (opened && !nzchar(target$final)) terra_temporary(out) else ""
  if (opened) try(suppressWarnings(terra::writeStop(out)), silent = TRUE)
  discard_target(target)
  if (nzchar(temporary)) {
    found <- list.files(dirname(temporary), all.files = TRUE, no.. = TRUE)
    remove_written(file.path(dirname(temporary), found[startsWith(found, basename(temporary))]))
  }
  invisible()
}

# Removes files a stopped job wrote, emptied first: GDAL keeps a file open
# when closing it fails (a full disk), and the disk space of a removed file
# that is still open is freed only when the process ends, so the disk would
# stay full.
remove_written <- function(paths) {
  for (path in paths[file.exists(paths) & !dir.exists(paths)]) {
    try(close(file(path, "wb")), silent = TRUE)
  }
  unlink(paths)
  invisible()
}

## Partial files --------------------------------------------------------------

partial_tag <- "zavok-partial"

# This machine's name as it goes into a partial's name.
partial_host <- function() {
  host <- gsub("[^A-Za-z0-9]", "", Sys.info()[["nodename"]])
  if (!nzchar(host)) "host" else substr(host, 1L, 32L)
}

# Where the result is written first: "" leaves terra to choose (memory, or
# a temporary file of its own when the raster does not fit), otherwise
# <stem>.zavok-partial-<host>-<pid>-<random><ext> beside `filename`: it
# keeps the extension, from which GDAL picks the format.
output_target <- function(filename) {
  if (!nzchar(filename)) return(list(path = "", final = ""))
  final <- normalizePath(path.expand(filename), mustWork = FALSE)
  base <- basename(final)
  ext <- regmatches(base, regexpr("\\.[^.]*$", base))
  stem <- if (length(ext)) substr(base, 1L, nchar(base) - nchar(ext)) else base
  # tempfile() draws its name without touching the user's random seed.
  random <- sub("^x", "", basename(tempfile("x")))
  partial <- sprintf("%s.%s-%s-%d-%s", stem, partial_tag, partial_host(), Sys.getpid(), random)
  list(path = file.path(dirname(final), paste0(partial, ext)), final = final,
       folder = dirname(final), stem = stem, partial = partial)
}

# Files the writer made for the partial name: the raster and any side files
# (GDAL's .aux.xml, terra's .aux.json, a format's header).
partial_files <- function(target) {
  found <- list.files(target$folder, all.files = TRUE, no.. = TRUE)
  found[startsWith(found, paste0(target$partial, "."))]
}

discard_target <- function(target) {
  if (!nzchar(target$final)) return(invisible())
  remove_written(file.path(target$folder, partial_files(target)))
  invisible()
}

# Whether process `pid` of this machine exists. Where that cannot be told
# (no /proc, no ps), every process is taken to exist, and nothing removed.
process_exists <- function(pid) {
  if (dir.exists("/proc/self")) return(dir.exists(file.path("/proc", pid)))
  if (.Platform$OS.type == "unix" && nzchar(Sys.which("ps"))) {
    status <- suppressWarnings(system2("ps", c("-p", pid), stdout = FALSE, stderr = FALSE))
    return(!identical(status, 1L))
  }
  TRUE
}

# Removes the partial files for the same `filename` left by processes of
# this machine that no longer exist (killed while writing, say); never
# those of a process that runs, nor those written from another machine
# into a shared folder.
remove_stale_partials <- function(target) {
  if (!nzchar(target$final)) return(invisible())
  prefix <- paste0(target$stem, ".", partial_tag, "-", partial_host(), "-")
  found <- list.files(target$folder, all.files = TRUE, no.. = TRUE)
  found <- found[startsWith(found, prefix)]
  pid <- suppressWarnings(as.integer(sub("^([0-9]+)-.*$", "\\1",
                                         substring(found, nchar(prefix) + 1L))))
  stale <- !is.na(pid) & pid != Sys.getpid()
  dead <- vapply(unique(pid[stale]), function(p) !process_exists(p), TRUE)
  unlink(file.path(target$folder, found[stale & pid %in% unique(pid[stale])[dead]]))
  invisible()
}

# Something at path, a dangling symbolic link included.
exists_at <- function(path) {
  link <- Sys.readlink(path)  # "" for no link, NA for no file
  file.exists(path) || (!is.na(link) && nzchar(link))
}

# Renames the complete partial files to the user's name; side files of an
# earlier file of that name go, as they would describe the old contents.
# Without overwrite, a file that appeared at `filename` while the job ran
# is kept: the raster is linked to its name, which fails when the name is
# taken, and only then is the partial name removed. Returns the result
# opened from its final name.
finish_target <- function(target, overwrite) {
  files <- partial_files(target)
  raster <- basename(target$path)
  side <- setdiff(files, raster)
  from <- function(f) file.path(target$folder, f)
  to <- function(f) {
    if (!length(f)) return(character(0))
    file.path(target$folder, paste0(target$stem, substring(f, nchar(target$partial) + 1L)))
  }
  taken <- function() {
    stop("`filename` ", target$final, " appeared while the result was written, and ",
         "overwrite = FALSE keeps it: nothing was written", call. = FALSE)
  }
  if (overwrite) {
    ok <- file.rename(from(raster), target$final)
  } else {
    if (exists_at(target$final)) taken()
    ok <- suppressWarnings(file.link(from(raster), target$final))
    if (ok) {
      unlink(from(raster))
    } else if (exists_at(target$final)) {
      taken()
    } else {
      # A file system without hard links: rename, after a last look.
      ok <- file.rename(from(raster), target$final)
    }
  }
  if (!ok) {
    stop("could not rename the finished result to `filename` ", target$final, call. = FALSE)
  }
  stale <- paste0(basename(target$final), c(".aux.xml", ".aux.json"))
  unlink(file.path(target$folder, setdiff(stale, basename(to(side)))))
  if (!all(file.rename(from(side), to(side)))) {
    stop("could not rename the side files of the finished result to `filename` ",
         target$final, call. = FALSE)
  }
  terra::rast(target$final)
}
