# make run:  install what is missing, build a release binary and start kestrum on its defaults.
# make test: install what is missing, build with the sanitizers and run every test, then every
#            fuzz target for a few seconds.
# make fuzz: build the fuzz targets (clang) and run each for FUZZ_SECS seconds (default 60).
# make format: rewrite every C++ file in the house style (.clang-format).
# make lint: run clang-tidy's fault-finding checks (.clang-tidy) over the sources.
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

FUZZ_SECS ?= 60
FUZZ_SMOKE_SECS ?= 4

# The test builds treat warnings as errors, with gcc and with clang alike.
WERROR = -DKESTRUM_WERROR=ON
CXX_FILES = $(shell git ls-files '*.cpp' '*.hpp')

.PHONY: run test deps build-release build-asan build-tsan build-fuzz fuzz bench format lint clean

deps:
	@scripts/install-deps

build-release: deps
	@cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DKESTRUM_TESTS=OFF >/dev/null
	@cmake --build build/release --target kestrum -j $(JOBS)

build-asan: deps
	@cmake -S . -B build/asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_SANITIZE=ON $(WERROR) >/dev/null
	@cmake --build build/asan -j $(JOBS)

# The store, sync, HTTP and process tests again under ThreadSanitizer, in a folder of their own.
build-tsan: deps
	@cmake -S . -B build/tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_TSAN=ON $(WERROR) >/dev/null
	@cmake --build build/tsan -j $(JOBS)

# The libFuzzer targets, with clang, from only the sources they read with.
build-fuzz: deps
	@cmake -S . -B build/fuzz $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKESTRUM_FUZZ=ON $(WERROR) >/dev/null
	@cmake --build build/fuzz -j $(JOBS)

fuzz: build-fuzz
	scripts/run-fuzz $(FUZZ_SECS)

run: build-release
	./build/release/kestrum $(ARGS)

test: build-asan build-tsan build-fuzz
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS)
	scripts/run-fuzz $(FUZZ_SMOKE_SECS)

bench: deps
	@cmake -S . -B build/bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DKESTRUM_TESTS=OFF -DKESTRUM_BENCH=ON >/dev/null
	@cmake --build build/bench -j $(JOBS)

format: deps
	@clang-format-14 -i $(CXX_FILES)

# clang-tidy reads the compile commands of a clang configuration of its own (nothing is built).
lint: deps
	@cmake -S . -B build/lint $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@run-clang-tidy-14 -quiet -p build/lint -j $(JOBS) '$(CURDIR)/(src|tests|fuzz)/.*\.cpp$$'

clean:
	rm -rf build
