# The README's contract: `make demo` and `make test` each install what is
# missing, build, and run. The build itself is CMake; this file only drives it.
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build deps test demo example clean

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

demo: deps
	$(MAKE) build
	./$(BUILD)/sondrak -dump -in examples/demo.wdb

# examples/demo.wdb is made by the project's writer; this remakes it.
example: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target wdbgen-demo
	./$(BUILD)/wdbgen-demo examples/demo.wdb

clean:
	rm -rf $(BUILD)
