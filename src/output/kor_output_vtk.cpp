/*
 * Writes the model held in db as text files for VTK viewers: an XML step file plus a results.pvd
 * index over the steps, or one legacy file. output_vtu_write runs the step file first and goes on
 * to the index only if that succeeded. Both formats take their sizes from point_count, cell_count
 * and cell_nnode and their cell averages from output_csv_average_element, so they hold the same
 * data. The index functions share one static series, which output_vtu_prepare_series must match to
 * the current output directory before a step is recorded. Write errors gather in an ok flag, while
 * ierr inside the body writers reports an unsupported element type.
 */
#include "output/kor_output_vtk.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_text.hpp"
#include "mesh/kor_database_state.hpp"
#include "output/kor_output_csv.hpp"
#include "output/kor_output_file.hpp"
#include "output/kor_output_values.hpp"

namespace kor {

namespace {

// pvd_steps and pvd_times run in parallel, and pvd_position gives the index into both. Entries are
// only appended or cleared together, so a stored index stays valid until the next reset.
struct vtu_series_state {
  std::vector<int> pvd_steps;
  std::vector<double> pvd_times;
  std::unordered_map<int, std::size_t> pvd_position; // step -> index in the series
  std::string pvd_directory; // "" after a reset
  // results.pvd as the last write left it, and where its closing lines
  // begin: a new step is written there, over them, when the file is found
  // unchanged, so that an output point does not rewrite the whole series.
  file_mark pvd_mark;
  // Means something only while pvd_mark_valid is true; a reset leaves the old number standing.
  std::int64_t pvd_tail_offset = 0;
  bool pvd_mark_valid = false;
};

vtu_series_state& series() {
  static vtu_series_state state;
  return state;
}


// Points and cells: the nodes and elements that the tables actually hold.
int point_count() {
  // The smaller of nnode and the coordinate columns, so that a loop over 1..count may read coord0
  // without a check of its own: nnode 10 with 8 columns gives 8.
  const auto& nt = db.node_table;
  if (db.nnode < 1 || !nt.coord0.has_storage()) return 0;
  const std::size_t n = static_cast<std::size_t>(db.nnode);
  return static_cast<int>(nt.coord0.ncol() < n ? nt.coord0.ncol() : n);
}

int cell_count() {
  const auto& et = db.element_table;
  if (db.nelem < 1 || !et.elem_type.has_storage() || !et.elem_nnode.has_storage() ||
      !et.elem_conn.has_storage() || !et.elem_status.has_storage())
    return 0;
  std::size_t n = static_cast<std::size_t>(db.nelem);
  // The shortest of the four tables sets the count: nelem 100 with 90 status entries gives 90.
  // Loops over 1..count rely on this to index all four unchecked.
  for (std::size_t m :
       {et.elem_type.size(), et.elem_nnode.size(), et.elem_conn.ncol(), et.elem_status.size()})
    if (m < n) n = m;
  return static_cast<int>(n);
}

// Node count of an element, limited to the connectivity slots it has.
int cell_nnode(int e) {
  const int n = db.element_table.elem_nnode(e);
  const int slots = static_cast<int>(db.element_table.elem_conn.nrow());
  if (n < 0) return 0;
  // An element claiming 20 nodes with 8 slots counts as 8. Connectivity, offsets and the legacy
  // list size must all use this same limited count, or the cells would be cut at the wrong places.
  return n < slots ? n : slots;
}

std::string join_directory(const std::string& bare) {
  return output_csv_build_path(bare);
}

// The name carries no directory because the index also uses it as is, which lets results.pvd and
// its step files be moved together.
std::string step_bare_name(int step, const char* ext) {
  return "result_" + output_step_digits(step) + ext;
}

// Replaces whatever the line held. Sixteen decimals give 17 significant digits, enough to read a
// double back exactly.
void put_vector_line(std::string& line, double x, double y, double z) {
  line.assign(6, ' ');
  put_es(line, x, 24, 16);
  line.push_back(' ');
  put_es(line, y, 24, 16);
  line.push_back(' ');
  put_es(line, z, 24, 16);
}

// The 3x3 matrix of Voigt values xx yy zz xy xz yz, row by row.
std::array<double, 9> voigt_matrix(const std::array<double, 6>& s) {
  // For s = 1 2 3 4 5 6 the rows are 1 4 5, 4 2 6 and 5 6 3.
  return {s[0], s[3], s[4], s[3], s[1], s[5], s[4], s[5], s[2]};
}

// field_id 1, 2, 3: stress, strain, plastic strain; for scalars 1 eqps, 2 damage.
// The strains are stored with engineering shear; a tensor array holds tensor
// components, half of it, so that a viewer's principal strains are right.
std::array<double, 6> element_tensor(int e, int field_id) {
  std::array<double, 6> sig, eps, peps;
  double eqps, damage;
  output_csv_average_element(e, sig, eps, peps, eqps, damage);
  // Shear stresses are already tensor components, so stress leaves before the halving below.
  if (field_id == 1) return sig;
  std::array<double, 6> t = field_id == 2 ? eps : peps;
  // Entries 3 to 5 are the shears: a stored 0.02 becomes 0.01, which voigt_matrix then places on
  // both sides of the diagonal.
  for (int k = 3; k < 6; ++k)
    t[k] *= 0.5;
  return t;
}

double element_scalar(int e, int field_id) {
  std::array<double, 6> sig, eps, peps;
  double eqps, damage;
  output_csv_average_element(e, sig, eps, peps, eqps, damage);
  return field_id == 1 ? eqps : damage;
}

// ---- VTU sections --------------------------------------------------------------
// The long arrays (a line per point or cell) are made on all threads through
// output_put_lines: their line functions only read the model.

struct vtu_writer {
  explicit vtu_writer(output_text_file& f) : file(f) {}

