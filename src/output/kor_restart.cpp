#include "output/kor_restart.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_array.hpp"
#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_file_sync.hpp"
#include "base/kor_format.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_listread.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "base/kor_text.hpp"
#include "contact/kor_contact_mortar.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_shell_rotation.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_contact_multiplier.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_element_topology.hpp"
#include "output/kor_output_file.hpp"

namespace kor {

namespace {

constexpr std::string_view tag_magic = "KORVANE_RESTART";
constexpr std::string_view tag_counts = "COUNTS";
constexpr std::string_view tag_time = "TIME";
constexpr std::string_view tag_dofs = "DOF_STATE";
constexpr std::string_view tag_elements = "ELEMENT_STATUS";
constexpr std::string_view tag_gauss = "GAUSS_STATE";
// Written and read by the shell rotation module; named here for messages.
constexpr std::string_view tag_rotations = "SHELL_ROTATION";
constexpr std::string_view tag_history = "CONTACT_HISTORY";
constexpr std::string_view tag_multiplier = "CONTACT_MULTIPLIER";
constexpr std::string_view tag_pair_diag = "CONTACT_PAIR_DIAGNOSTICS";
constexpr std::string_view tag_lifecycle = "LIFECYCLE_DIAGNOSTICS";
constexpr std::string_view tag_layers = "SHELL_LAYER_STATE";
constexpr std::string_view tag_end = "END";

constexpr int restart_version_min = 1;
// Files from this version on carry the shell rotation section.
constexpr int restart_version_rotations = 3;

constexpr int dof_values = 4;                                     // u, v, a, vhalf
constexpr int gauss_values = 2 * ip_stress_rows + ip_statev_rows; // 44
constexpr int pair_ints = 8;
constexpr int pair_reals = 11;
constexpr int lifecycle_ints = 7;
constexpr int lifecycle_reals = 2;
constexpr int lifecycle_counters = 5;

void fail(const char* message, int& ierr) {
  error_set(kor_err_output, message, ierr);
}

// The message, the file's path and the system's reason.
void fail_path(const char* message, const std::string& path, int error, int& ierr) {
  error_set(kor_err_output, std::string(message) + " " + path + ": " + file_error_reason(error),
            ierr);
}

// ---- rows of the contact sections --------------------------------------------

struct history_row {
  std::int32_t key[6] = {};  // pair, slave elem, slave face, master elem, master face, point
  std::int32_t status = 0;   // 0 open, 1 stick, 2 slip
  double tangent[3] = {};
  double slip = 0.0;
  double work_total = 0.0;
};

struct multiplier_row {
  std::int32_t key[6] = {};
  std::int32_t status = 0; // 0 open, 1 active, 2 released
  double lambda = 0.0;
  double trial_gap = 0.0;
};

struct pair_row {
  std::int32_t ints[pair_ints] = {}; // pair number first
  double reals[pair_reals] = {};
};

// Everything a file holds, checked and kept aside until the whole file has
// been read; only then does any of it enter the model.
struct restart_stage {
  int version = 0;
  int step = 0;
  double time = 0.0;
  bool create_point_state = false;
  std::vector<double> dofs;        // (4, ndof)
  std::vector<int> elem_status;    // (nelem)
  std::vector<double> gauss;       // (44, file points)
  bool has_history = false;
  bool has_multipliers = false;
  std::vector<history_row> history;
  contact_history_data history_store; // the history rows as the store's arrays
  std::vector<multiplier_row> multipliers;
  bool has_pair_diag = false;
  int active_count = 0;
  double totals[6] = {};
  std::vector<pair_row> pairs;     // (ncontact_pair), at the row's pair number
  std::vector<char> pair_given;
  bool has_lifecycle = false;
  int lifecycle_int[lifecycle_ints] = {};
  double lifecycle_real[lifecycle_reals] = {};
  int lifecycle_counter[lifecycle_counters] = {};
  bool has_layers = false;
  std::vector<double> layers;      // (44, layer points)
};

// ---- free-format input ---------------------------------------------------------

class restart_input {
public:
  bool open(const std::string& path) {
    if (!file_.open(path, "rb")) return false;
    file_.limit_lines(text_line_length_limit);
    return true;
  }
  void close() { file_.close(); }

  bool get_line(std::string& line) { return next_line(line); }

  // Next record of at least n fields, continued over lines when short.
  bool record(std::size_t n) {
    return listread_record([this](std::string& l) { return next_line(l); }, n, buffer_, fields_);
  }
  // Next line holding exactly n fields: a row of values is never continued
  // on the next line nor cut short, so that a blank inside a number cannot
  // shift the row's values.
  bool row(std::size_t n) { return line() && fields_.size() == n; }
  // Next line alone, split into fields; false at the end of the file.
  bool line() {
    fields_.clear();
    if (!next_line(buffer_)) return false;
    listread_fields(buffer_, fields_);
    return true;
  }

  std::size_t count() const { return fields_.size(); }
  bool read_failed() const { return file_.read_failed(); }
  // A line beyond the length limit ends the read: its number (from 1) and
  // the section it stands in.
  bool line_too_long() const { return file_.line_too_long(); }
  std::int64_t line_number() const { return line_number_ + 1; }
  // The line last read, from 1.
  std::int64_t current_line() const { return line_number_; }
  std::string_view section() const { return section_; }
  bool tag_is(std::string_view tag) const { return !fields_.empty() && fields_[0] == tag; }
  std::string_view field(std::size_t i) const { return fields_[i]; }
  bool int_at(std::size_t i, std::int32_t& v) const {
    return i < fields_.size() && listread_int(fields_[i], v);
  }
  bool real_at(std::size_t i, double& v) const {
    return i < fields_.size() && listread_real(fields_[i], v);
  }
  bool reals_at(std::size_t i, std::size_t n, double* v) const {
    for (std::size_t k = 0; k < n; ++k)
      if (!real_at(i + k, v[k])) return false;
    return true;
  }

private:
  // Every line goes through here, counted, and a section tag at the start
  // of one is noted (rows start with a number: only a line that starts with
  // a capital letter is looked at).
  bool next_line(std::string& line) {
    if (!file_.get_line(line)) return false;
    ++line_number_;
    const std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line[start] >= 'A' && line[start] <= 'Z') {
      const std::string_view word =
          std::string_view(line).substr(start, line.find_first_of(" \t,", start) - start);
      for (const std::string_view tag : section_tags)
        if (word == tag) section_ = tag;
    }
    return true;
  }

  static constexpr std::string_view section_tags[] = {
      tag_magic,     tag_counts,    tag_time,    tag_dofs,       tag_elements,
      tag_gauss,     tag_rotations, tag_history, tag_multiplier, tag_pair_diag,
      tag_lifecycle, tag_layers,    tag_end};

