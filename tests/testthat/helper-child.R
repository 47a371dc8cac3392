# Runs code in a child R process with this session's library paths and the
# environment variables in env ("NAME=value"); the code saves its result
# with saveRDS(x, result_file), which the child's result is read from. With
# vmem_kb, the child's address space is capped at that many KB (bash's
# `ulimit -v`, Linux); `shell` adds commands for the shell that starts the
# child (other limits, traps).
run_child <- function(code, timeout = 120, env = character(), vmem_kb = NULL, shell = NULL) {
  script <- tempfile(fileext = ".R")
  result <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, result)), add = TRUE)
  writeLines(c(sprintf("result_file <- %s", deparse(result)), code), script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- rscript
  args <- c("--vanilla", shQuote(script))
  prefix <- c(shell, if (!is.null(vmem_kb)) sprintf("ulimit -v %d", as.integer(vmem_kb)))
  if (length(prefix)) {
    command <- "bash"
    args <- c("-c", shQuote(sprintf("%s && exec %s --vanilla %s", paste(prefix, collapse = " && "),
                                    shQuote(rscript), shQuote(script))))
  }
  output <- suppressWarnings(system2(command, args, stdout = TRUE, stderr = TRUE,
                                     env = c(paste0("R_LIBS=", shQuote(libs)), env),
                                     timeout = timeout))
  if (!file.exists(result)) {
    stop("the child R process wrote no result:\n", paste(output, collapse = "\n"))
  }
  readRDS(result)
}
