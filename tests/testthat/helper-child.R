# Runs code in a child R process with this session's library paths and the
# environment variables in env ("NAME=value"); the code saves its result
# with saveRDS(x, result_file), which the child's result is read from.
# `shell`: commands for the shell that starts the child (limits, traps).
run_child <- function(code, timeout = 120, env = character(), shell = NULL) {
  script <- tempfile(fileext = ".R")
  result <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, result)), add = TRUE)
  writeLines(c(sprintf("result_file <- %s", deparse(result)), code), script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- if (is.null(shell)) rscript else "bash"
  args <- c("--vanilla", shQuote(script))
  if (!is.null(shell)) {
    args <- c("-c", shQuote(paste(shell, "&& exec", shQuote(rscript), paste(args, collapse = " "))))
  }
  output <- suppressWarnings(system2(command, args, stdout = TRUE,
                                     stderr = TRUE, env = c(paste0("R_LIBS=", shQuote(libs)), env),
                                     timeout = timeout))
  if (!file.exists(result)) {
    stop("the child R process wrote no result:\n", paste(output, collapse = "\n"))
  }
  readRDS(result)
}
