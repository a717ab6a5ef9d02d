/*
 * Turns the comma-separated lines of the input deck into numbers, names and flags, and stores them
 * in the tables of db and in the run controls. A walker cuts a line into fields; on it rest the
 * lookups of KEY=VALUE parameters, the readers of single number fields, and above those the
 * parsers of whole data lines. Counting functions give the number of items a line holds, while the
 * filling parsers check their position against the table sizes before storing. Positions in arrays
 * shared by several records are held by the caller and passed in again for the next line. A parser
 * reports through error_set and ierr and returns at the first failure, so values it stored before
 * that stay in the tables.
 */
#include "input/kor_inp_helpers.hpp"

#include <cmath>
#include <limits>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_listread.hpp"
#include "base/kor_text.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

// Blanks only: a tab is an ordinary character in deck lines.
std::string_view trim_blanks(std::string_view s) {
  // The two ends move towards each other and stop when they meet, so a text of blanks alone gives
  // an empty view. The result points into the caller's characters and is valid only as long as
  // they are.
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && s[b] == ' ')
    ++b;
  while (e > b && s[e - 1] == ' ')
    --e;
  return s.substr(b, e - b);
}

namespace {

// Blanks and tabs, around a keyword's name and its parameters: an editor's
// tab after a comma is the blank a keyword line means there.
std::string_view trim_keyword_space(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
    --e;
  return s.substr(b, e - b);
}

// Walks the comma fields of a line: field k runs from after comma k-1 to
// comma k, the last to the end of the line without trailing blanks.
class comma_fields {
public:
  // Holds a view, not a copy, so the line must outlive the walker. Only trailing white space is
  // cut: "1,2, " becomes "1,2," and still gives a third, empty field. An empty line gives one
  // empty field before next returns false.
  explicit comma_fields(std::string_view line) : line_(text_view_trim_right(line)) {}

  // The next raw field (blanks kept); false after the last.
  bool next(std::string_view& field) {
    // The end needs its own flag, since pos_ cannot tell it: after a trailing comma pos_ equals
    // the length of the line, and one empty field is still to be handed out there.
    if (done_) return false;
    const std::size_t comma = line_.find(',', pos_);
    if (comma == std::string_view::npos) {
      field = line_.substr(pos_);
      done_ = true;
    } else {
      field = line_.substr(pos_, comma - pos_);
      pos_ = comma + 1;
    }
    return true;
  }

private:
  std::string_view line_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

// Fields count from 1. A blank field and a field past the end of the line both give an empty view,
// so callers cannot tell them apart; in "1, ,3" fields 2 and 4 look the same. The walk starts anew
// on each call, which is why code reading long lists uses comma_fields itself.
std::string_view csv_field(std::string_view line, int field_index) {
  if (field_index < 1) return {};
  comma_fields fields(line);
  std::string_view field;
  for (int k = 1; k <= field_index; ++k) {
    if (!fields.next(field)) return {};
  }
  return trim_blanks(field);
}

// Only the first text is folded to upper case, and only the letters a to z; the second must
// already be upper case or letters in it never match.
bool upper_equals(std::string_view a, std::string_view upper_b) {
  if (a.size() != upper_b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper_b[i]) return false;
  }
  return true;
}

// Compares the whole value in upper case, which is the form get_keyword_value returns.
bool is_johnson_cook_name(std::string_view value) {
  return value == "JOHNSON COOK" || value == "JOHNSON_COOK";
}

// The value of key is Johnson-Cook, or the line names Johnson-Cook anywhere.
bool names_johnson_cook(std::string_view line, std::string_view key) {
  // The parameter is tried first. The search over the whole line then also accepts the name
  // standing as a bare word or under another key.
  if (is_johnson_cook_name(get_keyword_value(line, key))) return true;
  const std::string upper = to_upper(line);
  return upper.find("JOHNSON COOK") != std::string::npos ||
         upper.find("JOHNSON_COOK") != std::string::npos;
}

// The order of these values is the order of the messages in parse_generate_line, which uses the
// value as an index; a new fault needs its message at the same place.
enum class generate_fault { none, start, end, increment, zero_increment };

// Shared by the reporting parser, the silent reader and the count pass, so that all three accept
// the same lines. The outputs are filled one after another, so after a fault the earlier ones may
// already hold new values.
generate_fault read_generate_line(std::string_view line, std::int32_t& start_value,
                                  std::int32_t& end_value, std::int32_t& increment) {
  if (!listread_int(text_trim(csv_field(line, 1)), start_value)) return generate_fault::start;
  if (!listread_int(text_trim(csv_field(line, 2)), end_value)) return generate_fault::end;
  const std::string_view inc = csv_field(line, 3);
  // A blank or absent third field means a step of one: "1, 10" gives start 1, end 10, increment 1.
  if (inc.empty()) {
    increment = 1;
  } else if (!listread_int(text_trim(inc), increment)) {
    return generate_fault::increment;
  }
  // Zero is refused here because count_set_items divides by the increment.
  if (increment == 0) return generate_fault::zero_increment;
  return generate_fault::none;
}

} // namespace

// Leading blanks go first, then all from the first "**" on, then trailing white space: "  *NODE **
// mesh" becomes "*NODE", and a comment line becomes empty. The cut takes no account of quotes, and
// a leading tab stays.
std::string clean_line(std::string_view line) {
  std::size_t b = 0;
  while (b < line.size() && line[b] == ' ')
    ++b;
  std::string_view s = line.substr(b);
  const std::size_t comment = s.find("**");
  if (comment != std::string_view::npos) s = s.substr(0, comment);
  return std::string(text_view_trim_right(s));
}

std::string to_upper(std::string_view input) {
  return text_upper(input);
}

// Trailing white space of both texts is ignored, so a prefix padded with blanks still matches; an
// empty prefix matches any text. Upper and lower case differ.
bool starts_with(std::string_view text, std::string_view prefix) {
  const std::string_view p = text_view_trim_right(prefix);
  const std::string_view t = text_view_trim_right(text);
  return t.size() >= p.size() && t.substr(0, p.size()) == p;
}

// After the keyword only blanks or tabs may come before a comma or the end of the line, so a
// longer keyword is not taken for its shorter beginning: "*ELASTIC, X=1" is "*ELASTIC", but
// "*ELASTICITY" is not. The comparison minds case, so line and keyword must be in the same case.
bool keyword_is(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size() || line.substr(0, keyword.size()) != keyword) return false;
  std::size_t k = keyword.size();
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t'))
    ++k;
  return k == line.size() || line[k] == ',';
}

// Gives a copy, for callers that change the field or keep it longer than the line.
std::string csv_token(std::string_view line, int field_index) {
  return std::string(csv_field(line, field_index));
}

