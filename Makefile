# The two set-up commands: `make test` and `make demo` (see README.md).
JOBS      ?= $(shell nproc)
BUILD     ?= build
ASAN      ?= build-asan
TSAN      ?= build-tsan
CMAKE_GEN := -G Ninja

.PHONY: all deps format check-format install test-reports-cleared build build-asan build-tsan test test-fast test-asan test-tsan test-wine test-arm64 check-arm64-dll demo models eval soak bench fuzz clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

# kxvedra, the module and the default store (with the examples) under
# PREFIX: bin/, lib/kxvedra/, share/kxvedra/ (cmake/KxInstall.cmake).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Second build: clang with AddressSanitizer + UndefinedBehaviorSanitizer, the
# fuzz targets as libFuzzer binaries; any sanitizer report fails its test.
# -O1 keeps the instrumented suite several times faster than -O0 while the
# reports stay exact.
build-asan: deps
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKX_WERROR=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
	  -DKX_SANITIZE=ON -DKX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(ASAN) -j $(JOBS)

# What each test stage skipped, kept in REPORTS (CTest's JUnit reports and
# the stage scripts' notes): every stage ends with one line naming it, and
# make test with one line for all stages (scripts/skipped.py).
REPORTS  = $(abspath $(BUILD))/test-reports
SKIPPED  = python3 scripts/skipped.py $(REPORTS)

# The Python checks name their skips in the output of a test that passes,
# which CTest would cut at 1 KB.
test-fast: build
	@mkdir -p $(REPORTS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --output-junit $(REPORTS)/gcc.xml \
	  --test-output-size-passed 65536
	@$(SKIPPED) gcc

test-asan: build-asan
	@mkdir -p $(REPORTS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) --output-junit $(REPORTS)/asan.xml
	@$(SKIPPED) asan

# Third build: clang with ThreadSanitizer, only the programs that run calls
# on several threads (the adapter's concurrency test with the module it
# loads, and the parameter store's first-use race); any report fails.
TSAN_TESTS := test_concurrency test_common_store_race
build-tsan: deps
	cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKX_WERROR=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
	  -DKX_TSAN=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(TSAN) -j $(JOBS) --target $(TSAN_TESTS)

test-tsan: build-tsan
	@mkdir -p $(REPORTS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	ctest --test-dir $(TSAN) --output-on-failure --no-tests=error -j $(JOBS) -R '^(ConcurrentCalls|ParameterStoreFirstUse)\.' \
	  --output-junit $(REPORTS)/tsan.xml
	@$(SKIPPED) tsan

# The module cross-built as a Windows DLL (MinGW-w64) and driven under Wine
# by a cross-built program, its results compared byte for byte with the
# Linux module's on the same inputs (scripts/test-wine.sh).
test-wine: build
	@mkdir -p $(REPORTS)
	BUILD=$(BUILD) JOBS=$(JOBS) KX_SKIPPED=$(REPORTS)/wine.skipped bash scripts/test-wine.sh $(BUILD)
	@$(SKIPPED) wine

# The library, engine and training tests cross-built for aarch64 Linux and
# run under qemu, NEON kernels selected (scripts/test-arm64.sh).
test-arm64: deps
	@mkdir -p $(REPORTS)
	JOBS=$(JOBS) KX_SKIPPED=$(REPORTS)/arm64.skipped KX_JUNIT=$(REPORTS)/arm64.xml bash scripts/test-arm64.sh
	@$(SKIPPED) arm64

# Every module source compiled for ARM64 Windows with clang (compile only:
# no ARM64 MinGW runtime to link against here).
check-arm64-dll: deps
	JOBS=$(JOBS) bash scripts/check-arm64-dll.sh

# Every C and C++ source as .clang-format lays it out (make format rewrites
# them; the check fails on any that differs).
format: deps
	bash scripts/format.sh

check-format: deps
	bash scripts/format.sh --check

# The stages in order; the reports of an earlier run are dropped first, so
# the last line names what this run skipped.
test: test-reports-cleared check-format test-fast test-asan test-tsan test-wine test-arm64 check-arm64-dll
	@echo "make test: every stage passed"
	@$(SKIPPED) gcc asan tsan wine arm64

test-reports-cleared:
	rm -rf $(REPORTS)

demo: build
	bash scripts/demo.sh $(BUILD)

# Rebuilds the embedded default store models/ from the shared recordings;
# the result is committed and must come out byte for byte the same.
models: build
	bash scripts/models.sh $(BUILD)

# Accuracy against the peers on held-out recordings (not part of make test).
eval: build
	bash scripts/eval/run.sh $(BUILD)

# The engine over 48 hours of audio without a reset, and re-armed after
# quiet stretches of 8 hours: hits per hour (not part of make test).
soak: build
	$(BUILD)/bench/soak

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# Runs every fuzz target for FUZZ_SECONDS (default 60) on its corpus.
FUZZ_SECONDS ?= 60
fuzz: build-asan
	bash scripts/fuzz.sh $(ASAN) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) build-win64 build-arm64 build-arm64-portable build-arm64-dll
