/*
 * Extracts the outer surface of the mesh: faces used by exactly one active solid, plus one entry
 * per active shell. A build empties the shared table, counts solid faces in a local map, merges
 * the unshared ones with the shells in element order and stores the result last, so a failure
 * leaves the table empty.
 */
#include "coupling/kor_coupling_facets.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <new>
#include <vector>

#include "base/kor_error.hpp"
#include "mesh/kor_element_topology.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

struct facet_ref {
  int elem = 0;
  int face = 0;
};

struct facet_state {
  std::vector<facet_ref> facets;
};

facet_state& facet_store() {
  static facet_state state;
  return state;
}

// Corner nodes of a face, sorted: two faces are the same face when these agree.
using face_key = std::array<int, 4>;

} // namespace

void cpl_build_facets(int& ierr) {
  cpl_finalize_facets();
  const element_table& et = db.element_table;
  std::map<face_key, std::pair<int, facet_ref>> solid_faces; // key -> (use count, first face)
  std::vector<facet_ref> result;
  try {
    for (int e = 1; e <= db.nelem; ++e) {
      // An inactive element contributes no faces, so a neighbour's face that only it covers is
      // counted once and becomes boundary.
      if (et.elem_status(e) != 0) continue;
      const std::string& type = et.elem_type(e);
      if (!element_is_supported(type)) {
        error_set(kor_err_mesh, "unsupported element type for boundary facets", ierr);
        return;
      }
      if (element_is_shell(type)) {
        result.push_back({e, 1});
        continue;
      }
      if (!element_is_solid(type)) {
        error_set(kor_err_mesh, "unsupported element kind for boundary facets", ierr);
        return;
      }
      // Only the first ncorner nodes of a face enter the key. A triangle leaves one slot at 0,
      // which sorting moves to the front: nodes 7, 3, 9 give {0, 3, 7, 9}.
      const int ncorner = element_num_nodes(type) == 4 || element_num_nodes(type) == 10 ? 3 : 4;
      for (int f = 1; f <= element_num_faces(type); ++f) {
        int nfn = 0;
        element_node_list local{};
        element_face_nodes(type, f, nfn, local, ierr);
        if (ierr != 0) return;
        face_key key{0, 0, 0, 0};
        for (int k = 0; k < ncorner; ++k)
          key[static_cast<std::size_t>(k)] = et.elem_conn(local[static_cast<std::size_t>(k)], e);
        std::sort(key.begin(), key.end());
        // The first element to reach a face supplies its reference; later ones only raise the
        // count, so a face shared by two solids ends at 2 and is dropped below.
        auto [it, inserted] = solid_faces.try_emplace(key, 0, facet_ref{e, f});
        it->second.first += 1;
      }
    }
    // Unshared solid faces in element order, then shells where they came.
    std::vector<facet_ref> solids;
    for (const auto& [key, entry] : solid_faces)
      if (entry.first == 1) solids.push_back(entry.second);
    std::sort(solids.begin(), solids.end(), [](const facet_ref& x, const facet_ref& y) {
      return x.elem != y.elem ? x.elem < y.elem : x.face < y.face;
    });
    result.insert(result.end(), solids.begin(), solids.end());
    // Stability keeps each solid's faces in the ascending order set above while shells are slotted
    // in between.
    std::stable_sort(result.begin(), result.end(),
                     [](const facet_ref& x, const facet_ref& y) { return x.elem < y.elem; });
    facet_store().facets = std::move(result);
  } catch (const std::bad_alloc&) {
    error_set(kor_err_internal, "failed to allocate boundary facets", ierr);
    return;
  }
  ierr = kor_success;
}

void cpl_finalize_facets() {
  facet_store().facets.clear();
  facet_store().facets.shrink_to_fit();
}

int cpl_facet_count() {
  return static_cast<int>(facet_store().facets.size());
}

// Stored element rows start at 1, so a result of 0 can only mean that i is out of range.
int cpl_facet_element(int i) {
  const auto& f = facet_store().facets;
  return i >= 1 && i <= static_cast<int>(f.size()) ? f[static_cast<std::size_t>(i - 1)].elem : 0;
}

int cpl_facet_face(int i) {
  const auto& f = facet_store().facets;
  return i >= 1 && i <= static_cast<int>(f.size()) ? f[static_cast<std::size_t>(i - 1)].face : 0;
}

} // namespace kor
