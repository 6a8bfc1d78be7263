# Wraps CMake so that a new user needs no knowledge of the build.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
WERROR ?= OFF

.PHONY: all configure build setup check demo bench asan clean

all: build

setup:
	bash scripts/setup.sh

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake \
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

# The unit tests again under the address and undefined-behaviour sanitizers.
asan:
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS="-DTEZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest -j $(JOBS) -L unit --output-on-failure --timeout 600

demo: setup
	$(MAKE) build
	bash scripts/demo.sh $(BUILD)

bench: setup
	$(MAKE) build
	bash scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-asan
