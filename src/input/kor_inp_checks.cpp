#include "input/kor_inp_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_parallel.hpp"
#include "base/kor_listread.hpp"
#include "base/kor_text.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_cyclic_symmetry.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"
#include "input/kor_inp_helpers.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

namespace {

// A target as the users resolve it: an id, or a set of the wanted kind.
struct target_rows {
  bool found = false;
  bool is_set = false;
  int row = 0;            // the node or element row of an id
  std::int64_t first = 0; // the set's items
  std::int64_t count = 0;
};

target_rows resolve(std::string_view target, bool elements) {
  target_rows t;
  int id = 0;
  if (boundary_target_reads_as_id(target, id)) {
    t.row = elements ? database_find_elem(id) : database_find_node(id);
    t.found = t.row != 0;
    return t;
  }
  const set_table& st = db.set_table;
  const int set = elements ? database_find_elset(target) : database_find_nset(target);
  const auto& starts = elements ? st.elset_start : st.nset_start;
  const auto& counts = elements ? st.elset_count : st.nset_count;
  if (set == 0 || !starts.in_range(set) || !counts.in_range(set)) return t;
  t.found = true;
  t.is_set = true;
  t.first = starts(set);
  t.count = counts(set);
  return t;
}

// Runs per_row(row) on every row of a resolved target that the model holds,
// until it returns false.
template <class PerRow> void for_each_row(const target_rows& t, bool elements, PerRow per_row) {
  if (!t.is_set) {
    if (t.row != 0) per_row(t.row);
    return;
  }
  const auto& items = elements ? db.set_table.elset_items : db.set_table.nset_items;
  for (std::int64_t k = t.first; k < t.first + t.count; ++k) {
    if (!items.in_range(k)) return;
    const int row = elements ? database_find_elem(items(k)) : database_find_node(items(k));
    if (row != 0 && !per_row(row)) return;
  }
}

bool has_freedom(int node, int dof) {
  return boundary_equation_of(dof, node) != 0;
}

std::string empty_set_message(const char* what, std::string_view name, bool elements) {
  return std::string(what) +
         (elements ? " names an empty element set: " : " names an empty node set: ") +
         text_trim(name);
}

// Fails with message for row of kind; always false, for the caller to return.
bool fail_row(model_row_kind kind, int row, int code, const std::string& message,
              model_row_ref& failed, int& ierr) {
  failed = {kind, row};
  error_set(code, message, ierr);
  return false;
}

// Every item of a node set that a row uses must name a node of the model:
// the set's line is where to mend it.
bool check_set_nodes(const target_rows& t, std::string_view name, model_row_ref& failed,
                     int& ierr) {
  const set_table& st = db.set_table;
  if (!t.is_set) return true;
  for (std::int64_t k = t.first; k < t.first + t.count; ++k) {
    if (!st.nset_items.in_range(k)) return true;
    if (database_find_node(st.nset_items(k)) != 0) continue;
    return fail_row(model_row_kind::nset_item, static_cast<int>(k), kor_err_input,
                    "node set " + text_trim(name) + " names unknown node " +
                        std::to_string(st.nset_items(k)),
                    failed, ierr);
  }
  return true;
}

// The points of the rule of a solid type and the shape derivatives at each,
// 3 * shape_max_nodes values a point.
void make_solid_rule(element_type_code type, int& npoint, double* dndr_points, int& ierr) {
  std::array<double, 3 * quad_max_element_points> xi{};
  std::array<double, quad_max_element_points> weight{};
  std::array<double, shape_max_nodes> nshape{};
  std::array<double, 3 * shape_max_nodes> dndr{};
  npoint = 0;
  quadrature_get_rule(type, quad_max_element_points, npoint, xi, weight, ierr);
  if (ierr != 0) return;
  for (int p = 0; p < npoint; ++p) {
    shape_evaluate(type, &xi[static_cast<std::size_t>(3 * p)], nshape, dndr, ierr);
    if (ierr != 0) return;
    std::copy(dndr.begin(), dndr.end(), dndr_points + static_cast<std::size_t>(3 * shape_max_nodes * p));
  }
}

// A solid whose Jacobian is negative at a point of its rule is inverted (or
// folded): every analysis would refuse it later, without saying which. A
// zero one (a flat element) is left to the users, which name it.
bool check_solid_elements(model_row_ref& failed, int& ierr) {
  const element_table& et = db.element_table;
  const int nelem = db.nelem;
  // Each solid type's rule and shape derivatives, made once for all its
  // elements, then each element's points on all threads; what fails first
  // in element order is reported.
  struct type_rule {
    bool made = false;
    int ierr = 0;
    int npoint = 0;
    std::array<double, 3 * shape_max_nodes * quad_max_element_points> dndr{};
  };
  enum : unsigned char { skipped, sound, inverted, no_rule };
  std::vector<type_rule> rules(element_type_table.size() + 1);
  std::vector<element_type_code> types(static_cast<std::size_t>(nelem), elem_type_unknown);
  for (int e = 1; e <= nelem; ++e) {
    const element_type_code type = element_type_code_of(et.elem_type(e));
    if (!element_code_is_solid(type) || et.elem_nnode(e) != element_type_of(type).nnode) continue;
    bool nodes_ok = true;
    for (int a = 1; a <= et.elem_nnode(e); ++a) {
      const int node = et.elem_conn(a, e);
      nodes_ok = nodes_ok && node >= 1 && node <= db.nnode;
    }
    if (!nodes_ok) continue;
    types[static_cast<std::size_t>(e - 1)] = type;
    type_rule& r = rules[static_cast<std::size_t>(type)];
    if (r.made) continue;
    r.made = true;
    make_solid_rule(type, r.npoint, r.dndr.data(), r.ierr);
  }
  std::vector<unsigned char> verdict(static_cast<std::size_t>(nelem), skipped);
#pragma omp parallel for schedule(dynamic, 256) \
    if (static_cast<std::size_t>(nelem) >= parallel_min_rows())
  for (int e = 1; e <= nelem; ++e) {
    const element_type_code type = types[static_cast<std::size_t>(e - 1)];
    if (type == elem_type_unknown) continue;
    const type_rule& r = rules[static_cast<std::size_t>(type)];
    unsigned char& v = verdict[static_cast<std::size_t>(e - 1)];
    if (r.ierr != 0) {
      v = no_rule;
      continue;
    }
    v = sound;
    std::array<double, 9> jac{};
    for (int p = 0; p < r.npoint && v == sound; ++p) {
      solid_reference_jacobian(e, &r.dndr[static_cast<std::size_t>(3 * shape_max_nodes * p)],
                               jac);
      if (det3_matrix(jac) < 0.0) v = inverted;
    }
  }
  for (int e = 1; e <= nelem; ++e) {
    const unsigned char v = verdict[static_cast<std::size_t>(e - 1)];
    if (v == no_rule) {
      // Made again, so that its message is the last one set.
      int npoint = 0;
      type_rule r;
      make_solid_rule(types[static_cast<std::size_t>(e - 1)], npoint, r.dndr.data(), ierr);
      return false;
    }
    if (v != inverted) continue;
    return fail_row(model_row_kind::element, e, kor_err_mesh,
                    text_trim(et.elem_type(e)) + " element " + std::to_string(et.elem_id_ext(e)) +
                        " is inverted: its Jacobian is negative",
                    failed, ierr);
  }
  ierr = kor_success;
  return true;
}

// The checks of a boundary or load row on a node target: a set it names is
// not empty and names nodes of the model, and every node has the freedoms
// first to last (none asked when first > last); missing starts the message.
bool check_node_row(model_row_kind kind, int row, const char* what, std::string_view target,
                    int first, int last, const char* missing, model_row_ref& failed, int& ierr) {
  const target_rows t = resolve(target, false);
  if (!t.found) return true;
  if (t.is_set && t.count == 0)
    return fail_row(kind, row, kor_err_input, empty_set_message(what, target, false), failed, ierr);
  if (!check_set_nodes(t, target, failed, ierr)) return false;
  if (first < 1) first = 1;
  if (last > dofs_per_node) last = dofs_per_node;
  bool ok = true;
  for_each_row(t, false, [&](int node) {
    for (int d = first; d <= last && ok; ++d) {
      if (has_freedom(node, d)) continue;
      ok = fail_row(kind, row, kor_err_input,
                    std::string(missing) + std::to_string(db.node_table.node_id_ext(node)) + ", " +
                        std::to_string(d),
                    failed, ierr);
    }
    return ok;
  });
  return ok;
}

// A zero prescribed value on a freedom no element has holds what is already
// true (ALL, 1, 6 on solids); a nonzero one would be dropped, as would a load.
bool check_boundaries(model_row_ref& failed, int& ierr) {
  const boundary_table& bt = db.boundary_table;
  for (int b = 1; b <= db.nbc; ++b) {
    const bool moves = bt.bc_value(b) != 0.0;
    if (!check_node_row(model_row_kind::boundary, b, "boundary", bt.bc_target(b),
                        moves ? bt.bc_dof_start(b) : 1, moves ? bt.bc_dof_end(b) : 0,
                        "nonzero boundary on a degree of freedom that no element has: ", failed,
                        ierr))
      return false;
  }
  return true;
}

bool check_cloads(model_row_ref& failed, int& ierr) {
  const concentrated_load_table& ct = db.concentrated_load_table;
  for (int c = 1; c <= db.ncload; ++c) {
    if (!check_node_row(model_row_kind::cload, c, "cload", ct.cload_target(c), ct.cload_dof(c),
                        ct.cload_dof(c),
                        "cload on a degree of freedom that no element has: ", failed, ierr))
      return false;
  }
  return true;
}

bool check_dloads(model_row_ref& failed, int& ierr) {
  const distributed_load_table& dt = db.distributed_load_table;
  for (int d = 1; d <= db.ndload; ++d) {
    const target_rows t = resolve(dt.dload_target(d), true);
    if (t.found && t.is_set && t.count == 0)
      return fail_row(model_row_kind::dload, d, kor_err_input,
                      empty_set_message("dload", dt.dload_target(d), true), failed, ierr);
  }
  return true;
}

// The face number of a label S<n>, F<n> or FACE<n>; 0 for the labels that
// name no numbered face (blank, ALL, EXTERIOR, SPOS, SNEG) or do not read.
int face_number(std::string_view label) {
  const std::string t = to_upper(text_trim(label));
  std::string_view number;
  if (t.size() > 4 && t.compare(0, 4, "FACE") == 0)
    number = std::string_view(t).substr(4);
  else if (t.size() > 1 && (t[0] == 'S' || t[0] == 'F') && t != "SPOS" && t != "SNEG")
    number = std::string_view(t).substr(1);
  std::int32_t face = 0;
  return !number.empty() && listread_first_int(number, face) && face > 0 ? face : 0;
}

bool check_surfaces(model_row_ref& failed, int& ierr) {
  const surface_table& st = db.surface_table;
  const element_table& et = db.element_table;
  for (int k = 1; k <= db.n_surface_item && st.surface_owner.in_range(k); ++k) {
    const int s = st.surface_owner(k);
    if (s < 1 || s > db.n_surface) continue;
    const std::string_view type = text_view_trim_right(st.surface_type(s));
    const bool elements = type == "ELEMENT";
    if (!elements && type != "NODE") continue;
    const target_rows t = resolve(st.surface_target(k), elements);
    if (!t.found) continue;
    if (t.is_set && t.count == 0)
      return fail_row(model_row_kind::surface_item, k, kor_err_input,
                      empty_set_message("surface", st.surface_target(k), elements), failed, ierr);
    if (!elements && !check_set_nodes(t, st.surface_target(k), failed, ierr)) return false;
    const int face = elements ? face_number(st.surface_face(k)) : 0;
    // The sides of a shell: a solid has none, so its items would give no facet.
    const std::string label = elements ? to_upper(text_trim(st.surface_face(k))) : std::string();
    const bool side = label == "SPOS" || label == "SNEG";
    if (face == 0 && !side) continue;
    bool ok = true;
    for_each_row(t, true, [&](int e) {
      const element_type_code code = element_type_code_of(et.elem_type(e));
      if (code == elem_type_unknown) return true;
      const element_type_entry& type = element_type_of(code);
      if (side ? type.kind == elem_kind_shell : face <= type.nface) return true;
      std::string message = "surface face " + label + " does not exist on " +
                            text_trim(et.elem_type(e)) + " element " +
                            std::to_string(et.elem_id_ext(e)) + ", which has " +
                            std::to_string(type.nface) + (type.nface == 1 ? " face" : " faces");
      if (side) message += ": SPOS and SNEG name the sides of a shell";
      ok = fail_row(model_row_kind::surface_item, k, kor_err_input, message, failed, ierr);
      return ok;
    });
    if (!ok) return false;
  }
  return true;
}

// A pair's side that is no surface but a set: the set must hold something.
bool pair_side_empty(std::string_view target, std::string& set_name, bool& elements) {
  const std::string name = text_trim(target);
  int id = 0;
  if (name.empty() || name == "ALL" || database_find_surface(name) != 0 ||
      boundary_target_reads_as_id(name, id))
    return false;
  for (bool e : {true, false}) {
    const target_rows t = resolve(name, e);
    if (t.found) {
      set_name = name;
      elements = e;
      return t.count == 0;
    }
  }
  return false;
}

bool check_contact_pairs(model_row_ref& failed, int& ierr) {
  const contact_pair_table& pt = db.contact_pair_table;
  for (int p = 1; p <= db.ncontact_pair && pt.contact_pair_slave.in_range(p); ++p) {
    const std::string slave = text_trim(pt.contact_pair_slave(p));
    const std::string master = text_trim(pt.contact_pair_master(p));
    if (!slave.empty() && slave != "ALL" && slave == master)
      return fail_row(model_row_kind::contact_pair, p, kor_err_input,
                      "contact pair of a surface with itself: " + slave, failed, ierr);
    for (const std::string* side : {&slave, &master}) {
      std::string name;
      bool elements = false;
      if (pair_side_empty(*side, name, elements))
        return fail_row(model_row_kind::contact_pair, p, kor_err_input,
                        empty_set_message("contact pair", name, elements), failed, ierr);
    }
  }
  return true;
}

// "(x, y, z)" of a position, five digits each: a message names three and
// stays within its 256 characters.
std::string position_text(const std::array<double, 3>& x) {
  std::string text = "(";
  text += text_trim(fmt_es(x[0], 11, 4)) + ", " + text_trim(fmt_es(x[1], 11, 4)) + ", " +
          text_trim(fmt_es(x[2], 11, 4)) + ")";
  return text;
}

// How far rounding a coordinate to 5 significant digits (9.0000e+01) may
// have moved it: half a unit of its fifth digit, taken from the value as
// written, which rounding never leaves in a lower decade.
double five_digit_rounding(double v) {
  if (v == 0.0 || !std::isfinite(v)) return 0.0;
  return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 4.0);
}

