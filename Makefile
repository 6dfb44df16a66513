# Two commands do everything on a fresh Debian machine (as root):
#   make demo   build the library and run the demo
#   make test   build everything and run the whole test suite
.PHONY: demo test deps deps-platforms build test-main test-sanitizers test-platforms golden \
        fuzz-long bench clean

BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev \
            libmpfr-dev libgmp-dev binutils
# The cross toolchains and emulators of test-platforms: the Windows modules
# (mingw-w64, run under Wine; the 32-bit one needs the i386 architecture) and
# Linux AArch64 (run under qemu-user).
PLATFORM_PACKAGES := g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386 \
                     g++-aarch64-linux-gnu qemu-user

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

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/tessary_demo

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test: test-main test-sanitizers test-platforms

# Sanitizer, fuzzing and thread builds (defined with the host-safety tests).
test-sanitizers: deps
	@if [ -f tests/host/run.sh ]; then bash tests/host/run.sh; fi

# The golden outputs on Linux x86-64 with Clang, on both Windows modules under
# Wine and on Linux AArch64 under qemu-user (tests/platform/run.sh).
test-platforms: deps-platforms
	JOBS=$(JOBS) bash tests/platform/run.sh

# Rewrites tests/platform/golden.txt from the MPFR-checked library.
golden: build
	cmake --build $(BUILD) --target golden

# The fuzz target alone, for an hour (FUZZ_SECONDS=... to change).
fuzz-long: deps
	bash tests/host/run.sh fuzz-long

bench: build
	./$(BUILD)/bench/tessary_bench

clean:
	rm -rf build build-*
