# Entry points. Each installs the Debian packages it needs when they are missing (scripts/deps.sh), then
# configures, builds and runs; a second run only rebuilds what changed.
.PHONY: all deps demo docs dist format test test-native test-asan test-fuzz test-windows bench bench-photos build-windows build-native clean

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

# The main job: build the plug-in and its host, paint the sample picture and filter it.
demo: build-windows
	@tests/harness/wine-setup $(HARNESS) >/dev/null
	@mkdir -p out
	@$(WINE_RUN) build/windows/bin/make_sample.exe out/sample.png 1200 800
	@scripts/zqhost title
	@scripts/zqhost apply out/sample.png out/sample-mosaic.png --block 12x12
	@echo
	@echo "plug-in:  build/windows/bin/ZQ_MOS.dll (host tool: build/windows/bin/zqhost.exe)"
	@echo "input:    out/sample.png"
	@echo "result:   out/sample-mosaic.png"

# The README's pictures (sample before and after, the dialog under Xvfb).
docs: build-windows
	bash scripts/docs-pictures.sh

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

# After a full pass (every test of `ctest -N` run once and passed, none skipped, however CTEST_FLAGS selects;
# CTEST_FLAGS with --repeat, or GoogleTest sharding or repeats in the environment, never count) the hashes of
# the tested module and zqhost are recorded: `make dist` packs only those bytes.
TESTED := build/windows/tested.sha256
CTEST_LOG := build/windows/ctest-windows.log
test-windows: build-windows
	@rm -f $(TESTED) $(CTEST_LOG)
	ctest --preset windows $(CTEST_FLAGS) --output-log $(CTEST_LOG)
	@tests/release/record-tested $(CTEST_LOG) "$$(ctest --preset windows -N | sed -n 's/^Total Tests: *//p')" \
		build/windows/bin $(TESTED) "$(CTEST_FLAGS)"

# The release: dist/ZQ_MOS-<version>-win64.zip from the build the Windows tests just passed on.
dist: test-windows
	cmake --build --preset windows --target dist

# Every test; the Windows tests come last, so the run ends with their summary.
test: test-native test-asan test-fuzz test-windows

bench: build-windows build-native
	@tests/harness/wine-setup $(HARNESS) >/dev/null
	$(WINE_RUN) build/windows/bin/zq_bench.exe

# zqhost on photographs: a batch against separate runs, PNG against ImageMagick (see README).
bench-photos: build-windows
	bash bench/photo_bench.sh

# Lays the sources out as .clang-format says; `make test` fails when they drift.
format:
	@scripts/format

clean:
	rm -rf build dist