void strip_keyword_quotes(std::string& value) {
  std::string_view v = trim_blanks(value);
  const std::size_t n = v.size();
  // A single quote character alone is not a pair, hence the length test. One pair is removed, only
  // when both ends carry the same mark, and blanks just inside it go too: "' STEEL '" becomes
  // "STEEL".
  if (n > 1 && v[0] == v[n - 1] && (v[0] == '\'' || v[0] == '"')) {
    v = trim_blanks(v.substr(1, n - 2));
  }
  // A new string is built before the assignment because v still points into value.
  value = std::string(v);
}

// Gives the value of the first field whose name is key, without quotes, in upper case and cut to
// inp_value_length. An empty result stands both for an absent key and for a key with a blank
// value; where that matters, has_parameter tells whether the key is there.
std::string get_keyword_value(std::string_view line, std::string_view key) {
  const std::string upper_key = to_upper(text_view_trim_right(key));
  comma_fields fields(line);
  std::string_view field;
  while (fields.next(field)) {
    field = trim_keyword_space(field);
    // The walk ends at the first blank field, so a key placed after ",," is not found here,
    // although has_parameter goes on past such a field.
    if (field.empty()) break;
    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) continue;
    if (!upper_equals(trim_keyword_space(field.substr(0, eq)), upper_key)) continue;
    std::string value(trim_keyword_space(field.substr(eq + 1)));
    strip_keyword_quotes(value);
    return text_store(to_upper(value), inp_value_length);
  }
  return {};
}

// Finds a key with or without a value, so it also serves bare flags. The blank key is turned away
// first, as it would otherwise equal the empty name of a blank field.
bool has_parameter(std::string_view line, std::string_view key) {
  const std::string upper_key = to_upper(trim_blanks(key));
  if (upper_key.empty()) return false;
  comma_fields fields(line);
  std::string_view field;
  fields.next(field); // the keyword name
  while (fields.next(field)) {
    const std::size_t eq = field.find('=');
    const std::string_view name = eq == std::string_view::npos ? field : field.substr(0, eq);
    if (upper_equals(trim_keyword_space(name), upper_key)) return true;
  }
  return false;
}

// Gives the first name that is not in the list, in upper case for use in a message, or an empty
// string when the list covers them all. The entries of known must be upper case, since only the
// deck's name is folded.
std::string first_unknown_parameter(std::string_view line,
                                    std::span<const std::string_view> known) {
  comma_fields fields(line);
  std::string_view field;
  fields.next(field); // the keyword name
  while (fields.next(field)) {
    const std::size_t eq = field.find('=');
    const std::string_view name =
        trim_keyword_space(eq == std::string_view::npos ? field : field.substr(0, eq));
    if (name.empty()) continue; // an empty field, a trailing comma
    bool found = false;
    for (std::string_view k : known) {
      if (upper_equals(name, k)) {
        found = true;
        break;
      }
    }
    if (!found) return to_upper(name);
  }
  return {};
}

// Hands each named parameter to the callback in the order of the line, until the callback returns
// false. One record is reused for all calls: the name points into the line and the value is
// overwritten on the next round, so a callback must copy what it wants to keep.
void for_each_keyword_parameter(std::string_view line,
                                function_ref<bool(const inp_parameter&)> each) {
  comma_fields fields(line);
  std::string_view field;
  fields.next(field); // the keyword name
  inp_parameter p;
  while (fields.next(field)) {
    const std::size_t eq = field.find('=');
    // Lets the callback tell "KEY" from "KEY=", both of which arrive with an empty value. Unlike
    // in get_keyword_value, the value is not cut to a length here.
    p.has_value = eq != std::string_view::npos;
    p.name = trim_keyword_space(p.has_value ? field.substr(0, eq) : field);
    if (p.name.empty()) continue; // an empty field, a trailing comma
    p.value.clear();
    if (p.has_value) {
      p.value = std::string(trim_keyword_space(field.substr(eq + 1)));
      strip_keyword_quotes(p.value);
      p.value = to_upper(p.value);
    }
    if (!each(p)) return;
  }
}

bool equals_upper(std::string_view text, std::string_view upper) {
  return upper_equals(text, upper);
}

bool is_sde_keyword(std::string_view line) {
  // Each spelling has to be listed, as keyword_is accepts no longer word: the forms ending in
  // ELASTIC do not cover those ending in ELASTICITY.
  return keyword_is(line, "*STRESS DEPENDENT ELASTICITY") ||
         keyword_is(line, "*STRESS-DEPENDENT ELASTICITY") ||
         keyword_is(line, "*STRESS_DEPENDENT_ELASTICITY") ||
         keyword_is(line, "*STRESS DEPENDENT ELASTIC") ||
         keyword_is(line, "*STRESS-DEPENDENT ELASTIC") ||
         keyword_is(line, "*STRESS_DEPENDENT_ELASTIC");
}

bool is_johnson_cook_plastic_keyword(std::string_view line) {
  // Here only the value of HARDENING counts; the name elsewhere on the line is not enough, as it
  // is for the rate and damage keywords.
  return is_johnson_cook_name(get_keyword_value(line, "HARDENING"));
}

bool is_johnson_cook_rate_keyword(std::string_view line) {
  return names_johnson_cook(line, "TYPE");
}

bool is_johnson_cook_damage_keyword(std::string_view line) {
  return names_johnson_cook(line, "CRITERION");
}

// A number field is the number alone: "210 GPa" or "1 2" is no number, so
// that a unit or a second value written into one field is never dropped.
// Blanks and tabs around it are white space, as they always were.
bool token_to_int(std::string_view token, std::int32_t& value) {
  return listread_int(text_view_trim(token), value);
}

bool token_to_real(std::string_view token, double& value) {
  return listread_real(text_view_trim(token), value);
}

bool csv_int(std::string_view line, int field_index, std::int32_t& value) {
  return token_to_int(csv_field(line, field_index), value);
}

bool csv_real(std::string_view line, int field_index, double& value) {
  return token_to_real(csv_field(line, field_index), value);
}

void parse_node_line(std::string_view line, std::int32_t& node_id, double& x, double& y, double& z,
                     int& ierr) {
  // The fields go straight into the caller's variables, so a line that fails on y has already
  // changed the id and x.
  if (!csv_int(line, 1, node_id)) {
    error_set(kor_err_input, "failed to parse node id", ierr);
    return;
  }
  if (!csv_real(line, 2, x)) {
    error_set(kor_err_input, "failed to parse node x coordinate", ierr);
    return;
  }
  if (!csv_real(line, 3, y)) {
    error_set(kor_err_input, "failed to parse node y coordinate", ierr);
    return;
  }
  if (!csv_real(line, 4, z)) {
    error_set(kor_err_input, "failed to parse node z coordinate", ierr);
    return;
  }
  ierr = kor_success;
}

