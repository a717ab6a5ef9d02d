/*
 * Adds element nodal forces into the global vector fint equation by equation instead of element by
 * element, so threads sharing the loop do not write the same entry. The list of terms is made for
 * a range of elements and can be reused while it still matches the database; the add does not
 * check that itself.
 */
#include "element/kor_element_force_gather.hpp"

#include <algorithm>
#include <cstddef>

#include "base/kor_array.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_lifecycle.hpp"

namespace kor {

// fint must reach ndof because the add indexes it by stored equation numbers without a bounds
// test; the clamp keeps a negative ndof from turning into a huge size.
bool element_force_gather_holds(const element_force_gather& gather, int generation) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  return gather.made && gather.generation == generation &&
         gather.storage == database_storage_generation() && gather.ndof == db.ndof &&
         dof_id.has_storage() && gather.dof_id == dof_id.data() &&
         db.global_vectors.fint.size() >= static_cast<std::size_t>(std::max(db.ndof, 0));
}

// Elements g0 to g1 are inclusive. conn_of is called twice per element and must give the same 8
// nodes both times, since the second pass fills slots counted by the first.
bool element_force_gather_make(element_force_gather& gather, int g0, int g1, int generation,
                               function_ref<const int*(int)> conn_of) {
  gather.made = false;
  const array2<int>& dof_id = db.dof_table.dof_id;
  const int ndof = db.ndof;
  std::vector<int> terms_of_eq;
  const bool obtained = array_obtain([&] {
    // Terms counted by equation, then placed in element order.
    terms_of_eq.assign(static_cast<std::size_t>(ndof) + 2, 0);
    std::size_t nterm = 0;
    for (int e = g0; e <= g1; ++e) {
      const int* conn = conn_of(e);
      for (int a = 0; a < 8; ++a)
        for (int i = 1; i <= 3; ++i) {
          const int eq = dof_id(i, conn[a]);
          if (eq < 1 || eq > ndof) continue;
          ++terms_of_eq[static_cast<std::size_t>(eq)];
          ++nterm;
        }
    }
    gather.eq.clear();
    gather.start.clear();
    // With counts 2, 0, 3 for equations 1 to 3, eq becomes {1, 3}, the first positions are 0 and
    // 2, and start ends as {0, 2, 5}.
    for (int eq = 1; eq <= ndof; ++eq) {
      const int n = terms_of_eq[static_cast<std::size_t>(eq)];
      if (n == 0) continue;
      // From here the entry holds the position of the equation's next term.
      terms_of_eq[static_cast<std::size_t>(eq)] = gather.start.empty() ? 0 : gather.start.back();
      gather.eq.push_back(eq);
      gather.start.push_back(terms_of_eq[static_cast<std::size_t>(eq)] + n);
    }
    // start[k] is the end of equation k's terms so far; the list begins at 0.
    gather.start.insert(gather.start.begin(), 0);
    gather.term.assign(nterm, 0);
  });
  if (!obtained) return false;
  for (int e = g0; e <= g1; ++e) {
    const int* conn = conn_of(e);
    for (int a = 1; a <= 8; ++a)
      for (int i = 1; i <= 3; ++i) {
        const int eq = dof_id(i, conn[a - 1]);
        if (eq < 1 || eq > ndof) continue;
        const auto at = static_cast<std::size_t>(terms_of_eq[static_cast<std::size_t>(eq)]++);
        // The third element, node 4, direction 2 gives 48 + 9 + 1 = 58: forces holds 24 values per
        // element, counted from g0.
        gather.term[at] = (e - g0) * 24 + (a - 1) * 3 + (i - 1); // grad3x8 (i, a)
      }
  }
  gather.generation = generation;
  gather.storage = database_storage_generation();
  gather.ndof = ndof;
  gather.dof_id = dof_id.data();
  gather.made = true;
  return true;
}

// One thread sums all terms of an equation in element order, so the result does not depend on the
// thread count. Threads do not wait at the end: the caller must synchronise before changing
// forces, reading fint or adding another group that shares equations.
void element_force_gather_add(const element_force_gather& gather, const double* forces) {
  double* fint = db.global_vectors.fint.data();
  const auto neq = static_cast<std::ptrdiff_t>(gather.eq.size());
  // No barrier: the caller's next group writes another set of forces.
#pragma omp for schedule(static) nowait
  for (std::ptrdiff_t k = 0; k < neq; ++k) {
    const int eq = gather.eq[static_cast<std::size_t>(k)] - 1;
    double f = fint[eq];
    for (int t = gather.start[static_cast<std::size_t>(k)];
         t < gather.start[static_cast<std::size_t>(k) + 1]; ++t)
      f += forces[gather.term[static_cast<std::size_t>(t)]];
    fint[eq] = f;
  }
}

} // namespace kor
