// kor_point_work: the work the plastic points of an internal-force pass did
// beyond the trapezoid of their stresses over the pass's strain increments.
//
// A point's strain increment deps is measured from the state the pass
// started from. A backward-Euler return with elastic compliance C^-1 takes
// the point along the path whose work is sigma1 : deps - 1/2 dsig : C^-1 :
// dsig: the change of its elastic energy plus sigma1 : deps_p, its
// dissipation and stored hardening. The trapezoid 1/2 (sigma0 + sigma1) :
// deps is that path's work for an elastic step only; the difference is
// 1/2 dsig : deps_p with deps_p = deps - C^-1 dsig. On small-strain elements
// the trapezoid of the nodal forces over the increment is the sum of the
// points' trapezoids (w B^T sigma . du = w sigma : deps), so adding these
// differences to it books the points' path work, and leaves the elements'
// elastic parts (hourglass, drilling, the plate fields of the triangle)
// with their trapezoid, which is exact for them. A shell's points are its
// layer points, in its section's pair of strain and resultant. The finite
// S4's strain operator turns with the step: there the nodal trapezoid and
// its points' differ by that turn's share, which stays with the trapezoid.
//
// Asked for by the caller (point_work_request); each element's points add
// into the element's own slot, written by the one thread that computes the
// element, and point_work_total sums the slots in element order: the same
// bits for any thread count. A point adds only where its update flowed
// (its equivalent plastic strain grew), so an elastic pass adds exactly 0.
#pragma once

namespace kor {

// Turns the booking on or off for the passes that follow.
void point_work_request(bool on);
bool point_work_requested();

// Before a pass: the slots sized for the model's elements and zeroed.
// 9000 "failed to allocate internal force workspace".
void point_work_begin_pass(int& ierr);

// What one point of material mat did beyond the trapezoid of its stresses,
// per unit volume, in an update over dt from state_old to state_new that
// went from stress_from (the stress its return started from, after any
// rotation) to stress_new over deps (engineering shear): 0 unless the
// update flowed (the equivalent plastic strain q grew). 1/2 dsig : deps_p
// for a plastic model; a J2 point's return takes its flow stress at the
// end, sigma1 : deps_p = sigma_y(q1) dq, where the path hardened from
// sigma_y(q0) (at the step's rate): -1/2 (sigma_y(q1) - sigma_y(q0)) dq more,
// so that the booked work is the flow stress's trapezoid over dq, exact for
// linear hardening. shear_weight scales the xz and yz terms (a shell
// layer's transverse-shear factor, 1 for a solid point).
double point_work_difference(int mat, double shear_weight, double dt, const double* state_old,
                             const double* state_new, const double* stress_from,
                             const double* stress_new, const double* deps);

// value (a difference times its weight) into element elem's slot; nothing
// unless requested or outside the slots.
void point_work_add(int elem, double value);

// The sum of the last pass's slots in element order.
double point_work_total();

// Drops the slots and the request.
void point_work_reset();

} // namespace kor