  output_text_file file_;
  std::string buffer_;
  std::vector<std::string_view> fields_;
  std::int64_t line_number_ = 0;
  std::string_view section_ = tag_magic;
};

// A value of a row the writer never writes: refused at its line, with the
// section it stands in.
void fail_row(const restart_input& in, const std::string& what, int& ierr) {
  error_set(kor_err_output,
            "restart " + std::string(in.section()) + " line " + std::to_string(in.current_line()) +
                ": " + what,
            ierr);
}

bool int_within(const restart_input& in, const char* name, std::int64_t v, std::int64_t lo,
                std::int64_t hi, int& ierr) {
  if (v >= lo && v <= hi) return true;
  fail_row(in, std::string(name) + " " + std::to_string(v) + " is outside " + std::to_string(lo) +
                   " .. " + std::to_string(hi),
           ierr);
  return false;
}

bool not_negative(const restart_input& in, const char* name, double v, int& ierr) {
  if (v >= 0.0) return true;
  fail_row(in, std::string("negative ") + name, ierr);
  return false;
}

// An element of the model by its external id and one of its faces.
bool facet_in_model(const restart_input& in, const char* element, const char* face,
                    std::int32_t id, std::int32_t face_id, int& ierr) {
  const int e = database_find_elem(id);
  if (e < 1) {
    fail_row(in, std::string(element) + " " + std::to_string(id) + " is not in the model", ierr);
    return false;
  }
  const array1<std::string>& type = db.element_table.elem_type;
  const int nface = type.in_range(e) ? element_num_faces(type(e)) : 0;
  return int_within(in, face, face_id, 1, nface, ierr);
}

// The key of a friction point or multiplier slot: a pair, a slave and a
// master facet of the model, a mortar point of one facet pair.
bool point_key_in_model(const restart_input& in, const std::int32_t key[6], int& ierr) {
  return int_within(in, "pair", key[0], 1, db.ncontact_pair, ierr) &&
         facet_in_model(in, "slave element", "slave face", key[1], key[2], ierr) &&
         facet_in_model(in, "master element", "master face", key[3], key[4], ierr) &&
         int_within(in, "point", key[5], 1, contact_max_mortar_qp, ierr);
}

// The largest count a run of the run's steps can go on counting from
// (activations and releases grow by at most one per contact pass).
std::int64_t run_count_limit() {
  const std::int32_t run_steps = control.nstep_max > 0 ? control.nstep_max : 1;
  return std::numeric_limits<std::int32_t>::max() - run_steps;
}

// A file's vector, sized by the model (never by a count of the file).
template <class T> bool stage_obtain(std::vector<T>& v, std::size_t n, int& ierr) {
  if (array_obtain([&] { v.assign(n, T()); })) return true;
  error_set(kor_err_internal, "failed to allocate restart read buffer", ierr);
  return false;
}

// ---- counts, DOFs, elements, points -------------------------------------------

// Points the model has, or would have once its state is built; -1 when its
// state cannot be built (an element type without points).
std::int64_t model_point_count() {
  if (db.integration_point_state.elem_gp_start.has_storage()) return db.ngauss_total;
  const array1<std::string>& type = db.element_table.elem_type;
  std::int64_t total = 0;
  for (int e = 1; e <= db.nelem; ++e) {
    const int ngp = type.in_range(e) ? element_num_integration_points(type(e)) : 0;
    if (ngp < 1) return -1;
    total += ngp;
  }
  return total;
}

void check_restart_counts(std::int32_t file_nnode, std::int32_t file_nelem,
                          std::int32_t file_ndof, std::int32_t file_ngauss, restart_stage& s,
                          int& ierr) {
  if (file_nnode != db.nnode || file_nelem != db.nelem || file_ndof != db.ndof) {
    fail("restart model size does not match", ierr);
    return;
  }
  const bool state_exists = db.integration_point_state.elem_gp_start.has_storage();
  std::int64_t points = db.ngauss_total;
  if (file_ngauss > 0 && !state_exists) {
    points = model_point_count();
    if (points < 0) {
      // The state cannot be built: let its own operation say why.
      element_state_ensure(ierr);
      if (ierr != 0) return;
      points = db.ngauss_total;
    } else {
      s.create_point_state = true;
    }
  }
  if (file_ngauss != points) {
    fail("restart Gauss state count does not match", ierr);
    return;
  }
  ierr = 0;
}

void read_restart_dofs(restart_input& in, restart_stage& s, int& ierr) {
  if (!in.record(1) || !in.tag_is(tag_dofs)) {
    fail("restart missing DOF state", ierr);
    return;
  }
  const int ndof = db.ndof;
  if (!stage_obtain(s.dofs, static_cast<std::size_t>(dof_values) * db_rows(ndof), ierr)) return;
  double* row = s.dofs.data();
  for (int i = 1; i <= ndof; ++i, row += dof_values) {
    std::int32_t index = 0;
    if (!in.row(1 + dof_values) || !in.int_at(0, index) || index != i ||
        !in.reals_at(1, dof_values, row)) {
      fail("invalid restart DOF state", ierr);
      return;
    }
  }
  ierr = 0;
}

void read_restart_elements(restart_input& in, restart_stage& s, int& ierr) {
  if (!in.record(1) || !in.tag_is(tag_elements)) {
    fail("restart missing element status", ierr);
    return;
  }
  const int nelem = db.nelem;
  if (!stage_obtain(s.elem_status, static_cast<std::size_t>(db_rows(nelem)), ierr)) return;
  const array1<int>& ids = db.element_table.elem_id_ext;
  for (int e = 1; e <= nelem; ++e) {
    std::int32_t id = 0;
    std::int32_t status = 0;
    // Matched by position: the id only confirms it.
    if (!in.record(2) || !in.int_at(0, id) || !in.int_at(1, status) || !ids.in_range(e) ||
        id != ids(e)) {
      fail("invalid restart element status", ierr);
      return;
    }
    // The writer writes 0 (active) or 1 (deleted); any other value would
    // leave the element out of every pass without a word.
    if (status != 0 && status != 1) {
      fail_row(in, "element " + std::to_string(id) + " status " + std::to_string(status) +
                       " is outside 0 .. 1",
               ierr);
      return;
    }
    s.elem_status[static_cast<std::size_t>(e - 1)] = status;
  }
  ierr = 0;
}

void read_restart_gauss(restart_input& in, int file_ngauss, restart_stage& s, int& ierr) {
  if (!in.record(1) || !in.tag_is(tag_gauss)) {
    fail("restart missing Gauss state", ierr);
    return;
  }
  if (file_ngauss < 1) {
    ierr = 0;
    return;
  }
  const integration_point_state& ip = db.integration_point_state;
  if (ip.elem_gp_start.has_storage() &&
      (!ip.stress.has_storage() || !ip.strain.has_storage() || !ip.statev.has_storage())) {
    fail("restart Gauss state is not allocated", ierr);
    return;
  }
  // file_ngauss equals the model's point count here.
  if (!stage_obtain(s.gauss, static_cast<std::size_t>(gauss_values) * file_ngauss, ierr)) return;
  double* row = s.gauss.data();
  for (int p = 1; p <= file_ngauss; ++p, row += gauss_values) {
    std::int32_t index = 0;
    if (!in.row(1 + gauss_values) || !in.int_at(0, index) || index != p ||
        !in.reals_at(1, gauss_values, row)) {
      fail("invalid restart Gauss state", ierr);
      return;
    }
  }
  ierr = 0;
}

// ---- the tail ------------------------------------------------------------------

// One slot line: twelve values in the current layout, ten in the earlier one
// (no point, no status: point 1, open). Any other count is not a slot.
bool parse_history_row(const restart_input& in, history_row& r) {
  const std::size_t n = in.count();
  if (n != 12 && n != 10) return false;
  const int nkey = n == 12 ? 6 : 5;
  for (int k = 0; k < nkey; ++k)
    if (!in.int_at(static_cast<std::size_t>(k), r.key[k])) return false;
  std::size_t next = static_cast<std::size_t>(nkey);
  if (n == 12) {
    if (!in.int_at(next++, r.status)) return false;
  } else {
    r.key[5] = 1;
    r.status = 0;
  }
  return in.reals_at(next, 3, r.tangent) && in.real_at(next + 3, r.slip) &&
         in.real_at(next + 4, r.work_total);
}

// The store holds one slot per point: a key already given on an earlier row
// is no state it wrote. `seen` maps each key to its line.
using point_key = std::array<std::int32_t, 6>;
bool point_key_new(const restart_input& in, const std::int32_t (&key)[6],
                   std::map<point_key, std::int64_t>& seen, const char* alloc_message,
                   int& ierr) {
  const point_key k = {key[0], key[1], key[2], key[3], key[4], key[5]};
  bool inserted = false;
  std::int64_t first = 0;
  if (!array_obtain([&] {
        const auto it = seen.emplace(k, in.current_line());
        inserted = it.second;
        first = it.first->second;
      })) {
    error_set(kor_err_internal, alloc_message, ierr);
    return false;
  }
  if (inserted) return true;
  fail_row(in, "point " + std::to_string(key[5]) + " already given at line " + std::to_string(first),
           ierr);
  return false;
}

// The section after its header line; rows are kept only as read, so a count
// beyond the rows present fails at the first missing one.
void read_history_rows(restart_input& in, std::int32_t count, restart_stage& s, int& ierr) {
  s.history.clear();
  if (count < 0) {
    fail("invalid restart contact history count", ierr);
    return;
  }
  std::map<point_key, std::int64_t> seen;
  for (std::int32_t k = 1; k <= count; ++k) {
    history_row r;
    if (!in.line() || !parse_history_row(in, r)) {
      fail("invalid restart contact history", ierr);
      return;
    }
    // Only what the store itself keeps: slip and work only ever grow by
    // positive increments.
    if (!point_key_in_model(in, r.key, ierr) ||
        !int_within(in, "status", r.status, contact_hist_open, contact_hist_slip, ierr) ||
        !not_negative(in, "slip", r.slip, ierr) ||
        !not_negative(in, "friction work", r.work_total, ierr) ||
        !point_key_new(in, r.key, seen, "failed to allocate contact friction history", ierr))
      return;
    if (!array_obtain([&] { s.history.push_back(r); })) {
      error_set(kor_err_internal, "failed to allocate contact friction history", ierr);
      return;
    }
  }
  ierr = 0;
}

void read_multiplier_rows(restart_input& in, std::int32_t count, restart_stage& s, int& ierr) {
  s.multipliers.clear();
  if (count < 0) {
    fail("invalid restart contact multiplier count", ierr);
    return;
  }
  std::map<point_key, std::int64_t> seen;
  for (std::int32_t k = 1; k <= count; ++k) {
    multiplier_row r;
    bool ok = in.record(9) && in.int_at(6, r.status) && in.real_at(7, r.lambda) &&
              in.real_at(8, r.trial_gap);
    for (std::size_t j = 0; ok && j < 6; ++j)
      ok = in.int_at(j, r.key[j]);
    if (!ok) {
      fail("invalid restart contact multiplier", ierr);
      return;
    }
    // The store keeps multipliers and trial gaps of at least zero.
    if (!point_key_in_model(in, r.key, ierr) ||
        !int_within(in, "status", r.status, contact_mult_open, contact_mult_released, ierr) ||
        !not_negative(in, "multiplier", r.lambda, ierr) ||
        !not_negative(in, "trial gap", r.trial_gap, ierr) ||
        !point_key_new(in, r.key, seen, "failed to allocate contact multipliers", ierr))
      return;
    if (!array_obtain([&] { s.multipliers.push_back(r); })) {
      error_set(kor_err_internal, "failed to allocate contact multipliers", ierr);
      return;
    }
  }
  ierr = 0;
}

// A section header with its count on the same line.
bool header_count(const restart_input& in, std::int32_t& count) {
  return in.int_at(1, count);
}

// Layer points the model's state has or will have; -1 when the state cannot
// be built (its own operation then says why).
std::int64_t model_layer_point_count(const restart_stage& s) {
  const bool state_exists = db.integration_point_state.elem_gp_start.has_storage();
  if (!state_exists && !s.create_point_state) return 0;
  return element_state_layer_point_count();
}

// The through-thickness layer section from its header line in the input's
// fields: stress, strain and statev of every layer point, one row each.
void read_layer_rows(restart_input& in, restart_stage& s, int& ierr) {
  std::int32_t count = 0;
  if (in.count() != 2 || !in.int_at(1, count) || count < 0) {
    fail("invalid restart shell layer state", ierr);
    return;
  }
  const std::int64_t expected = model_layer_point_count(s);
  if (expected >= 0 && count != expected) {
    fail("restart shell layer state count does not match", ierr);
    return;
  }
  const std::size_t rows = static_cast<std::size_t>(count);
  if (!stage_obtain(s.layers, static_cast<std::size_t>(gauss_values) * rows, ierr)) return;
  double* row = s.layers.data();
  for (int k = 1; k <= count; ++k, row += gauss_values) {
    std::int32_t index = 0;
    if (!in.row(1 + gauss_values) || !in.int_at(0, index) || index != k ||
        !in.reals_at(1, gauss_values, row)) {
      fail("invalid restart shell layer state", ierr);
      return;
    }
  }
  s.has_layers = true;
  ierr = 0;
}

// "END" in the input's fields, or the layer section and then "END".
void read_end(restart_input& in, restart_stage& s, int& ierr) {
  if (in.tag_is(tag_layers)) {
    read_layer_rows(in, s, ierr);
    if (ierr != 0) return;
    if (!in.record(1) || !in.tag_is(tag_end)) {
      fail("restart missing END marker", ierr);
      return;
    }
  } else if (!in.tag_is(tag_end)) {
    fail("restart missing END marker", ierr);
    return;
  }
  ierr = 0;
}

bool is_end(const restart_input& in) {
  return in.tag_is(tag_end) || in.tag_is(tag_layers);
}

// The lifecycle line's codes and counts as the record keeps them: an event
// and an audit of their own codes, counts from zero.
bool lifecycle_as_written(const restart_input& in, const restart_stage& s, int& ierr) {
  const int* li = s.lifecycle_int;
  static constexpr int events[] = {nlc_event_none,        nlc_event_increment_begin,
                                   nlc_event_trial_begin, nlc_event_iteration_begin,
                                   nlc_event_iteration_result, nlc_event_accept,
                                   nlc_event_reject,      nlc_event_cutback,
                                   nlc_event_commit,      nlc_event_rollback};
  static constexpr int audits[] = {nlc_audit_none,          nlc_audit_begin_trial,
                                   nlc_audit_rollback_requested, nlc_audit_rollback_ok,
                                   nlc_audit_rollback_failed, nlc_audit_commit_ok};
  const auto known = [](int v, const auto& codes) {
    for (const int c : codes)
      if (v == c) return true;
    return false;
  };
  if (!known(li[3], events)) {
    fail_row(in, "event " + std::to_string(li[3]) + " is no lifecycle event", ierr);
    return false;
  }
  if (!known(li[5], audits)) {
    fail_row(in, "audit " + std::to_string(li[5]) + " is no lifecycle audit", ierr);
    return false;
  }
  const std::int64_t limit = run_count_limit();
  static constexpr const char* names[] = {"step", "increment", "iteration"};
  for (int k = 0; k < 3; ++k)
    if (!int_within(in, names[k], li[k], 0, limit, ierr)) return false;
  if (!int_within(in, "path flag", li[6], 0, 1, ierr)) return false;
  for (const int c : s.lifecycle_counter)
    if (!int_within(in, "audit count", c, 0, limit, ierr)) return false;
  return true;
}

// The lifecycle line in the input's fields, then "END" as the next field.
void read_lifecycle_then_end(restart_input& in, restart_stage& s, int& ierr) {
  bool ok = in.tag_is(tag_lifecycle);
  std::size_t i = 1;
  for (int k = 0; ok && k < lifecycle_ints; ++k)
    ok = in.int_at(i++, s.lifecycle_int[k]);
  for (int k = 0; ok && k < lifecycle_reals; ++k)
    ok = in.real_at(i++, s.lifecycle_real[k]);
  for (int k = 0; ok && k < lifecycle_counters; ++k)
    ok = in.int_at(i++, s.lifecycle_counter[k]);
  if (!ok) {
    fail("invalid restart lifecycle diagnostics", ierr);
    return;
  }
  if (!lifecycle_as_written(in, s, ierr)) return;
  s.has_lifecycle = true;
  if (!in.record(1)) {
    fail("restart missing END marker", ierr);
    return;
  }
  read_end(in, s, ierr);
}

// A pair's values as the contact passes leave them: counts of points and
// events, a status of the pair's four, the work, depth, force norm and
// augmented multiplier that only grow from zero or are cut at it.
bool pair_row_as_written(const restart_input& in, const pair_row& r, int& ierr) {
  static constexpr const char* count_names[] = {"active points",    "active points before",
                                                "status",           "activations",
                                                "releases",         "stick count",
                                                "slip count"};
  const std::int64_t limit = run_count_limit();
  for (int j = 1; j < pair_ints; ++j) {
    const std::int64_t hi = j == 3 ? contact_pair_released : limit;
    if (!int_within(in, count_names[j - 1], r.ints[j], 0, hi, ierr)) return false;
  }
  return not_negative(in, "contact work", r.reals[0], ierr) &&
         not_negative(in, "penetration", r.reals[1], ierr) &&
         not_negative(in, "force norm", r.reals[2], ierr) &&
         not_negative(in, "augmented multiplier", r.reals[10], ierr);
}

void read_contact_pair_diag_rows(restart_input& in, std::int32_t pair_count, restart_stage& s,
                                 int& ierr) {
  const int npair = db.ncontact_pair;
  if (pair_count != npair) {
    fail("restart contact diagnostic pair count does not match", ierr);
    return;
  }
  if (!stage_obtain(s.pairs, static_cast<std::size_t>(db_rows(npair)), ierr) ||
      !stage_obtain(s.pair_given, static_cast<std::size_t>(db_rows(npair)), ierr))
    return;
  for (int k = 1; k <= npair; ++k) {
    pair_row r;
    bool ok = in.record(pair_ints + pair_reals) && in.reals_at(pair_ints, pair_reals, r.reals);
    for (std::size_t j = 0; ok && j < pair_ints; ++j)
      ok = in.int_at(j, r.ints[j]);
    if (!ok || r.ints[0] < 1 || r.ints[0] > npair) {
      fail("invalid restart contact diagnostics", ierr);
      return;
    }
    if (!pair_row_as_written(in, r, ierr)) return;
    // Matched by pair number: any order, a repeated pair overwrites.
    const std::size_t at = static_cast<std::size_t>(r.ints[0] - 1);
    s.pairs[at] = r;
    s.pair_given[at] = 1;
  }
  ierr = 0;
}

// What may follow the multiplier section.
void read_diag_or_end(restart_input& in, restart_stage& s, int& ierr) {
  if (!in.line()) {
    fail("restart missing END marker", ierr);
    return;
  }
  if (in.count() == 0 || in.field(0).empty()) {
    fail("invalid restart tail marker", ierr);
    return;
  }
  if (is_end(in)) {
    read_end(in, s, ierr);
    return;
  }
  if (in.tag_is(tag_lifecycle)) {
    read_lifecycle_then_end(in, s, ierr);
    return;
  }
  if (!in.tag_is(tag_pair_diag)) {
    fail("restart missing END marker", ierr);
    return;
  }
  std::int32_t pair_count = 0;
  if (!in.int_at(1, pair_count) || !in.int_at(2, s.active_count) ||
      !in.reals_at(3, 6, s.totals)) {
    fail("invalid restart contact diagnostics", ierr);
    return;
  }
  // Totals of one pass (points, work, depth, force) and the work so far.
  if (!int_within(in, "active points", s.active_count, 0, run_count_limit(), ierr)) return;
  for (int k = 0; k < 4; ++k)
    if (!not_negative(in, "contact total", s.totals[k], ierr)) return;
  s.has_pair_diag = true;
  read_contact_pair_diag_rows(in, pair_count, s, ierr);
  if (ierr != 0) return;
  if (!in.line()) {
    fail("restart missing END marker", ierr);
    return;
  }
  if (in.count() == 0 || in.field(0).empty()) {
    fail("invalid restart tail marker", ierr);
    return;
  }
  if (in.tag_is(tag_lifecycle)) {
    read_lifecycle_then_end(in, s, ierr);
    return;
  }
  read_end(in, s, ierr);
}

// The multiplier section from its header line in the input's fields.
void read_multiplier_section(restart_input& in, restart_stage& s, int& ierr) {
  std::int32_t count = 0;
  if (!header_count(in, count)) {
    fail("invalid restart contact multiplier", ierr);
    return;
  }
  s.has_multipliers = true;
  read_multiplier_rows(in, count, s, ierr);
  if (ierr != 0) return;
  read_diag_or_end(in, s, ierr);
}

// Everything after the shell rotations, up to and including "END". Tag lines
// are read whole and parsed alone; rows may continue over lines.
void read_restart_tail(restart_input& in, restart_stage& s, int& ierr) {
  if (!in.line()) {
    fail("restart missing END marker", ierr);
    return;
  }
  if (in.count() == 0 || in.field(0).empty()) {
    fail("invalid restart tail marker", ierr);
    return;
  }
  if (in.tag_is(tag_history)) {
    std::int32_t count = 0;
    if (!header_count(in, count)) {
      fail("invalid restart contact history", ierr);
      return;
    }
    s.has_history = true;
    read_history_rows(in, count, s, ierr);
    if (ierr != 0) return;
    if (!in.line() || in.count() == 0) {
      fail("restart missing END marker", ierr);
      return;
    }
    if (in.tag_is(tag_multiplier)) {
      read_multiplier_section(in, s, ierr);
    } else if (in.tag_is(tag_lifecycle)) {
      read_lifecycle_then_end(in, s, ierr);
    } else {
      read_end(in, s, ierr);
    }
    return;
  }
  if (in.tag_is(tag_multiplier)) {
    read_multiplier_section(in, s, ierr);
  } else if (is_end(in)) {
    read_end(in, s, ierr);
  } else if (in.tag_is(tag_lifecycle)) {
    read_lifecycle_then_end(in, s, ierr);
  } else {
    fail("invalid restart file tail", ierr);
  }
}

// The history rows laid out as the store's arrays (capacity max(count, 16),
// free slots zero), so that storing them cannot fail.
void prepare_history_store(restart_stage& s, int& ierr) {
  const int count = static_cast<int>(s.history.size());
  contact_history_data& h = s.history_store;
  h.hist_count = count;
  h.hist_capacity = 0;
  if (count == 0) {
    ierr = 0;
    return;
  }
  const int capacity = count > 16 ? count : 16;
  if (!db_create(h.hist_pair, capacity, 0) || !db_create(h.hist_slave_elem, capacity, 0) ||
      !db_create(h.hist_slave_face, capacity, 0) || !db_create(h.hist_master_elem, capacity, 0) ||
      !db_create(h.hist_master_face, capacity, 0) || !db_create(h.hist_point, capacity, 0) ||
      !db_create(h.hist_status, capacity, 0) || !db_create(h.hist_tangent, 3, capacity, 0.0) ||
      !db_create(h.hist_slip, capacity, 0.0) || !db_create(h.hist_work_total, capacity, 0.0)) {
    error_set(kor_err_internal, "failed to allocate contact friction history", ierr);
    return;
  }
  h.hist_capacity = capacity;
  for (int k = 1; k <= count; ++k) {
    const history_row& r = s.history[static_cast<std::size_t>(k - 1)];
    h.hist_pair(k) = r.key[0];
    h.hist_slave_elem(k) = r.key[1];
    h.hist_slave_face(k) = r.key[2];
    h.hist_master_elem(k) = r.key[3];
    h.hist_master_face(k) = r.key[4];
    h.hist_point(k) = r.key[5];
    h.hist_status(k) = r.status;
    for (int c = 1; c <= 3; ++c)
      h.hist_tangent(c, k) = r.tangent[c - 1];
    h.hist_slip(k) = r.slip;
    h.hist_work_total(k) = r.work_total;
  }
  ierr = 0;
}

// The store takes the prepared arrays whole; its index picks the slots up at
// the next lookup.
void commit_history_store(restart_stage& s) {
  contact_history_reset();
  contact_history_data& h = contact_history();
  contact_history_data& p = s.history_store;
  if (p.hist_capacity > 0) {
    h.hist_pair = std::move(p.hist_pair);
    h.hist_slave_elem = std::move(p.hist_slave_elem);
    h.hist_slave_face = std::move(p.hist_slave_face);
    h.hist_master_elem = std::move(p.hist_master_elem);
    h.hist_master_face = std::move(p.hist_master_face);
    h.hist_point = std::move(p.hist_point);
    h.hist_status = std::move(p.hist_status);
    h.hist_tangent = std::move(p.hist_tangent);
    h.hist_slip = std::move(p.hist_slip);
    h.hist_work_total = std::move(p.hist_work_total);
    h.hist_capacity = p.hist_capacity;
  }
  h.hist_count = p.hist_count;
}

// ---- commit ----------------------------------------------------------------------

void copy_column(array2<double>& dst, int col, const double* src, int nrow) {
  double* d = dst.col(col);
  for (int k = 0; k < nrow; ++k)
    d[k] = src[k];
}

template <class T> void set_if(array1<T>& a, int i, T value) {
  if (a.has_storage() && a.in_range(i)) a(i) = value;
}

void commit_pair_values(const restart_stage& s) {
  contact_totals& t = db.contact_totals;
  t.contact_active_count = s.active_count;
  t.contact_work_step = s.totals[0];
  t.contact_work_total = s.totals[1];
  t.contact_max_penetration = s.totals[2];
  t.contact_force_norm = s.totals[3];
  t.contact_friction_work_step = s.totals[4];
  t.contact_friction_work_total = s.totals[5];
  contact_pair_state& ps = db.contact_pair_state;
  for (std::size_t k = 0; k < s.pairs.size(); ++k) {
    if (s.pair_given[k] == 0) continue;
    const pair_row& r = s.pairs[k];
    const int i = r.ints[0];
    set_if(ps.contact_pair_active, i, r.ints[1]);
    set_if(ps.contact_pair_prev_active, i, r.ints[2]);
    set_if(ps.contact_pair_status, i, r.ints[3]);
    set_if(ps.contact_pair_activation_count, i, r.ints[4]);
    set_if(ps.contact_pair_release_count, i, r.ints[5]);
    set_if(ps.contact_pair_stick_count, i, r.ints[6]);
    set_if(ps.contact_pair_slip_count, i, r.ints[7]);
    set_if(ps.contact_pair_work, i, r.reals[0]);
    set_if(ps.contact_pair_max_penetration, i, r.reals[1]);
    set_if(ps.contact_pair_force_norm, i, r.reals[2]);
    set_if(ps.contact_pair_gap_residual, i, r.reals[3]);
    array2<double>& tf = ps.contact_pair_tangent_force;
    if (tf.has_storage() && tf.nrow() >= 3 && tf.col_in_range(i))
      for (int c = 1; c <= 3; ++c)
        tf(c, i) = r.reals[3 + c];
    set_if(ps.contact_pair_slip, i, r.reals[7]);
    set_if(ps.contact_pair_friction_work, i, r.reals[8]);
    set_if(ps.contact_pair_fric_work_total, i, r.reals[9]);
    set_if(ps.contact_pair_aug_lambda, i, r.reals[10]);
  }
}

// The whole file was good: the stores that may need storage first, so that a
// refusal still changes no value; then every value at once.
void commit_stage(restart_stage& s, int& ierr) {
  if (s.create_point_state) {
    element_state_ensure(ierr);
    if (ierr != 0) return;
  }
  if (!s.layers.empty()) {
    const shell_layer_point_state& sl = db.shell_layer_point_state;
    const std::size_t n = s.layers.size() / gauss_values;
    if (static_cast<std::size_t>(db.n_shell_layer_gp) != n ||
        !sl.shell_layer_stress.has_storage() || !sl.shell_layer_strain.has_storage() ||
        !sl.shell_layer_statev.has_storage()) {
      fail("restart shell layer state count does not match", ierr);
      return;
    }
  }
  if (s.version < restart_version_rotations) {
    // No section: rotations that do not exist yet start at the identity.
    shell_rotation_ensure(ierr);
    if (ierr != 0) return;
  }
  // The multiplier store gets its slots here; refused storage (9000) leaves
  // it empty and every other value as it was.
  const int nmult = static_cast<int>(s.multipliers.size());
  contact_multiplier_restore_begin(nmult, ierr);
  if (ierr != 0) return;
  for (int k = 1; k <= nmult; ++k) {
    const multiplier_row& r = s.multipliers[static_cast<std::size_t>(k - 1)];
    contact_multiplier_restore_slot(k, r.key[0], r.key[1], r.key[2], r.key[3], r.key[4],
                                    r.key[5], r.status, r.lambda, r.trial_gap);
  }
  commit_history_store(s);
  global_vectors& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i) {
    const double* row = s.dofs.data() + static_cast<std::size_t>(i - 1) * dof_values;
    g.u(i) = row[0];
    g.v(i) = row[1];
    g.a(i) = row[2];
    g.vhalf(i) = row[3];
  }
  array1<int>& status = db.element_table.elem_status;
  for (int e = 1; e <= db.nelem; ++e)
    set_if(status, e, s.elem_status[static_cast<std::size_t>(e - 1)]);
  if (!s.gauss.empty()) {
    integration_point_state& ip = db.integration_point_state;
    const int npoint = static_cast<int>(s.gauss.size() / gauss_values);
    for (int p = 1; p <= npoint; ++p) {
      const double* row = s.gauss.data() + static_cast<std::size_t>(p - 1) * gauss_values;
      copy_column(ip.stress, p, row, ip_stress_rows);
      copy_column(ip.strain, p, row + ip_stress_rows, ip_stress_rows);
      copy_column(ip.statev, p, row + 2 * ip_stress_rows, ip_statev_rows);
    }
  }
  if (s.has_layers && !s.layers.empty()) {
    shell_layer_point_state& sl = db.shell_layer_point_state;
    const int npoint = static_cast<int>(s.layers.size() / gauss_values);
    for (int k = 1; k <= npoint; ++k) {
      const double* row = s.layers.data() + static_cast<std::size_t>(k - 1) * gauss_values;
      copy_column(sl.shell_layer_stress, k, row, ip_stress_rows);
      copy_column(sl.shell_layer_strain, k, row + ip_stress_rows, ip_stress_rows);
      copy_column(sl.shell_layer_statev, k, row + 2 * ip_stress_rows, ip_statev_rows);
    }
  }
  if (s.version >= restart_version_rotations) {
    shell_rotation_commit_restart(ierr);
    if (ierr != 0) return;
  }
  if (s.has_pair_diag) commit_pair_values(s);
  if (s.has_lifecycle) {
    const int* li = s.lifecycle_int;
    const int* lc = s.lifecycle_counter;
    // Line order: step, increment, iteration, event, reason, audit, path flag.
    nl_lifecycle_restore(li[0], li[1], li[2], li[3], li[4], s.lifecycle_real[0],
                         s.lifecycle_real[1], li[6] != 0, li[5], lc[0], lc[1], lc[2], lc[3],
                         lc[4]);
  }
  control.current_step = s.step;
  control.current_time = s.time;
  update_current_coordinates();
  ierr = 0;
}

