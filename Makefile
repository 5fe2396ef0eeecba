# Commands on a fresh Debian 12 machine: `make demo` (headless), `make run` and `make test`. Each
# installs what is missing first (scripts/setup.sh), so nothing else is done by hand. SKIP_SETUP=1
# leaves that out: CI runs the set-up once, as a stage of its own, before every other.
BUILD ?= build
DEMO_BUILD ?= build-demo
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
WINDOWS_BUILD ?= build-windows
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# CI treats warnings as errors.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=
SKIP_SETUP ?=

.PHONY: setup rnnoise-sources build run demo test test-unit test-testbed sanitize tsan fuzz bench screenshots ui-bench view-cpu windows windows-test windows-bench \
	deb deb-test windows-dist clean

# The one version (CMakeLists.txt), which the package's and the zip's names carry.
VERSION := $(shell sed -n 's/^project.corvane VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
PACKAGES ?= out
DEB := $(PACKAGES)/corvane_$(VERSION)_amd64.deb
ZIP := $(PACKAGES)/corvane-$(VERSION)-windows-x64.zip

setup:
	@$(if $(SKIP_SETUP),true,scripts/setup.sh)

# RNNoise 0.2's upstream sources, which both builds compile and the tests hold to Debian's library:
# unpacked and patched into .deps/upstream unless they already are, then named with their patches.
# Part of every set-up; CI runs it as a step of its own so that the Linux tests' need is in sight.
rnnoise-sources:
	scripts/setup.sh rnnoise

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DCORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/corvane

# Three talkers in a simulated room, mixed by the real program on a private sound server and Xvfb;
# results in out/demo/. The script runs the set-up as its first logged step and builds what it runs
# in a folder of its own, without a usage host, so the user's $(BUILD) keeps its configuration.
demo:
	SKIP_SETUP="$(SKIP_SETUP)" CMAKE_FLAGS="$(CMAKE_FLAGS)" scripts/demo.sh $(DEMO_BUILD)

# The tests on the audio test bed run on their own afterwards: they measure timing, which a parallel
# unit test would disturb on a small machine. They run once per sound server (scripts/testbed.sh),
# the whole program's tests (e2e) after the audio ones; every run goes on when an earlier one failed.
# On PipeWire the program runs natively, its mix one node of the graph; on PulseAudio through
# miniaudio.
TESTBEDS ?= pulseaudio pipewire
E2E_TESTBEDS ?= $(TESTBEDS)
define unit_tests
cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'audio|e2e'
endef
define testbed_tests
@failed=""; for run in $(foreach k,$(TESTBEDS),audio/$(k)) $(foreach k,$(E2E_TESTBEDS),e2e/$(k)); do \
	label=$${run%/*}; kind=$${run#*/}; \
	echo "== $$label tests on $$kind"; \
	(cd $(BUILD) && CORVANE_TESTBED=$$kind ctest --output-on-failure -L $$label) || failed="$$failed $$run"; \
done; [ -z "$$failed" ] || { echo "tests failed:$$failed"; exit 1; }
endef
test: build
	$(unit_tests)
	$(testbed_tests)

# The two halves of `make test` on their own, which CI runs as separate stages.
test-unit: build
	$(unit_tests)
test-testbed: build
	$(testbed_tests)

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_WERROR=$(WERROR) \
		-DCORVANE_SANITIZERS=address,undefined -DCORVANE_BUILD_BENCHMARKS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan_suppressions.txt \
		ctest --output-on-failure -j $(JOBS) -L unit

# The engine's tests, where the audio threads meet the main thread, and the recorder's, where they
# meet its writer thread, under ThreadSanitizer. Optimised:
# unoptimised and instrumented, the audio threads fall so far behind that the live mix glitches.
tsan: setup
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=$(WERROR) \
		-DCORVANE_SANITIZERS=thread -DCORVANE_BUILD_BENCHMARKS=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target audio_engine_tests pipewire_graph_tests record_tests
	@for kind in $(TESTBEDS); do \
		echo "== the engine's and the recorder's tests under ThreadSanitizer on $$kind"; \
		CORVANE_TESTBED=$$kind \
		TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan_suppressions.txt" \
			scripts/testbed.sh run sh -c '$(TSAN_BUILD)/tests/audio/audio_engine_tests && $(TSAN_BUILD)/tests/audio/pipewire_graph_tests && $(TSAN_BUILD)/tests/audio/record_tests' \
			|| exit 1; \
	done

# The settings loader under libFuzzer (clang), from the committed seeds; new finds stay in the build.
fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
		-DCORVANE_WERROR=$(WERROR) -DCORVANE_FUZZ=ON -DCORVANE_SANITIZERS=address,undefined \
		-DCORVANE_BUILD_BENCHMARKS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target settings_loader_fuzz
	mkdir -p $(FUZZ_BUILD)/fuzz_corpus
	$(FUZZ_BUILD)/tests/settings/settings_loader_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
		-artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/fuzz_corpus tests/settings/fuzz_corpus

bench: build
	$(BUILD)/bench/corvane_bench

# Every view of the real program's window at UI scale 1 and 1.5, as PNGs in screenshots/ (git-ignored).
screenshots: setup
	cmake -S . -B $(BUILD) -G Ninja -DCORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target corvane
	scripts/screenshots.sh $(BUILD)

# The CPU time of one frame of each view, with 3 mics and with 8, at UI scale 1 and 1.5.
ui-bench: build
	scripts/ui_bench.sh $(BUILD)

# The real program's CPU use under Xvfb: shown and idle, mixing hidden, the mixing view with its meters.
view-cpu: build
	scripts/view_cpu.sh $(BUILD)

# The Windows build, cross-compiled with mingw-w64: $(WINDOWS_BUILD)/app/corvane-windows-x64.exe, the
# renderer, the zip, the tests and the benchmarks. Its setup also installs Wine and unpacks the upstream sources it compiles.
windows:
	@$(if $(SKIP_SETUP),true,scripts/setup.sh windows)
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DCORVANE_WERROR=$(WERROR) -DCORVANE_BUILD_BENCHMARKS=ON \
		-DCORVANE_LINUX_RENDER=$(abspath $(BUILD))/tools/corvane-render $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The zip a Windows user downloads, $(PACKAGES)/corvane-$(VERSION)-windows-x64.zip: both programs
# stripped, a README and the licence texts (packaging/); `make windows` makes it in $(WINDOWS_BUILD).
windows-dist: windows
	mkdir -p $(PACKAGES)
	cp $(WINDOWS_BUILD)/$(notdir $(ZIP)) $(ZIP)
	@ls -l $(ZIP)

# Its tests under Wine, in a fresh Wine prefix (scripts/wine.sh) that ends with the run; the program
# and the renderer run from the unpacked zip. Like `make test`, the tests on the audio test bed run on
# their own afterwards. The Windows renderer is compared with the Linux one, which is built for that.
windows-test: windows-dist
	cmake -S . -B $(BUILD) -G Ninja -DCORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target corvane-render
	scripts/wine.sh stop $(WINDOWS_BUILD)/wine
	@status=0; \
	(cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS) -LE 'audio|e2e') || status=1; \
	(cd $(WINDOWS_BUILD) && ctest --output-on-failure -L 'audio|e2e') || status=1; \
	scripts/wine.sh stop $(WINDOWS_BUILD)/wine; exit $$status

