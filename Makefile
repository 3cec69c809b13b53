# Quick start:
#   make demo   builds the program and runs it on a bundled sample chain
#   make test   installs what is missing, builds from scratch, runs every test
#               (also under AddressSanitizer/UndefinedBehaviorSanitizer, and
#               each fuzzer for a few seconds)
# Also:
#   make fuzz   runs each fuzzer for five minutes
#   make bench  the whole-run benchmark against the floor (SCALES=small,medium,large,stores;
#               BEFORE=an older build directory, timed beside)
#   make test-windows  the Windows build (mingw-w64, in $(BUILD)-win) and the
#               whole-program tests against it under Wine (also part of make test)
#   make package  the Windows zip and the Linux tarball, built from scratch, in $(DIST)
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE = -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
# faketime is preloaded before the sanitizer runtime in whole-program tests.
SANITIZER_ENV = ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
FUZZ_SECONDS ?= 5
SCALES ?= small,medium,stores
DIST ?= dist

.PHONY: all build test test-sanitize test-fuzz test-windows demo deps fuzz bench package clean

all: build

deps:
	tools/install_deps.sh

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	rm -rf $(BUILD) $(BUILD)-sanitize
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize
	$(MAKE) test-fuzz
	$(MAKE) test-windows

test-sanitize:
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DZOVA_BENCH=OFF -DCMAKE_CXX_FLAGS="$(SANITIZE)"
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# Cross-builds for Windows, then runs the whole-program tests against that
# build under Wine and compares it with the Linux build in $(BUILD) (ctest's
# wineprog.* tests, registered once ZOVA_WINDOWS_BUILD is set).
WINBUILD ?= $(BUILD)-win
test-windows: deps
	tools/build_windows.sh $(abspath $(WINBUILD))
	cmake -S . -B $(BUILD) -DZOVA_WINDOWS_BUILD=$(abspath $(WINBUILD))
	cmake --build $(BUILD) -j $(JOBS) --target zova_divavizurov cdxcheck cdxrepair chaincheck stores make_sample_chain
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) -R '^wineprog\.'

test-fuzz:
	tools/run_fuzzers.sh $(FUZZ_SECONDS)

fuzz: deps
	tools/run_fuzzers.sh 300

demo: deps build
	tools/demo.sh $(BUILD)

bench: build
	bench/run_bench.sh $(BUILD) $(SCALES) $(BEFORE)

# The archives a head office installs from (tools/package.sh): the Windows
# zip and the Linux tarball, versioned by git describe.
package: deps
	tools/package.sh $(abspath $(DIST))

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize build-fuzz $(BUILD)-win build-package build-package-win $(DIST)
