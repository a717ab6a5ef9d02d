// kor_coupling: the boundary facets of the mesh, the faces that contact and
// the coupling partner work on, and the face geometry they are measured with.
//
// The facet table is module state: every face of an active solid element
// that no other active solid shares, oriented so that its normal points out
// of its element in the reference configuration, and the one face of every
// active shell (the element's own node order). cpl_build_facets writes it,
// cpl_finalize_facets empties it; the facade builds it with the model and
// contact rebuilds it once per pair per assembly, so a facet number is valid
// only until the next build. Elements deleted after a build keep their facets
// in the table; every query and export skips them.
//
// Face geometry uses the corner nodes only (3 of a 6-node face, 4 of an
// 8-node face); the normal follows the right-hand rule over the corner order
// and a quadrilateral is split along its diagonal 1-3. The strict forms fail
// with 2000 on a degenerate face; the _safe forms report it through is_valid
// and never fail.
//
// Export arrays are caller storage, column-major with the first index
// fastest: facet_conn (max_face_nodes_in, nfacet_in), x and vnod
// (3, max_face_nodes_in, nfacet_in), normal (3, nfacet_in), the others
// (nfacet_in). An export checks that every span holds its shape before it
// writes anything.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/kor_array.hpp"
#include "base/kor_function_ref.hpp"

