# Quorlane: `make run` and `make test` are all a fresh Debian 12 machine needs.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
TSAN_BUILD ?= build-tsan
RELEASE_BUILD ?= build-release
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?= options input taskoptions swf
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build run test test-browser test-batch test-fuse test-farm package test-package test-player-windows test-xvfb test-sanitize test-tsan test-release fuzz fuzz-deps fuzz-build bench clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The windows on a desktop; without a display, a sample conversion through quorlane-cli. Builds
# only what it runs (scripts/run.sh), not the tests.
run: deps $(BUILD)/build.ninja
	@./scripts/run.sh $(BUILD) $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The example pages in Debian's headless Chromium (playwright-core from npm, no browser download).
# Screenshots land in SHOTS; the README's pictures in docs/ are a choice of them.
SHOTS ?= $(BUILD)/browser-shots
# The player embedded in the preview window and the Trim page on xcb under Xvfb: fails when the
# video panel stays black or falls behind real time (20 s in each, read off the screen); pictures
# in SHOTS (`make test-player-windows SHOTS=docs` refreshes them).
test-player-windows: $(BUILD)/build.ninja
	scripts/player-shots.sh $(BUILD) $(SHOTS)

test-browser: $(BUILD)/build.ninja
	@./scripts/install-deps.sh chromium
	cmake --build $(BUILD) -j $(JOBS) --target quorlane-cli quorlane-browser-clip quorlane-browser-page
	tests/browser/run.sh $(BUILD) $(SHOTS)

# The README's GNU parallel recipe on this machine: two local job slots over one shared output
# folder, the batch started twice at once and once more; each file must be converted once.
test-batch: deps $(BUILD)/build.ninja
	@./scripts/install-deps.sh parallel
	cmake --build $(BUILD) -j $(JOBS) --target quorlane-cli quorlane-batch-clips
	tests/batch/run.sh $(BUILD)

# Conversions into a FUSE mount without hard links or the no-replace rename (tests/fuse/NoLinkFs.c):
# every finished output must reach its name. Needs /dev/fuse, so root in CI.
test-fuse: deps $(BUILD)/build.ninja
	@./scripts/install-deps.sh fuse3 libfuse3-dev pkg-config
	cmake --build $(BUILD) -j $(JOBS) --target quorlane-cli quorlane-batch-clips
	tests/fuse/run.sh $(BUILD)

# The README's batch recipes across hosts, as root: GNU parallel over ssh to two test hosts (network
# namespaces with their own sshd) and this machine, one host lost mid-batch, and the Slurm array
# on a one-node cluster started for the test. Not part of `make test`: it needs root.
FARM_DEPS = openssh-server parallel slurm-wlm munge
FARM_SECONDS ?= 1800
test-farm: deps $(BUILD)/build.ninja
	@./scripts/install-deps.sh $(FARM_DEPS)
	cmake --build $(BUILD) -j $(JOBS) --target quorlane-cli quorlane-batch-clips quorlane-farm-decode
	timeout -k 30 $(FARM_SECONDS) tests/farm/run.sh $(BUILD)

# The .deb (CPack) under $(BUILD)/packages/, checked by lintian; the programs are stripped in it.
PACKAGE_DEPS = dpkg-dev lintian desktop-file-utils appstream file man-db bash-completion
package: $(BUILD)/build.ninja
	@./scripts/install-deps.sh $(PACKAGE_DEPS)
	cmake --build $(BUILD) -j $(JOBS) --target quorlane_installed
	rm -f $(BUILD)/packages/quorlane_*.deb
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error $(BUILD)/packages/quorlane_*.deb

# The package unpacked into a temporary root and an install into a temporary prefix, used as an
# installed program (tests/package/run.sh).
test-package: package
	cmake --build $(BUILD) -j $(JOBS) --target quorlane-browser-clip
	tests/package/run.sh $(BUILD)

# The player in real X11 windows under Xvfb: embedded into a host window by its id, and quorlane-cli play
# in its own window with the keys a user presses, sound and picture in step where they are seen and
# heard, a start position without a flash of the file's start, and an ending display with SIGTERM.
# Captures of the windows land in XVFB_SHOTS.
XVFB_SHOTS ?= $(BUILD)/xvfb-shots
test-xvfb: $(BUILD)/build.ninja
	@./scripts/install-deps.sh libx11-dev
	cmake --build $(BUILD) -j $(JOBS) --target player_xvfb_test player_test quorlane-cli
	mkdir -p $(XVFB_SHOTS)
	QUORLANE_SHOTS=$(abspath $(XVFB_SHOTS)) LC_ALL=C.UTF-8 SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1280x720x24" \
	  sh -c '$(BUILD)/tests/bin/player_xvfb_test && \
	         $(BUILD)/tests/bin/player_test --gtest_filter=PlayerTest.PlaysInsideAHostWindowAndFollowsItsSize'

$(SAN_BUILD)/build.ninja:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORLANE_SANITIZE=address,undefined $(CMAKE_ARGS)

# LeakSanitizer's tracer crashes ("Tracer caught signal 11") while it reads a bogus dynamic TLS range of
# the run-time loaded media libraries at the exit of some processes, after their test passed: a failed
# test runs once more, and the tests where it happens every time run without the leak check (still
# under AddressSanitizer and UndefinedBehaviorSanitizer).
SAN_NO_LEAK_CHECK ?= ^(RunTest\.StopGivesCompleteShorterFile|Turns/TurnedClip\.OutputShowsThePictureUpright/Yuv422FilteredTurn270)
test-sanitize: deps $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --repeat until-pass:2 -E '$(SAN_NO_LEAK_CHECK)'
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -R '$(SAN_NO_LEAK_CHECK)'

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLANE_SANITIZE=thread $(CMAKE_ARGS)

# ThreadSanitizer over the engine component, the previewer, the engine's threading tests,
# output names taken at once, the conversion run and the player.
TSAN_TARGETS ?= component_threads_test component_options_test services_logger_test filters_previewer_test \
                run_features_test component_stress_test component_decoder_threads_test core_test core_run_test \
                player_parts_test player_test
TSAN_TESTS   ?= ^(TranskitThreads\.|TranskitStress\.|TranskitDecoderThreads\.|PauseGate\.|MainThreadCalls\.|LoggerDelivery\.|PreviewTest\.|RunFeatures\.(ComponentHooks|Preview)|OutputNaming\.Claim|Run\.|PacketQueue\.|PlayerTest\.|Player/(ExactSeek|Volume|Surface|BadInput|Display|Damaged|Upload)\.)
test-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# The whole suite once more with NDEBUG and full optimisation.
$(RELEASE_BUILD)/build.ninja:
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

test-release: deps $(RELEASE_BUILD)/build.ninja
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	cd $(RELEASE_BUILD) && ctest --output-on-failure -j $(JOBS)

# libFuzzer targets, built with clang in their own folder; each runs FUZZ_SECONDS from corpora that
# the fixture generator seeds. Findings land in $(FUZZ_BUILD)/findings/.
fuzz-deps:
	@./scripts/install-deps.sh clang libclang-rt-14-dev

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORLANE_FUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_ARGS)

fuzz-build: fuzz-deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target quorlane-fuzz-seeds $(addprefix fuzz-,$(FUZZ_TARGETS))

fuzz: fuzz-build
	@./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	@echo "Benchmarks live under bench/; see bench/README.md"

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD)
