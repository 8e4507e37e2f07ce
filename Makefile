# The two commands of the README, and their helpers.
#   make run    installs what is missing, builds, starts scribreld on its defaults
#   make test   installs what is missing, builds, runs every test (plain, under
#               AddressSanitizer+UndefinedBehaviorSanitizer, the concurrency tests
#               under ThreadSanitizer, and the fuzz targets for a bounded run)

SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_RUNS ?= 20000

RUN_PACKAGES := g++ cmake ninja-build libboost1.81-dev
TEST_PACKAGES := $(RUN_PACKAGES) googletest libgtest-dev libgmock-dev libbenchmark-dev clang-14 \
                 libclang-rt-14-dev clang-format-14 bash zsh fish
BENCH_PACKAGES := $(TEST_PACKAGES) wrk nginx-light valgrind

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

define install_missing
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

.PHONY: run test deps-run deps-test deps-bench build build-release test-plain test-asan test-tsan test-fuzz \
        format format-check bench

deps-run:
	$(call install_missing,$(RUN_PACKAGES))

deps-test:
	$(call install_missing,$(TEST_PACKAGES))

deps-bench:
	$(call install_missing,$(BENCH_PACKAGES))

build-release: deps-run
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build build/release --target scribreld -j $(JOBS)

run: build-release
	./build/release/scribreld

test: deps-test format-check test-plain test-asan test-tsan test-fuzz
	@echo "All test stages passed."

build/plain/build.ninja:
	cmake -S . -B build/plain -G Ninja -DSCRIBREL_WERROR=ON

test-plain: build/plain/build.ninja
	cmake --build build/plain -j $(JOBS)
	cd build/plain && ctest --output-on-failure -j $(JOBS) --timeout 300

test-asan:
	cmake -S . -B build/asan -G Ninja -DSCRIBREL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DSCRIBREL_SANITIZE=address,undefined
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

test-tsan:
	cmake -S . -B build/tsan -G Ninja -DSCRIBREL_WERROR=ON -DSCRIBREL_SANITIZE=thread
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --timeout 600 -R Concurrency

test-fuzz:
	CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DSCRIBREL_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build build/fuzz --target fuzz_all -j $(JOBS)
	@set -e; for f in build/fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$f); corpus=fuzz/corpus/$${name%_fuzz}; \
	  work=$$(mktemp -d); [ -d $$corpus ] && cp -r $$corpus/. $$work/ || true; \
	  echo "== $$name: $(FUZZ_RUNS) runs"; \
	  $$f -runs=$(FUZZ_RUNS) -max_total_time=120 -timeout=10 -rss_limit_mb=2048 $$work; \
	  rm -rf $$work; \
	done

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i

format-check:
	@files=$$(git ls-files '*.cpp' '*.h'); \
	if [ -n "$$files" ] && ! clang-format-14 --dry-run --Werror $$files; then \
	  echo "Formatting drift: run 'make format'"; exit 1; fi

bench: deps-bench
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSCRIBREL_BENCH=ON
	cmake --build build/bench -j $(JOBS)
