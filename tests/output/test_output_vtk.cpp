// VTU step files, the PVD series and the legacy VTK file of a model with one
// C3D8 and one S4 element.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "output/output_model.hpp"
#include "support/last_error.hpp"

namespace {

namespace fs = std::filesystem;
using kor_test::output_fixture;

// A start, end or empty-element tag with its attributes.
struct xml_tag {
  std::string name;
  bool closing = false;
  bool empty = false;
  std::map<std::string, std::string> attr;
  std::size_t line = 0; // line of the tag
};

// Splits an XML text into tags and checks that it is well formed: every tag
// closed, attribute values quoted, start and end tags nested properly.
bool parse_xml(const std::string& text, std::vector<xml_tag>& tags, std::string& why) {
  std::vector<std::string> open;
  std::size_t pos = 0, line = 1;
  while (true) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string::npos) break;
    for (std::size_t k = pos; k < lt; ++k)
      line += text[k] == '\n';
    const std::size_t gt = text.find('>', lt);
    if (gt == std::string::npos) return why = "unclosed tag", false;
    std::string body = text.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;
    if (body.front() == '?') {
      if (body.back() != '?') return why = "bad declaration", false;
      continue;
    }
    xml_tag t;
    t.line = line;
    if (body.front() == '/') {
      t.closing = true;
      body.erase(0, 1);
    }
    if (body.back() == '/') {
      t.empty = true;
      body.pop_back();
    }
    std::istringstream in(body);
    in >> t.name;
    std::string rest;
    std::getline(in, rest);
    std::size_t k = 0;
    while ((k = rest.find_first_not_of(' ', k)) != std::string::npos) {
      const std::size_t eq = rest.find('=', k);
      if (eq == std::string::npos || eq + 1 >= rest.size() || rest[eq + 1] != '"')
        return why = "unquoted attribute in " + t.name, false;
      const std::size_t close = rest.find('"', eq + 2);
      if (close == std::string::npos) return why = "open quote in " + t.name, false;
      t.attr[rest.substr(k, eq - k)] = rest.substr(eq + 2, close - eq - 2);
      k = close + 1;
    }
    if (t.closing) {
      if (open.empty() || open.back() != t.name) return why = "misnested " + t.name, false;
      open.pop_back();
    } else if (!t.empty) {
      open.push_back(t.name);
    }
    tags.push_back(t);
  }
  if (!open.empty()) return why = "unclosed " + open.back(), false;
  return true;
}

// Whitespace-separated tokens of the data lines of every DataArray, by name.
std::map<std::string, std::vector<std::vector<std::string>>>
data_arrays(const std::vector<std::string>& lines, const std::vector<xml_tag>& tags) {
  std::map<std::string, std::vector<std::vector<std::string>>> out;
  for (std::size_t k = 0; k < tags.size(); ++k) {
    if (tags[k].name != "DataArray" || tags[k].closing) continue;
    const std::size_t first = tags[k].line; // 1-based line of the start tag
    const std::size_t last = tags[k + 1].line;
    auto& rows = out[tags[k].attr.at("Name")];
    for (std::size_t l = first + 1; l < last; ++l) {
      std::istringstream in(lines[l - 1]);
      std::vector<std::string> tok;
      std::string s;
      while (in >> s)
        tok.push_back(s);
      rows.push_back(tok);
    }
  }
  return out;
}

// Cube C3D8 on nodes 1-8, S4 on nodes 9-12, node 13 without elements.
void build_mixed_model() {
  std::vector<kor_test::model_node> nodes = {
      {1, 0, 0, 0},  {2, 1, 0, 0},  {3, 1, 1, 0}, {4, 0, 1, 0}, {5, 0, 0, 1},
      {6, 1, 0, 1},  {7, 1, 1, 1},  {8, 0, 1, 1}, {9, 2, 0, 0}, {10, 3, 0, 0},
      {11, 3, 1, 0}, {12, 2, 1, 0}, {13, 5, 5, 5}};
  kor_test::build_model(nodes, {{1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8}}, {2, "S4", {9, 10, 11, 12}}},
                        1);
}

class vtu_output : public output_fixture {
protected:
  void SetUp() override {
    output_fixture::SetUp();
    build_mixed_model();
  }
};

