# Front door: make, make test, make play, make check (address+undefined), make tsan, make bench,
# make install / uninstall (PREFIX, DESTDIR), make deb, make deb-lint, make man-check,
# make fuzz (libFuzzer targets), make soak (hundreds of plays in one run under the sanitizers)
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# What building and playing need; every target installs these.
PKGS := cmake g++ make pkg-config libgtest-dev libgmock-dev libsdl2-dev libsndfile1-dev
# The Python module: Debian's python3 with its headers, pybind11 and numpy.
PKGS += python3-dev python3-pybind11 python3-numpy
# The GStreamer plugin: GStreamer's development files, with the base class for decoders of
# whole files from the "bad" plugins' library.
PKGS += libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
# What the tests add: the live-output test's sound server and recorder; mus-midi's checks,
# an independent MIDI reader, two General MIDI synthesizers and a sound font (FluidSynth is
# also the render benchmark's yardstick; TiMidity++ times the onsets), and ABC to MIDI for
# the tunes brought in.
TEST_PKGS := pulseaudio pulseaudio-utils python3-mido fluidsynth timidity timgm6mb-soundfont abcmidi
# The piano rolls' check renders them.
TEST_PKGS += librsvg2-bin
# sox: a reader of the WAV files besides libsndfile and Python's own.
TEST_PKGS += sox
# The Python module's tests.
TEST_PKGS += python3-pytest
# The plugin's tests: gst-launch-1.0 and gst-typefind-1.0, gst-discoverer-1.0, decodebin,
# audioconvert and appsink, GStreamer from Python; the desktop entry's and MIME type's checks.
TEST_PKGS += gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps
TEST_PKGS += python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0
TEST_PKGS += desktop-file-utils shared-mime-info
# The build's own makes run inside this one; their directory lines are noise.
MAKEFLAGS += --no-print-directory
FUZZ_PKGS := clang-14 libclang-rt-14-dev
# The printer port on a real kernel: Debian's kernel and its headers for the test port's
# module, QEMU to boot it, busybox and cpio for its initramfs, kmod for the modules'
# dependencies.
PPDEV_PKGS := qemu-system-x86 linux-image-amd64 linux-headers-amd64 busybox-static kmod cpio python3

PREFIX ?= /usr/local
# Where .ci/ensure-deps keeps apt's output.
export QV_APT_LOG ?= $(abspath $(BUILD))/apt.log
# The manual pages are checked with mandoc; the package is made by CPack with the Debian tools.
MAN_PKGS := mandoc
DEB_PKGS := dpkg-dev file
LINT_PKGS := lintian

# The configure of the main build, and of the address and undefined-behaviour sanitizer build.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
CONFIGURE_ASAN = cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined >/dev/null

.PHONY: all deps test-deps rolls build test play check tsan clang-test cppcheck bench fuzz-build fuzz soak format format-check layers-check shell-lint clean install uninstall deb deb-lint man-check web web-serve web-node web-test web-bench web-lint ppdev-test ppdev-bench

all: build

deps:
	@.ci/ensure-deps $(PKGS)

test-deps: deps
	@.ci/ensure-deps $(TEST_PKGS)

build: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS)

test: build test-deps
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Builds only the program and the examples it plays.
play: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target quorvelandine examples
	@cd examples && ../$(BUILD)/quorvelandine

# Address and undefined-behaviour sanitizers over the whole test suite.
check: test-deps
	@$(CONFIGURE_ASAN)
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

# Thread sanitizer over the playback engine's tests.
tsan: test-deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -L playback

# A second compiler: everything, the benchmarks too, built with clang and its warnings as
# errors, and the unit tests run. The playback tests (threads, timing, the programs end to
# end) run under gcc, the sanitizers and the thread sanitizer already; here the unit label
# shows the same code doing the same under another compiler's reading, cheaply.
CLANG_PKGS := clang-14
clang-test: test-deps
	@.ci/ensure-deps $(CLANG_PKGS)
	@cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 >/dev/null
	@cmake --build build-clang -j $(JOBS) --target all benchmarks
	@cd build-clang && ctest --output-on-failure -j $(JOBS) -L unit

