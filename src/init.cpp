// Routine registration: R checks the type of every .C argument against
// these tables and the argument count of every .Call, and no symbol is
// looked up dynamically.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "r/entry-points.h"

namespace {

// Hands R the native entry points when the shared library loads. Two tables, one for .C and one
// for .Call, pair each name with a function's address and argument count, and R_init_zavok passes
// both to R. The type arrays serve the .C table alone, listing a routine's arguments in order.
R_NativePrimitiveArgType cggm_types[] = {REALSXP, INTSXP, INTSXP, REALSXP, REALSXP, REALSXP};
// One entry longer than cggm_types, so its row below says 7, not 6. R reads as many types as the
// row's count, so array, count and signature must change together.
R_NativePrimitiveArgType cggm_lts_types[] = {REALSXP, INTSXP,  INTSXP, REALSXP,
                                             REALSXP, REALSXP, REALSXP};

// The inner cast to void (*)() is a neutral step that avoids compiler warnings about casts between
// unlike function types. R reads rows until it meets a null name, so the last row must stay last.
const R_CMethodDef c_methods[] = {
    {"c_cggm", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&c_cggm)), 6, cggm_types},
    {"c_cggm_lts", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&c_cggm_lts)), 7, cggm_lts_types},
    {nullptr, nullptr, 0, nullptr}};

// Each count must equal the function's number of SEXP parameters, since R passes that many.
const R_CallMethodDef call_methods[] = {
    {"zavok_smooth", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_smooth)), 2},
    {"zavok_smooth_strip",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_smooth_strip)), 2},
    {"zavok_window", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_window)), 2},
    {"zavok_noise_sd", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_noise_sd)), 2},
    {"zavok_screen_unexplained",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_screen_unexplained)), 2},
    {"zavok_screen_spread",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_screen_spread)), 4},
    {"zavok_screen_flat",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_screen_flat)), 3},
    {"zavok_screen_grow",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_screen_grow)), 1},
    {"zavok_screen_reference",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_screen_reference)), 2},
    {"zavok_screen_exact",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_screen_exact)), 1},
    {"zavok_blur", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_blur)), 3},
    {"zavok_blur_classes", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_blur_classes)), 7},
    {"zavok_blur_levels", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_blur_levels)), 4},
    {"zavok_sure_terms",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_sure_terms)), 5},
    {"zavok_row_medians",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_row_medians)), 1},
    {"zavok_screen_planes",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_screen_planes)), 6},
    {"zavok_two_scale_planes",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_two_scale_planes)), 2},
    {"zavok_unexplained_planes",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_unexplained_planes)), 3},
    {"zavok_range", reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_range)), 2},
    {"zavok_map_settings",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_map_settings)), 3},
    {"zavok_constants",
     reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&zavok_constants)), 1},
    {nullptr, nullptr, 0}};

}  // namespace

// R finds this by its name, R_init_ followed by the library's name, so the two must be renamed
// together.
extern "C" void R_init_zavok(DllInfo* dll) {
  // The null arguments are the .Fortran and .External tables.
  R_registerRoutines(dll, c_methods, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