// A file of the written version has every section the writer puts there
// (older versions may lack the later sections), and nothing but blank lines
// follows "END": a file cut short or joined to another is not read as a
// smaller state. The input's fields are those of the "END" line.
void check_restart_complete(restart_input& in, const restart_stage& s, int& ierr) {
  if (s.version >= restart_version_written) {
    const std::pair<bool, const char*> sections[] = {
        {s.has_history, "restart missing contact history"},
        {s.has_multipliers, "restart missing contact multipliers"},
        {s.has_pair_diag, "restart missing contact pair diagnostics"},
        {s.has_lifecycle, "restart missing lifecycle diagnostics"}};
    for (const auto& [present, message] : sections) {
      if (!present) {
        fail(message, ierr);
        return;
      }
    }
  }
  bool extra = in.count() > 1;
  while (!extra && in.line())
    extra = in.count() > 0;
  if (extra || in.read_failed()) {
    fail(extra ? "restart data after END marker" : "failed to read restart input", ierr);
    return;
  }
  ierr = 0;
}

void read_file(restart_input& in, restart_stage& s, int& ierr) {
  std::int32_t version = 0;
  if (!in.record(2) || !in.tag_is(tag_magic) || !in.int_at(1, version)) {
    fail("invalid restart file format", ierr);
    return;
  }
  if (version < restart_version_min || version > restart_version_written) {
    fail("unsupported restart version", ierr);
    return;
  }
  s.version = version;
  std::int32_t counts[4] = {};
  bool ok = in.record(5) && in.tag_is(tag_counts);
  for (std::size_t k = 0; ok && k < 4; ++k)
    ok = in.int_at(k + 1, counts[k]);
  if (!ok) {
    fail("invalid restart file format", ierr);
    return;
  }
  check_restart_counts(counts[0], counts[1], counts[2], counts[3], s, ierr);
  if (ierr != 0) return;
  if (!in.record(3) || !in.tag_is(tag_time) || !in.int_at(1, s.step) || !in.real_at(2, s.time)) {
    fail("invalid restart file format", ierr);
    return;
  }
  // The step counter continues across runs and restarts: a step from which
  // the run's steps (its step limit, at least one) cannot be counted in 32
  // bits, or a negative one, is no state this program wrote.
  const std::int32_t run_steps = control.nstep_max > 0 ? control.nstep_max : 1;
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max() - run_steps;
  if (s.step < 0 || s.step > highest) {
    error_set(kor_err_output,
              "restart TIME step " + std::to_string(s.step) + " is outside 0 .. " +
                  std::to_string(highest),
              ierr);
    return;
  }
  read_restart_dofs(in, s, ierr);
  if (ierr != 0) return;
  read_restart_elements(in, s, ierr);
  if (ierr != 0) return;
  read_restart_gauss(in, counts[3], s, ierr);
  if (ierr != 0) return;
  if (version >= restart_version_rotations) {
    shell_rotation_read_restart([&in](std::string& l) { return in.get_line(l); }, ierr);
    if (ierr != 0) return;
  }
  read_restart_tail(in, s, ierr);
  if (ierr != 0) return;
  check_restart_complete(in, s, ierr);
  if (ierr != 0) return;
  // Layered shells cannot continue from a file without their layer state.
  if (!s.has_layers && model_layer_point_count(s) > 0) {
    fail("restart missing shell layer state", ierr);
    return;
  }
  prepare_history_store(s, ierr);
}