void parse_element_line(std::string_view line, std::int32_t& elem_id,
                        std::int32_t (&conn)[inp_element_max_nodes], int& nconn, int& ierr) {
  // The slots are cleared before anything is read, so those behind the last node hold 0 and not
  // nodes of the element read before.
  for (std::int32_t& c : conn)
    c = 0;
  nconn = 0;
  comma_fields fields(line);
  std::string_view field;
  if (!fields.next(field) || !token_to_int(field, elem_id)) {
    error_set(kor_err_input, "failed to parse element id", ierr);
    return;
  }
  while (fields.next(field)) {
    field = trim_blanks(field);
    // A blank field ends the list without an error, which lets a line close with a comma: "7, 1,
    // 2, 3," gives element 7 with three nodes. Fields after the blank one are not read.
    if (field.empty()) break;
    // The test stands before the store, so a node too many fails instead of being written behind
    // the end of conn.
    if (nconn == inp_element_max_nodes) {
      error_set(kor_err_input, "element line has more than 20 nodes", ierr);
      return;
    }
    std::int32_t node = 0;
    if (!token_to_int(field, node)) {
      error_set(kor_err_input, "failed to parse element connectivity", ierr);
      return;
    }
    conn[nconn++] = node;
  }
  if (nconn == 0) {
    error_set(kor_err_input, "element line contains no connectivity", ierr);
    return;
  }
  ierr = kor_success;
}

void parse_generate_line(std::string_view line, std::int32_t& start_value, std::int32_t& end_value,
                         std::int32_t& increment, int& ierr) {
  // Indexed by generate_fault; the empty first entry keeps the place of none and is not reported.
  static constexpr std::string_view messages[] = {
      "", "failed to parse generate start value", "failed to parse generate end value",
      "failed to parse generate increment", "generate increment must not be zero"};
  const generate_fault fault = read_generate_line(line, start_value, end_value, increment);
  if (fault != generate_fault::none) {
    error_set(kor_err_input, messages[static_cast<int>(fault)], ierr);
    return;
  }
  ierr = kor_success;
}

bool read_generate_range(std::string_view line, std::int32_t& start_value, std::int32_t& end_value,
                         std::int32_t& increment) {
  // The same reading as parse_generate_line, for callers that want only yes or no and no error
  // set.
  return read_generate_line(line, start_value, end_value, increment) == generate_fault::none;
}

std::int64_t count_set_items(std::string_view line, bool generate_mode) {
  // A generated range counts start, end and the steps between: "1, 10, 3" gives 9 / 3 + 1 = 4, for
  // 1, 4, 7 and 10. A falling range works with a negative increment, as "10, 1, -3" gives -9 / -3
  // + 1 = 4.
  if (generate_mode) {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::int32_t inc = 0;
    // The count pass reports nothing: the fill pass gives the message.
    if (read_generate_line(line, start, end, inc) != generate_fault::none) return 0;
    // 64 bits: end - start spans up to 2^32.
    const std::int64_t n = (std::int64_t{end} - start) / inc + 1;
    return n > 0 ? n : 0;
  }
  std::int64_t n = 0;
  comma_fields fields(line);
  std::string_view field;
  // Counting stops at the first blank field, so a trailing comma adds no item: "4, 5, 6," counts
  // 3. The fields are not checked to be numbers here.
  while (fields.next(field) && !trim_blanks(field).empty())
    ++n;
  return n;
}

std::int64_t count_amplitude_items(std::string_view line) {
  // Counts whole pairs of time and value only. A time without its value ends the count without a
  // message, so "0, 1, 2" counts 1; parse_amplitude_line is the one that reports the missing
  // value.
  std::int64_t n = 0;
  comma_fields fields(line);
  std::string_view time;
  std::string_view value;
  while (fields.next(time) && !trim_blanks(time).empty() && fields.next(value) &&
         !trim_blanks(value).empty())
    ++n;
  return n;
}

// Points of all amplitudes lie one behind another in the same arrays. amp_pos is the last position
// filled so far, over every amplitude, and the caller must pass it on unchanged from line to line;
// amp_count holds the points of one amplitude.
void parse_amplitude_line(std::string_view line, int amplitude_index, int& amp_pos, int& ierr) {
  amplitude_table& t = db.amplitude_table;
  // An index below 1 means no amplitude has been opened, which is a mistake in the deck. An index
  // beyond the table cannot come from the deck's text alone, so it is reported as an internal
  // error.
  if (amplitude_index < 1) {
    error_set(kor_err_input, "*AMPLITUDE data appears before *AMPLITUDE", ierr);
    return;
  }
  if (amplitude_index > db.n_amp || !t.amp_count.in_range(amplitude_index)) {
    error_set(kor_err_internal, "amplitude index is out of range", ierr);
    return;
  }
  // One walk over the fields: a line may hold any number of pairs.
  comma_fields fields(line);
  std::string_view time_field;
  std::string_view value_field;
  while (fields.next(time_field)) {
    time_field = trim_blanks(time_field);
    if (time_field.empty()) break;
    double time = 0.0;
    if (!token_to_real(time_field, time)) {
      error_set(kor_err_input, "failed to parse amplitude time", ierr);
      return;
    }
    // A time must be followed by its value on the same line; a pair cannot run over to the next
    // line.
    if (!fields.next(value_field) || trim_blanks(value_field).empty()) {
      error_set(kor_err_input, "amplitude data has unmatched time value", ierr);
      return;
    }
    double value = 0.0;
    if (!token_to_real(value_field, value)) {
      error_set(kor_err_input, "failed to parse amplitude value", ierr);
      return;
    }
    // Checked with a point to store: a deck whose amplitudes count no point
    // has no point storage, and a line without a point is no error there.
    if (!t.amp_time.has_storage() || !t.amp_value.has_storage()) {
      error_set(kor_err_input, "*AMPLITUDE data storage is not allocated", ierr);
      return;
    }
    // The next position is formed in 64 bits, so adding one cannot overflow before it is compared
    // with the table size.
    const std::int64_t pos = std::int64_t{amp_pos} + 1;
    if (pos > db.n_amp_item || !t.amp_time.in_range(pos) || !t.amp_value.in_range(pos)) {
      error_set(kor_err_internal, "amplitude data count overflow", ierr);
      return;
    }
    // The position moves only after the pair has been read and checked, so a refused pair changes
    // neither the position nor the count. Pairs stored earlier from the same line remain.
    amp_pos = static_cast<int>(pos);
    t.amp_time(amp_pos) = time;
    t.amp_value(amp_pos) = value;
    ++t.amp_count(amplitude_index);
  }
  ierr = kor_success;
}

// ---- Boundary and load data lines -----------------------------------------------

namespace {

// Field 1 as a record target: upper-cased, cut, quotes kept.
bool read_target(std::string_view line, std::string& target, const char* missing, int& ierr) {
  // The target is written only when the field is not blank; otherwise the caller's own message is
  // reported and the record keeps what it had.
  const std::string_view field = csv_field(line, 1);
  if (field.empty()) {
    error_set(kor_err_input, missing, ierr);
    return false;
  }
  target = text_store(to_upper(field), db_name_length);
  return true;
}

bool read_int_field(std::string_view line, int k, int& target, const char* message, int& ierr) {
  // Read into a local first, so the target keeps its old value when the field is not an integer.
  std::int32_t v = 0;
  if (!csv_int(line, k, v)) {
    error_set(kor_err_input, message, ierr);
    return false;
  }
  target = v;
  return true;
}

bool read_real_field(std::string_view line, int k, double& target, const char* message, int& ierr) {
  if (!csv_real(line, k, target)) {
    error_set(kor_err_input, message, ierr);
    return false;
  }
  return true;
}

} // namespace

