// Fuzz target of the command-line parser: the input bytes are split at NUL
// and line-feed bytes into the arguments after the program name, turned into
// an argv and read as the program does, into the run options or, after
// "--halvix-worker", into the worker options. Nothing is run: a parsed
// command line names decks and directories, and the target reads and writes
// no file an input names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/kor_cmdline.hpp"
#include "api/kor_api.hpp"
#include "fuzz_workdir.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kor_fuzz::enter_workdir("korvane_fuzz_cmdline_");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1, "korvane");
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words)
    argv.push_back(w.c_str());
  argv.push_back(nullptr);

  int ierr = 0;
  kor::kor_initialize(ierr);
  const kor::array1<std::string> args =
      kor::cmdline_fetch_args(static_cast<int>(words.size()), argv.data());
  std::string message;
  if (args.size() > 0 && kor::cmdline_arg_text(args(1)) == "--halvix-worker") {
    kor::hlx_worker_options options;
    kor::cmdline_read_worker_options(args, options, message);
  } else {
    kor::run_options options;
    kor::cmdline_read_run_options(args, options, message);
  }
  kor::kor_finalize(ierr);
  return 0;
}
