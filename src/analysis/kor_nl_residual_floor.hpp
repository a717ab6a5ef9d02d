// kor_nl_residual_floor: the residual's round-off floor of nonlinear statics
// and Newmark, the second escape of their residual test: the floor equation
// by equation from the sources that bound their own round-off (today the
// elements' force terms), whether an iterate passes within a multiple of it
// or has stopped at it, and the record of an increment that failed there.
//
// State: the floor's work array and the stall record, one struct reached
// through one accessor; the stall record is cleared by nl_floor_failure_reset
// (the begin operations of the convergence record call it).
#pragma once

#include <string>

#include "base/kor_array.hpp"

namespace kor {

// The residual's round-off floor, the other escape from the residual test
// (nl_residual_converged, kor_nl_convergence_record): a model whose forces are
// formed from positions (the finite S4's strains) keeps a residual of their
// round-off however small the load, which a test relative to the forces in
// play cannot see through. The floor is the sum, equation by equation, of
// what each source of force bounds its own round-off by from the sizes of
// the terms it forms (nl_residual_floor in the source lists the sources).
// The test passes when Newton has stopped gaining (the residual fell less
// than a thousandfold from previous_res_norm, the norm the last iteration
// started from; a negative one, the first iteration, never passes) and what
// the residual leaves beyond nl_floor_multiple x the floor, equation by
// equation, is within tol of the forces in play: every equation is either
// balanced to round-off or judged as before. The bound adds the magnitudes
// of all terms, and the round-off a stalled residual keeps stays well inside
// it (a tenth to a third of it in the finite S4's strips); 16 x leaves room
// for a worse case. The bound may exceed the round-off Newton can still get
// under, so an iterate that is still converging (by more than a thousandfold
// an iteration, as Newton does near its answer) is never taken for one
// stopped at its floor.
inline constexpr double nl_floor_multiple = 16.0;
inline constexpr double nl_floor_stall_ratio = 1e-3;
bool nl_residual_within_floor(const array1<double>& residual, double res_norm,
                              double previous_res_norm, double ref_norm, double tol);

// The floor's norm over the free equations (those residual does not hold at
// exactly 0), 0 without a source of one; and whether a residual stopped at
// the floor: it has stopped falling as above and what it leaves beyond
// nl_floor_stall_multiple x the floor, equation by equation, is within tol
// of the forces in play, so that only round-off keeps it from passing and no
// iteration of any increment size takes it further. The loops ask this of
// every iterate they evaluate, and a failed increment whose last one stopped
// there says so (nl_floor_failure_text): a cutback is no remedy for it.
inline constexpr double nl_floor_stall_multiple = 1024.0;
double nl_residual_floor_norm(const array1<double>& residual);
bool nl_residual_at_floor(const array1<double>& residual, double res_norm,
                          double previous_res_norm, double ref_norm, double tol);
// ": the residual stopped at the round-off floor (residual R, floor F)",
// for the end of a non-convergence message; records the stall for
// nl_last_failure_at_floor, cleared by nl_floor_failure_reset (which the
// begin operations of the convergence record call).
std::string nl_floor_failure_text(double res_norm, double floor_norm);
bool nl_last_failure_at_floor();
void nl_floor_failure_reset();

} // namespace kor
