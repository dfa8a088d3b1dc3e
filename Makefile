# make run:  install what is missing, build a release binary and start kestrum on its defaults.
# make test: install what is missing, build with the sanitizers and run every test.
JOBS ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: run test deps build-release build-asan build-tsan bench clean

deps:
	@scripts/install-deps

build-release: deps
	@cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DKESTRUM_TESTS=OFF >/dev/null
	@cmake --build build/release --target kestrum -j $(JOBS)

build-asan: deps
	@cmake -S . -B build/asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_SANITIZE=ON >/dev/null
	@cmake --build build/asan -j $(JOBS)

# The store, sync, HTTP and process tests again under ThreadSanitizer, in a folder of their own.
build-tsan: deps
	@cmake -S . -B build/tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DKESTRUM_TSAN=ON >/dev/null
	@cmake --build build/tsan -j $(JOBS)

run: build-release
	./build/release/kestrum $(ARGS)

test: build-asan build-tsan
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B build/bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DKESTRUM_TESTS=OFF -DKESTRUM_BENCH=ON >/dev/null
	@cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
