# Corvex: make demo (the client against the simulated cloud), make check (all tests).
EDITION ?= global
CLOUD ?= local
BUILD_DIR := build/$(EDITION)-$(CLOUD)
JOBS ?= 2
WERROR ?= OFF

.PHONY: all bootstrap build demo check test fuzz bench package clean

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCORVEX_EDITION=$(EDITION) -DCORVEX_CLOUD=$(CLOUD) -DCORVEX_WERROR=$(WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The formatting check first, then the fuzz targets (bounded), every test,
# and the C++ suites again under the address and the thread sanitizer
# (scripts/sanitize). Every tree it builds treats warnings as errors.
check: WERROR := ON
check: build
	scripts/format --check
	CORVEX_WERROR=ON FUZZ_SECONDS=$${FUZZ_SECONDS:-15} scripts/fuzz
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	CORVEX_WERROR=ON scripts/sanitize

# The Debian package of the edition (build/<edition>-<cloud>/package/), with
# the release program beside it that scripts/release uploads.
package: build
	scripts/package $(BUILD_DIR)

demo: build
	@scripts/demo $(EDITION)

fuzz: bootstrap
	@scripts/fuzz

bench: bootstrap
	@scripts/bench

clean:
	rm -rf build
