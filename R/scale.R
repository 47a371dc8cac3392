# Numbers at the ends of the double range. The compiled search evaluates
# its formulas literally, and they overflow or underflow long before the
# result does: sigma^4 beyond about 1e77, d * d beyond a difference of about
# 1.3e154, 1 / (bandwidth^2 * 2 pi) below a bandwidth of about 1e-155. Each
# call is moved here to numbers where the same arithmetic cannot fail, and
# the result moved back, so that the answer is the one the formulas give.
#
# Why a power of two from sigma is enough for the values. Let c = 2^k and
# x' = c x, sigma' = c sigma, tol' = c tol, with every intermediate a normal
# number. Rounding commutes with scaling by c there, so each operation of
# the search gives c^j times its old result for a fixed j: x' - y' =
# c (x - y), z' = (x' - y') / sigma' = z and so every exp is the same
# number, the range factor exp(.) / (sigma' sqrt(2 pi)) is the old one / c,
# the first sum's terms carry c^-2 and the second's c^-3, so that the
# Newton step -d1 / d2 is c times the old one, bit for bit; so are its
# comparisons with sigma' and tol', each new position and the clamp bounds,
# and the result is c times the old one. The one operation that is not
# rounded as written is pow(sigma, 4), which the C library rounds correctly
# for all but a rare sigma (always where sigma^4 is exact, as for a sigma of
# up to 13 significant bits); the equality holds wherever it does. Choosing
# c so that sigma' lies in [1, 2) gives the search the arithmetic of an
# ordinary call, whose only limit is then the spread of the values.
#
# Spatial factors likewise: scaling a bandwidth by 2^j divides the centre
# factor by 2^j exactly, and every other factor is 0 once the bandwidth is
# so small that exp(-1 / (2 bandwidth^2)) is 0; every weight of a window is
# then scaled by the same power of two, which the Newton step cancels.

# Sigma in [2^-ordinary_exponent, 2^ordinary_exponent) keeps its call as it
# is; beyond, the values are scaled so that sigma lies in [1, 2).
ordinary_exponent <- 20

# Values of larger magnitude than 2^far_exponent sigma (2^far_exponent
# after sigma is scaled into [1, 2); at an ordinary sigma, in [2^e, 2^(e+1)),
# 2^(far_exponent + e)) are "far": they differ from every other value by at
# least 2^(far_exponent - 54) sigma (the spacing of doubles there) unless
# equal, so they weigh 0 in every window but those of their equals, and
# their pixel's search cannot move them. They are replaced by stand-ins
# 2^(stand_in_exponent - far_exponent) times larger still, one per distinct
# value and in the same order. Every difference d the search then forms is
# below 2^(stand_in_exponent + 2) sigma, so that d * d and (d * d) / sigma^4
# stay finite for every sigma that is not scaled, 2^-20 to 2^20: the values
# need not move for far values alone, and strips of an image move alike.
far_exponent <- 429
stand_in_exponent <- 480

# A bandwidth below 2^-tiny_exponent (pixels) is moved into
# [2^-11, 2^-10), where no factor overflows and every factor but the
# centre's is still 0.
tiny_exponent <- 20
tiny_target <- -11

# v * 2^k for integer k, in steps that a double 2^k holds; exact wherever
# the result is a normal number.
times_pow2 <- function(v, k) {
  while (k > 1000) {
    v <- v * 2^1000
    k <- k - 1000
  }
  while (k < -1000) {
    v <- v * 2^-1000
    k <- k + 1000
  }
  v * 2^k
}

# The exponent e with v / 2^e in [1, 2), for a finite v > 0.
pow2_exponent <- function(v) {
  e <- floor(log2(v))
  m <- times_pow2(v, -e)
  if (m >= 2) e + 1 else if (m < 1) e - 1 else e
}

# The window of `params` on an image of d = c(nrow, ncol): per axis (rows,
# columns) its radius and bandwidth, as the compiled code finds them.
window_axes <- function(params, d) {
  w <- .Call(zavok_window, as.integer(d[1:2]), params)
  list(radius = as.double(w$radius), bandwidth = w$bandwidth)
}

