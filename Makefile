# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 600

.PHONY: all configure build run test bench fuzz clean

all: build

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds only the program: the test program is for `make test`.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane
	cd examples && ../$(BUILD_DIR)/korvane cantilever.inp --static-linear --output-dir output/static

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKOR_BENCH=ON
	cmake --build build-bench -j $(JOBS)

# The fuzz targets (clang, libFuzzer), FUZZ_SECONDS each; CI runs them for 60.
fuzz:
	fuzz/run_fuzzers.sh $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-bench build-fuzz
