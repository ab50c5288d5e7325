# The README's contract: `make demo` and `make test` each install what is
# missing, build, and run. The build itself is CMake; this file only drives it.
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build deps test test-sanitize fuzz seeds demo example bench bench-scale clean

all: build

deps:
	@./scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build directory of its own; any report fails the run.
test-sanitize: deps
	cmake -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=Debug -DSONDRAK_SANITIZE=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# libFuzzer on the open-and-dump path and on the probe, each for FUZZ_SECONDS
# on top of the checked-in seeds; what it learns stays in fuzz/out/.
FUZZ_SECONDS ?= 60
fuzz:
	@WITH_FUZZ=1 ./scripts/deps.sh
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONDRAK_FUZZ=ON -DSONDRAK_TESTS=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_read fuzz_probe
	mkdir -p fuzz/out/read fuzz/out/probe
	./$(BUILD)-fuzz/fuzz/fuzz_read -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=10 \
		-artifact_prefix=fuzz/out/ fuzz/out/read fuzz/corpus/read
	./$(BUILD)-fuzz/fuzz/fuzz_probe -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=10 \
		-artifact_prefix=fuzz/out/ fuzz/out/probe fuzz/corpus/probe

# The writer-made fuzzing seeds; the rest of fuzz/corpus is described in
# fuzz/corpus/NOTICE.
seeds: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target wdbgen-seeds wdbgen-demo
	./$(BUILD)/wdbgen-seeds fuzz/corpus/read
	./$(BUILD)/wdbgen-demo fuzz/corpus/read/demo.wdb

demo: deps
	$(MAKE) build
	./$(BUILD)/sondrak -dump -in examples/demo.wdb
	./$(BUILD)/wdb2vcd --no-date examples/demo.wdb
	./$(BUILD)/wdb2fst --no-date -o $(BUILD)/demo.fst --gtkw=$(BUILD)/demo.gtkw examples/demo.wdb
	@echo "wrote $(BUILD)/demo.fst and $(BUILD)/demo.gtkw (gtkwave $(BUILD)/demo.gtkw)"
	@if [ -d $(BUILD)/python ] && ls $(BUILD)/python/sondrak*.so >/dev/null 2>&1; then \
		PYTHONPATH=$(BUILD)/python /usr/bin/python3 examples/check_demo.py examples/demo.wdb; \
	else echo "the Python module was not built; skipping examples/check_demo.py"; fi

# examples/demo.wdb is made by the project's writer; this remakes it.
example: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target wdbgen-demo
	./$(BUILD)/wdbgen-demo examples/demo.wdb

# The benchmark: a release build of its own, the databases made once and kept
# in $(BENCH)/dbs/ (10k-10m-spread: the same counts over ~921 arenas and
# 16 times as many time steps), and a table of the floor against the dump, from
# BENCH_ROUNDS interleaved rounds. bench-scale adds the larger databases.
# BENCH_BEFORE=DIR also times the commands of an earlier build directory.
# wdb2vcd runs against GTKWave's fst2vcd on the FST of its own VCD, with the
# rule that its peak memory stays under the file's size + 64 MiB; wdb2fst
# against the pipe wdb2vcd | vcd2fst, by time, FST size and peak memory; the
# Python module loads every signal as arrays, against the dump.
BENCH        ?= $(BUILD)-bench
BENCH_DBS    ?= 10k-10m 10k-10m-spread
BENCH_ROUNDS ?= 5
BENCH_BEFORE ?=
bench: deps
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DSONDRAK_BENCH=ON -DSONDRAK_TESTS=OFF
	cmake --build $(BENCH) -j $(JOBS) --target sondrak wdb2vcd wdb2fst sondrak_py bench-gen bench-floor bench-run
	./$(BENCH)/bench/bench-run --bin $(BENCH) --dbs $(BENCH)/dbs --rounds $(BENCH_ROUNDS) \
		$(if $(BENCH_BEFORE),--before $(BENCH_BEFORE)) $(BENCH_DBS)

bench-scale:
	$(MAKE) bench BENCH_DBS="10k-10m 10k-10m-spread 100k-10m 10k-100m"

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-fuzz $(BENCH)
