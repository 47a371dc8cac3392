# The label of one row of a parameter grid, naming every parameter, so that
# a failure says which combination failed.
grid_label <- function(p) {
  paste(names(p), vapply(p, format, ""), sep = " = ", collapse = ", ")
}