// ---- writing -----------------------------------------------------------------------

bool finite_values(const double* p, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(p[k])) return false;
  return true;
}

template <class Array> bool finite_array(const Array& a) {
  return !a.has_storage() || finite_values(a.data(), a.size());
}

bool gauss_written() {
  const integration_point_state& ip = db.integration_point_state;
  return db.ngauss_total > 0 && ip.stress.has_storage() && ip.strain.has_storage() &&
         ip.statev.has_storage();
}

bool contact_stores_finite();

bool layers_written() {
  const shell_layer_point_state& sl = db.shell_layer_point_state;
  return gauss_written() && db.n_shell_layer_gp > 0 && sl.shell_layer_stress.has_storage() &&
         sl.shell_layer_strain.has_storage() && sl.shell_layer_statev.has_storage();
}

// Every real the file would carry.
bool state_is_finite() {
  const global_vectors& g = db.global_vectors;
  if (!finite_array(g.u) || !finite_array(g.v) || !finite_array(g.a) || !finite_array(g.vhalf))
    return false;
  const integration_point_state& ip = db.integration_point_state;
  if (gauss_written() &&
      (!finite_array(ip.stress) || !finite_array(ip.strain) || !finite_array(ip.statev)))
    return false;
  if (!finite_array(db.shell_rotation_state.shell_rotation_committed)) return false;
  const shell_layer_point_state& sl = db.shell_layer_point_state;
  if (layers_written() && (!finite_array(sl.shell_layer_stress) ||
                           !finite_array(sl.shell_layer_strain) ||
                           !finite_array(sl.shell_layer_statev)))
    return false;
  const contact_pair_state& ps = db.contact_pair_state;
  if (!finite_array(ps.contact_pair_work) || !finite_array(ps.contact_pair_max_penetration) ||
      !finite_array(ps.contact_pair_force_norm) || !finite_array(ps.contact_pair_gap_residual) ||
      !finite_array(ps.contact_pair_tangent_force) || !finite_array(ps.contact_pair_slip) ||
      !finite_array(ps.contact_pair_friction_work) ||
      !finite_array(ps.contact_pair_fric_work_total) || !finite_array(ps.contact_pair_aug_lambda))
    return false;
  const contact_totals& t = db.contact_totals;
  const double totals[6] = {t.contact_work_step,          t.contact_work_total,
                            t.contact_max_penetration,    t.contact_force_norm,
                            t.contact_friction_work_step, t.contact_friction_work_total};
  double load_factor = 0.0;
  double arc_residual = 0.0;
  bool path = false;
  nl_lifecycle_get_arc_state(load_factor, arc_residual, path);
  return contact_stores_finite() && finite_values(totals, 6) &&
         std::isfinite(control.current_time) &&
         std::isfinite(load_factor) && std::isfinite(arc_residual);
}

