// kor_contact_status: the normal pressure law of the contact pairs, the
// recording of every contact point that carries force, and the pair status
// machine with its augmented-Lagrange multiplier.
//
// A force assembly runs: contact_reset_status (statistics and the values of
// the assembly zeroed, the previous activity kept) -> contact_record_status
// for each point during the force laws -> contact_finalize_status (status,
// transition counts, multipliers). The state lives in the database
// (contact_pair_state and contact_totals); the pressure of an assembly uses
// the multiplier of the assemblies before it.
//
// Pair 0 is a rigid contact plane: it moves only the global totals. Nothing
// here can fail: an absent array or a pair outside it is skipped.
// contact_record_status is reached from the parallel loops only inside their
// force critical section; the rest runs on the single thread of control.
#pragma once

namespace kor {

// Pressure = penalty x max(penetration, 0) + max(multiplier, 0); 0 for a pair
// without penalty.
double contact_pair_normal_pressure(int pair, double penetration);

// Records one contact point with positive penetration (a penetration of 0 or
// less, or NaN, records nothing): the active count, the deepest penetration,
// the force magnitude |force_vec| and the work estimate
// penetration x |force_vec| / 2, into the global totals and, for pair >= 1,
// the pair's values.
void contact_record_status(int pair, double penetration, const double force_vec[3]);

// Status of every pair from its active count now and in the assembly
// before: open, activated (count + 1, multiplier update), maintained
// (multiplier update) or released (count + 1, multiplier to 0). Inside an
// implicit trial the multipliers are left alone: they move once per
// converged increment, through contact_accept_multipliers.
void contact_finalize_status();

// While held, the finalisation leaves the multipliers alone: a caller that
// steps them itself (contact_accept_multipliers) holds them through its
// assemblies.
void contact_hold_multipliers(bool held);

// What a force law applies at a pair's closed points, for the multiplier
// step: the deepest point's penetration (negative where the multiplier holds
// the point above the surface), the closed area (1 a node for an analytical
// pair), the normal force of penalty and multiplier, and the damping force
// times the approach speed. Called once a facet pair or node; the deepest
// penetration is kept, the rest summed. Inside the parallel loops only from
// the force commit's critical section.
void contact_record_closed_share(int pair, double depth, double area, double load,
                                 double damping_power);

// The multiplier step of a converged implicit state, from its last force
// assembly: a pair with no closed point drops its multiplier; a closed one
// takes multiplier + penalty x factor x the deepest penetration (Uzawa on
// the signed gap, never below 0). With a time step dt > 0 (a dynamic run)
// the rise is bounded by the energy the pair's damping has taken out since
// it closed, less what its multiplier already stored: a multiplier moved
// once a step would otherwise pump every bounce. dt = 0 for statics.
void contact_accept_multipliers(double dt);

// Multiplier += penalty x augmentation factor x deepest penetration of the
// assembly, never below 0; nothing for a factor of 0 or less.
void update_augmented_lambda(int pair);

// The first action of every force assembly: statistics reset, the active
// counts saved as the previous ones, every value of the assembly zeroed.
void contact_reset_status();

} // namespace kor
