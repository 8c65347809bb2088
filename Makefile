# Front door: make, make test, make play, make check (address+undefined), make tsan, make bench
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PKGS := cmake g++ make pkg-config libgtest-dev libgmock-dev libsdl2-dev libsndfile1-dev
# The build's own makes run inside this one; their directory lines are noise.
MAKEFLAGS += --no-print-directory

.PHONY: all deps build test play check tsan bench format format-check clean

all: build

deps:
	@.ci/ensure-deps $(PKGS)

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Builds only the program and the examples it plays.
play: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target quorvelandine examples
	@cd examples && ../$(BUILD)/quorvelandine

# Address and undefined-behaviour sanitizers over the whole test suite.
check: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

# Thread sanitizer over the playback engine's tests.
tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -L playback

bench: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# Formats every C++ source with the project's .clang-format; format-check only reports.
FORMAT_FILES = git ls-files '*.cpp' '*.h'
format:
	@.ci/ensure-deps clang-format
	@$(FORMAT_FILES) | xargs clang-format -i

format-check:
	@.ci/ensure-deps clang-format
	@$(FORMAT_FILES) | xargs clang-format --dry-run -Werror

clean:
	rm -rf build build-asan build-tsan