  output_text_file& file;
  // Once false it stays false: put then writes nothing more, and the caller learns of the failure
  // at the end.
  bool ok = true;
  // Scratch text for the serial code only. The line functions given to output_put_lines run on
  // several threads and must write to the string they are passed, not to this one.
  std::string line;

  void put(std::string_view text) {
    if (ok) ok = file.put_line(text);
  }

  // Overwrites line, so a caller must fill its own values in after this call. With ncomp 0 the
  // component attribute is left out, which VTK takes as one component.
  void data_array_start(const char* type, const char* name, int ncomp) {
    line.assign(8, ' ');
    line.append("<DataArray type=\"").append(type).append("\" Name=\"").append(name);
    if (ncomp >= 1) {
      line.append("\" NumberOfComponents=\"");
      put_i0(line, ncomp);
    }
    // The leading quote closes the attribute left open above, whether that was Name or
    // NumberOfComponents.
    line.append("\" format=\"ascii\">");
    put(line);
  }

  void data_array_end() { put("        </DataArray>"); }

  // A vector that does not exist still gives a row of zeros per point, keeping the array as long
  // as the piece announces. output_put_lines bypasses put, so it is called only while ok holds;
  // otherwise a later success would overwrite an earlier failure.
  void point_vector(const char* name, const array1<double>& vec) {
    data_array_start("Float64", name, 3);
    if (ok)
      ok = output_put_lines(file, point_count(), [&vec](std::string& l, int i) {
        put_vector_line(l, vec_at(vec, dof_of(1, i)), vec_at(vec, dof_of(2, i)),
                        vec_at(vec, dof_of(3, i)));
      });
    data_array_end();
  }

  void cell_tensor(const char* name, int field_id) {
    data_array_start("Float64", name, 9);
    if (ok)
      ok = output_put_lines(file, cell_count(), [field_id](std::string& l, int e) {
        const std::array<double, 9> m = voigt_matrix(element_tensor(e, field_id));
        l.assign(6, ' ');
        for (int k = 0; k < 9; ++k) {
          if (k > 0) l.push_back(' ');
          put_es(l, m[k], 24, 16);
        }
      });
    data_array_end();
  }

  // All values go on one line, parted by blanks, which ASCII arrays allow. The line is built in
  // memory first and so grows with the number of cells.
  void cell_scalar(const char* name, int field_id) {
    data_array_start("Float64", name, 0);
    const int nc = cell_count();
    line.assign(6, ' ');
    for (int e = 1; e <= nc; ++e) {
      line.push_back(' ');
      put_es(line, element_scalar(e, field_id), 24, 16);
    }
    put(line);
    data_array_end();
  }

