// Fuzz target of the restart reader: the input bytes are a restart file, read
// through the facade into a fixed small model (solids in frictional contact,
// a pin on a rigid floor, a shell) built afresh for every input. A read that
// fails must leave the model exactly as it was: the target aborts when it
// does not.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/kor_api.hpp"
#include "fuzz_workdir.hpp"
#include "../tests/output/restart_fixture.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kor_fuzz::enter_workdir("korvane_fuzz_restart_");
  std::FILE* f = std::fopen("deck.inp", "wb");
  const std::string deck = kor_restart_fixture::deck;
  if (f == nullptr || std::fwrite(deck.data(), 1, deck.size(), f) != deck.size() ||
      std::fclose(f) != 0) {
    std::perror("fuzz_restart: cannot write the model deck");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = "input.rst";
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  int ierr = 0;
  kor::kor_initialize(ierr);
  if (ierr == 0) kor::kor_read_inp("deck.inp", ierr);
  if (ierr == 0) kor::kor_build_model(ierr);
  if (ierr != 0) {
    std::fprintf(stderr, "fuzz_restart: the model deck does not build\n");
    std::abort();
  }
  const std::string before = kor_restart_fixture::model_fingerprint();
  kor::kor_read_restart(path, ierr);
  if (ierr != 0 && kor_restart_fixture::model_fingerprint() != before) {
    std::fprintf(stderr, "fuzz_restart: a failed read changed the model\n");
    std::abort();
  }
  kor::kor_finalize(ierr);
  return 0;
}
