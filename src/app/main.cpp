/*
 * Passes argv to the thread wait-policy setup before running the program.
 */
#include "app/kor_program.hpp"
#include "base/kor_threads.hpp"

int main(int argc, char** argv) {
  kor::threads_default_wait_policy(argv);
  return kor::program_main(argc, argv);
}
