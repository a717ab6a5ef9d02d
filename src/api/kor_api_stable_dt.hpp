// kor_api_stable_dt: the critical time step of the explicit scheme, safety
// factor times the smallest 2 / omega_max over the active elements, omega_max^2
// the largest eigenvalue of the element's elastic stiffness against its lumped
// mass (rotary inertia of shells included), which bounds the mesh's highest
// frequency. The shortest edge / dilatational wave speed underestimates it
// (a lone brick's 2 / omega is 0.73 of it, quadratic and reduced elements and
// shells far less). The material and edge checks keep their messages.
#pragma once

namespace kor {

// Facade operation: dtcrit 0 first, then the precondition; also stored in
// control.dt_stable.
void kor_estimate_stable_dt(double& dtcrit, int& ierr);

// The estimate itself. No active element gives 0 with status 0.
void api_estimate_stable_dt(double& dtcrit, int& ierr);

// sqrt((lambda + 2 mu) / rho) from the material's elastic constants.
void estimate_material_wave_speed(int mat, double& wave_speed, int& ierr);

// The first active element in element order whose material's wave speed
// overflows (constants near the ends of the range of a double) fails with
// 3000 "stable time step found a wave speed that is not finite in element N
// (material NAME): its elastic modulus over its density overflows"; an
// element before it whose constants the estimate refuses otherwise ends the
// search with ierr 0, for the estimate's own message.
void stable_dt_refuse_overflow(int& ierr);

// The step (with the estimate's safety factor) below which the approach
// damping of the contact pairs keeps the central difference stable, by a
// bound on each node's share of it with its contact spring; the estimate is
// at most this. The largest double without damping. Failures: those of the
// estimate's contact pass.
double contact_damped_stable_dt(int& ierr);

// Shortest corner-to-corner edge of element elem.
void estimate_element_hchar(int elem, double& hchar, int& ierr);

// Lowers hchar to the distance of local nodes local_a and local_b when shorter.
void update_min_edge(int elem, int local_a, int local_b, double& hchar);

// Reference position plus the translational displacements that have equations.
void current_node_position(int node, double xyz[3]);

} // namespace kor
