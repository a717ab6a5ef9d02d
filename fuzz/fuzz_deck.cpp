// Fuzz target of the deck reader: the input bytes are a deck file, read
// through the facade and, when the read succeeds, validated and built as the
// program does before an analysis. Every input starts from an initialised
// facade and ends finalised, so no model, setting or error of one input
// reaches the next.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "api/kor_api.hpp"
#include "fuzz_workdir.hpp"
#include "input/kor_inp_reader.hpp"

namespace {

// Set counts come from GENERATE ranges: a three-number line can ask for two
// billion items, a model that is valid but far beyond what a fuzz run can
// allocate and fill. Such decks are skipped, not reported.
constexpr std::int64_t item_limit = std::int64_t{1} << 20;

bool within_limits(const char* path) {
  kor::inp_model_counts c;
  int ierr = 0;
  kor::inp_count_model(path, c, ierr);
  return c.nset_item_count <= item_limit && c.elset_item_count <= item_limit;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kor_fuzz::enter_workdir("korvane_fuzz_deck_");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = "deck.inp";
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  int ierr = 0;
  kor::kor_initialize(ierr);
  if (ierr == 0 && within_limits(path)) {
    kor::kor_read_inp(path, ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
  }
  kor::kor_finalize(ierr);
  return 0;
}
