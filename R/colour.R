# How cggm() and cggm_lts() read the third dimension of `x`: whether its
# colour channels are searched together or one by one, and whether its last
# plane is alpha. The defaults follow what a picture read with png or jpeg
# looks like (height x width x 3 or 4; 2 for grey with alpha), and leave
# anything else, such as a stack of rasters, to be smoothed layer by layer.

# Most colour channels one joint search takes (as the compiled code).
max_joint_channels <- 4L

# Returns list(joint, alpha): TRUE/FALSE each, as the compiled code takes them.
# d is dim(x), or NULL for a SpatRaster, whose layers are smoothed one by one.
colour_layout <- function(d, channels, alpha) {
  if (!is.null(channels) &&
      !(is.character(channels) && length(channels) == 1L && !is.na(channels) &&
        channels %in% c("joint", "separate"))) {
    stop("`channels` must be NULL, \"joint\" or \"separate\"", call. = FALSE)
  }
  if (!is.null(alpha) && !isTRUE(alpha) && !isFALSE(alpha)) {
    stop("`alpha` must be NULL, TRUE or FALSE", call. = FALSE)
  }
  if (is.null(d)) {
    if (identical(channels, "joint") || isTRUE(alpha)) {
      stop("a SpatRaster is smoothed layer by layer: for `channels = \"joint\"` or ",
           "`alpha = TRUE`, smooth as.array(x) instead", call. = FALSE)
    }
    return(list(joint = FALSE, alpha = FALSE))
  }
  picture <- length(d) == 3L
  planes <- if (length(d) >= 3L) d[[3L]] else 1L
  if (is.null(alpha)) alpha <- picture && planes %in% c(2L, 4L)
  if (alpha && planes < 2L) {
    stop(sprintf(paste0("`alpha = TRUE` takes the last of the channels in the third ",
                        "dimension of `x` as alpha, but `x` has %s"),
                 if (length(d) < 3L) "no third dimension" else
                   sprintf("%d channel%s there", planes, if (planes == 1L) "" else "s")),
         call. = FALSE)
  }
  if (is.null(channels)) channels <- if (picture && planes %in% 3:4) "joint" else "separate"
  colours <- planes - alpha
  if (channels == "joint" && colours > max_joint_channels) {
    stop(sprintf(paste0("`channels = \"joint\"` searches at most %d colour channels ",
                        "together, but `x` has %d%s in its third dimension: ",
                        "use channels = \"separate\""),
                 max_joint_channels, colours, if (alpha) " besides alpha" else ""),
         call. = FALSE)
  }
  list(joint = channels == "joint", alpha = alpha)
}
