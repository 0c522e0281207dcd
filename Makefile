# TallyBarn: `make run` builds and opens the program, `make test` builds and runs every test.
# Both install what they need first (scripts/setup).

BUILD      ?= build
ASAN_BUILD ?= build-asan
CMAKE_GEN  := -G Ninja
JOBS       ?= $(shell nproc)

FRONTEND_SOURCES := $(shell find frontend -path frontend/node_modules -prune -o -path frontend/dist -prune -o -type f -print 2>/dev/null)

.PHONY: all setup build build-asan frontend run test test-core test-frontend test-e2e test-desktop fuzz bench package clean lint format
.PHONY: windows test-windows windows-package test-package

VERSION := $(shell grep -m1 -o 'tallybarn VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)

all: build

setup:
	@bash scripts/setup

# The page bundle; rebuilt whenever a frontend source changes. It carries the notices of the
# npm packages it bundles (and of the C++ libraries, some at the versions pinned in
# scripts/windows-sources), shown by the about screen.
frontend: setup
	@$(MAKE) --no-print-directory frontend/dist/index.html
frontend/dist/index.html: $(FRONTEND_SOURCES) scripts/notices scripts/windows-sources LICENSE
	@if [ -f frontend/package.json ]; then cd frontend && npm run build && \
	  python3 ../scripts/notices --frontend . --version $(VERSION) --text dist/third-party-notices.txt && \
	  touch dist/index.html; fi

build: setup frontend
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup frontend
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTALLYBARN_SANITIZE=ON -DTALLYBARN_SHELL=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The core, its tests and the harness as Windows programs, cross-built with mingw-w64; they run
# under Wine. The libraries come from Debian's sources, fetched once into .cache/windows.
WIN_BUILD ?= build-windows
windows: frontend
	@bash scripts/setup --windows
	cmake -S . -B $(WIN_BUILD) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTALLYBARN_SHELL=ON >/dev/null
	cmake --build $(WIN_BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No desktop found: opening the window on a virtual X display (xvfb-run)."; \
	  xvfb-run -a -s "-screen 0 1920x1080x24" $(BUILD)/tallybarn; \
	else $(BUILD)/tallybarn; fi

# Everything CI runs: the core tests under the sanitizers, the frontend unit tests, the
# end-to-end suite in Chromium over the harness, and the real program under Xvfb.
test: lint test-core test-frontend test-e2e test-desktop test-windows test-package

# Style as a habit: `make lint` checks without changing a file; `make format` applies the fixes.
CXX_SOURCES = $(shell find src tests bench fuzz tools -name '*.cpp' -o -name '*.h' 2>/dev/null)
lint: setup
	cd frontend && npm run --silent lint
	@echo "clang-format --dry-run --Werror (C++ sources)"
	@clang-format --dry-run --Werror $(CXX_SOURCES)

format: setup
	cd frontend && npm run --silent format
	@echo "clang-format -i (C++ sources)"
	@clang-format -i $(CXX_SOURCES)

test-core: build-asan fuzz
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The CSV reader under libFuzzer: a short, fixed run from the committed seeds (new inputs go
# to a scratch corpus, so the seeds stay as committed).
FUZZ_BUILD ?= build-fuzz
fuzz: setup
	@rm -rf $(FUZZ_BUILD)/corpus && mkdir -p $(FUZZ_BUILD)/corpus
	clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	  -Isrc/core fuzz/csv_fuzz.cpp src/core/csv_codec.cpp src/core/text.cpp -o $(FUZZ_BUILD)/csv_fuzz
	$(FUZZ_BUILD)/csv_fuzz -runs=20000 -seed=1 -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus fuzz/corpus

# The core tests under Wine, the harness .exe driven from Linux (on a local file, then on a
# throwaway PostgreSQL server), then tallybarn.exe in a real Chromium window on a private Xvfb,
# and its lifetime and window on a small one.
test-windows: windows
	# A test that fails under Wine runs once more: one run of fifteen Wine processes at once saw a
	# test end without a word and pass alone. A real fault fails both runs.
	cd $(WIN_BUILD) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2
	python3 tests/windows/harness_check.py $(abspath $(WIN_BUILD))/tallybarn-harness.exe
	python3 tests/windows/harness_server_check.py $(abspath $(WIN_BUILD))/tallybarn-harness.exe
	node tests/windows/program_check.mjs $(abspath $(WIN_BUILD))
	node tests/windows/lifetime_check.mjs $(abspath $(WIN_BUILD))

test-frontend: setup
	@if [ -f frontend/package.json ]; then cd frontend && npm run test:unit; fi

test-e2e: build
	@if [ -f frontend/package.json ] && [ -d tests/e2e ]; then cd frontend && TALLYBARN_HARNESS=$(abspath $(BUILD))/tallybarn-harness npm run test:e2e; fi

test-desktop: build
	@if [ -x tests/desktop/run ]; then tests/desktop/run $(abspath $(BUILD)); fi

# The in-process figures, then the real window at a small and a large shop beside their floors.
bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/*_bench; do "$$b" || exit 1; done
	python3 bench/window_bench.py $(abspath $(BUILD))
	python3 bench/owed_window_bench.py $(abspath $(BUILD))
	node bench/print_bench.mjs $(abspath $(BUILD))
	python3 bench/receipt_bench.py $(abspath $(BUILD))

# The .deb, refused on any lintian error or warning (the informational tags are shown too).
DEB = $(BUILD)/tallybarn_$(VERSION)_amd64.deb
package: build
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error,warning --display-info $(DEB)

# The Windows setup program and the portable archive, both in build-windows/.
windows-package: windows
	cd $(WIN_BUILD) && cpack -G "NSIS;ZIP"

# Both packages as a user gets them: the .deb installed and started here, the setup program
# installed, upgraded and removed again under Wine.
test-package: package windows-package
	python3 tests/package/notices_test.py
	tests/desktop/check_package $(abspath $(DEB))
	python3 tests/windows/installer_check.py $(abspath $(WIN_BUILD))/TallyBarn-$(VERSION)-win64.exe

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD)