  // Deleted elements stay in the file as cells, so this array is what lets a viewer filter them
  // out.
  void element_status() {
    data_array_start("Int32", "element_status", 0);
    const int nc = cell_count();
    line.assign(6, ' ');
    for (int e = 1; e <= nc; ++e) {
      line.push_back(' ');
      put_i0(line, db.element_table.elem_status(e));
    }
    put(line);
    data_array_end();
  }

  void points() {
    put("      <Points>");
    data_array_start("Float64", "Points", 3);
    const auto& x0 = db.node_table.coord0;
    const auto& u = db.global_vectors.u;
    if (ok)
      ok = output_put_lines(file, point_count(), [&x0, &u](std::string& l, int i) {
        // Points are written in the deformed position: 2.0 with a displacement of 0.5 gives 2.5.
        // Warping by the displacement array in a viewer would therefore add it a second time.
        put_vector_line(l, x0(1, i) + vec_at(u, dof_of(1, i)), x0(2, i) + vec_at(u, dof_of(2, i)),
                        x0(3, i) + vec_at(u, dof_of(3, i)));
      });
    data_array_end();
    put("      </Points>");
  }

  // ierr carries a cell-type failure only.
  void cells(int& ierr) {
    ierr = kor_success;
    const auto& et = db.element_table;
    const int nc = cell_count();
    put("      <Cells>");
    data_array_start("Int32", "connectivity", 0);
    if (ok)
      ok = output_put_lines(file, nc, [&et](std::string& l, int e) {
        l.assign(6, ' ');
        const int nn = cell_nnode(e);
        for (int k = 1; k <= nn; ++k) {
          l.push_back(' ');
          // Node numbers start at 1 in the model and at 0 in VTK. Widening before the subtraction
          // keeps it from overflowing.
          put_i0(l, static_cast<std::int64_t>(et.elem_conn(k, e)) - 1);
        }
      });
    data_array_end();
    data_array_start("Int32", "offsets", 0);
    line.assign(6, ' ');
    std::int64_t offset = 0;
    for (int e = 1; e <= nc; ++e) {
      // Each entry is where its cell ends in the connectivity list: cells of 8 and 4 nodes give 8
      // and 12.
      offset += cell_nnode(e);
      line.push_back(' ');
      put_i0(line, offset);
    }
    put(line);
    data_array_end();
    data_array_start("UInt8", "types", 0);
    line.assign(6, ' ');
    for (int e = 1; e <= nc; ++e) {
      int type = 0;
      vtk_cell_type(et.elem_type(e), type, ierr);
      // Leaves the array and its enclosing elements unclosed; the caller has to discard the file.
      if (ierr != 0) return;
      line.push_back(' ');
      put_i0(line, type);
    }
    put(line);
    data_array_end();
    put("      </Cells>");
  }

