// Every floating-point operation defined after this header rounds on its
// own, as written: no a * b + c fused into one rounding, whatever the
// compiler's default. GCC fuses by default (-ffp-contract=fast) wherever the
// target has FMA, which is every arm64 machine and any x86-64 build with
// -march=haswell or later, and ignores the standard pragma; clang honours
// the standard pragma unless -ffp-contract=fast is given. Intrinsics are
// not affected: the vectorised search keeps the FMAs it asks for.
//
// Included first by every source of the core, and by every header that
// defines inline arithmetic (the Newton step, the density, the literal
// evaluations of the tests), so that the exact kernels and their references
// round alike under any flags, and that an inline function is compiled the
// same way in every file that has a copy of it.
#ifndef ZAVOK_ROUND_AS_WRITTEN_H
#define ZAVOK_ROUND_AS_WRITTEN_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
