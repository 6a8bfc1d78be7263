# Wraps CMake so that a new user needs no knowledge of the build.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
WERROR ?= OFF
TOOLCHAIN ?= cmake/i386.cmake
# make fuzz: where the libFuzzer build goes, how long each target runs, how many at once, and
# where new inputs and failures are written (never into the shipped seeds).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 4
FUZZ_OUT ?= $(FUZZ_BUILD)/fuzz-out

.PHONY: all configure build setup check demo bench asan fuzz clean

all: build

setup:
	bash scripts/setup.sh

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN) \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEZ_WERROR=$(WERROR) $(CMAKE_FLAGS)
# The configure command a build folder was made with, kept in it: when the settings differ, the
# folder is configured afresh (its cache removed, so settings left out are dropped too) instead of
# silently keeping the old ones.
SETTINGS_FILE = $(BUILD)/make-settings
shell_quote = '$(subst ','\'',$(1))'

configure:
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || \
	    [ "$$(cat $(SETTINGS_FILE) 2>/dev/null)" != $(call shell_quote,$(CONFIGURE)) ]; then \
	  echo "Configuring $(BUILD) (new folder, or settings changed)"; \
	  rm -f $(BUILD)/CMakeCache.txt $(SETTINGS_FILE) && $(CONFIGURE) && \
	  printf '%s\n' $(call shell_quote,$(CONFIGURE)) > $(SETTINGS_FILE); \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

check: setup
	bash scripts/format_check.sh
	$(MAKE) build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600
	$(MAKE) asan

# The unit tests again under the address and undefined-behaviour sanitizers, leaks checked; only
# leaks inside Debian's libraries are suppressed (testkit/fuzz/lsan.supp).
asan:
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS="-DTEZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/testkit/fuzz/lsan.supp \
	  ctest -j $(JOBS) -L unit --output-on-failure --timeout 600

# The fuzz targets built with clang as coverage-guided libFuzzer programs (with the address and
# undefined-behaviour sanitizers and leak checks), each run for FUZZ_SECONDS from its seeds.
fuzz: setup
	$(MAKE) configure BUILD=$(FUZZ_BUILD) TOOLCHAIN=cmake/i386-clang.cmake CMAKE_FLAGS="-DTEZ_FUZZ=ON"
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_PARALLEL=$(FUZZ_PARALLEL) FUZZ_OUT=$(FUZZ_OUT) \
	  bash scripts/fuzz.sh $(FUZZ_BUILD)

demo: setup
	$(MAKE) build
	bash scripts/demo.sh $(BUILD)

bench: setup
	$(MAKE) build
	bash scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan $(FUZZ_BUILD)
