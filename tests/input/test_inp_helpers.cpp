/*
 * Pins down the text rules that turn one deck line into a keyword, parameters, fields and numbers.
 * Nearly every test walks a table of inputs and wanted results, and streams the input on failure
 * so that the broken row can be found. The helpers are called directly on strings with no fixture
 * or deck, so the tests do not depend on their order. Field positions count from 1, and a missing
 * field reads as an empty string.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_parameters.hpp"

namespace {

TEST(inp_helpers, clean_line_left_adjusts_and_drops_comments) {
  struct clean_case {
    const char* line;
    const char* want;
  };
  // Two asterisks start a comment wherever they stand, and the blanks left before them go too. A
  // single asterisk is kept, so "1, 0.0 * 2" comes back unchanged.
  const clean_case cases[] = {
      {"   *NODE ** nodes follow", "*NODE"},
      {"  ** a comment line", ""},
      {"1, 0.0, 2.0 **", "1, 0.0, 2.0"},
      {"1, 0.0 * 2", "1, 0.0 * 2"},
      {"\t*NODE", "\t*NODE"}, // a tab is no blank: this stays a data line
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kor::clean_line(c.line), c.want) << c.line;
  // Lines are taken whole, however long.
  const std::string long_line = "1," + std::string(700, '5');
  // The line has 702 characters, so a fixed buffer shorter than that would show up as a cut
  // result.
  EXPECT_EQ(kor::clean_line(long_line), long_line);
}

TEST(inp_helpers, upper_case_and_prefix_test) {
  // Only the ASCII letters change. The bytes of the accented letter must pass through as they are,
  // or names holding such characters would be damaged.
  EXPECT_EQ(kor::to_upper("*solid section, elset=é1"), "*SOLID SECTION, ELSET=é1");
  struct prefix_case {
    const char* text;
    const char* prefix;
    bool want;
  };
  // The text must begin with the prefix once the prefix has lost its trailing blanks; a prefix of
  // blanks alone therefore matches everything. Blanks inside count, which is why two blanks in
  // "*SOLID  SECTION" fail against one.
  const prefix_case cases[] = {
      {"*NODE PRINT, NSET=A", "*NODE", true},
      {"*NODE", "*NODE   ", true}, // trailing blanks of the prefix do not count
      {"*NOD", "*NODE", false},
      {"*NODE  ", "*NODE ", true},
      {"*node", "*NODE", false}, // callers pass upper-cased lines
      {"*SOLID  SECTION", "*SOLID SECTION", false},
      {"anything", "   ", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kor::starts_with(c.text, c.prefix), c.want) << c.text << " / " << c.prefix;
  }
}

TEST(inp_helpers, csv_token_takes_fields_by_position) {
  struct token_case {
    const char* line;
    int index;
    const char* want;
  };
  // Blanks around a field are dropped but a tab is kept. An empty field, position 0 and a position
  // past the end all give an empty string, so the result alone cannot tell a blank field from an
  // absent one.
  const token_case cases[] = {
      {"1, 2.5,,  4 ", 1, "1"},
      {"1, 2.5,,  4 ", 2, "2.5"},
      {"1, 2.5,,  4 ", 3, ""},
      {"1, 2.5,,  4 ", 4, "4"},
      {"1, 2.5,,  4 ", 5, ""},
      {"1, 2.5,,  4 ", 0, ""},
      {"1, 2,", 3, ""},
      {"1, 2,", 2, "2"},
      {"a,   ,b", 2, ""},
      {"*SURFACE, NAME='A, B'", 2, "NAME='A"}, // quotes do not protect commas
      {"x\t,y", 1, "x\t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kor::csv_token(c.line, c.index), c.want) << c.line << " #" << c.index;
  }
}

TEST(inp_helpers, strip_keyword_quotes_removes_one_enclosing_pair) {
  struct quote_case {
    const char* value;
    const char* want;
  };
  // Quotes go only as a matching pair around the value, and only one pair per call: "\"'A'\""
  // keeps its single quotes. Blanks outside and just inside a removed pair go with it, while a
  // value without a pair keeps its leading blanks, as "  plain" shows.
  const quote_case cases[] = {
      {"'PART-1'", "PART-1"}, {"  \"A B\"", "A B"}, {"'  inner'", "inner"},
      {"'A\"", "'A\""},       {"'", "'"},           {"''", ""},
      {"\"'A'\"", "'A'"},     {"  plain", "plain"}, {"'A", "'A"},
  };
  for (const auto& c : cases) {
    // The helper edits its argument in place, so each row works on its own copy.
    std::string v = c.value;
    kor::strip_keyword_quotes(v);
    EXPECT_EQ(v, c.want) << c.value;
  }
}

TEST(inp_helpers, get_keyword_value_matches_whole_keys_case_insensitively) {
  struct value_case {
    const char* line;
    const char* key;
    const char* want;
  };
  // The first match wins when a key is repeated. Fields are split at commas before quotes are
  // looked at, so 'Top, side' yields 'TOP with its opening quote left on, whereas 'top side' loses
  // both quotes. A parameter without "=" gives the same empty string as one that is absent;
  // has_parameter tells those two apart.
  const value_case cases[] = {
      {"*Element, type = c3d8r, elset=Eall", "TYPE", "C3D8R"},
      {"*ELEMENT, TYPE=C3D8R", "ELSET", ""},
      {"*ELEMENT, TYPES=C3D8R", "TYPE", ""}, // TYPE does not match TYPES
      {"*ELEMENT, TYPE=C3D8R", "type", "C3D8R"},
      {"*NSET, NSET=first, NSET=second", "NSET", "FIRST"},
      {"*NSET,, NSET=A", "NSET", ""}, // an empty field ends the search
      {"*SURFACE, NAME='Top, side'", "NAME", "'TOP"},
      {"*SURFACE, NAME='top side'", "NAME", "TOP SIDE"},
      {"*AMPLITUDE, NAME=", "NAME", ""},
      {"*AMPLITUDE, NAME=''", "NAME", ""},
      {"*X, DEF=A=B", "DEF", "A=B"}, // further "=" belong to the value
      {"*NSET, NSET=A, GENERATE", "GENERATE", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kor::get_keyword_value(c.line, c.key), c.want) << c.line << " / " << c.key;
  }
  // Values are cut to the name length.
  const std::string name(100, 'N');
  // 100 characters go in and the first 80 come back, so two names that differ only after the 80th
  // character read as the same.
  EXPECT_EQ(kor::get_keyword_value("*NSET, NSET=" + name, "NSET"), std::string(80, 'N'));
  // Every parameter of a long line is searched.
  std::string many = "*ELSET";
  // Puts 80 other parameters, P0 to P79, ahead of the one searched for, so a limit on the number
  // of fields examined would make the lookup fail.
  for (int k = 0; k < 80; ++k)
    many += ", P" + std::to_string(k) + "=" + std::to_string(k);
  EXPECT_EQ(kor::get_keyword_value(many + ", ELSET=LAST", "ELSET"), "LAST");
}

TEST(inp_helpers, has_parameter_matches_whole_parameter_names) {
  struct param_case {
    const char* line;
    const char* key;
    bool want;
  };
  // A key counts only as the full name of a field after the first comma, with or without a value.
  // Text inside a value, such as REGENERATED or COMPOSITE_PANEL, does not count, and an empty key
  // matches nothing.
  const param_case cases[] = {
      {"*ELSET, ELSET=A, GENERATE", "GENERATE", true},
      {"*elset, elset=a,generate ", "GENERATE", true},
      {"*ELSET, ELSET=REGENERATED", "GENERATE", false},
      {"*SHELL SECTION, ELSET=COMPOSITE_PANEL, MATERIAL=S", "COMPOSITE", false},
      {"*SHELL SECTION, ELSET=P, COMPOSITE", "COMPOSITE", true},
      {"*SHELL SECTION, ELSET=P, COMPOSITE=YES", "COMPOSITE", true},
      {"*BUCKLING GEOMETRIC LINE, PRELOAD", "PRELOAD", true},
      {"*BUCKLING GEOMETRIC LINE PRELOAD", "PRELOAD", false}, // part of the keyword name
      {"*NSET, NSET=A", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kor::has_parameter(c.line, c.key), c.want) << c.line << " / " << c.key;
  }
}

TEST(inp_helpers, a_keyword_line_is_the_keyword_it_names_and_no_longer_one) {
  struct keyword_case {
    const char* line;
    const char* keyword;
    bool want;
  };
  // The name runs to the first comma or the end of the line, less its trailing blanks, and must
  // equal the keyword as a whole. That is stricter than starts_with, which would take "*NODE
  // OUTPUT" for "*NODE".
  const keyword_case cases[] = {
      {"*NODE", "*NODE", true},
      {"*NODE, NSET=A", "*NODE", true},
      {"*NODE   , NSET=A", "*NODE", true},
      {"*NODE   ", "*NODE", true},
      {"*NODE OUTPUT", "*NODE", false},
      {"*NODES", "*NODE", false},
      {"*NODE,", "*NODE", true},
      {"*SURFACE BEHAVIOR", "*SURFACE", false},
      {"*NOD", "*NODE", false},
      {"*SURFACE INTERACTION, NAME=I", "*SURFACE", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kor::keyword_is(c.line, c.keyword), c.want) << c.line << " / " << c.keyword;
}

TEST(inp_helpers, keyword_classifications) {
  struct class_case {
    // The classifiers share one signature, so a single table can hold rows for all of them.
    bool (*test)(std::string_view);
    const char* line;
    bool want;
  };
  // Blanks, underscores and hyphens between words are interchangeable in the stress-dependent
  // names. For Johnson-Cook, the plastic test needs HARDENING= in front of the name, while the
  // rate test also takes the bare name as a parameter.
  const class_case cases[] = {
      {kor::is_sde_keyword, "*STRESS DEPENDENT ELASTICITY", true},
      {kor::is_sde_keyword, "*STRESS_DEPENDENT_ELASTIC, TYPE=X", true},
      {kor::is_sde_keyword, "*STRESS-DEPENDENT ELASTIC", true},
      {kor::is_sde_keyword, "*STRESS DEPENDENT", false},
      {kor::is_known_ignored_keyword, "*NODE PRINT, NSET=ALL", true},
      {kor::is_known_ignored_keyword, "*EL FILE", true},
      {kor::is_known_ignored_keyword, "*END STEP", true},
      {kor::is_known_ignored_keyword, "*NODE, NSET=ALL", false},
      {kor::is_known_ignored_keyword, "*NODE OUTPUT", true},
      {kor::is_known_ignored_keyword, "*ELEMENT OUTPUT, ELSET=E", true},
      {kor::is_known_ignored_keyword, "*STEPS", false},
      {kor::is_known_ignored_keyword, "*HEADINGS", false},
      {kor::is_known_ignored_keyword, "*ELEMENT, TYPE=S4", false},
      {kor::is_johnson_cook_plastic_keyword, "*PLASTIC, HARDENING=JOHNSON COOK", true},
      {kor::is_johnson_cook_plastic_keyword, "*plastic, hardening='johnson_cook'", true},
      {kor::is_johnson_cook_plastic_keyword, "*PLASTIC, HARDENING=ISOTROPIC", false},
      {kor::is_johnson_cook_plastic_keyword, "*PLASTIC, JOHNSON COOK", false},
      {kor::is_johnson_cook_rate_keyword, "*RATE DEPENDENT, TYPE=JOHNSON_COOK", true},
      {kor::is_johnson_cook_rate_keyword, "*RATE DEPENDENT, JOHNSON COOK", true},
      {kor::is_johnson_cook_rate_keyword, "*RATE DEPENDENT, TYPE=POWER LAW", false},
      {kor::is_johnson_cook_damage_keyword, "*DAMAGE INITIATION, CRITERION=JOHNSON COOK", true},
      {kor::is_johnson_cook_damage_keyword, "*DAMAGE INITIATION, CRITERION=DUCTILE", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.test(c.line), c.want) << c.line;
}

TEST(inp_helpers, a_number_field_holds_the_number_alone) {
  struct int_case {
    const char* token;
    bool ok;
    std::int32_t want;
  };
  // The whole token must be an integer, apart from blanks around it. The last row is one more than
  // the largest 32-bit value, 2147483647, and must be refused instead of wrapping round.
  const int_case ints[] = {
      {"  12 ", true, 12}, {"-7", true, -7},  {"12.0", false, 0},       {"12 34", false, 0},
      {"12x", false, 0},   {"", false, 0},    {"   ", false, 0},        {"1E3", false, 0},
      {"A1", false, 0},    {"3*5", false, 0}, {"2147483648", false, 0},
  };
  for (const auto& c : ints) {
    // -1 is a marker: a failed conversion must leave the caller's variable untouched, which the
    // second check below confirms.
    std::int32_t v = -1;
    EXPECT_EQ(kor::token_to_int(c.token, v), c.ok) << c.token;
    EXPECT_EQ(v, c.ok ? c.want : -1) << c.token;
  }
  struct real_case {
    const char* token;
    bool ok;
    double want;
  };
  // A Fortran-style "d" exponent is accepted and tabs around the number are ignored. Text after
  // the number, nan and inf are refused, and so is 1e400, which lies beyond the range of a double.
  const real_case reals[] = {
      {"1", true, 1.0},        {"-2.5", true, -2.5},    {".5", true, 0.5},
      {"3.", true, 3.0},       {"2.1E5", true, 2.1e5},  {"1.0d-3", true, 1e-3},
      {" 7.5 ", true, 7.5},    {"\t7.5\t", true, 7.5},  {" 7.5 junk", false, 0.0},
      {"210 GPa", false, 0.0}, {"1.5 2.5", false, 0.0}, {"", false, 0.0},
      {"abc", false, 0.0},     {"nan", false, 0.0},     {"inf", false, 0.0},
      {"1e400", false, 0.0},
  };
  for (const auto& c : reals) {
    double v = -1.0;
    EXPECT_EQ(kor::token_to_real(c.token, v), c.ok) << c.token;
    EXPECT_EQ(v, c.ok ? c.want : -1.0) << c.token;
  }
  // By field position; a field the line does not have fails.
  std::int32_t id = 0;
  double x = 0.0;
  EXPECT_TRUE(kor::csv_int("17, 1.5, , 2", 1, id));
  EXPECT_EQ(id, 17);
  EXPECT_TRUE(kor::csv_real("17, 1.5, , 2", 2, x));
  EXPECT_EQ(x, 1.5);
  // Field 3 is there but blank and field 5 does not exist; both fail the same way. Field 2 holds
  // 1.5, which is a real but not an integer, so csv_int refuses it.
  EXPECT_FALSE(kor::csv_real("17, 1.5, , 2", 3, x));
  EXPECT_FALSE(kor::csv_real("17, 1.5, , 2", 5, x));
  EXPECT_FALSE(kor::csv_int("17, 1.5, , 2", 2, id));
}

} // namespace