// Fills record i, counted from 1, from target, first freedom, last freedom and value. "BASE, 1, 3"
// fixes freedoms 1 to 3 at 0.0, and "BASE, 2" fixes freedom 2 alone. The fields are stored as they
// are read, so a failing line leaves the record partly filled.
void parse_boundary_line(std::string_view line, int i, int amplitude_index, int& ierr) {
  boundary_table& t = db.boundary_table;
  if (i < 1 || i > db.nbc || !t.bc_target.in_range(i)) {
    error_set(kor_err_internal, "boundary data count overflow", ierr);
    return;
  }
  if (!read_target(line, t.bc_target(i), "boundary line is missing target", ierr)) return;
  // The format's named types hold freedoms by a word; read as a number they
  // are no freedom at all.
  static constexpr std::string_view named_types[] = {"ENCASTRE", "PINNED", "XSYMM",  "YSYMM",
                                                     "ZSYMM",    "XASYMM", "YASYMM", "ZASYMM"};
  // When the field is no number, read_int_field has already reported the general message; if the
  // word is one of the named types, a second report then names that word. Either way the line
  // fails.
  if (!read_int_field(line, 2, t.bc_dof_start(i), "failed to parse boundary first dof", ierr)) {
    const std::string word = to_upper(csv_field(line, 2));
    for (std::string_view named : named_types) {
      if (word == named)
        error_set(kor_err_input, "named boundary types are not supported: " + word, ierr);
    }
    return;
  }
  // With no last freedom the range is the single first one.
  if (csv_field(line, 3).empty()) {
    t.bc_dof_end(i) = t.bc_dof_start(i);
  } else if (!read_int_field(line, 3, t.bc_dof_end(i), "failed to parse boundary last dof", ierr)) {
    return;
  }
  if (csv_field(line, 4).empty()) {
    t.bc_value(i) = 0.0;
  } else if (!read_real_field(line, 4, t.bc_value(i), "failed to parse boundary value", ierr)) {
    return;
  }
  t.bc_amp(i) = amplitude_index;
  ierr = kor_success;
}

void parse_cload_line(std::string_view line, int i, int amplitude_index, int& ierr) {
  concentrated_load_table& t = db.concentrated_load_table;
  if (i < 1 || i > db.ncload || !t.cload_target.in_range(i)) {
    error_set(kor_err_internal, "cload data count overflow", ierr);
    return;
  }
  // The chain stops at the first field that fails, so the message belongs to the leftmost bad
  // field and the later ones are not read. All three fields are required.
  if (!read_target(line, t.cload_target(i), "cload line is missing target", ierr) ||
      !read_int_field(line, 2, t.cload_dof(i), "failed to parse cload dof", ierr) ||
      !read_real_field(line, 3, t.cload_value(i), "failed to parse cload value", ierr)) {
    return;
  }
  t.cload_amp(i) = amplitude_index;
  ierr = kor_success;
}

// Fills record i from target, label and magnitude, and for GRAV a direction from fields 4 to 6.
// The direction array is indexed by component first and load second, which is why its column range
// is tested with i.
void parse_dload_line(std::string_view line, int i, int amplitude_index, int& ierr) {
  distributed_load_table& t = db.distributed_load_table;
  if (i < 1 || i > db.ndload || !t.dload_target.in_range(i) || !t.dload_direction.col_in_range(i)) {
    error_set(kor_err_internal, "dload data count overflow", ierr);
    return;
  }
  if (!read_target(line, t.dload_target(i), "dload line is missing target", ierr)) return;
  const std::string_view label = csv_field(line, 2);
  if (label.empty()) {
    error_set(kor_err_input, "dload line is missing label", ierr);
    return;
  }
  t.dload_label(i) = text_store(to_upper(label), db_label_length);
  if (!read_real_field(line, 3, t.dload_value(i), "failed to parse dload value", ierr)) return;
  // Each load gets the direction (0, 0, 1), whatever its label, so the three components are set
  // even when the line gives none.
  t.dload_direction(1, i) = 0.0;
  t.dload_direction(2, i) = 0.0;
  t.dload_direction(3, i) = 1.0;
  // Field 4 alone decides whether a direction is read. Once it is given, fields 5 and 6 must read
  // too: "ALL, GRAV, 9.81, 0, -1, 0" gives (0, -1, 0), while "ALL, GRAV, 9.81" keeps (0, 0, 1).
  // The numbers are stored as given, without scaling to unit length.
  if (t.dload_label(i) == "GRAV" && !csv_field(line, 4).empty()) {
    for (int k = 1; k <= 3; ++k) {
      if (!read_real_field(line, 3 + k, t.dload_direction(k, i),
                           "failed to parse dload GRAV direction", ierr)) {
        return;
      }
    }
  }
  t.dload_amp(i) = amplitude_index;
  ierr = kor_success;
}

// ---- Analysis-step lines ----------------------------------------------------------

namespace {

// A nonblank field k must read as a real; blank leaves target alone.
bool read_optional_real(std::string_view line, int k, double& target, const char* message,
                        int& ierr) {
  if (csv_field(line, k).empty()) return true;
  return read_real_field(line, k, target, message, ierr);
}

bool fail_input(const char* message, int& ierr) {
  error_set(kor_err_input, message, ierr);
  return false;
}

} // namespace

void set_static_defaults() {
  // The defaults fit together as a single step: an increment of 1.0 over a time of 1.0, ramped to
  // a load factor of 1.0. If one of the times changes, nstep_max and max_increment have to be
  // worked out again, as parse_static_line does.
  run_controls& c = control;
  c.analysis_type = analysis_static_linear;
  c.static_initial_increment = 1.0;
  c.static_min_increment = 0.0;
  c.static_max_increment = 1.0;
  c.static_max_increment_given = false;
  c.load_factor = 1.0;
  c.static_ramp_load = true;
  c.dt_user = 1.0;
  c.time_end = 1.0;
  c.use_user_dt = true;
  c.nstep_max = 1;
  c.max_increment = 1;
}

bool inp_step_count(double total, double dt, int& count) {
  // In doubles first: the quotient of two finite reals may pass any integer.
  double n = std::trunc(total / dt);
  // The strict limit leaves room for the step that may be added below: the largest n let through
  // is 2147483646, and one more still fits an int. Written as a negation, it also refuses a
  // quotient that is not a number.
  if (!(n < static_cast<double>(std::numeric_limits<std::int32_t>::max()))) return false;
  // A remaining part of the time gets a step of its own, unless it is only rounding. For total 1.0
  // and dt 0.3 the quotient is cut to 3, and 0.9999999999 > 0.9 makes it 4. For total 1.0 and dt
  // 0.1 it is 10, and 0.9999999999 is not above 1.0, so it stays 10.
  if (0.9999999999 * total > n * dt) n += 1.0;
  count = static_cast<int>(n);
  return true;
}