class restart_output {
public:
  explicit restart_output(output_text_file& file) : file_(file) { line_.reserve(1200); }

  std::string& start() {
    line_.clear();
    return line_;
  }
  bool put() { return file_.put_line(line_); }
  bool put(std::string_view text) { return file_.put_line(text); }

private:
  output_text_file& file_;
  std::string line_;
};

// " " then ES24.16: one field of a row.
void put_real(std::string& line, double x) {
  line.push_back(' ');
  put_es(line, x, 24, 16);
}
void put_int(std::string& line, std::int64_t v) {
  line.push_back(' ');
  put_i(line, v, 12);
}

bool write_restart_header(restart_output& out) {
  {
    std::string& l = out.start();
    l.assign(tag_magic);
    l.push_back(' ');
    put_i(l, restart_version_written, 4);
    if (!out.put()) return false;
  }
  {
    std::string& l = out.start();
    l.assign(tag_counts);
    put_int(l, db.nnode);
    put_int(l, db.nelem);
    put_int(l, db.ndof);
    put_int(l, gauss_written() ? db.ngauss_total : 0);
    if (!out.put()) return false;
  }
  std::string& l = out.start();
  l.assign(tag_time);
  put_int(l, control.current_step);
  put_real(l, control.current_time);
  return out.put();
}