# A static analyser over every C++ and C source the build compiles (build/'s compile
# commands), with the headers they include: cppcheck's warnings, performance and
# portability checks, told the macros of GoogleTest, POSIX, glibc and GLib (the GStreamer
# plugin). A finding is fixed, or suppressed where it stands with its reason
# (// cppcheck-suppress ID under a line that says why). readdir is never flagged: glibc's
# is safe for one stream read by one thread, which is how every one of ours is read, and
# readdir_r, which cppcheck would have instead, is deprecated.
CPPCHECK_PKGS := cppcheck
cppcheck: deps
	@.ci/ensure-deps $(CPPCHECK_PKGS)
	@$(CONFIGURE)
	@cppcheck --project=$(BUILD)/compile_commands.json -j $(JOBS) --quiet --error-exitcode=1 \
	  --enable=warning,performance,portability --library=googletest,posix,gnu,gtk --inline-suppr \
	  --suppress=missingIncludeSystem --suppress=readdirCalled --template='{file}:{line}:{column}: {severity}: {message} [{id}]'

# The fuzz targets of fuzz/, built with clang, each run for FUZZ_SECONDS with FUZZ_JOBS
# workers; FUZZ_TARGETS picks some by name. The corpus grows in build-fuzz/fuzz/corpus.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?=
fuzz-build: deps
	@.ci/ensure-deps $(FUZZ_PKGS)
	@cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DQV_FUZZ=ON >/dev/null
	@cmake --build build-fuzz --target fuzzers -j $(JOBS)

fuzz: fuzz-build
	@fuzz/run build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# Every example and SOAK_PIECES random pieces played in one run of the program on the fast
# clock, under the address and undefined-behaviour sanitizers with leak checking.
SOAK_PIECES ?= 300
soak: deps
	@$(CONFIGURE_ASAN)
	@cmake --build build-asan -j $(JOBS) --target quorvelandine soak
	@build-asan/tests/soak --pieces $(SOAK_PIECES)

# The piano roll of every example, shown in the README (a test checks they are current).
rolls: build
	@cmake --build $(BUILD) --target rolls

bench: build test-deps
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
	@/usr/bin/python3 bench/midi_timing.py $(BUILD)/mus-midi
	@PYTHONPATH=$(BUILD)/python /usr/bin/python3 bench/bench_python.py

# Formats every C++ source with the project's .clang-format; format-check only reports.
FORMAT_FILES = git ls-files '*.cpp' '*.h'
format:
	@.ci/ensure-deps clang-format
	@$(FORMAT_FILES) | xargs clang-format -i

format-check:
	@.ci/ensure-deps clang-format
	@$(FORMAT_FILES) | xargs clang-format --dry-run -Werror

# The layer rule: which rooms each room's sources may include (.ci/layers has the table).
layers-check:
	@.ci/layers

# Every shell script of the tree (the tracked files that start with a shell's #! line)
# through shellcheck, at its default severity.
SHELL_SCRIPTS = git ls-files -z | xargs -0 awk 'FNR == 1 && /^\#!.*[\/ ](ba|da)?sh( |$$)/ { print FILENAME } { nextfile }'
shell-lint:
	@.ci/ensure-deps shellcheck
	@$(SHELL_SCRIPTS) | xargs shellcheck

clean:
	rm -rf build build-asan build-tsan build-fuzz build-web build-clang

# Installs what the build made under $(DESTDIR)$(PREFIX) and keeps the list of the files
# that went in, DESTDIR included, in $(BUILD)/installed.txt; uninstall takes exactly those
# away again (and the examples' directories once they are empty).
# The directories that the install makes (none of them there before) are kept in
# installed-dirs.txt, deepest first, so that uninstall takes away those it emptied and
# never one that was there before.
install: build
	@cmake/installed-dirs before "$(DESTDIR)$(PREFIX)" > $(BUILD)/dirs-before.txt
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@{ cat $(BUILD)/install_manifest.txt; echo; } | sed -n 's|^/|$(DESTDIR)/|p' > $(BUILD)/installed.txt
	@cmake/installed-dirs made $(BUILD)/dirs-before.txt < $(BUILD)/installed.txt > $(BUILD)/installed-dirs.txt
	@rm -f $(BUILD)/dirs-before.txt