TEST_F(vtu_output, step_file_is_well_formed_with_consistent_counts_and_cells) {
  const auto& dof = kor::db.dof_table.dof_id;
  kor::db.global_vectors.u(dof(3, 7)) = 0.25;         // node 7 moves up
  kor::db.element_table.elem_status(2) = 1;           // deleted elements stay cells
  kor::db.integration_point_state.stress(4, 1) = 3.0; // s12 of the cube
  int ierr = -1;
  kor::output_vtu_write(12, 0.5, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();

  const std::string text = kor_test::read_file(dir.path() / "result_00000012.vtu");
  std::vector<xml_tag> tags;
  std::string why;
  ASSERT_TRUE(parse_xml(text, tags, why)) << why;
  const std::vector<std::string> lines = kor_test::split_lines(text);
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\"?>");

  xml_tag piece;
  std::vector<std::string> order;
  for (const xml_tag& t : tags) {
    if (t.name == "Piece" && !t.closing) piece = t;
    if (!t.closing && t.name != "DataArray") order.push_back(t.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"VTKFile", "UnstructuredGrid", "Piece", "PointData",
                                             "CellData", "Points", "Cells"}));
  EXPECT_EQ(piece.attr.at("NumberOfPoints"), "13");
  EXPECT_EQ(piece.attr.at("NumberOfCells"), "2");

  auto arrays = data_arrays(lines, tags);
  for (const char* name : {"displacement", "velocity", "acceleration", "reaction", "Points"}) {
    ASSERT_EQ(arrays[name].size(), 13u) << name;
    for (const auto& row : arrays[name])
      EXPECT_EQ(row.size(), 3u) << name;
  }
  for (const char* name : {"stress", "strain", "plastic_strain"}) {
    ASSERT_EQ(arrays[name].size(), 2u) << name;
    for (const auto& row : arrays[name])
      EXPECT_EQ(row.size(), 9u) << name;
  }
  for (const char* name : {"element_status", "eqps", "damage", "offsets", "types"}) {
    ASSERT_EQ(arrays[name].size(), 1u) << name;
    EXPECT_EQ(arrays[name][0].size(), 2u) << name;
  }
  using row = std::vector<std::string>;
  EXPECT_EQ(arrays["connectivity"],
            (std::vector<row>{{"0", "1", "2", "3", "4", "5", "6", "7"}, {"8", "9", "10", "11"}}));
  EXPECT_EQ(arrays["offsets"][0], (row{"8", "12"}));
  EXPECT_EQ(arrays["types"][0], (row{"12", "9"}));
  EXPECT_EQ(arrays["element_status"][0], (row{"0", "1"}));
  // Current position of node 7 and its displacement; node 13 keeps its place.
  EXPECT_EQ(arrays["Points"][6][2], "1.2500000000000000E+00");
  EXPECT_EQ(arrays["displacement"][6][2], "2.5000000000000000E-01");
  EXPECT_EQ(arrays["Points"][12],
            (row{"5.0000000000000000E+00", "5.0000000000000000E+00", "5.0000000000000000E+00"}));
  // s12 stands at (1,2) and (2,1) of the row-by-row matrix.
  EXPECT_EQ(arrays["stress"][0][1], "3.0000000000000000E+00");
  EXPECT_EQ(arrays["stress"][0][3], "3.0000000000000000E+00");
  // Exact layouts of a vector line and of the connectivity of the S4.
  ASSERT_EQ(tags[4].attr.at("Name"), "displacement");
  EXPECT_EQ(lines[tags[4].line], std::string(6, ' ') + "  0.0000000000000000E+00   " +
                                     "0.0000000000000000E+00   0.0000000000000000E+00");
  bool found = false;
  for (const std::string& l : lines)
    found = found || l == "       8 9 10 11";
  EXPECT_TRUE(found);
  for (const std::string& l : lines)
    if (l.find("offsets") != std::string::npos) {
      EXPECT_EQ(l, "        <DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">");
    }
}