namespace kor {

// Coordinates of one face: column i (entries 3(i-1)..3(i-1)+2) is node i.
using face_coords = std::array<double, 24>;
using face_vector = std::array<double, 3>;
using face_node_list = std::array<int, 8>;

// ---- Face geometry -------------------------------------------------------------

// Unit normal and area of the triangle a, b, c. Strict: 2000 "facet has zero
// area triangle" when |(b - a) x (c - a)| is not positive (or not a number),
// normal and area left as they were.
void triangle_normal_area(const double* a, const double* b, const double* c, face_vector& normal,
                          double& area, int& ierr);
void triangle_normal_area_safe(const double* a, const double* b, const double* c,
                               face_vector& normal, double& area, bool& is_valid);

// 3 or 6 nodes: the triangle of the first three. 4 or 8 nodes: triangles
// 1-2-3 and 1-3-4, area A1 + A2, normal along A1 N1 + A2 N2. Strict
// failures: "facet has zero area triangle", "facet has non-positive area",
// "facet has zero normal" (the two triangles cancel: a face folded onto
// itself), "unsupported number of facet nodes". Safe: zero and invalid, except
// that a quadrilateral whose second triangle alone is degenerate (or whose
// triangles cancel) keeps the area it measured.
void face_geometry(int num_face_nodes, const face_coords& coords, face_vector& normal,
                   double& area, int& ierr);
void face_geometry_safe(int num_face_nodes, const face_coords& coords, face_vector& normal,
                        double& area, bool& is_valid);
// Whether face_geometry succeeds on the face, with its failure where it does
// not: decided without the normalising divisions where the answer is plain
// (the triangles' areas well inside the range of doubles, a quadrilateral's
// two normals far from cancelling), else by face_geometry itself.
void face_geometry_check(int num_face_nodes, const face_coords& coords, int& ierr);
// Gathers columns nodes(1..num_face_nodes) of coordinates (3, nnode) and calls
// face_geometry.
void face_geometry_from_nodes(int num_face_nodes, const face_node_list& nodes,
                              const array2<double>& coordinates, face_vector& normal,
                              double& area, int& ierr);

// ---- Facet table -----------------------------------------------------------------

// Empties the table and extracts it from the active elements. Failures: 2000
// "unsupported element type for boundary facets", "unsupported element kind
// for boundary facets", "facet has zero area triangle" (a solid face
// degenerate in the reference coordinates); 9000 "failed to allocate facet
// candidates", "facet hash table is full", "failed to allocate boundary
// facets". After a failure the table is empty.
void cpl_build_facets(int& ierr);
// Empties the table; cannot fail.
void cpl_finalize_facets();

// Table rows, 1..cpl_facet_table_size(); 0 outside it. Internal node numbers.
int cpl_facet_table_size();
int cpl_facet_element(int facet);
int cpl_facet_face(int facet);
int cpl_facet_node_count(int facet);
int cpl_facet_node(int facet, int i);

// ---- Queries and export ------------------------------------------------------------

// facet when it lies in 1..nfacet, else 0.
int find_facet(int facet_id);

// Current geometry of facet idx (coord0 + u, velocities v; no rotations).
// coords and velocities are zero beyond the facet's node count.
void facet_current_geometry(int idx, face_coords& coords, face_coords& velocities,
                            face_vector& normal, double& area, int& ierr);
void facet_current_geometry_safe(int idx, face_coords& coords, face_coords& velocities,
                                 face_vector& normal, double& area, bool& is_valid);

// Filter index of a surface filter text: 0 (all facets) for a blank text,
// "ALL" or "all" after left adjustment; else the surface row. 1000 "coupling
// surface filter is unknown", "coupling surface filter requires TYPE=ELEMENT".
void resolve_surface_filter(std::string_view surface, int& filter_id, int& ierr);
bool facet_matches_filter(int idx, int filter_id);

// Facets of active elements and their largest node count.
void cpl_get_facet_count(int& facet_count, int& max_face_nodes, int& ierr);
void cpl_get_facet_count_named(std::string_view surface, int& facet_count, int& max_face_nodes,
                               int& ierr);

// Counts every build and release of the facet table, so that a holder of an
// export can tell whether the rows it holds are still the table's.
int cpl_facet_table_version();

// The strict current geometry (node positions, velocities, unit normal,
// area) of facet rows facet_id(1..nfacet_in) of an earlier cpl_get_facets,
// written into x, vnod, normal and area in that export's layout; ids and
// connectivity are not touched. 5000 "facet output array is too small" for
// short storage or a row outside the table; a degenerate facet fails with
// its 2000, the rows before it updated (rows after it may be too: the rows
// are filled in parallel). The error is that of the first failing row.
void cpl_update_facet_geometry(int nfacet_in, int max_face_nodes_in,
                               std::span<const int> facet_id, std::span<double> x,
                               std::span<double> vnod, std::span<double> normal,
                               std::span<double> area, int& ierr);
// The same, calling row_done(r) for every row r (0-based) once it is
// updated, on the thread that updated it: the caller's own per-row work
// rides the same parallel loop. row_done must write data of row r only.
void cpl_update_facet_geometry(int nfacet_in, int max_face_nodes_in,
                               std::span<const int> facet_id, std::span<double> x,
                               std::span<double> vnod, std::span<double> normal,
                               std::span<double> area, function_ref<void(std::size_t)> row_done,
                               int& ierr);
// The same for the rows r with refresh[r] != 0 only (every row while refresh
// is empty); a row outside them is only checked, failing as above, and keeps
// its stored geometry without a row_done call.
void cpl_update_facet_geometry(int nfacet_in, int max_face_nodes_in,
                               std::span<const int> facet_id, std::span<double> x,
                               std::span<double> vnod, std::span<double> normal,
                               std::span<double> area, std::span<const unsigned char> refresh,
                               function_ref<void(std::size_t)> row_done, int& ierr);

// Exports every facet of an active element, rows dense in table order, with
// the strict current geometry. 5000 "facet output array is too small", "facet
// node dimension is too small" before anything is written; a degenerate facet
// fails with its 2000 leaving the earlier rows filled.
void cpl_get_facets(int nfacet_in, int max_face_nodes_in, std::span<int> facet_id,
                    std::span<int> elem_id, std::span<int> face_id,
                    std::span<int> facet_nnode_out, std::span<int> facet_conn_out,
                    std::span<double> x, std::span<double> vnod, std::span<double> normal,
                    std::span<double> area, int& ierr);

// Exports the facets that pass the surface filter, with the safe geometry and
// the element's material, section, validity, shell thickness and mass per
// area. Never fails on geometry.
void cpl_get_facets_ex_named(std::string_view surface, int nfacet_in, int max_face_nodes_in,
                             std::span<int> facet_id, std::span<int> surface_id,
                             std::span<int> elem_id, std::span<int> face_id,
                             std::span<int> facet_nnode_out, std::span<int> facet_conn_out,
                             std::span<double> x, std::span<double> vnod,
                             std::span<double> normal, std::span<double> area,
                             std::span<int> material_id, std::span<int> section_id,
                             std::span<int> valid_flags, std::span<double> shell_thickness,
                             std::span<double> mass_per_area, int& ierr);
// cpl_get_facets_ex_named with a blank filter.
void cpl_get_facets_ex(int nfacet_in, int max_face_nodes_in, std::span<int> facet_id,
                       std::span<int> surface_id, std::span<int> elem_id,
                       std::span<int> face_id, std::span<int> facet_nnode_out,
                       std::span<int> facet_conn_out, std::span<double> x,
                       std::span<double> vnod, std::span<double> normal,
                       std::span<double> area, std::span<int> material_id,
                       std::span<int> section_id, std::span<int> valid_flags,
                       std::span<double> shell_thickness, std::span<double> mass_per_area,
                       int& ierr);

// ---- Facet loads --------------------------------------------------------------------
// Loads add to fsph at the translational equations of the facet nodes; a
// direction without an equation drops its share, a facet of a deleted
// element is skipped. Every load is checked before any is added.

// fsph at the translational equations of internal node p += force(0..2);
// a direction without an equation is dropped.
void cpl_add_node_force(int p, const double* force);

// node_forces (3, max_face_nodes_in, nfacet_in): the force on node j of the
// k-th facet, in the table's facet node order. 9000 "SPH force vector is not
// allocated"; 5000 "number of SPH nodal facets is negative", "SPH nodal facet
// dimension is invalid", "SPH nodal facet load references unknown facet",
// "SPH nodal facet load has inconsistent node count", "SPH nodal facet load
// exceeds node dimension".
void cpl_apply_facet_nodal_loads(int nfacet_in, int max_face_nodes_in, std::span<const int> facet_id,
                                 std::span<const int> facet_nnode_in,
                                 std::span<const double> node_forces, int& ierr);

// Traction t = shear - pressure n at the current geometry, t A split equally
// over all facet nodes (mid-side nodes included). shear (3, nfacet_in). 9000
// "SPH force vector is not allocated"; 5000 "number of SPH facets is
// negative", "SPH facet load references unknown facet"; a loaded facet
// degenerate at the current positions fails with its 2000 and fsph unchanged.
void cpl_apply_facet_tractions(int nfacet_in, std::span<const int> facet_id,
                               std::span<const double> pressure, std::span<const double> shear,
                               int& ierr);
// cpl_apply_facet_tractions without shear.
void cpl_apply_facet_pressure(int nfacet_in, std::span<const int> facet_id,
                              std::span<const double> pressure, int& ierr);

} // namespace kor
