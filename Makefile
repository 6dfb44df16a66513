# Two commands do everything on a fresh Debian machine (as root):
#   make demo   build the library and run the demo
#   make test   build everything and run the whole test suite
.PHONY: demo test deps build test-main test-sanitizers fuzz-long bench clean test-long-weight

BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev \
            libmpfr-dev libgmp-dev binutils

# Installs the Debian packages that are missing; does nothing when all are there.
deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/tessary_demo

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test: test-main test-sanitizers

# Sanitizer, fuzzing and thread builds (defined with the host-safety tests).
test-sanitizers: deps
	@if [ -f tests/host/run.sh ]; then bash tests/host/run.sh; fi

# The fuzz target alone, for an hour (FUZZ_SECONDS=... to change).
fuzz-long: deps
	bash tests/host/run.sh fuzz-long

# The fast e^-D of every vector path against the exact one on 10^8 random
# fractions per path (FAST_WEIGHT_SAMPLES=... to change), and more cases at
# the rounding boundaries.
test-long-weight: build
	TESSARY_FAST_WEIGHT_SAMPLES=$(or $(FAST_WEIGHT_SAMPLES),100000000) ./$(BUILD)/tests/fast_weight_test

bench: build
	./$(BUILD)/bench/tessary_bench

clean:
	rm -rf build build-*