bool write_restart_dofs(restart_output& out) {
  if (!out.put(tag_dofs)) return false;
  const global_vectors& g = db.global_vectors;
  for (int i = 1; i <= db.ndof; ++i) {
    std::string& l = out.start();
    put_i(l, i, 12);
    put_real(l, g.u(i));
    put_real(l, g.v(i));
    put_real(l, g.a(i));
    put_real(l, g.vhalf(i));
    if (!out.put()) return false;
  }
  return true;
}

bool write_restart_elements(restart_output& out) {
  if (!out.put(tag_elements)) return false;
  const element_table& et = db.element_table;
  for (int e = 1; e <= db.nelem; ++e) {
    std::string& l = out.start();
    put_i(l, et.elem_id_ext.in_range(e) ? et.elem_id_ext(e) : 0, 12);
    l.push_back(' ');
    put_i(l, et.elem_status.in_range(e) ? et.elem_status(e) : 0, 8);
    if (!out.put()) return false;
  }
  return true;
}

bool write_restart_gauss(restart_output& out) {
  if (!out.put(tag_gauss)) return false;
  if (!gauss_written()) return true;
  const integration_point_state& ip = db.integration_point_state;
  for (int p = 1; p <= db.ngauss_total; ++p) {
    std::string& l = out.start();
    put_i(l, p, 12);
    for (int k = 1; k <= ip_stress_rows; ++k)
      put_real(l, ip.stress(k, p));
    for (int k = 1; k <= ip_stress_rows; ++k)
      put_real(l, ip.strain(k, p));
    for (int k = 1; k <= ip_statev_rows; ++k)
      put_real(l, ip.statev(k, p));
    if (!out.put()) return false;
  }
  return true;
}