# Whether every cell of a window but the centre weighs exactly 0: a radius
# of 0, or neighbours whose spatial factor is 0, along both axes.
centre_only <- function(axes) {
  all(axes$radius == 0 | compiled_constants(axes$bandwidth)$neighbour_factor == 0)
}

# Moves a bandwidth below 2^-tiny_exponent by a power of two into range
# where its factors are finite. Along such an axis every factor but the
# centre's is 0, and that one changes by the same power of two in every
# weight that is not 0: the Newton step cancels it.
safe_window <- function(params, d) {
  if (is.null(params$radius)) {
    bandwidth <- window_axes(params, d)$bandwidth[[1L]]
    if (bandwidth < 2^-tiny_exponent) {
      params$spatial <- times_pow2(params$spatial, tiny_target - pow2_exponent(bandwidth))
    }
    return(params)
  }
  bw <- params$bandwidth
  tiny <- bw < 2^-tiny_exponent
  for (i in which(tiny)) bw[[i]] <- times_pow2(bw[[i]], tiny_target - pow2_exponent(bw[[i]]))
  params$bandwidth <- bw
  params
}

# Replaces far values (beyond `limit` in magnitude) by their stand-ins,
# from `base` up. Returns the new values, which cells were far and the far
# values with their stand-ins, or NULL when there are none.
stand_ins <- function(v, limit, base) {
  far <- which(is.finite(v) & abs(v) > limit)
  if (!length(far)) return(NULL)
  distinct <- sort(unique(v[far]))
  above <- distinct[distinct > 0]
  below <- rev(distinct[distinct < 0])
  spacing <- base * 2^-52
  values <- c(above, below)
  standing <- c(base + (seq_along(above) - 1) * spacing,
                -(base + (seq_along(below) - 1) * spacing))
  v[far] <- standing[match(v[far], values)]
  list(v = v, far = far, values = values, standing = standing)
}

# Calls run(x, params) -- the compiled smoother on image x (or strip values)
# of d = c(nrow, ncol) -- on numbers its arithmetic handles, and returns
# its result in the units of x. `input(x)` is the part of x the call
# returns (all of it, or a strip's own rows of each of its planes), given
# back as it is where that is the result. Alpha, the last plane of a
# picture or of a strip (params$planes), is never moved. The ordinary call
# (sigma between 2^-20 and 2^20, no value beyond about 2^429 sigma, a
# bandwidth above 2^-20) goes to run() as it is, so its bits are those of
# run() alone.
#
# `range`, when known, is value_range(x, value_prefix()) of the whole call,
# found once for the sigma warning too.
scaled_call <- function(x, params, d, run, input = function(x) x, range = NULL) {
  # An error from within (a time limit, an interrupt's error, the compiled
  # code's own) names the caller, as if that had made the .Call itself.
  call <- sys.call(-1L)
  rename_call(moved_call(x, params, d, run, input, range), call)
}