void parse_static_line(std::string_view line, int& ierr) {
  // Resetting first means a *STATIC line takes nothing from an earlier one, and a line with a
  // blank first field leaves exactly these defaults, without looking at its other fields.
  set_static_defaults();
  run_controls& c = control;
  ierr = kor_success;
  if (csv_field(line, 1).empty()) return;
  double v = 0.0;
  if (!read_real_field(line, 1, v, "failed to parse *STATIC initial increment", ierr)) return;
  // The negated comparison refuses zero and negative values and would also refuse a value that is
  // not a number, which a plain v <= 0.0 would let pass.
  if (!(v > 0.0)) {
    fail_input("*STATIC initial increment must be positive", ierr);
    return;
  }
  c.static_initial_increment = v;
  c.dt_user = v;
  // v is loaded with the present setting before each optional field, so a blank field passes the
  // check and writes the same value back. Without this the initial increment would be taken for
  // the total time.
  v = c.time_end;
  if (!read_optional_real(line, 2, v, "failed to parse *STATIC total time", ierr)) return;
  if (!(v > 0.0)) {
    fail_input("*STATIC total time must be positive", ierr);
    return;
  }
  c.time_end = v;
  v = c.static_min_increment;
  if (!read_optional_real(line, 3, v, "failed to parse *STATIC minimum increment", ierr)) return;
  if (!(v >= 0.0)) {
    fail_input("*STATIC minimum increment must be non-negative", ierr);
    return;
  }
  c.static_min_increment = v;
  v = c.static_max_increment;
  if (!read_optional_real(line, 4, v, "failed to parse *STATIC maximum increment", ierr)) return;
  if (!(v > 0.0)) {
    fail_input("*STATIC maximum increment must be positive", ierr);
    return;
  }
  c.static_max_increment = v;
  // Kept apart from the value, because a maximum of 1.0 written in the deck could not otherwise be
  // told from the default 1.0.
  c.static_max_increment_given = !csv_field(line, 4).empty();
  int n = 0;
  // Counted last, when both the increment and the total time are final: "0.25, 1.0" gives 4 steps,
  // stored both as the step count and as the limit of increments.
  if (!inp_step_count(c.time_end, c.static_initial_increment, n)) {
    fail_input("*STATIC increment count is too large", ierr);
    return;
  }
  if (n < 1) n = 1;
  c.nstep_max = n;
  c.max_increment = n;
}

// Accepts two forms: step and total time, or the total time alone, as "0.01" or ", 0.01". The
// controls are written only after all checks of the form have passed, so a failing line leaves the
// earlier settings whole.
void parse_dynamic_line(std::string_view line, int& ierr) {
  run_controls& c = control;
  // A blank increment before a total time: the total time alone.
  const bool total_only = csv_field(line, 1).empty();
  if (total_only && csv_field(line, 2).empty()) {
    fail_input("*DYNAMIC data line is empty", ierr);
    return;
  }
  // Holds the total time when field 1 is blank, and also when field 1 is the only value; only with
  // both fields given is it the time step.
  double first = 0.0;
  if (total_only) {
    if (!read_real_field(line, 2, first, "failed to parse *DYNAMIC total time", ierr)) return;
    if (!(first > 0.0)) {
      fail_input("*DYNAMIC total time must be positive", ierr);
      return;
    }
  } else {
    if (!read_real_field(line, 1, first, "failed to parse *DYNAMIC first value", ierr)) return;
    if (!(first > 0.0)) {
      fail_input("*DYNAMIC first value must be positive", ierr);
      return;
    }
  }
  if (total_only || csv_field(line, 2).empty()) {
    // The total time alone: the run estimates its stable time step.
    c.time_end = first;
    // The step and the count are set to zero along with the flag, so no fixed step from earlier
    // settings stays beside it.
    c.dt_user = 0.0;
    c.use_user_dt = false;
    c.nstep_max = 0;
    ierr = kor_success;
    return;
  }
  double total = 0.0;
  if (!read_real_field(line, 2, total, "failed to parse *DYNAMIC total time", ierr)) return;
  if (!(total > 0.0)) {
    fail_input("*DYNAMIC total time must be positive", ierr);
    return;
  }
  int n = 0;
  // The count covers the whole time, so the last step may reach past it: "0.3, 1.0" gives 4 steps.
  if (!inp_step_count(total, first, n)) {
    fail_input("*DYNAMIC step count is too large", ierr);
    return;
  }
  c.dt_user = first;
  c.time_end = total;
  c.use_user_dt = true;
  c.nstep_max = n;
  ierr = kor_success;
}

void parse_buckling_line(std::string_view line, int& ierr) {
  ierr = kor_success;
  // A blank line is no error and leaves the mode count that control already holds. The new count
  // is read into a local, so a refused one is not stored either.
  if (csv_field(line, 1).empty()) return;
  int modes = 0;
  if (!read_int_field(line, 1, modes, "failed to parse *BUCKLING mode count", ierr)) return;
  if (modes < 1) {
    fail_input("*BUCKLING mode count must be positive", ierr);
    return;
  }
  control.buckling_num_modes = modes;
}

void parse_buckling_geom_line(std::string_view line, int& ierr) {
  run_controls& c = control;
  // Room is tested before the fields are read, so once the table is full any further line gives
  // this message, even one that would not parse.
  if (c.buckling_geom_line_count >= buckling_max_geom_line) {
    fail_input("too many *BUCKLING GEOMETRIC LINE entries", ierr);
    return;
  }
  int node1 = 0;
  int node2 = 0;
  double value = 0.0;
  if (!read_int_field(line, 1, node1, "failed to parse buckling geometric line node 1", ierr) ||
      !read_int_field(line, 2, node2, "failed to parse buckling geometric line node 2", ierr) ||
      !read_real_field(line, 3, value, "failed to parse buckling geometric line value", ierr)) {
    return;
  }
  if (!(value > 0.0)) {
    fail_input("buckling geometric line value must be positive", ierr);
    return;
  }
  // A negative count (never written by the deck) must not index the tables.
  const int k = (c.buckling_geom_line_count > 0 ? c.buckling_geom_line_count : 0) + 1;
  // The count and the entries are written only after the whole line has been accepted, so a failed
  // line leaves no half-filled entry behind.
  c.buckling_geom_line_count = k;
  c.buckling_geom_line_node1(k) = node1;
  c.buckling_geom_line_node2(k) = node2;
  // The third field has two meanings, chosen by the mode set before the data lines: in preload
  // mode it is stored as the area with force 0, otherwise as the force with area 0. A value of 5
  // thus gives area 5 and force 0, or area 0 and force 5.
  const bool preload = c.buck_geom_line_parse == buck_geom_preload;
  c.buck_geom_line_kind(k) = preload ? buck_geom_preload : buck_geom_explicit;
  c.buck_geom_line_area(k) = preload ? value : 0.0;
  c.buckling_geom_line_force(k) = preload ? 0.0 : value;
  ierr = kor_success;
}

