// kor_api_coupling: where the coupling partner's loads enter the model.
//
// kor_apply_coupling_nodal_forces validates a whole batch of nodal forces,
// adds the accepted ones to fsph (which the explicit step adds to the
// external forces) and records each in a fixed load cache of 100000 entries
// with its moment about the origin; the cache feeds two CSV reports and two
// diagnostic queries. A rejected batch changes nothing but its one counter.
// The cache, totals and counters live for the process and return to zero only
// through kor_clear_coupling_loads.
//
// The module also offers direct force operations on fsph (no cache) and thin
// wrappers over the facet export and facet loads of the coupling module and
// the surface-node queries of the database. Operations other than
// reset_coupling_load_diagnostics first require kor_initialize (9000
// "<operation> called before kor_initialize").
//
// Node ids resolve through an id-to-row index built with the model
// (coupling_index_nodes, called by kor_build_model), giving the row
// database_find_node would give; without an index the lookup scans.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace kor {

inline constexpr int coupling_load_cache_max = 100000;

using coupling_vector = std::array<double, 3>;

// ---- Coupling loads --------------------------------------------------------------

// node_ids, source_ids, load_mode, valid_flags (num_loads); forces
// (3, num_loads). Entries with valid_flags 0 are ignored. Failures (5000,
// nothing applied): "number of coupling loads is negative", "coupling nodal
// force is not finite", "coupling nodal force references unknown node",
// "coupling load metadata is invalid", "coupling load cache capacity
// exceeded"; 9000 "coupling force vector is not allocated".
void kor_apply_coupling_nodal_forces(int num_loads, std::span<const int> node_ids,
                                     std::span<const double> forces,
                                     std::span<const int> source_ids,
                                     std::span<const int> load_mode,
                                     std::span<const int> valid_flags, int& ierr);
void kor_get_coupling_load_diag(coupling_vector& total_force, coupling_vector& total_moment,
                                int& accepted_count, int& rejected_nonfinite,
                                int& rejected_unknown_node, int& rejected_capacity, int& ierr);
// Sums over the cache entries of one source, in cache order. 5000 "coupling
// source id is negative".
void kor_get_cpl_source_load_diag(int source_id, coupling_vector& total_force,
                                  coupling_vector& total_moment, int& accepted_count, int& ierr);
// The load report, then (if it succeeded) the surface report. 6000 "coupling
// load report filename empty", "failed to open coupling load report",
// "failed to write coupling load report" and the same for the surface report.
void kor_write_cpl_reports(std::string_view load_file, std::string_view surface_file, int& ierr);
// kor_clear_sph_forces, then reset_coupling_load_diagnostics.
void kor_clear_coupling_loads(int& ierr);
void reset_coupling_load_diagnostics();

// ---- Direct forces on fsph ---------------------------------------------------------

// force (3, num_force_nodes). 9000 "SPH force vector is not allocated"; 5000
// "number of SPH force nodes is negative", "SPH nodal force references
// unknown node" (checked for every node before anything is added).
void kor_apply_sph_nodal_forces(int num_force_nodes, std::span<const int> node_ids,
                                std::span<const double> force, int& ierr);
void kor_apply_sph_nodal_force(int node_id, const coupling_vector& force, int& ierr);
// Sum of fsph at the translational equations of every node, per direction.
void kor_get_sph_force_summary(coupling_vector& total_force, int& ierr);
void kor_clear_sph_forces(int& ierr);

// ---- Facade forms of the facet export and loads ----------------------------------------

void kor_apply_sph_facet_nodal_loads(int nfacet_in, int max_face_nodes_in,
                                     std::span<const int> facet_id,
                                     std::span<const int> facet_nnode_in,
                                     std::span<const double> node_forces, int& ierr);
void kor_apply_sph_facet_tractions(int nfacet_in, std::span<const int> facet_id,
                                   std::span<const double> pressure,
                                   std::span<const double> shear, int& ierr);
void kor_apply_sph_facet_pressure(int nfacet_in, std::span<const int> facet_id,
                                  std::span<const double> pressure, int& ierr);
void kor_get_boundary_facet_count(int& num_facets, int& max_face_nodes, int& ierr);
void kor_get_coupling_surface_count(int& num_facets, int& max_face_nodes, int& ierr);
void kor_get_boundary_facets(int nfacet_in, int max_face_nodes_in, std::span<int> facet_id,
                             std::span<int> elem_id, std::span<int> face_id,
                             std::span<int> facet_nnode, std::span<int> facet_conn,
                             std::span<double> x, std::span<double> vnod,
                             std::span<double> normal, std::span<double> area, int& ierr);
void kor_get_coupling_surface_facets(int nfacet_in, int max_face_nodes_in,
                                     std::span<int> facet_id, std::span<int> elem_id,
                                     std::span<int> face_id, std::span<int> facet_nnode,
                                     std::span<int> facet_conn, std::span<double> x,
                                     std::span<double> vnod, std::span<double> normal,
                                     std::span<double> area, int& ierr);
void kor_get_cpl_surf_count_name(std::string_view surface, int& num_facets, int& max_face_nodes,
                                 int& ierr);
// Logs "coupling surface export has no surface filter; surface_id=0" at
// every call, then exports every facet.
void kor_get_cpl_surf_facets_ex(int nfacet_in, int max_face_nodes_in, std::span<int> facet_id,
                                std::span<int> surface_id, std::span<int> elem_id,
                                std::span<int> face_id, std::span<int> facet_nnode,
                                std::span<int> facet_conn, std::span<double> x,
                                std::span<double> vnod, std::span<double> normal,
                                std::span<double> area, std::span<int> material_id,
                                std::span<int> section_id, std::span<int> valid_flags,
                                std::span<double> shell_thickness,
                                std::span<double> mass_per_area, int& ierr);
void kor_get_cpl_surf_ex_name(std::string_view surface, int nfacet_in, int max_face_nodes_in,
                              std::span<int> facet_id, std::span<int> surface_id,
                              std::span<int> elem_id, std::span<int> face_id,
                              std::span<int> facet_nnode, std::span<int> facet_conn,
                              std::span<double> x, std::span<double> vnod,
                              std::span<double> normal, std::span<double> area,
                              std::span<int> material_id, std::span<int> section_id,
                              std::span<int> valid_flags, std::span<double> shell_thickness,
                              std::span<double> mass_per_area, int& ierr);
void kor_get_surface_nodes(std::string_view surface, int max_nodes, std::span<int> node_ids,
                           int& node_count, int& ierr);
void kor_get_surface_node_count(std::string_view surface, int& node_count, int& ierr);

// ---- Node index ----------------------------------------------------------------------

// Builds the id-to-row index of the current node table (first row of each
// id, as database_find_node). 9000 "failed to allocate coupling node index".
void coupling_index_nodes(int& ierr);
// Drops the index; lookups scan until the next coupling_index_nodes.
void coupling_clear_node_index();
// The row database_find_node gives for id, through the index.
int coupling_find_node(int node_id);

} // namespace kor
