# The noise level and the impulse screen of one plane of a sample tile.
#
# The screen asks of every value whether one of four oriented pairs of its
# neighbours (along the rows, the columns and both diagonals) explains it:
# it lies between the pair, as on a ramp or across an edge (the pair's
# mean cancels any gradient); or both of the pair are like it, as along a
# line or a stroke; or one is, and the next one further along that way
# too, as at the end of a line or the corner of a region. "Like" is within
# `cut` noise levels. An impulse is a value that no pair explains: edges,
# one-pixel lines, strokes and corners are explained by the pair along
# them, while an impulse next to another of the same value (as salt and
# pepper often is) still has no second neighbour like it further along.
# The noise level it is measured in is the robust spread of the values'
# distances from their pairs' means, over the picture's own values (not
# the repeated border) and leaving out exact ties, which an 8-bit picture
# with little noise is full of and which would read 0.

# The screen's rules run in the compiled code, cell by cell
# (src/noise/screen.cpp); these hand it a double matrix.
as_plane <- function(m) {
  if (!is.double(m)) storage.mode(m) <- "double"
  m
}

# TRUE where no pair explains m at tolerance tol, and m lies beyond every
# neighbour not like it (above all or below all of them): a value between
# its neighbours is structure, whatever the pairs say.
unexplained <- function(m, tol) .Call(zavok_screen_unexplained, as_plane(m), as.double(tol))

# The screen of one plane m (a tile's values): 2 for an impulse, 1 for a
# value in doubt, 0 for the others; its spread, found again without the
# impulses found at first (many impulses widen the spread they are
# measured by; a few change nothing); and the reference each impulse is
# scored against, the median of the neighbours that are neither.
screen_impulses <- function(m, real, ctl) screen_planes(list(m), list(real), ctl)[[1L]]

# screen_impulses() of each plane of a list, `reals` their real rows and
# columns, the planes shared among `threads` threads (compiled, as
# src/r/sample-screen.cpp says).
screen_planes <- function(planes, reals, ctl, threads = 1L) {
  planes <- lapply(planes, as_plane)
  out <- .Call(zavok_screen_planes, planes,
               lapply(reals, function(r) as.integer(r$rows)),
               lapply(reals, function(r) as.integer(r$cols)),
               as.double(ctl$impulse_cut), as.double(ctl$impulse_share_min), as.integer(threads))
  Map(function(sc, m) {
    spread <- sc$spread
    hit <- sc$code == 2L
    list(code = sc$code, spread = spread, flat = sc$flat,
         # Only a picture found to hold impulses needs these; `unclear`,
         # unexplained(m, doubt_cut * spread) where known.
         finish = function(unclear = unexplained(m, ctl$doubt_cut * spread)) {
           doubt <- if (spread > 0) !hit & unclear else hit
           code <- 2L * hit + doubt
           list(code = code, spread = spread, reference = impulse_reference(m, code))
         })
  }, out, planes)
}

# unexplained() of each plane of a list at its own tolerance, the planes
# shared among `threads` threads.
unexplained_planes <- function(planes, tols, threads = 1L) {
  .Call(zavok_unexplained_planes, lapply(planes, as_plane), as.double(tols), as.integer(threads))
}

# Cells whose neighbours (leaving out impulses and values in doubt) span at
# most tol: flat at the scale of the noise. Impulse noise strikes flat and
# busy parts of a picture alike, while what structure passes for impulses
# (a bright rim along a curved edge, say) lies where the picture is busy:
# the share of impulses among flat cells tells the two apart.
flat_cells <- function(m, code, tol) {
  .Call(zavok_screen_flat, as_plane(m), as_code(code), as.double(tol))
}

as_code <- function(code) {
  if (!is.integer(code)) storage.mode(code) <- "integer"
  code
}

# Cells of a mask and their 8 neighbours.
grow_mask <- function(mask) .Call(zavok_screen_grow, mask)

# For every impulse, the median of its 3 x 3 neighbours that are numbers
# and neither impulses nor in doubt (NA where none is), with how many there
# are: the estimate of its clean value that a trimmed fit is scored against.
impulse_reference <- function(m, code) {
  out <- .Call(zavok_screen_reference, as_plane(m), as_code(code))
  if (length(out$at) == 0L) out$count <- integer(0)
  out
}

# Share of a plane's real, finite values that lie exactly on a line of three
# equal values in some direction: near 1 for a constant or piecewise
# constant picture, which has no noise to read.
exact_share <- function(m, real) {
  # The image's own border rows and columns see repeated values: the share
  # is taken off them where there are values off them.
  .Call(zavok_screen_exact, as_plane(m[real$rows, real$cols, drop = FALSE]))
}

# The noise level SURE is given, for one plane: noise_sd() reads fine
# texture as noise too (20 % over on the whole of baboon.jpg), which makes
# the score smooth the texture away. White noise of standard deviation s
# leaves s / 2 in the means of 2 x 2 blocks, while natural pictures look
# much alike at both scales (their power spectra fall as 1 / f^2: Field,
# 1987; Ruderman and Bialek, 1994), so the texture in the two readings s1
# and s2 is about equal and s1^2 - s2^2 = 3 s^2 / 4. Texture of a coarser
# scale (a pattern of several pixels) breaks this and makes that reading
# low, texture at the finest scale leaves s1 high: the level used is their
# geometric mean, never above s1, and s1 itself where the two-scale reading
# would leave under half of it (the coarser scale holds more than its
# share).
two_scale_noise <- function(m) two_scale_noises(list(m))

# two_scale_noise() of each matrix of a list (each at least 3 x 3), the
# matrices shared among `threads` threads (compiled, each read as
# noise_sd() reads it).
two_scale_noises <- function(planes, threads = 1L) {
  .Call(zavok_two_scale_planes, lapply(planes, as_plane), as.integer(threads))
}