  void file_body(int& ierr) {
    ierr = kor_success;
    put("<?xml version=\"1.0\"?>");
    put("<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">");
    put("  <UnstructuredGrid>");
    // These counts must equal the lengths of the arrays that follow, so the model must not change
    // while the body is written.
    line = "    <Piece NumberOfPoints=\"";
    put_i0(line, point_count());
    line.append("\" NumberOfCells=\"");
    put_i0(line, cell_count());
    line.append("\">");
    put(line);
    const global_vectors& gv = db.global_vectors;
    put("      <PointData>");
    point_vector("displacement", gv.u);
    point_vector("velocity", gv.v);
    point_vector("acceleration", gv.a);
    point_vector("reaction", gv.freaction);
    put("      </PointData>");
    put("      <CellData>");
    element_status();
    cell_tensor("stress", 1);
    cell_tensor("strain", 2);
    cell_tensor("plastic_strain", 3);
    cell_scalar("eqps", 1);
    cell_scalar("damage", 2);
    put("      </CellData>");
    points();
    cells(ierr);
    if (ierr != 0) return;
    put("    </Piece>");
    put("  </UnstructuredGrid>");
    put("</VTKFile>");
  }
};

void output_vtu_prepare_series() {
  vtu_series_state& st = series();
  if (st.pvd_directory != output_csv_directory()) {
    // The reset also clears pvd_directory, so the new directory has to be stored after it.
    output_vtu_reset();
    st.pvd_directory = output_csv_directory();
  }
}

// Adds the step to the series, or refreshes its time; true when it is new
// (it then stands last).
bool output_vtu_record_step(int step, double time) {
  vtu_series_state& st = series();
  // The size before the push is the index a new step will get. For a known step emplace keeps the
  // old index: after steps 10 and 20, writing 10 again updates entry 0 and leaves the order alone.
  const auto [at, added] = st.pvd_position.emplace(step, st.pvd_steps.size());
  if (!added) {
    st.pvd_times[at->second] = time;
    return false;
  }
  st.pvd_steps.push_back(step);
  st.pvd_times.push_back(time);
  return true;
}

void pvd_dataset_line(std::string& line, int step, double time) {
  std::string t;
  put_es(t, time, 24, 16);
  line = "    <DataSet timestep=\"";
  // put_es pads to 24 characters, and the padding is skipped to keep blanks out of the attribute.
  line.append(t, t.find_first_not_of(' '));
  line.append("\" group=\"\" part=\"0\" file=\"");
  line.append(step_bare_name(step, ".vtu"));
  line.append("\"/>");
}

bool pvd_put_tail(output_text_file& file, std::int64_t& tail_offset) {
  // Taken before the closing lines, since this is where the next new step will start writing.
  tail_offset = file.position();
  if (tail_offset < 0) return false;
  return file.put_line("  </Collection>") && file.put_line("</VTKFile>");
}

// The new last step written over the closing lines of the file the last
// write left; false (nothing reported) when the file is not found so.
bool output_vtu_append_pvd(const std::string& filename) {
  vtu_series_state& st = series();
  if (!st.pvd_mark_valid || st.pvd_steps.empty()) return false;
  output_text_file file;
  file_mark found;
  // The mark is compared before anything is written, so a file that differs from the last write is
  // left untouched here.
  if (!file.open_at(filename, st.pvd_tail_offset) || !file.mark(found) || !(found == st.pvd_mark))
    return false;
  std::string line;
  // Adds only the last entry, which is right only when the step has just been appended to the
  // series. The new text is one data line plus the same closing lines, so it covers the old ending
  // completely and nothing needs cutting off.
  pvd_dataset_line(line, st.pvd_steps.back(), st.pvd_times.back());
  std::int64_t tail = 0;
  const bool ok = file.put_line(line) && pvd_put_tail(file, tail) && file.mark(st.pvd_mark);
  // A failure here may leave the file half changed and the mark replaced; the caller answers by
  // dropping the mark and writing the whole index again.
  if (!file.close() || !ok) return false;
  st.pvd_tail_offset = tail;
  return true;
}

void output_vtu_write_pvd(bool step_added, int& ierr) {
  vtu_series_state& st = series();
  const std::string filename = join_directory("results.pvd");
  if (step_added && output_vtu_append_pvd(filename)) {
    ierr = kor_success;
    return;
  }
  // Cleared before the file is touched, so that any failure below makes the next call rewrite the
  // index instead of appending to it.
  st.pvd_mark_valid = false;
  output_text_file file;
  if (!file.open(filename, "wb")) {
    output_file_fail("failed to open PVD output", filename, file, ierr);
    return;
  }
  bool ok =
      file.put_line("<?xml version=\"1.0\"?>") &&
      file.put_line("<VTKFile type=\"Collection\" version=\"0.1\" byte_order=\"LittleEndian\">") &&
      file.put_line("  <Collection>");
  std::string line;
  for (std::size_t k = 0; ok && k < st.pvd_steps.size(); ++k) {
    pvd_dataset_line(line, st.pvd_steps[k], st.pvd_times[k]);
    ok = file.put_line(line);
  }
  ok = ok && pvd_put_tail(file, st.pvd_tail_offset);
  // Failing to take the mark is no write error: the index is complete, and only the next append is
  // given up.
  const bool marked = ok && file.mark(st.pvd_mark);
  if (!file.close() || !ok) {
    output_file_fail("failed to write PVD output", filename, file, ierr);
    return;
  }
  st.pvd_mark_valid = marked;
  ierr = kor_success;
}

// ---- legacy VTK sections ----------------------------------------------------------

void write_legacy_body(output_text_file& file, bool& ok, int& ierr) {
  ierr = kor_success;
  auto put = [&](std::string_view text) {
    if (ok) ok = file.put_line(text);
  };
  std::string line;
  auto put_row3 = [&](double x, double y, double z) {
    line.clear();
    put_es(line, x, 24, 16);
    line.push_back(' ');
    put_es(line, y, 24, 16);
    line.push_back(' ');
    put_es(line, z, 24, 16);
    put(line);
  };
  const auto& et = db.element_table;
  const auto& x0 = db.node_table.coord0;
  const global_vectors& gv = db.global_vectors;
  const int np = point_count();
  const int nc = cell_count();

  put("# vtk DataFile Version 3.0");
  put("Korvane result");
  put("ASCII");
  put("DATASET UNSTRUCTURED_GRID");
  line = "POINTS ";
  put_i(line, np, 12);
  line.append(" double");
  put(line);
  for (int i = 1; i <= np && ok; ++i)
    put_row3(x0(1, i) + vec_at(gv.u, dof_of(1, i)), x0(2, i) + vec_at(gv.u, dof_of(2, i)),
             x0(3, i) + vec_at(gv.u, dof_of(3, i)));
  std::int64_t list_size = 0;
  // The legacy list stores each cell's node count ahead of its nodes, hence the extra one: cells
  // of 8 and 4 nodes give 9 + 5 = 14.
  for (int e = 1; e <= nc; ++e)
    list_size += cell_nnode(e) + 1;
  line = "CELLS ";
  put_i(line, nc, 12);
  line.push_back(' ');
  put_i(line, list_size, 12);
  put(line);
  for (int e = 1; e <= nc && ok; ++e) {
    line.clear();
    const int nn = cell_nnode(e);
    put_i(line, nn, 8);
    for (int k = 1; k <= nn; ++k) {
      line.push_back(' ');
      put_i(line, static_cast<std::int64_t>(et.elem_conn(k, e)) - 1, 12);
    }
    put(line);
  }
  line = "CELL_TYPES ";
  put_i(line, nc, 12);
  put(line);
  for (int e = 1; e <= nc && ok; ++e) {
    int type = 0;
    vtk_cell_type(et.elem_type(e), type, ierr);
    // The file is incomplete at this point and ok may still be true, so the caller must test ierr
    // first.
    if (ierr != 0) return;
    line.clear();
    put_i(line, type, 8);
    put(line);
  }
  line = "POINT_DATA ";
  put_i(line, np, 12);
  put(line);
  const std::pair<const char*, const array1<double>*> vectors[] = {{"displacement", &gv.u},
                                                                   {"velocity", &gv.v},
                                                                   {"acceleration", &gv.a},
                                                                   {"reaction", &gv.freaction}};
  for (const auto& [name, vec] : vectors) {
    put(std::string("VECTORS ") + name + " double");
    for (int i = 1; i <= np && ok; ++i)
      put_row3(vec_at(*vec, dof_of(1, i)), vec_at(*vec, dof_of(2, i)), vec_at(*vec, dof_of(3, i)));
  }
  line = "CELL_DATA ";
  put_i(line, nc, 12);
  put(line);
  put("SCALARS element_status int 1");
  // The legacy format expects this line between a SCALARS header and its values.
  put("LOOKUP_TABLE default");
  for (int e = 1; e <= nc && ok; ++e) {
    line.clear();
    put_i(line, et.elem_status(e), 8);
    put(line);
  }
  const char* tensors[] = {"stress", "strain", "plastic_strain"};
  // f doubles as the field_id of element_tensor, so the order of the names above must follow those
  // ids.
  for (int f = 1; f <= 3; ++f) {
    put(std::string("TENSORS ") + tensors[f - 1] + " double");
    for (int e = 1; e <= nc && ok; ++e) {
      const std::array<double, 9> m = voigt_matrix(element_tensor(e, f));
      for (int r = 0; r < 3; ++r)
        put_row3(m[3 * r], m[3 * r + 1], m[3 * r + 2]);
    }
  }
  const char* scalars[] = {"eqps", "damage"};
  for (int f = 1; f <= 2; ++f) {
    put(std::string("SCALARS ") + scalars[f - 1] + " double 1");
    put("LOOKUP_TABLE default");
    for (int e = 1; e <= nc && ok; ++e) {
      line.clear();
      put_es(line, element_scalar(e, f), 24, 16);
      put(line);
    }
  }
}

} // namespace

void vtk_cell_type(std::string_view type_name, int& cell_type, int& ierr) {
  std::string name = text_trim_right(type_name);
  // Blanks are dropped at both ends, then the match is exact and case-sensitive: " C3D8R " gives
  // 12, "c3d8r" is refused.
  name.erase(0, name.find_first_not_of(' '));
  struct entry {
    const char* name;
    int type;
  };
  static const entry table[] = {{"C3D4", 10},  {"C3D8", 12}, {"C3D8R", 12}, {"C3D10", 24},
                                {"C3D20", 25}, {"S3", 5},    {"S4", 9},     {"S4R", 9},
                                {"S6", 22},    {"S8", 23}};
  for (const entry& t : table) {
    if (name == t.name) {
      cell_type = t.type;
      ierr = kor_success;
      return;
    }
  }
  error_set(kor_err_output, "unsupported element type for VTK output", ierr);
}

// Leaves results.pvd on disk as it is. With the mark invalid, the next added step rewrites the
// index with only the steps recorded since.
void output_vtu_reset() {
  vtu_series_state& st = series();
  st.pvd_steps.clear();
  st.pvd_steps.shrink_to_fit();
  st.pvd_times.clear();
  st.pvd_times.shrink_to_fit();
  st.pvd_position.clear();
  st.pvd_directory.clear();
  st.pvd_mark_valid = false;
}

int output_vtu_series_count() {
  return static_cast<int>(series().pvd_steps.size());
}

void output_vtu_write_step_file(int step, int& ierr) {
  output_vtu_prepare_series();
  const std::string filename = join_directory(step_bare_name(step, ".vtu"));
  output_text_file file;
  if (!file.open(filename, "wb")) {
    output_file_fail("failed to open VTU output", filename, file, ierr);
    return;
  }
  vtu_writer writer(file);
  writer.file_body(ierr);
  // Tested before writer.ok so that an unsupported element type keeps its own message instead of a
  // general write failure.
  if (ierr != 0) {
    file.discard();
    return;
  }
  if (!writer.ok || !file.close()) {
    file.discard();
    output_file_fail("failed to write VTU output", filename, file, ierr);
    return;
  }
  ierr = kor_success;
}

void output_vtu_add_to_series(int step, double time, int& ierr) {
  output_vtu_prepare_series();
  // The index is written from the series, so the step is recorded first. If that write fails the
  // step stays recorded, and the next successful one lists it.
  const bool added = output_vtu_record_step(step, time);
  output_vtu_write_pvd(added, ierr);
}

void output_vtu_write(int step, double time, int& ierr) {
  output_vtu_write_step_file(step, ierr);
  // A step whose file failed is not added, so the index does not gain an entry without a file.
  if (ierr != 0) return;
  output_vtu_add_to_series(step, time, ierr);
}

void output_vtk_write(int step, int& ierr) {
  const std::string filename = join_directory(step_bare_name(step, ".vtk"));
  output_text_file file;
  if (!file.open(filename, "wb")) {
    output_file_fail("failed to open VTK output", filename, file, ierr);
    return;
  }
  bool ok = true;
  write_legacy_body(file, ok, ierr);
  if (ierr != 0) {
    file.discard();
    return;
  }
  // close is reached only when every line was written; a failure of either discards the file.
  if (!ok || !file.close()) {
    file.discard();
    output_file_fail("failed to write VTK output", filename, file, ierr);
    return;
  }
  ierr = kor_success;
}

} // namespace kor