uninstall:
	@[ -f $(BUILD)/installed.txt ] || { echo "nothing to uninstall: $(BUILD)/installed.txt is missing" >&2; exit 1; }
	@while IFS= read -r f; do rm -f -- "$$f" || exit 1; echo "-- Removed: $$f"; done < $(BUILD)/installed.txt
	@[ ! -f $(BUILD)/installed-dirs.txt ] || while IFS= read -r d; do rmdir -- "$$d" 2>/dev/null || true; done < $(BUILD)/installed-dirs.txt
	@rm -f $(BUILD)/installed.txt $(BUILD)/installed-dirs.txt

deb: build
	@.ci/ensure-deps $(DEB_PKGS)
	@rm -f $(BUILD)/package/*.deb
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@for d in $(BUILD)/package/libquorvelandine[0-9]*.deb; do cmake/debian/ldconfig-trigger "$$d" || exit 1; done
	@ls $(BUILD)/package/*.deb

# The package through lintian: no error and no warning may stand.
deb-lint: deb
	@.ci/ensure-deps $(LINT_PKGS)
	@lintian --fail-on error,warning $(BUILD)/package/*.deb

man-check:
	@.ci/ensure-deps $(MAN_PKGS)
	@mandoc -Tlint -W warning man/*.[1-9]
	@.ci/check-man

# The page (web/): the library in WebAssembly through Debian's emscripten, the page's
# scripts bundled by Debian's esbuild, its files and the examples in $(BUILD)/web/, which
# any static server serves. Debian's emscripten finds its JavaScript modules only through
# NODE_PATH.
WEB_PKGS := emscripten esbuild
EMSCRIPTEN_ENV := NODE_PATH=/usr/share/nodejs
web:
	@.ci/ensure-deps $(WEB_PKGS)
	@$(EMSCRIPTEN_ENV) cmake -S . -B build-web -DCMAKE_TOOLCHAIN_FILE=$$($(EMSCRIPTEN_ENV) em-config EMSCRIPTEN_ROOT)/cmake/Modules/Platform/Emscripten.cmake -DCMAKE_BUILD_TYPE=Release -DQV_WEB_DIR=$(abspath $(BUILD))/web -Wno-dev >/dev/null
	@$(EMSCRIPTEN_ENV) cmake --build build-web -j $(JOBS)

# Serves the page on 127.0.0.1 (WEB_PORT, 8000 unless set; 0 for any free port).
WEB_PORT ?= 8000
web-serve: web
	@python3 web/serve.py $(BUILD)/web $(WEB_PORT)

# The page in headless Chromium, driven by puppeteer-core (web/package-lock.json), against
# the native library and player; a screenshot of the page while playing goes to
# $(BUILD)/web-test/. npm comes with Debian's nodejs on some machines, alone on others.
WEB_TEST_PKGS := chromium fonts-dejavu-core
web-node:
	@.ci/ensure-deps $(WEB_TEST_PKGS)
	@command -v npm >/dev/null || .ci/ensure-deps npm
	@cd web && npm ci --no-audit --no-fund --loglevel=error

web-test: build web web-node
	@QV_BUILD=$(abspath $(BUILD)) node --test --test-concurrency=1 web/tests/

# The page's JavaScript through Debian's eslint with web/.eslintrc.json; like emscripten, it
# finds its modules only through NODE_PATH.
WEB_LINT_PKGS := eslint
web-lint:
	@.ci/ensure-deps $(WEB_LINT_PKGS)
	@NODE_PATH=/usr/share/nodejs eslint --format unix --max-warnings 0 --ext .js,.mjs --ignore-pattern 'web/node_modules/' web/

# The page's figures: its size, its time to ready, the library's render speed in the
# browser beside the native one.
web-bench: build web web-node
	@QV_BUILD=$(abspath $(BUILD)) node web/bench.mjs

# The player on /dev/parport0 of a QEMU guest running Debian's kernel, with a test port's
# module behind it that answers as the sound device does (tests/ppdev/); KVM where it
# starts a guest, TCG otherwise. ppdev-bench: the port's costs and the real clock there.
ppdev-test: deps
	@.ci/ensure-deps $(PPDEV_PKGS)
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target quorvelandine
	@tests/ppdev/run $(BUILD) test

ppdev-bench: deps
	@.ci/ensure-deps $(PPDEV_PKGS)
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target quorvelandine bench_ppdev
	@tests/ppdev/run $(BUILD) bench