// Must be read before the pair lines, since it empties the pair list. The settings go back to
// their starting values before any parameter is read, so a second header takes over nothing from
// the first, and a parameter left out has its default.
void parse_cyclic_header(std::string_view line, int& ierr) {
  run_controls& c = control;
  // A fresh set of controls, used only as the source of the initial node tables.
  const run_controls d;
  c.cyclic_pair_count = 0;
  c.cyclic_num_sectors = 0;
  c.cyclic_wave_number = 0;
  c.cyclic_dof_count = 3;
  c.cyclic_penalty = 1.0e12;
  c.cyclic_master_node = d.cyclic_master_node;
  c.cyclic_slave_node = d.cyclic_slave_node;

  const std::string sectors = get_keyword_value(line, "SECTORS");
  if (sectors.empty()) {
    fail_input("*CYCLIC SYMMETRY requires SECTORS", ierr);
    return;
  }
  std::int32_t n = 0;
  if (!token_to_int(sectors, n) || n < 1) {
    fail_input("failed to parse cyclic sector count", ierr);
    return;
  }
  c.cyclic_num_sectors = n;
  const std::string wave = get_keyword_value(line, "WAVE");
  if (!wave.empty()) {
    if (!token_to_int(wave, n) || n < 0) {
      fail_input("failed to parse cyclic wave number", ierr);
      return;
    }
    c.cyclic_wave_number = n;
  }
  const std::string dof = get_keyword_value(line, "DOF");
  // n still holds the sector count or the wave number at this point. Loading the default of 3 lets
  // an absent DOF pass the test for 3 or 6 below.
  n = c.cyclic_dof_count;
  if (!dof.empty() && !token_to_int(dof, n)) {
    fail_input("failed to parse cyclic dof count", ierr);
    return;
  }
  if (n != 3 && n != 6) {
    fail_input("cyclic symmetry DOF must be 3 or 6", ierr);
    return;
  }
  c.cyclic_dof_count = n;
  const std::string penalty = get_keyword_value(line, "PENALTY");
  if (!penalty.empty()) {
    double p = 0.0;
    // An unreadable penalty and one that is zero or negative give the same message. A blank
    // PENALTY= counts as absent and keeps 1.0e12.
    if (!token_to_real(penalty, p) || !(p > 0.0)) {
      fail_input("failed to parse cyclic penalty", ierr);
      return;
    }
    c.cyclic_penalty = p;
  }
  ierr = kor_success;
}

void parse_cyclic_pair_line(std::string_view line, int& ierr) {
  run_controls& c = control;
  int master = 0;
  int slave = 0;
  // Master comes first, slave second. The fields are read before the room is tested, so a bad line
  // gives its own message even when the table is full.
  if (!read_int_field(line, 1, master, "failed to parse cyclic master node", ierr) ||
      !read_int_field(line, 2, slave, "failed to parse cyclic slave node", ierr)) {
    return;
  }
  if (c.cyclic_pair_count >= cyclic_max_pair) {
    fail_input("too many cyclic symmetry node pairs", ierr);
    return;
  }
  // A count below zero is treated as none, so the first entry always lands at 1.
  const int k = (c.cyclic_pair_count > 0 ? c.cyclic_pair_count : 0) + 1;
  c.cyclic_pair_count = k;
  c.cyclic_master_node(k) = master;
  c.cyclic_slave_node(k) = slave;
  ierr = kor_success;
}

// ---- Material data lines ------------------------------------------------------

namespace {

// Field k must read as a finite real into target.
bool read_required(std::string_view line, int k, double& target, const char* message, int& ierr) {
  if (!csv_real(line, k, target)) {
    error_set(kor_err_input, message, ierr);
    return false;
  }
  return true;
}

// A blank field k leaves target as it is; any other must read.
bool read_optional(std::string_view line, int k, double& target, const char* message, int& ierr) {
  // Used where a blank has a meaning of its own: the target keeps an earlier line's value, or the
  // one its owner set beforehand.
  if (csv_field(line, k).empty()) return true;
  return read_required(line, k, target, message, ierr);
}

bool fail(int code, const char* message, int& ierr) {
  error_set(code, message, ierr);
  return false;
}

// Field k or a later one of the line is not blank.
bool has_field_from(std::string_view line, int k) {
  // Skips k - 1 commas and then looks for anything but blanks, tabs and commas. From field 2 on,
  // "7850, , 20" has a value and "7850,," has none, so trailing commas do no harm.
  std::size_t pos = 0;
  for (int i = 1; i < k; ++i) {
    const std::size_t comma = line.find(',', pos);
    if (comma == std::string_view::npos) return false;
    pos = comma + 1;
  }
  return line.find_first_not_of(" \t,", pos) != std::string_view::npos;
}

// A material row whose data stop before field k: a value from k on is the
// temperature column (and the field variables after it), whose other rows
// one set of constants cannot hold.
bool no_temperature_column(std::string_view line, int k, int& ierr) {
  // True means the row may be used, so callers negate it and chain it behind their field readers;
  // the error is already set when it returns false.
  if (!has_field_from(line, k)) return true;
  return fail(kor_err_input, "temperature-dependent material data is not supported", ierr);
}

// The material rows the parsers write; every per-material array has the
// same length.
bool material_row_ok(int m, int& ierr) {
  const material_table& t = db.material_table;
  if (m > db.n_material || !t.mat_name.in_range(m)) {
    return fail(kor_err_internal, "material index is out of range", ierr);
  }
  return true;
}

} // namespace

void parse_density_line(std::string_view line, int m, int& ierr) {
  if (!material_row_ok(m, ierr)) return;
  material_table& t = db.material_table;
  // The density is stored before the rest of the row is looked at, so a row refused for its
  // temperature column has already changed it. The caller has to go by ierr, not by the table.
  if (!read_required(line, 1, t.mat_density(m), "failed to parse material density", ierr) ||
      !no_temperature_column(line, 2, ierr))
    return;
  ierr = kor_success;
}

void parse_elastic_line(std::string_view line, int m, int& ierr) {
  if (!material_row_ok(m, ierr)) return;
  material_table& t = db.material_table;
  // Modulus and Poisson ratio are both required, and a third value is taken for a temperature:
  // "210000, 0.3, 20" fails, while "210000, 0.3," is accepted.
  if (!read_required(line, 1, t.mat_e(m), "failed to parse elastic modulus", ierr)) return;
  if (!read_required(line, 2, t.mat_nu(m), "failed to parse Poisson ratio", ierr) ||
      !no_temperature_column(line, 3, ierr))
    return;
  ierr = kor_success;
}

