// R-facing .Call entry points (filled in by the R interface work).
