# Entry points: make (build), make check (every test, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer; the real-peer and kill-soak
# suites only there), make demo (demo-tcp: the
# same over loopback TCP in direct-line mode; both build only the program
# and the simulator), make install.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE ?= cmake

.PHONY: all check check-fast check-asan demo demo-tcp install clean format format-check deb

CONFIGURE = $(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

all: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	$(CONFIGURE)

$(ASAN_BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBOXGET_SANITIZE=ON

check: check-fast check-asan

# The plain build runs every test but the real-peer and kill-soak suites
# (label "once"); the sanitizer build runs them all.  The whole-program
# tests (label e2e) spend their time waiting on their peers and the clock,
# not on a core, so they run E2E_JOBS at a time (at least 8) after the
# others.  Leaks count: storage the program keeps to its end stays
# reachable, and reset_program gives it back between the runs of a test.
E2E_JOBS ?= $(shell n=$(JOBS); echo $$(( n < 8 ? 8 : n )))
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

check-fast: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE e2e
	ctest --test-dir $(BUILD) --output-on-failure -j $(E2E_JOBS) -L e2e -LE once

check-asan: $(ASAN_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE e2e
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(E2E_JOBS) -L e2e

# One whole run against the bundled simulator, in $(BUILD)/demo (state kept).
# Only the program and the simulator are built for it, into a log that is
# shown when the build fails, so that the demo is all there is to see.
DEMO_LOG = $(BUILD)/demo-build.log

.PHONY: demo-programs

demo-programs:
	@mkdir -p $(BUILD)
	@echo "== building boxget and boxget-sim (log: $(DEMO_LOG))"
	@{ [ -f $(BUILD)/CMakeCache.txt ] || $(CONFIGURE); } >$(DEMO_LOG) 2>&1 && \
	  $(CMAKE) --build $(BUILD) --target boxget boxget-sim -j $(JOBS) >>$(DEMO_LOG) 2>&1 || \
	  { cat $(DEMO_LOG); echo "== the build failed; the log is $(DEMO_LOG)" >&2; exit 1; }

demo: demo-programs
	@sh examples/demo/run-demo.sh $(BUILD) pty

demo-tcp: demo-programs
	@sh examples/demo/run-demo.sh $(BUILD) tcp

# make format: lay out the C++ sources as .clang-format says (written for
# clang-format 14, Debian 12's); make format-check: name the files that
# differ from it and fail (CI runs it).
CLANG_FORMAT ?= clang-format
FORMAT_FILES = $(shell find src sim tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)

format:
	$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check:
	@bad=0; for f in $(FORMAT_FILES); do \
	  $(CLANG_FORMAT) --style=file "$$f" | cmp -s "$$f" - || { echo "$$f: not laid out as .clang-format says (make format)"; bad=1; }; \
	done; exit $$bad

# make deb: the Debian package (debian/), built with dpkg-buildpackage from a
# copy of the tree in $(DEB_BUILD)/src, so that nothing lands beside the
# tree; the .deb files end up in $(DEB_BUILD).  DEB_BUILD_OPTIONS=nocheck
# leaves the quick tests out.
DEB_BUILD ?= $(BUILD)/deb

deb:
	rm -rf $(DEB_BUILD) && mkdir -p $(DEB_BUILD)/src
	tar -c --exclude='./build*' --exclude='./obj-*' --exclude=./.git --exclude='./$(DEB_BUILD)' . | tar -x -C $(DEB_BUILD)/src
	cd $(DEB_BUILD)/src && DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" dpkg-buildpackage -us -uc -b
	@ls $(DEB_BUILD)/*.deb

install: all
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# make fuzz: the libFuzzer targets of fuzz/ (clang), each run FUZZ_SECONDS
# on a scratch copy of its seed corpus in $(FUZZ_BUILD)/corpus/NAME; crash
# inputs land in $(FUZZ_BUILD)/artifacts/.  JOBS targets run at a time.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(sort $(basename $(notdir $(wildcard fuzz/*.cpp))))

.PHONY: fuzz

$(FUZZ_BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DBOXGET_FUZZ=ON

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)
	mkdir -p $(FUZZ_BUILD)/artifacts
	@$(MAKE) --no-print-directory -j $(JOBS) $(addprefix fuzz-run-,$(FUZZ_TARGETS))

# One target's run; `make fuzz` runs JOBS of them at a time (each is one
# process on one core).
fuzz-run-%:
	@mkdir -p $(FUZZ_BUILD)/corpus/$*
	@cp fuzz/corpus/$*/* $(FUZZ_BUILD)/corpus/$*/
	@echo "fuzz_$*: $(FUZZ_SECONDS) s"
	@$(FUZZ_BUILD)/fuzz_$* -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=$(FUZZ_BUILD)/artifacts/$*- $(FUZZ_BUILD)/corpus/$* 2>$(FUZZ_BUILD)/fuzz_$*.log \
	  || { tail -n 60 $(FUZZ_BUILD)/fuzz_$*.log; exit 1; }
	@echo "fuzz_$*: $$(grep '^Done' $(FUZZ_BUILD)/fuzz_$*.log || true)"

# make bench: the micro benchmarks of the hot paths (Google Benchmark, in
# $(BENCH_BUILD)), then whole runs of $(BUILD)/boxget against the simulator
# on a pseudo-terminal and over two Dire Wolf TNCs where direwolf is
# installed (bench/run.sh, some 10 minutes; BENCH_ARGS=--quick for a short
# one).  Results and method: docs/performance.md.  make bench-waits: the
# fixed waits against the waits that fit the line, on the real FBB over
# telnet, the simulator's kinds and the Dire Wolf pair (bench/waits.sh, some
# 20 minutes; WAITS_ARGS for its options).
BENCH_BUILD ?= build-bench
BENCH_ARGS ?=
WAITS_ARGS ?=

.PHONY: bench bench-waits

bench-waits: all
	BUILD=$(BUILD) bench/waits.sh $(WAITS_ARGS)

bench: all
	$(CMAKE) -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOXGET_BENCH=ON
	$(CMAKE) --build $(BENCH_BUILD) --target bench_micro -j $(JOBS)
	$(BENCH_BUILD)/bench_micro
	BUILD=$(BUILD) bench/run.sh $(BENCH_ARGS)
