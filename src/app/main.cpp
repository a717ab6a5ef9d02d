#include "app/kor_program.hpp"

int main(int argc, char** argv) { return kor::program_main(argc, argv); }