# The Windows build's benchmarks under Wine (a fresh Wine prefix for the run), on the same machine.
windows-bench: windows
	scripts/wine.sh run $(WINDOWS_BUILD)/bench/corvane_bench.exe

# The Debian package, built by dpkg-buildpackage (debian/) from the project's build folder, so it holds
# the programs the tests run; then the linters' verdicts on it. It lands in $(PACKAGES)/.
deb: setup
	cmake -S . -B $(BUILD) -G Ninja -DCORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS)
	mkdir -p $(PACKAGES)
	CORVANE_DEB_BUILD=$(BUILD) CORVANE_DEB_DIR=$(abspath $(PACKAGES)) dpkg-buildpackage -b -us -uc -J$(JOBS) --post-clean \
		--buildinfo-option=-u$(abspath $(PACKAGES)) --changes-option=-u$(abspath $(PACKAGES)) \
		--buildinfo-file=$(abspath $(PACKAGES))/corvane_$(VERSION)_amd64.buildinfo \
		--changes-file=$(abspath $(PACKAGES))/corvane_$(VERSION)_amd64.changes
	scripts/lint_package.sh $(DEB)

# The package on a minimal Debian 12 (cached in .deps/debian-12): installed with apt-get, run against
# the test bed's sound server and an Xvfb display, removed, and nothing of it left behind.
deb-test: deb
	scripts/deb_test.sh $(DEB)

clean:
	rm -rf $(BUILD) $(DEMO_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) build-deb