TEST_F(vtu_output, collection_lists_every_step_once_in_first_written_order) {
  int ierr = -1;
  const std::pair<int, double> writes[] = {{3, 0.5}, {1, 0.25}, {3, 0.75}, {123456789, 2.0}};
  for (const auto& [step, time] : writes) {
    kor::output_vtu_write(step, time, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  EXPECT_TRUE(fs::is_regular_file(file("result_00000003.vtu")));
  EXPECT_TRUE(fs::is_regular_file(file("result_00000001.vtu")));
  EXPECT_TRUE(fs::is_regular_file(file("result_123456789.vtu")));
  const std::string pvd = kor_test::read_file(dir.path() / "results.pvd");
  std::vector<xml_tag> tags;
  std::string why;
  ASSERT_TRUE(parse_xml(pvd, tags, why)) << why;
  std::vector<std::pair<std::string, std::string>> sets;
  for (const xml_tag& t : tags)
    if (t.name == "DataSet") sets.emplace_back(t.attr.at("file"), t.attr.at("timestep"));
  EXPECT_EQ(sets, (std::vector<std::pair<std::string, std::string>>{
                      {"result_00000003.vtu", "7.5000000000000000E-01"},
                      {"result_00000001.vtu", "2.5000000000000000E-01"},
                      {"result_123456789.vtu", "2.0000000000000000E+00"}}));
  EXPECT_EQ(kor_test::split_lines(pvd)[3],
            "    <DataSet timestep=\"7.5000000000000000E-01\" group=\"\" part=\"0\" "
            "file=\"result_00000003.vtu\"/>");

  // A new directory starts a new series there; the old collection stays.
  const fs::path other = dir.path() / "other";
  kor::output_csv_set_directory(other.string(), ierr);
  ASSERT_EQ(ierr, 0);
  kor::output_vtu_write(7, 1.0, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(kor::output_vtu_series_count(), 1);
  EXPECT_NE(kor_test::read_file(other / "results.pvd").find("result_00000007.vtu"),
            std::string::npos);
  EXPECT_EQ(kor_test::read_file(dir.path() / "results.pvd"), pvd);
}

// Each new step adds its line to the index in place; the file is always the
// whole series, also after another program changed it in between (then it
// is written whole again) and after a step's time was refreshed.
// The index text of the given (step, time) data sets.
std::string collection_of(const std::vector<std::pair<int, const char*>>& sets) {
  std::string text = "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\" "
                     "byte_order=\"LittleEndian\">\n  <Collection>\n";
  for (const auto& [step, time] : sets) {
    std::string digits = std::to_string(step);
    digits.insert(0, 8 - digits.size(), '0');
    text += std::string("    <DataSet timestep=\"") + time +
            "\" group=\"\" part=\"0\" file=\"result_" + digits + ".vtu\"/>\n";
  }
  return text + "  </Collection>\n</VTKFile>\n";
}

// Point after point with nobody touching the index in between: each grows
// it in place by its own line, and every step stands in it once, in order.
TEST_F(vtu_output, collection_grown_in_place_point_after_point_lists_every_step_once) {
  const char* times[] = {"5.0000000000000000E-01", "1.0000000000000000E+00",
                         "1.5000000000000000E+00", "2.0000000000000000E+00",
                         "2.5000000000000000E+00"};
  std::vector<std::pair<int, const char*>> sets;
  for (int step = 1; step <= 5; ++step) {
    int ierr = -1;
    kor::output_vtu_write(10 * step, 0.5 * step, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
    sets.emplace_back(10 * step, times[step - 1]);
    EXPECT_EQ(kor_test::read_file(dir.path() / "results.pvd"), collection_of(sets))
        << "after step " << 10 * step;
  }
}

TEST_F(vtu_output, collection_grown_in_place_is_always_the_whole_series) {
  const auto& expected = collection_of;
  const char* t1 = "1.0000000000000000E+00";
  const char* t2 = "2.0000000000000000E+00";
  const char* t3 = "3.0000000000000000E+00";
  const char* t9 = "9.0000000000000000E+00";
  int ierr = -1;
  auto write = [&](int step, double time) {
    kor::output_vtu_write(step, time, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  };
  write(1, 1.0);
  write(2, 2.0);
  EXPECT_EQ(kor_test::read_file(dir.path() / "results.pvd"), expected({{1, t1}, {2, t2}}));
  std::ofstream(file("results.pvd"), std::ios::binary) << "changed\n";
  write(3, 3.0);
  EXPECT_EQ(kor_test::read_file(dir.path() / "results.pvd"), expected({{1, t1}, {2, t2}, {3, t3}}));
  std::ofstream(file("results.pvd"), std::ios::binary | std::ios::app) << "<!-- more -->\n";
  write(2, 9.0);
  write(4, 1.0);
  EXPECT_EQ(kor_test::read_file(dir.path() / "results.pvd"),
            expected({{1, t1}, {2, t9}, {3, t3}, {4, t1}}));
}

TEST_F(vtu_output, unsupported_element_type_fails_and_leaves_the_series_unchanged) {
  kor::db.element_table.elem_type(2) = "B31";
  int ierr = -1;
  kor::output_vtu_write(1, 0.0, ierr);
  EXPECT_EQ(ierr, 6000);
  EXPECT_EQ(kor_test::last_error_message(), "unsupported element type for VTK output");
  EXPECT_EQ(kor::output_vtu_series_count(), 0);
  EXPECT_FALSE(fs::exists(file("results.pvd")));
  kor::output_vtk_write(1, ierr);
  EXPECT_EQ(ierr, 6000);
}

TEST(vtk_cell_types, every_element_type_maps_to_its_vtk_cell) {
  const std::pair<const char*, int> cases[] = {
      {"C3D4", 10}, {"C3D8", 12}, {"C3D8R", 12}, {"C3D10", 24}, {"C3D20", 25}, {"S3", 5},
      {"S4", 9},    {"S4R", 9},   {"S6", 22},    {"S8", 23},    {"  S4R  ", 9}};
  for (const auto& [name, type] : cases) {
    int cell = -1, ierr = -1;
    kor::vtk_cell_type(name, cell, ierr);
    EXPECT_EQ(ierr, 0) << name;
    EXPECT_EQ(cell, type) << name;
  }
  for (const char* name : {"s4", "C3D", ""}) {
    int cell = -1, ierr = 0;
    kor::vtk_cell_type(name, cell, ierr);
    EXPECT_EQ(ierr, 6000) << name;
    EXPECT_EQ(cell, -1) << name;
  }
}

// Simple shear with engineering strain gamma_xy = 0.02 (as stored, and as the
// element CSV shows it): the tensor components are eps_xy = 0.01, so that the
// principal strains a viewer derives are +-0.01. Plastic strain likewise;
// stress components stay as they are.
TEST_F(vtu_output, strain_tensors_hold_half_the_engineering_shear_and_stress_its_own) {
  auto& ip = kor::db.integration_point_state;
  ip.strain(4, 1) = 0.02;  // gamma_xy
  ip.strain(6, 1) = -0.04; // gamma_yz
  ip.statev(8, 1) = 0.5;   // plastic gamma_xy
  ip.stress(4, 1) = 3.0;   // s12
  int ierr = -1;
  kor::output_vtu_write(1, 0.0, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const std::string text = kor_test::read_file(dir.path() / "result_00000001.vtu");
  std::vector<xml_tag> tags;
  std::string why;
  ASSERT_TRUE(parse_xml(text, tags, why)) << why;
  auto arrays = data_arrays(kor_test::split_lines(text), tags);
  const auto& eps = arrays["strain"][0];
  for (int k : {1, 3})
    EXPECT_EQ(eps[k], "1.0000000000000000E-02") << k;
  for (int k : {5, 7})
    EXPECT_EQ(eps[k], "-2.0000000000000000E-02") << k;
  EXPECT_EQ(arrays["plastic_strain"][0][1], "2.5000000000000000E-01");
  EXPECT_EQ(arrays["stress"][0][3], "3.0000000000000000E+00");

  // The legacy file writes the same tensor, three rows of three.
  kor::output_vtk_write(1, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const std::string legacy = kor_test::read_file(dir.path() / "result_00000001.vtk");
  const std::size_t at = legacy.find("TENSORS strain double\n");
  ASSERT_NE(at, std::string::npos);
  std::istringstream rows(legacy.substr(at + 22));
  double m[9];
  for (double& x : m)
    rows >> x;
  EXPECT_EQ(m[1], 0.01);
  EXPECT_EQ(m[3], 0.01);
  EXPECT_EQ(m[5], -0.02);
}

TEST_F(vtu_output, legacy_file_holds_the_same_points_and_cells) {
  int ierr = -1;
  kor::output_vtk_write(4, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  const std::vector<std::string> lines =
      kor_test::split_lines(kor_test::read_file(dir.path() / "result_00000004.vtk"));
  ASSERT_GT(lines.size(), 40u);
  EXPECT_EQ(lines[0], "# vtk DataFile Version 3.0");
  EXPECT_EQ(lines[4], "POINTS           13 double");
  EXPECT_EQ(lines[18], "CELLS            2           14");
  EXPECT_EQ(lines[20], "       4            8            9           10           11");
  EXPECT_EQ(lines[21], "CELL_TYPES            2");
  EXPECT_EQ(lines[22], "      12");
  EXPECT_EQ(lines[23], "       9");
  EXPECT_EQ(lines[24], "POINT_DATA           13");
  // 4 vectors of 1 + 13 lines, CELL_DATA, status 2 + 2, 3 tensors of 1 + 6,
  // 2 scalars of 2 + 2.
  EXPECT_EQ(lines.size(), 25u + 4 * 14 + 1 + 4 + 3 * 7 + 2 * 4);
  EXPECT_FALSE(fs::exists(file("results.pvd")));
}

} // namespace
