/*
 * Collects the equation numbers that contact can couple and hands them to the CSR pattern builder.
 * For each pair with a facet master, a hierarchy over the master facets finds those near each
 * slave facet, and every accepted slave and master become one closed group of translations. Errors
 * travel through ierr, and the first one stops the work before a matrix pattern is built.
 */
#include "contact/kor_contact_pattern.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/kor_error.hpp"
#include "contact/kor_contact.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_model_facets.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_target.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

constexpr const char* pattern_alloc_message = "failed to allocate CSR assembly row columns";

// The translations of facet f's nodes that have equations.
void append_facet_translations(const contact_facet_set& set, int f, assembly_dof_groups& groups) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  const int ncol = static_cast<int>(dof_id.ncol());
  for (int i = 1; i <= set.fnnode(f); ++i) {
    // The stored row frow is a shortcut, trusted only while it lies in 1..nnode and its external
    // number still equals fconn; otherwise the node is looked up by that number.
    int node = set.frow.has_storage() ? set.frow(i, f) : 0;
    if (!(node >= 1 && node <= db.nnode && db.node_table.node_id_ext(node) == set.fconn(i, f)))
      node = database_find_node(set.fconn(i, f));
    // A node that was not found, or has no column in dof_id, adds no equations, and the rest of
    // the facet still counts.
    if (node < 1 || node > ncol) continue;
    for (int d = 1; d <= 3; ++d)
      if (dof_id(d, node) > 0) groups.dof.push_back(dof_id(d, node));
  }
}

// The facet pairs of one pair within reach, through a hierarchy over its masters.
void pair_groups(int pair, const contact_facet_set& set, assembly_dof_groups& groups, int& ierr) {
  ierr = kor_success;
  contact_pair_membership members;
  if (!contact_pair_membership_of(pair, set, members)) {
    error_set(kor_err_solver, pattern_alloc_message, ierr);
    return;
  }
  const int nmaster = contact_master_count(members);
  // A pair without master facets is no error: it leaves with success and adds no groups.
  if (nmaster <= 0) return;
  contact_bvh tree;
  if (!contact_bvh_allocate(tree, nmaster)) {
    error_set(kor_err_solver, pattern_alloc_message, ierr);
    return;
  }
  contact_bvh_build(set, members, tree, ierr);
  if (ierr != 0) {
    contact_bvh_release(tree);
    return;
  }
  // Each slave's masters in facet order, not in the order the hierarchy
  // of the present positions visits them: the same pairs in reach then make
  // the same groups, and the pattern built from them is reused.
  std::vector<int> masters;
  for (int sf = 1; sf <= set.nf; ++sf) {
    if (members.slave(sf) == 0) continue;
    const std::span<const int> slave(set.fconn.col(sf), static_cast<std::size_t>(set.fnnode(sf)));
    masters.clear();
    contact_bvh_visit(pair, set, tree, sf, [&](int mf) {
      // Returning true keeps the visit going, so a rejected master never hides later ones. Facing
      // and gap are not tested here, so an open pair in reach gets its entries too.
      if (mf == sf || !contact_spatial_candidate(pair, sf, mf, set.center, set.radius))
        return true;
      const std::span<const int> master(set.fconn.col(mf),
                                        static_cast<std::size_t>(set.fnnode(mf)));
      if (!facet_nodes_share(slave, master)) masters.push_back(mf);
      return true;
    });
    std::sort(masters.begin(), masters.end());
    for (int mf : masters) {
      append_facet_translations(set, sf, groups);
      append_facet_translations(set, mf, groups);
      // Closing after each master keeps masters apart: slave 5 with masters 9 and 12 gives groups
      // 5-9 and 5-12, with no coupling of 9 to 12 from them. Two four-node facets with all
      // translations free fill a group of 24.
      groups.close();
    }
  }
  contact_bvh_release(tree);
}

} // namespace

void contact_pattern_groups(assembly_dof_groups& groups, int& ierr) {
  ierr = kor_success;
  if (db.ncontact_pair <= 0 || !db.dof_table.dof_id.has_storage()) return;
  bool facet_pairs = false;
  for (int pair = 1; pair <= db.ncontact_pair && !facet_pairs; ++pair)
    facet_pairs = !pair_has_analytic_master(pair);
  // With analytic masters alone, the model's facet set is never requested.
  if (!facet_pairs) return;
  try {
    const contact_facet_set& set = contact_model_facet_set(pattern_alloc_message, ierr);
    if (ierr != 0 || set.nf <= 0) return;
    for (int pair = 1; pair <= db.ncontact_pair; ++pair) {
      if (pair_has_analytic_master(pair)) continue;
      pair_groups(pair, set, groups, ierr);
      if (ierr != 0) return;
    }
  } catch (const std::bad_alloc&) {
    error_set(kor_err_solver, pattern_alloc_message, ierr);
  } catch (const std::length_error&) {
    error_set(kor_err_solver, pattern_alloc_message, ierr);
  }
}

void contact_build_csr_pattern(csr_matrix& kmat, int& ierr) {
  assembly_dof_groups groups;
  contact_pattern_groups(groups, ierr);
  // Without facet pairs the groups stay empty and the model's own pattern is still built; after a
  // failure kmat is left as it was.
  if (ierr == 0) assembly_build_csr_pattern(kmat, groups, ierr);
}

} // namespace kor
