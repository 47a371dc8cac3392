# Every constant of calibration in one place: the steps of the search, the
# sample, the impulse screen and the score. Internal; calibrate()'s help
# says what each does to the choice.
calibrate_control <- function() {
  list(
    # Spatial bandwidths in pixels, sigma as a multiple of the noise, and
    # trims (none, 0, is always a candidate of the trimmed smoother). At
    # 10 % impulses one 3 x 3 window in 120 holds 4 or more (binomial),
    # and a trim of 0.4 (3 of 9) keeps one of them there; 0.45 drops 4.
    bandwidth_steps = 0.5 * sqrt(2)^(0:6),
    sigma_steps = c(1, 1.5, 2, 2.5, 3, 4, 5, 6, 8),
    trim_steps = c(0, 0.12, 0.2, 0.3, 0.4, 0.45),
    # Rows and columns the window reaches beyond round(2 * bandwidth): wide
    # windows with narrow weights help on fine texture and where the
    # trimmed fit needs values to drop.
    wider_steps = 0:3,
    # The trimmed fit's first windows (radius 1, 2 and 4), each with the
    # trims that drop all the impulses of this share of its windows.
    # The last, radius 2 with narrow spatial weights, starts at the wide
    # sigma below.
    start_windows = list(bw = c(sqrt(0.5), 1, 1, 0.5), wider = c(0L, 0L, 2L, 1L),
                         wide = c(FALSE, FALSE, FALSE, TRUE)),
    start_coverage = 0.99,
    # The first sigma, in noise levels, before the factors for colours
    # searched jointly (their square root) and for the trimmed fit.
    first_k = 2.5,
    # The trimmed fit may also take a sigma of this share of the data's
    # range, however small the noise: where impulses are dropped, a mean
    # of what is left with narrow spatial weights is what smooths the
    # rest (8-bit pictures whose only noise is rounding).
    wide_sigma = 0.3,
    trimmed_k = 1.5,
    # The sample: the whole image up to this many pixels, else tiles.
    whole_image_cells = 256 * 256,
    tile_side = 80L,
    tile_count = 4L,
    # The impulse screen: a value no oriented neighbour pair explains at
    # impulse_cut noise levels is an impulse; one explained at impulse_cut
    # but not at doubt_cut could be either, and is not scored.
    impulse_cut = 5,
    doubt_cut = 2,
    # Share of a picture's flat cells the screen must take for impulses for
    # the trimmed fit to be searched at all. Structure that passes for
    # impulses lies where the picture is busy: among flat cells it came to
    # at most 0.26 % on bench/calibrate-quality.R's pictures without
    # impulses (and under 0.07 % but for one, an 8-bit JPEG), impulse
    # noise of 5 % to 1 % and more.
    impulse_share_min = 0.005,
    # Hits among busy cells count as structure only beyond this many
    # standard errors of what the flat cells' rate expects there.
    impulse_excess_z = 2,
    # A picture whose values are all exactly on lines of three equal values
    # but this share is piecewise constant: it has no noise to read.
    constant_share = 0.95,
    # Perturbation of the Monte-Carlo divergence, in units of the noise.
    sure_epsilon = 0.1,
    seed = 20L,
    # Scores this close (relative, or in noise variances near 0) are equal:
    # the cheaper setting wins.
    equal_score = 0.005,
    equal_floor = 1e-5,
    # A setting whose values move by at most this many noise variances
    # (a tenth of a noise level, root mean square) leaves the picture as
    # it is.
    still_move = 0.01,
    # A setting whose smoothed values move by more than this many noise
    # variances on average (3 noise levels, root mean square), over the
    # values scored as Gaussian, removes more than noise: it is not chosen.
    # (Removing salt and pepper from a clean 8-bit colour picture moves
    # them by 2 levels; SURE itself keeps the move near 1 noise variance on
    # Gaussian noise.)
    residual_max = 9,
    # Fewest 3 x 3 windows the noise is read from (as the compiled code).
    responses_min = compiled_constants()$noise_responses_needed
  )
}
