# Two commands do everything on a fresh Debian machine (as root):
#   make demo   build the library and run the demo
#   make test   build everything and run the whole test suite
.PHONY: demo test deps deps-platforms build test-main test-python test-install \
        test-sanitizers test-platforms test-long test-long-weight golden fuzz-long bench \
        bench-cli bench-stream bench-threads clean dist test-dist test-reproducible

BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev \
            libmpfr-dev libgmp-dev binutils \
            python3 python3-numpy python3-pandas python3-pytest python3-setuptools \
            python3-wheel python3-pip python3-venv python3-dask python3-distributed \
            python3-matplotlib python3-tqdm pkgconf
PYTHON := /usr/bin/python3
# The cross toolchains and emulators of test-platforms: the Windows modules
# (mingw-w64, run under Wine; the 32-bit one needs the i386 architecture) and
# Linux AArch64 (run under qemu-user).
PLATFORM_PACKAGES := g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386 \
                     g++-aarch64-linux-gnu qemu-user \
                     llvm python3-pefile
# (The release: llvm-dlltool writes the Visual C++ import libraries, pefile
# reads the modules' version resources back.)

# Installs the Debian packages that are missing; does nothing when all are there.
deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

# The same for the platform packages, adding the i386 architecture first.
deps-platforms: deps
	@if ! dpkg --print-foreign-architectures | grep -qx i386; then \
	  echo "adding the i386 architecture"; dpkg --add-architecture i386; \
	fi; \
	missing=""; for p in $(PLATFORM_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
	    --no-install-recommends $$missing; \
	fi

CONFIGURE := cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# The DAX five days ahead with the tessary command, evaluated out of sample,
# with a chart (the C example of loading the library is $(BUILD)/tessary_demo).
demo: build
	TESSARY_LIBRARY=$(CURDIR)/$(BUILD)/libtessary.so $(PYTHON) demo/demo.py --out $(BUILD)/demo

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test: test-main test-python test-install test-sanitizers test-platforms test-dist

# The Python package's tests, the install into a fresh virtual environment and
# the Dask run included, against the library just built.
test-python: build
	TESSARY_LIBRARY=$(CURDIR)/$(BUILD)/libtessary.so $(PYTHON) -m pytest -q -rs python/tests

# Installs into a temporary prefix and builds a C program against that copy,
# through find_package(Tessary CONFIG) and through pkg-config.
test-install: build
	bash tests/install/run.sh $(BUILD)

# Sanitizer, fuzzing and thread builds (defined with the host-safety tests).
test-sanitizers: deps
	@if [ -f tests/host/run.sh ]; then bash tests/host/run.sh; fi

# The golden outputs on Linux x86-64 with Clang, on both Windows modules under
# Wine and on Linux AArch64 under qemu-user (tests/platform/run.sh).
test-platforms: deps-platforms
	JOBS=$(JOBS) bash tests/platform/run.sh

# The release files in dist/ (tools/dist/make_dist.py): the source, the
# library of every platform in a tar.gz or zip, the Python wheels and
# SHA256SUMS. Builds only the libraries it packs, in $(BUILD) and in the cross
# builds of test-platforms; DIST_ONLY="linux-x86_64 windows-x64 ..." packs a
# subset.
DIST_ONLY ?= linux-x86_64 linux-aarch64 windows-x64 windows-x86
DIST_CROSS := $(sort $(foreach p,$(DIST_ONLY),$(if $(filter linux-aarch64,$(p)),aarch64) \
                $(if $(filter windows-x64,$(p)),mingw64) $(if $(filter windows-x86,$(p)),mingw32)))
dist: deps-platforms
	$(CONFIGURE) > /dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tessary
	$(if $(DIST_CROSS),JOBS=$(JOBS) bash tests/platform/run.sh --build-only $(DIST_CROSS))
	$(PYTHON) tools/dist/make_dist.py --build $(BUILD) --only $(DIST_ONLY)

# The release files checked (tests/dist/run.sh): each archive's and wheel's
# files against a table, the modules' version resources and exports, the
# libraries against those the platform tests passed, the wheel installed
# offline into a fresh virtual environment, C programs built against the
# unpacked archives and the Visual C++ import libraries; then a second
# make dist of the same tree in another directory, byte for byte.
test-dist: dist test-platforms
	bash tests/dist/run.sh $(BUILD)
	$(MAKE) --no-print-directory test-reproducible

# make dist again from a copy of the source in a temporary directory, and the
# files compared with dist/ (REPRODUCE_ONLY: which releases, by default the
# Linux x86-64 library, both Windows modules and their wheels).
REPRODUCE_ONLY ?= linux-x86_64 windows-x64 windows-x86
test-reproducible:
	JOBS=$(JOBS) bash tests/dist/reproducible.sh $(REPRODUCE_ONLY)

# Rewrites tests/platform/golden.txt from the MPFR-checked library.
golden: build
	cmake --build $(BUILD) --target golden

# The bit-for-bit comparisons widened, apart from make test: the MPFR
# reference on LONG_EXACTNESS_CALLS random calls per export and every engine
# path against the scalar one on LONG_PATHS_CALLS larger calls per export
# (TESSARY_EXACTNESS_SEED and TESSARY_PATHS_SEED choose other calls).
LONG_EXACTNESS_CALLS ?= 300000
LONG_PATHS_CALLS ?= 3000
LONG_TESTS := ^AllExports/(ExactnessTest|PathsTest)\.
test-long: test-long-weight
	cd $(BUILD) && TESSARY_EXACTNESS_CALLS=$(LONG_EXACTNESS_CALLS) \
	  TESSARY_PATHS_CALLS=$(LONG_PATHS_CALLS) \
	  ctest --output-on-failure -j $(JOBS) --timeout 86400 -R '$(LONG_TESTS)'

# The two fuzz targets alone (fuzz_contract under the sanitizers, fuzz_paths
# in Release), for an hour each, side by side on two cores (FUZZ_SECONDS=...
# to change; FUZZ_LOGS=<directory> for their logs).
fuzz-long: deps
	bash tests/host/run.sh fuzz-long

# The fast e^-D of every vector path against the exact one on 10^8 random
# fractions per path (FAST_WEIGHT_SAMPLES=... to change), and more cases at
# the rounding boundaries.
test-long-weight: build
	TESSARY_FAST_WEIGHT_SAMPLES=$(or $(FAST_WEIGHT_SAMPLES),100000000) ./$(BUILD)/tests/fast_weight_test

# The speed of every engine path against an x87 port and an inexact peer (the
# loop vectorised by the compiler with fast-math), in one run of a few minutes
# on one core (BENCH_ARGS=... passes Google Benchmark flags, e.g.
# BENCH_ARGS=--benchmark_filter='baseline|peer|avx512').
bench: build
	./$(BUILD)/bench/tessary_bench $(BENCH_ARGS)

# The tessary command on a generated file of 1,000,000 rows (250 symbols):
# its time outside the library calls and its peak memory, beside pandas' own
# read_csv + to_csv of the file, in one run. BASELINE=<git revision> measures
# that revision's command in the same run and compares the output bytes.
bench-cli: build
	@rm -rf $(BUILD)/bench-cli-baseline
	@if [ -n "$(BASELINE)" ]; then mkdir -p $(BUILD)/bench-cli-baseline && \
	  git archive $(BASELINE) python/tessary | tar -x -C $(BUILD)/bench-cli-baseline; fi
	TESSARY_LIBRARY=$(CURDIR)/$(BUILD)/libtessary.so $(PYTHON) python/bench/bench_cli.py \
	  $(if $(BASELINE),--baseline $(BUILD)/bench-cli-baseline/python) $(BENCH_CLI_ARGS)

# One live bar: tessary.Stream.update on a 20,000-bar history (Predict2,
# window 250) against re-running the whole series at each bar and against one
# bar's share of one whole-series call, with what an update is made of.
bench-stream: build
	TESSARY_LIBRARY=$(CURDIR)/$(BUILD)/libtessary.so $(PYTHON) python/bench/bench_stream.py \
	  $(BENCH_STREAM_ARGS)

# One long series on several threads: predict(..., threads=2) on 200,000 bars
# (Predict2, window 250) against one call, the speed-up and the same bits.
bench-threads: build
	TESSARY_LIBRARY=$(CURDIR)/$(BUILD)/libtessary.so $(PYTHON) python/bench/bench_threads.py \
	  $(BENCH_THREADS_ARGS)

clean:
	rm -rf build build-* dist