// (A,1X,I12): a section tag with its count.
bool write_section_header(restart_output& out, std::string_view tag, std::int64_t count) {
  std::string& l = out.start();
  l.assign(tag);
  put_int(l, count);
  return out.put();
}

// Rows of the contact sections: (I12,1X) and (ES24.16,1X) groups, with no
// blank after the last field.
void put_row_int(std::string& line, std::int64_t v) {
  if (!line.empty()) line.push_back(' ');
  put_i(line, v, 12);
}
void put_row_real(std::string& line, double x) {
  if (!line.empty()) line.push_back(' ');
  put_es(line, x, 24, 16);
}

bool write_contact_history(restart_output& out) {
  const contact_history_data& h = contact_history();
  const int count = h.hist_capacity > 0 ? h.hist_count : 0;
  if (!write_section_header(out, tag_history, count)) return false;
  for (int k = 1; k <= count; ++k) {
    std::string& l = out.start();
    for (int v : {h.hist_pair(k), h.hist_slave_elem(k), h.hist_slave_face(k),
                  h.hist_master_elem(k), h.hist_master_face(k), h.hist_point(k),
                  h.hist_status(k)})
      put_row_int(l, v);
    for (int c = 1; c <= 3; ++c)
      put_row_real(l, h.hist_tangent(c, k));
    put_row_real(l, h.hist_slip(k));
    put_row_real(l, h.hist_work_total(k));
    if (!out.put()) return false;
  }
  return true;
}

// One multiplier slot; false outside the store.
bool multiplier_slot(int k, multiplier_row& r) {
  double trial_lambda = 0.0;
  int status = 0;
  contact_multiplier_entry(k, r.key[0], r.key[1], r.key[2], r.key[3], r.key[4], r.key[5],
                           r.status, r.lambda, trial_lambda, r.trial_gap, status);
  return status == 0;
}

int multiplier_count() {
  int count = 0, active = 0;
  double max_lambda = 0.0, max_gap = 0.0;
  contact_multiplier_stats(count, active, max_lambda, max_gap);
  return count;
}

bool write_contact_multipliers(restart_output& out) {
  const int count = multiplier_count();
  if (!write_section_header(out, tag_multiplier, count)) return false;
  for (int k = 1; k <= count; ++k) {
    multiplier_row r;
    if (!multiplier_slot(k, r)) return false;
    std::string& l = out.start();
    for (int v : r.key)
      put_row_int(l, v);
    put_row_int(l, r.status);
    put_row_real(l, r.lambda);
    put_row_real(l, r.trial_gap);
    if (!out.put()) return false;
  }
  return true;
}

bool write_contact_stores(restart_output& out) {
  return write_contact_history(out) && write_contact_multipliers(out);
}

bool contact_stores_finite() {
  const contact_history_data& h = contact_history();
  if (h.hist_capacity > 0 &&
      (!finite_array(h.hist_tangent) || !finite_array(h.hist_slip) ||
       !finite_array(h.hist_work_total)))
    return false;
  const int count = multiplier_count();
  for (int k = 1; k <= count; ++k) {
    multiplier_row r;
    if (multiplier_slot(k, r) && (!std::isfinite(r.lambda) || !std::isfinite(r.trial_gap)))
      return false;
  }
  return true;
}

template <class T> T value_at(const array1<T>& a, int i) {
  return a.has_storage() && a.in_range(i) ? a(i) : T();
}

bool write_contact_pair_diag(restart_output& out) {
  const int npair = db.ncontact_pair;
  const contact_totals& t = db.contact_totals;
  std::string& h = out.start();
  h.assign(tag_pair_diag);
  put_int(h, npair);
  put_int(h, t.contact_active_count);
  put_real(h, t.contact_work_step);
  put_real(h, t.contact_work_total);
  put_real(h, t.contact_max_penetration);
  put_real(h, t.contact_force_norm);
  put_real(h, t.contact_friction_work_step);
  put_real(h, t.contact_friction_work_total);
  if (!out.put()) return false;
  const contact_pair_state& ps = db.contact_pair_state;
  const array2<double>& tf = ps.contact_pair_tangent_force;
  for (int i = 1; i <= npair; ++i) {
    std::string& l = out.start();
    put_row_int(l, i);
    put_row_int(l, value_at(ps.contact_pair_active, i));
    put_row_int(l, value_at(ps.contact_pair_prev_active, i));
    put_row_int(l, value_at(ps.contact_pair_status, i));
    put_row_int(l, value_at(ps.contact_pair_activation_count, i));
    put_row_int(l, value_at(ps.contact_pair_release_count, i));
    put_row_int(l, value_at(ps.contact_pair_stick_count, i));
    put_row_int(l, value_at(ps.contact_pair_slip_count, i));
    put_row_real(l, value_at(ps.contact_pair_work, i));
    put_row_real(l, value_at(ps.contact_pair_max_penetration, i));
    put_row_real(l, value_at(ps.contact_pair_force_norm, i));
    put_row_real(l, value_at(ps.contact_pair_gap_residual, i));
    const bool has_tf = tf.has_storage() && tf.nrow() >= 3 && tf.col_in_range(i);
    for (int c = 1; c <= 3; ++c)
      put_row_real(l, has_tf ? tf(c, i) : 0.0);
    put_row_real(l, value_at(ps.contact_pair_slip, i));
    put_row_real(l, value_at(ps.contact_pair_friction_work, i));
    put_row_real(l, value_at(ps.contact_pair_fric_work_total, i));
    put_row_real(l, value_at(ps.contact_pair_aug_lambda, i));
    if (!out.put()) return false;
  }
  return true;
}