moved_call <- function(x, params, d, run, input, range = NULL) {
  axes <- window_axes(params, d)
  if (centre_only(axes)) {
    # A window whose cells but the centre weigh 0 gives each pixel its own
    # value, unless a value that is not a number reaches it (na.rm = FALSE)
    # or the trimmed fit may drop the centre: those go to the compiled code,
    # whose rules they follow, on a window it can weigh.
    cells <- (2 * axes$radius[[1L]] + 1) * (2 * axes$radius[[2L]] + 1)
    untrimmed <- !isTRUE(params$trimmed) || floor(params$trim * cells) == 0
    if (untrimmed && (isTRUE(params$na_rm) || all(is.finite(x)))) {
      return(finish_input(input(x), params))
    }
  }
  params <- safe_window(params, d)

  e0 <- pow2_exponent(params$sigma)
  e <- if (e0 >= -ordinary_exponent && e0 < ordinary_exponent) 0 else e0
  # Alpha is no value: it is returned as it is and only its zeros count.
  cells <- value_cells(x, params)
  # Without copying x in the ordinary case (a class could dispatch max()).
  plain <- if (is.object(x)) unclass(x) else x
  # Far in the units of x, before any scaling, which could overflow them;
  # stand-ins in the units the compiled code sees.
  stand_in <- times_pow2(2^stand_in_exponent, e0 - e)
  far <- far_values(plain, cells, times_pow2(2^far_exponent, e0), stand_in, range,
                    params$threads)
  if (e == 0 && is.null(far)) return(run(x, params))

  flat <- plain
  attributes(flat) <- NULL
  if (is.null(cells)) cells <- seq_along(flat)
  v <- if (is.null(far)) flat[cells] else far$v
  if (e != 0) {
    near <- if (is.null(far)) seq_along(v) else -far$far
    v[near] <- times_pow2(v[near], -e)
    params$sigma <- times_pow2(params$sigma, -e)
    params$tol <- times_pow2(params$tol, -e)
    # The vectorised kernel's range of the whole image, for a strip. Far
    # values in it (moved to stand-ins or not) spread beyond what that
    # kernel takes in one piece, in the strip and in the image alike.
    if (!is.null(params$range)) params$range[2:3] <- times_pow2(params$range[2:3], -e)
  }
  flat[cells] <- v
  attributes(flat) <- attributes(x)
  moved_back(run(flat, params), length(flat), cells, params, e, far, stand_in)
}

# The far values of x among its value cells `cells` (NULL: all), with their
# stand-ins (stand_ins()), or NULL. One threaded pass over the values that
# allocates nothing settles the ordinary case, none is far; `range` is that
# pass already made (value_range(x, value_prefix())), when known.
far_values <- function(plain, cells, limit, stand_in, range, threads) {
  prefix <- is.null(cells) || !length(cells) || cells[[length(cells)]] == length(cells)
  r <- if (prefix && !is.null(range)) {
    range
  } else if (is.null(cells)) {
    value_range(plain, threads = threads)
  } else if (prefix) {
    value_range(plain, length(cells), threads)  # alpha is the last plane
  } else {
    value_range(plain[cells], threads = threads)
  }
  if (r[[2L]] > limit || r[[1L]] < -limit) {
    stand_ins(if (is.null(cells)) plain else plain[cells], limit, stand_in)
  }
}

# The result of a moved call in the units of x: its value cells moved back
# by 2^e and the stand-ins given their far values again. `n` is the length
# of what was run, `cells` its value cells.
moved_back <- function(result, n, cells, params, e, far, stand_in) {
  keep <- attributes(result)
  r <- result
  attributes(r) <- NULL
  # A strip's result holds only its own rows, of alpha too.
  if (length(r) != n) {
    cells <- value_cells(r, params)
    if (is.null(cells)) cells <- seq_along(r)
  }
  out <- r[cells]
  standing <- if (is.null(far)) integer(0) else {
    which(is.finite(out) & abs(out) >= stand_in)
  }
  back <- if (e != 0) times_pow2(out, e) else out
  if (length(standing)) back[standing] <- far$values[match(out[standing], far$standing)]
  r[cells] <- back
  attributes(r) <- keep
  r
}

compiled_smooth <- function(x, params) .Call(zavok_smooth, x, params)

# The cells of x (a picture, or a strip of planes: params$planes) that hold
# values, or NULL for all of them: alpha's are none, the last plane of each
# picture, or a strip's last block of rows.
value_cells <- function(x, params) {
  if (!isTRUE(params$alpha)) return(NULL)
  if (!is.null(params$planes)) return(seq_len(length(x) - length(x) / params$planes))
  which(as.vector(slice.index(x, 3L)) != dim(x)[[3L]])
}

# Errors with a call name `call` instead, never a function of this file.
rename_call <- function(expr, call) {
  withCallingHandlers(expr, error = function(e) {
    if (!is.null(conditionCall(e))) {
      e$call <- call
      stop(e)
    }
  })
}

# A strip given back without a search ends the progress line an earlier
# strip left open, as the compiled code would have.
finish_input <- function(result, params) {
  if (isTRUE(params$progress) && isTRUE(params$end_line) && isTRUE(params$continued)) {
    cat("\n")
  }
  result
}