// A cyclic pair ties its second node to its first turned by the sector
// angle about z: where the second node is not the first node's image, the
// tie pulls the model into another shape. The positions are compared, with
// the rotation the constraint applies, to 1e-6 of the model's size (the
// diagonal of its box) and what writing both nodes to 5 significant digits
// may have moved them, across the axis and along it apart: far less than a
// wrong sector count or a reversed pair puts between them. Pairs naming
// unknown nodes are left to the constraint builder.
bool check_cyclic_pairs(model_row_ref& failed, int& ierr) {
  const run_controls& c = control;
  if (c.cyclic_pair_count <= 0 || c.cyclic_num_sectors < 1) return true;
  double angle = 0.0;
  cyclic_sector_angle(c.cyclic_num_sectors, angle, ierr);
  if (ierr != 0) return false;
  array2<double> rot;
  cyclic_rotation_z(angle, rot);
  const node_table& nt = db.node_table;
  const auto position = [&nt](int node) {
    return std::array<double, 3>{nt.coord0(1, node), nt.coord0(2, node), nt.coord0(3, node)};
  };
  std::array<double, 3> lo{};
  std::array<double, 3> hi{};
  for (int n = 1; n <= db.nnode && nt.coord0.col_in_range(n); ++n) {
    const std::array<double, 3> x = position(n);
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = n == 1 ? x[k] : std::min(lo[k], x[k]);
      hi[k] = n == 1 ? x[k] : std::max(hi[k], x[k]);
    }
  }
  const double tolerance = 1.0e-6 * std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  // R x, or R^T x for the turn the other way.
  const auto turned = [&rot](const std::array<double, 3>& x, bool back) {
    std::array<double, 3> y{};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        y[static_cast<std::size_t>(i - 1)] +=
            (back ? rot(j, i) : rot(i, j)) * x[static_cast<std::size_t>(j - 1)];
    return y;
  };
  const auto apart = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
  };
  // The turn keeps z: a node written to 5 digits is off by its x and y
  // roundings across the axis, by its z rounding along it.
  const auto rounding_across = [](const std::array<double, 3>& x) {
    return std::hypot(five_digit_rounding(x[0]), five_digit_rounding(x[1]));
  };
  const auto fits = [&](const std::array<double, 3>& lands, const std::array<double, 3>& from,
                        const std::array<double, 3>& to) {
    const double across = std::hypot(lands[0] - to[0], lands[1] - to[1]);
    const double along = std::fabs(lands[2] - to[2]);
    return across <= tolerance + rounding_across(from) + rounding_across(to) &&
           along <= tolerance + five_digit_rounding(from[2]) + five_digit_rounding(to[2]);
  };
  const int count = std::min(c.cyclic_pair_count, cyclic_max_pair);
  for (int p = 1; p <= count; ++p) {
    const int first_id = c.cyclic_master_node(p);
    const int second_id = c.cyclic_slave_node(p);
    const int first = database_find_node(first_id);
    const int second = database_find_node(second_id);
    if (first == 0 || second == 0 || !nt.coord0.col_in_range(first) ||
        !nt.coord0.col_in_range(second))
      continue;
    const std::array<double, 3> from = position(first);
    const std::array<double, 3> to = position(second);
    const std::array<double, 3> lands = turned(from, false);
    if (fits(lands, from, to)) continue;
    const double miss = apart(lands, to);
    const std::string pair =
        "cyclic symmetry pair " + std::to_string(first_id) + ", " + std::to_string(second_id);
    const std::string first_at = "node " + std::to_string(first_id) + " at " + position_text(from);
    const std::string second_at =
        "node " + std::to_string(second_id) + " at " + position_text(to);
    if (fits(turned(from, true), from, to))
      return fail_row(model_row_kind::cyclic_pair, p, kor_err_input,
                      pair + " has its nodes in the wrong order: " + second_at + " turns to " +
                          first_at + "; a pair's first node turns onto its second",
                      failed, ierr);
    return fail_row(model_row_kind::cyclic_pair, p, kor_err_input,
                    pair + " does not fit SECTORS=" + std::to_string(c.cyclic_num_sectors) +
                        ": " + first_at + " turns to " + position_text(lands) + ", " +
                        text_trim(fmt_es(miss, 10, 3)) + " from " + second_at,
                    failed, ierr);
  }
  ierr = kor_success;
  return true;
}

} // namespace

void inp_check_model(model_row_ref& failed, int& ierr) {
  failed = {};
  ierr = kor_success;
  // An element of the wrong node count (written over two lines) first: the
  // loads on the nodes it lost would be reported in its place.
  validate_element_nodes(ierr);
  if (ierr != 0) {
    failed = database_validation_failed_row();
    return;
  }
  if (!check_solid_elements(failed, ierr)) return;
  if (!check_boundaries(failed, ierr)) return;
  if (!check_cloads(failed, ierr)) return;
  if (!check_dloads(failed, ierr)) return;
  if (!check_surfaces(failed, ierr)) return;
  if (!check_contact_pairs(failed, ierr)) return;
  if (!check_cyclic_pairs(failed, ierr)) return;
  ierr = kor_success;
}

} // namespace kor