// Reads the tensile and compressive moduli and the transition pressure, then a Poisson ratio that
// may be blank and then keeps the one stored before. When no positive modulus is stored yet, the
// mean of the two is used: 100 and 200 give 150.
void parse_sde_line(std::string_view line, int m, int& ierr) {
  if (!material_row_ok(m, ierr)) return;
  material_table& t = db.material_table;
  if (!read_required(line, 1, t.mat_sde_e_tension(m), "failed to parse tensile elastic modulus",
                     ierr) ||
      !read_required(line, 2, t.mat_sde_e_compression(m),
                     "failed to parse compressive elastic modulus", ierr) ||
      !read_required(line, 3, t.mat_sde_transition(m),
                     "failed to parse stress-dependent elastic transition pressure", ierr) ||
      !read_optional(line, 4, t.mat_nu(m), "failed to parse stress-dependent elastic Poisson ratio",
                     ierr)) {
    return;
  }
  // An *ELASTIC modulus given before keeps its value.
  if (!(t.mat_e(m) > 0.0)) t.mat_e(m) = 0.5 * (t.mat_sde_e_tension(m) + t.mat_sde_e_compression(m));
  ierr = kor_success;
}

// Curves of all materials share the stress and strain arrays. plastic_pos is the last row filled
// over all of them and must be passed on from line to line. A material is described by its start
// and its count, so its rows must be read one after another, with no row of another material
// between them.
void parse_plastic_line(std::string_view line, int m, int& plastic_pos, int& ierr) {
  if (!material_row_ok(m, ierr)) return;
  material_table& t = db.material_table;
  if (!t.mat_plastic_stress.has_storage() || !t.mat_plastic_strain.has_storage()) {
    error_set(kor_err_input, "*PLASTIC data storage is not allocated", ierr);
    return;
  }
  double stress = 0.0;
  // A blank strain reads as 0, so a single "250" is a full table: yield at 250 without hardening.
  double strain = 0.0;
  if (!read_required(line, 1, stress, "failed to parse plastic yield stress", ierr) ||
      !read_optional(line, 2, strain, "failed to parse plastic strain", ierr) ||
      !no_temperature_column(line, 3, ierr)) {
    return;
  }
  if (!(stress > 0.0)) {
    error_set(kor_err_input, "plastic yield stress must be positive", ierr);
    return;
  }
  if (strain < 0.0) {
    error_set(kor_err_input, "plastic strain must be non-negative", ierr);
    return;
  }
  // The curve is read by plastic strain: a row that does not go on from
  // the one before would fail only when the solve reaches it. A row back at
  // strain 0 is the start of another curve, as a temperature table has.
  if (t.mat_plastic_count(m) > 0) {
    // The last row already stored for this material. After strains 0 and 0.02, a row at 0.01 fails
    // as not increasing, and a row at 0 fails with the temperature message.
    const int last = t.mat_plastic_start(m) + t.mat_plastic_count(m) - 1;
    if (t.mat_plastic_strain.in_range(last) && !(strain > t.mat_plastic_strain(last))) {
      error_set(kor_err_input,
                strain == 0.0 ? "*PLASTIC table starts again at plastic strain 0: "
                                "temperature-dependent material data is not supported"
                              : "plastic strain must increase from row to row of *PLASTIC",
                ierr);
      return;
    }
  }
  const std::int64_t row = std::int64_t{plastic_pos} + 1;
  if (row > db.n_plastic_item || !t.mat_plastic_stress.in_range(row) ||
      !t.mat_plastic_strain.in_range(row)) {
    error_set(kor_err_internal, "plastic curve item count overflow", ierr);
    return;
  }
  plastic_pos = static_cast<int>(row);
  // The first row fixes where the curve starts and gives the initial yield stress. This has to
  // come before the count is raised, as a count of 0 is what marks the first row.
  if (t.mat_plastic_count(m) == 0) {
    t.mat_plastic_start(m) = plastic_pos;
    t.mat_yield0(m) = stress;
  }
  ++t.mat_plastic_count(m);
  t.mat_plastic_stress(plastic_pos) = stress;
  t.mat_plastic_strain(plastic_pos) = strain;
  // Called after the row is stored, because it reads the curve back from the table. It runs for
  // each row, so the modulus is right however many rows follow.
  update_material_hardening(m);
  ierr = kor_success;
}

void update_material_hardening(int m) {
  material_table& t = db.material_table;
  if (!t.mat_hardening_modulus.in_range(m)) return;
  const int s = t.mat_plastic_start(m);
  // The slope of the first segment only: 250 at strain 0 and 300 at 0.02 give 50 / 0.02 = 2500,
  // and later rows do not change it. With a single row, or without a positive strain step, the
  // modulus is 0.
  double modulus = 0.0;
  if (t.mat_plastic_count(m) > 1 && t.mat_plastic_strain.in_range(s) &&
      t.mat_plastic_strain.in_range(s + 1)) {
    const double d = t.mat_plastic_strain(s + 1) - t.mat_plastic_strain(s);
    if (d > 0.0) modulus = (t.mat_plastic_stress(s + 1) - t.mat_plastic_stress(s)) / d;
  }
  t.mat_hardening_modulus(m) = modulus;
}

void parse_jc_plastic_line(std::string_view line, int m, int& ierr) {
  if (!material_row_ok(m, ierr)) return;
  material_table& t = db.material_table;
  if (!read_required(line, 1, t.mat_jc_a(m), "failed to parse Johnson-Cook A", ierr) ||
      !read_required(line, 2, t.mat_jc_b(m), "failed to parse Johnson-Cook B", ierr) ||
      !read_required(line, 3, t.mat_jc_n(m), "failed to parse Johnson-Cook n", ierr)) {
    return;
  }
  // With field 4 blank, the exponent and the temperature model stay as they were. A positive
  // exponent switches the model to JOHNSON_COOK; zero or a negative one is stored but does not
  // switch it.
  if (!csv_field(line, 4).empty()) {
    if (!read_required(line, 4, t.mat_jc_m(m), "failed to parse Johnson-Cook m", ierr)) return;
    if (t.mat_jc_m(m) > 0.0) t.mat_temp_model(m) = "JOHNSON_COOK";
  }
  if (!read_optional(line, 5, t.mat_jc_tmelt(m), "failed to parse Johnson-Cook melt temperature",
                     ierr) ||
      !read_optional(line, 6, t.mat_jc_troom(m), "failed to parse Johnson-Cook room temperature",
                     ierr)) {
    return;
  }
  // Constant A also serves as the initial yield stress, as the first row of a *PLASTIC table does.
  t.mat_yield0(m) = t.mat_jc_a(m);
  ierr = kor_success;
}