// Through-thickness layer points of layered shells, after every other
// section; absent when the model has none.
bool write_shell_layers(restart_output& out) {
  if (!layers_written()) return true;
  const int n = db.n_shell_layer_gp;
  if (!write_section_header(out, tag_layers, n)) return false;
  const shell_layer_point_state& sl = db.shell_layer_point_state;
  for (int k = 1; k <= n; ++k) {
    std::string& l = out.start();
    put_i(l, k, 12);
    for (int c = 1; c <= ip_stress_rows; ++c)
      put_real(l, sl.shell_layer_stress(c, k));
    for (int c = 1; c <= ip_stress_rows; ++c)
      put_real(l, sl.shell_layer_strain(c, k));
    for (int c = 1; c <= ip_statev_rows; ++c)
      put_real(l, sl.shell_layer_statev(c, k));
    if (!out.put()) return false;
  }
  return true;
}

bool write_lifecycle_diag(restart_output& out) {
  int step = 0, increment = 0, iteration = 0, event_id = 0, reason_id = 0, audit = 0;
  std::string event_name, reason_name, audit_name;
  nl_lifecycle_get_snapshot(step, increment, iteration, event_id, event_name, reason_id,
                            reason_name, audit, audit_name);
  double load_factor = 0.0;
  double arc_residual = 0.0;
  bool path = false;
  nl_lifecycle_get_arc_state(load_factor, arc_residual, path);
  int counters[lifecycle_counters] = {};
  nl_lifecycle_get_audit(audit, audit_name, counters[0], counters[1], counters[2], counters[3],
                         counters[4]);
  std::string& l = out.start();
  l.assign(tag_lifecycle);
  for (int v : {step, increment, iteration, event_id, reason_id, audit, path ? 1 : 0})
    put_int(l, v);
  put_real(l, load_factor);
  put_real(l, arc_residual);
  for (int v : counters)
    put_int(l, v);
  return out.put();
}

bool write_sections(output_text_file& file) {
  restart_output out(file);
  if (!write_restart_header(out) || !write_restart_dofs(out) || !write_restart_elements(out) ||
      !write_restart_gauss(out))
    return false;
  int ios = 0;
  shell_rotation_write_restart([&file](std::string_view l) { return file.put_line(l); }, ios);
  return ios == 0 && write_contact_stores(out) && write_contact_pair_diag(out) &&
         write_lifecycle_diag(out) && write_shell_layers(out) && out.put(tag_end);
}

bool vectors_exist() {
  const global_vectors& g = db.global_vectors;
  return g.u.has_storage() && g.v.has_storage() && g.a.has_storage() && g.vhalf.has_storage();
}

} // namespace

void update_current_coordinates() {
  array2<double>& coord = db.node_table.coord;
  if (!coord.has_storage()) return;
  const array2<double>& coord0 = db.node_table.coord0;
  const array2<int>& dof_id = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  for (int n = 1; n <= db.nnode; ++n) {
    if (!coord.col_in_range(n) || !coord0.col_in_range(n)) continue;
    for (int k = 1; k <= 3; ++k) {
      double x = coord0(k, n);
      const int eq = dof_id.has_storage() && dof_id.col_in_range(n) ? dof_id(k, n) : 0;
      if (eq >= 1 && u.in_range(eq)) x += u(eq);
      coord(k, n) = x;
    }
  }
}

void restart_write(std::string_view filename, int& ierr) {
  const std::string path = text_trim_right(filename);
  if (path.empty()) {
    fail("restart filename is empty", ierr);
    return;
  }
  if (!vectors_exist()) {
    fail("restart write requires allocated vectors", ierr);
    return;
  }
  if (!state_is_finite()) {
    fail("restart write requires a finite state", ierr);
    return;
  }
  // Written to a temporary of this call's own beside the target, forced to
  // the device and renamed over the target once complete, so that neither a
  // failed write nor a crash leaves a partial file or spoils an earlier one.
  // A name holding no file (a FIFO, a device, a socket) is refused before
  // anything is written, without waiting on it; a link there is replaced by
  // the rename, its target never written.
  int error = 0;
  std::string temporary;
  std::FILE* stream = nullptr;
  if (file_name_replaceable(path, error)) {
    stream = file_sync_create_beside(path, temporary);
    if (stream == nullptr) error = errno;
  }
  if (stream == nullptr) {
    fail_path("failed to open restart output", path, error, ierr);
    return;
  }
  output_text_file file;
  file.adopt(stream);
  const bool written = write_sections(file) && file.sync();
  if (!file.close() || !written) {
    file_discard(temporary);
    output_file_fail("failed to write restart output", path, file, ierr);
    return;
  }
  if (!file_commit_beside(temporary, path, error)) {
    fail_path("failed to write restart output", path, error, ierr);
    return;
  }
  // The rename itself reaches the device only with its directory.
  if (!file_sync_directory_of(path)) {
    fail_path("failed to write restart output", path, errno, ierr);
    return;
  }
  ierr = 0;
}

void restart_read(std::string_view filename, int& ierr) {
  const std::string path = text_trim_right(filename);
  if (path.empty()) {
    fail("restart filename is empty", ierr);
    return;
  }
  if (!vectors_exist()) {
    fail("restart read requires built model vectors", ierr);
    return;
  }
  restart_input in;
  if (!in.open(path)) {
    fail("failed to open restart input", ierr);
    return;
  }
  // The rotation section's reader creates the rotation store (at the
  // identity) when the model has none yet; a read that fails drops it again.
  shell_rotation_state& rs = db.shell_rotation_state;
  const bool rotations_existed =
      rs.shell_rotation_committed.has_storage() || rs.shell_rotation_trial.has_storage();
  // Memory that runs out while the file is read or its state stored fails
  // the read like any fault of the file.
  try {
    restart_stage stage;
    read_file(in, stage, ierr);
    if (in.line_too_long())
      error_set(kor_err_output,
                "restart input line " + std::to_string(in.line_number()) + " in section " +
                    std::string(in.section()) + " is longer than " +
                    std::to_string(text_line_length_limit) + " bytes: " + path,
                ierr);
    in.close();
    if (ierr == 0) commit_stage(stage, ierr);
  } catch (const std::bad_alloc&) {
    error_set(kor_err_internal, "out of memory while reading restart input " + path, ierr);
  }
  if (ierr != 0) {
    // Rotations staged by a read that failed later never reach the model.
    shell_rotation_discard_restart();
    if (!rotations_existed) db_release(rs.shell_rotation_committed, rs.shell_rotation_trial);
  }
}

} // namespace kor
