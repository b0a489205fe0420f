# Entry points. Each installs the Debian packages it needs when they are missing (scripts/deps.sh), then
# configures, builds and runs; a second run only rebuilds what changed.
.PHONY: all deps demo test test-native test-asan test-fuzz test-windows bench build-windows build-native clean

FUZZ_SECONDS ?= 30
CTEST_FLAGS ?= --output-on-failure -j 4
HARNESS := build/windows/harness
WINE_RUN := ZQ_HARNESS_DIR=$(CURDIR)/$(HARNESS) tests/harness/wine-run

all: demo

deps:
	@bash scripts/deps.sh

build-windows: deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j

build-native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j

demo: build-windows
	@tests/harness/wine-setup $(HARNESS) >/dev/null
	@x86_64-w64-mingw32-objdump -p build/windows/bin/ZQ_MOS.dll | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$$/p'
	@echo "ZQ_MOS.dll: build/windows/bin/ZQ_MOS.dll"

test-native: build-native
	ctest --preset native $(CTEST_FLAGS)

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j
	ctest --preset asan $(CTEST_FLAGS)

test-fuzz: deps
	cmake --preset fuzz -DZQ_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build --preset fuzz -j
	ctest --preset fuzz $(CTEST_FLAGS)

test-windows: build-windows
	ctest --preset windows $(CTEST_FLAGS)

# Every test; the Windows tests come last, so the run ends with their summary.
test: test-native test-asan test-fuzz test-windows

bench: build-windows build-native
	@tests/harness/wine-setup $(HARNESS) >/dev/null
	$(WINE_RUN) build/windows/bin/zq_bench.exe

clean:
	rm -rf build