void parse_rate_dependent_line(std::string_view line, int m, int& ierr) {
  if (!material_row_ok(m, ierr)) return;
  material_table& t = db.material_table;
  if (!read_required(line, 1, t.mat_jc_c(m), "failed to parse Johnson-Cook C", ierr)) return;
  // A blank reference rate is written as 1.0 and does not keep an earlier value, unlike the
  // optional fields of the Johnson-Cook plastic line.
  if (csv_field(line, 2).empty()) {
    t.mat_jc_epsdot0(m) = 1.0;
  } else if (!read_required(line, 2, t.mat_jc_epsdot0(m),
                            "failed to parse Johnson-Cook reference strain rate", ierr)) {
    return;
  }
  ierr = kor_success;
}

void parse_damage_init_line(std::string_view line, int m, int& ierr) {
  if (!material_row_ok(m, ierr)) return;
  material_table& t = db.material_table;
  // The failure model of the material decides how the line is read, so it must be set before this
  // data line: five constants for JOHNSON_COOK, otherwise a single threshold.
  if (t.mat_failure_model(m) == "JOHNSON_COOK") {
    parse_jc_damage_line(line, m, ierr);
    return;
  }
  if (!read_required(line, 1, t.mat_eqps_fail(m), "failed to parse damage initiation threshold",
                     ierr)) {
    return;
  }
  // The threshold is already in the table when it is tested, so a refused one remains there and
  // only ierr tells of it.
  if (!(t.mat_eqps_fail(m) > 0.0)) {
    error_set(kor_err_input, "damage initiation threshold must be positive", ierr);
    return;
  }
  ierr = kor_success;
}

void parse_jc_damage_line(std::string_view line, int m, int& ierr) {
  if (!material_row_ok(m, ierr)) return;
  material_table& t = db.material_table;
  if (!read_required(line, 1, t.mat_jc_d1(m), "failed to parse Johnson-Cook damage D1", ierr) ||
      !read_required(line, 2, t.mat_jc_d2(m), "failed to parse Johnson-Cook damage D2", ierr) ||
      !read_required(line, 3, t.mat_jc_d3(m), "failed to parse Johnson-Cook damage D3", ierr) ||
      !read_required(line, 4, t.mat_jc_d4(m), "failed to parse Johnson-Cook damage D4", ierr) ||
      !read_required(line, 5, t.mat_jc_d5(m), "failed to parse Johnson-Cook damage D5", ierr)) {
    return;
  }
  // One positive constant of the two is enough: D1 = 0 with D2 = 0.5 passes, while both at 0 fail.
  // The other three may have any sign.
  if (!(t.mat_jc_d1(m) > 0.0) && !(t.mat_jc_d2(m) > 0.0)) {
    error_set(kor_err_input, "Johnson-Cook damage D1 or D2 must be positive", ierr);
    return;
  }
  ierr = kor_success;
}

void parse_specific_heat_line(std::string_view line, int m, int& ierr) {
  if (!material_row_ok(m, ierr)) return;
  material_table& t = db.material_table;
  if (!read_required(line, 1, t.mat_jc_cp(m), "failed to parse specific heat", ierr)) return;
  // Zero is refused as well as negative values; the tested number has already been stored.
  if (!(t.mat_jc_cp(m) > 0.0)) {
    error_set(kor_err_input, "specific heat must be positive", ierr);
    return;
  }
  ierr = kor_success;
}

void parse_heat_fraction_line(std::string_view line, int m, int& ierr) {
  if (!material_row_ok(m, ierr)) return;
  material_table& t = db.material_table;
  if (!read_required(line, 1, t.mat_jc_chi(m), "failed to parse inelastic heat fraction", ierr)) {
    return;
  }
  const double chi = t.mat_jc_chi(m);
  // Both bounds are allowed: 0 and 1 pass, 1.01 fails.
  if (chi < 0.0 || chi > 1.0) {
    error_set(kor_err_input, "inelastic heat fraction must be in [0,1]", ierr);
    return;
  }
  ierr = kor_success;
}

// ---- Shell section data lines -------------------------------------------------

int next_section_layer_position(int s) {
  // Layers of the sections lie one behind another, so the next free position is 1 plus the layers
  // of all sections up to s. With 3 layers in section 1 and 2 so far in section 2, the next is 6.
  // Sections must therefore be filled in order, since a layer added to an earlier one would land
  // on a place already taken. Zero means there is no position.
  const array1<int>& count = db.section_table.section_layer_count;
  if (!count.has_storage() || !count.in_range(s)) return 0;
  std::int64_t pos = 1;
  for (int k = 1; k <= s; ++k)
    pos += count(k);
  // The sum runs in 64 bits, and one too large for an int becomes 0, which
  // parse_shell_section_line refuses like a full table.
  return pos > std::numeric_limits<int>::max() ? 0 : static_cast<int>(pos);
}

void parse_shell_section_line(std::string_view line, int s, int& ierr) {
  section_table& st = db.section_table;
  if (s > db.n_section || !st.section_type.in_range(s)) {
    error_set(kor_err_internal, "section index is out of range", ierr);
    return;
  }
  double thickness = 0.0;
  if (!csv_real(line, 1, thickness)) {
    error_set(kor_err_input, "failed to parse shell thickness", ierr);
    return;
  }
  // A plain shell line gives the thickness of the whole section, and a further line replaces it.
  // For SHELL_COMPOSITE each line is one layer, whose thickness is added to the section's.
  if (st.section_type(s) != "SHELL_COMPOSITE") {
    st.section_thickness(s) = thickness;
    ierr = kor_success;
    return;
  }
  std::string material = csv_token(line, 2);
  if (material.empty()) {
    error_set(kor_err_input, "composite shell layer is missing material", ierr);
    return;
  }
  strip_keyword_quotes(material);
  // Brought to the same form as the values of get_keyword_value, without quotes, upper-cased and
  // cut to the same length, so that names from data lines and from headers can be compared.
  material = text_store(to_upper(material), inp_value_length);
  section_layer_table& lt = db.section_layer_table;
  const int pos = next_section_layer_position(s);
  if (pos < 1 || pos > db.n_section_layer || !lt.section_layer_thickness.in_range(pos)) {
    error_set(kor_err_input, "composite shell section has more layers than counted", ierr);
    return;
  }
  // The first layer fixes where the section's layers begin, and its material becomes the section's
  // own unless one is already named. The test relies on the count still being that of the layers
  // stored before.
  if (st.section_layer_count(s) == 0) {
    st.section_layer_start(s) = pos;
    if (st.section_material_name(s).empty()) st.section_material_name(s) = material;
  }
  lt.section_layer_thickness(pos) = thickness;
  lt.section_layer_material_name(pos) = material;
  lt.section_layer_material(pos) = 0;
  // Raised only after the layer is stored: next_section_layer_position builds on these counts, so
  // the next line then gets the following place. Layers of 0.5 and 0.25 bring the section's
  // thickness, if it began at 0, to 0.75.
  ++st.section_layer_count(s);
  st.section_thickness(s) += thickness;
  ierr = kor_success;
}

} // namespace kor
