# Quick start: `make demo` and `make test`. Both install what the machine lacks first.
BUILD_TYPE ?= RelWithDebInfo
FUZZ_SECONDS ?= 60
CMAKE_FLAGS = -G Ninja -Wno-dev

.PHONY: deps demo build test screenshots bench fuzz deb clean

deps:
	@packaging/install-deps.sh

build: deps
	cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVLZT_TESTS=OFF
	cmake --build build

demo: build
	demo/demo.sh build/bin

test: deps
	cmake -S . -B build-test $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DVLZT_SANITIZE=ON -DVLZT_WERROR=ON \
		-DCMAKE_INSTALL_PREFIX=/usr
	cmake --build build-test
	cd build-test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j2

# Pictures of the configuration utility's windows under Xvfb: build-test/screenshots/*.png.
screenshots: deps
	cmake -S . -B build-test $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DVLZT_SANITIZE=ON -DVLZT_WERROR=ON
	cmake --build build-test --target utility_screenshots
	cd build-test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 ctest -L screenshot --output-on-failure
	@ls -1 build-test/screenshots/*.png

bench: deps
	packaging/install-deps.sh bench
	cmake -S . -B build-bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DVLZT_TESTS=OFF -DVLZT_BENCH=ON
	cmake --build build-bench
	@set -e; for b in build-bench/bin/*_bench; do echo "== $$(basename $$b)"; $$b; done

fuzz: deps
	packaging/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLZT_TESTS=OFF -DVLZT_FUZZ=ON
	cmake --build build-fuzz
	@set -e; for f in build-fuzz/bin/*_fuzz; do n=$$(basename $$f); echo "== $$n"; \
		mkdir -p build-fuzz/corpus/$$n; seeds=fuzz/corpus/$$n; [ -d $$seeds ] || seeds=; \
		$$f -max_total_time=$(FUZZ_SECONDS) build-fuzz/corpus/$$n $$seeds; done

# The Debian package of an optimised build: build-deb/vlzt_<version>_<arch>.deb.
deb: deps
	cmake -S . -B build-deb $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DVLZT_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build build-deb
	cd build-deb && cpack
	@ls build-deb/*.deb

clean:
	rm -rf build build-test build-bench build-fuzz build-deb
