# The two commands of the README, and their helpers.
#   make run    installs what is missing, builds, starts scribreld on its defaults
#   make test   installs what is missing, builds, runs every test (plain, under
#               AddressSanitizer+UndefinedBehaviorSanitizer, the concurrency tests
#               under ThreadSanitizer, and the fuzz targets for a bounded run)
# Every configuration is a preset of CMakePresets.json; the targets below only
# call them.
#   make run ARGS="--port 9000"   passes flags to scribreld
#   make deb    builds the Debian package build/release/scribreld_<version>_<arch>.deb
#   make tidy   clang-tidy over every target (one of the stages of make test)
#   make coverage   the suite under gcov, an HTML report in build/coverage/html/
# JOBS (default: every core) sets the parallel build and test jobs.

SHELL := /bin/bash
JOBS ?= $(shell nproc)
FUZZ_RUNS ?= 20000

RUN_PACKAGES := g++ cmake ninja-build libboost1.81-dev libxxhash-dev libutf8proc-dev
DEB_PACKAGES := $(RUN_PACKAGES) dpkg-dev file
# The package tests stage an install, build the package and check it with
# dpkg-deb, the unit with systemd-analyze (and the server under strace against
# its system-call filter), the man page with groff and man, the
# completions through bash-completion's loader, the proxy example with nginx.
TEST_PACKAGES := $(DEB_PACKAGES) googletest libgtest-dev libgmock-dev libbenchmark-dev clang-14 \
                 libclang-rt-14-dev clang-format-14 clang-tidy-14 bash zsh fish bash-completion groff-base man-db systemd \
                 strace nginx-light openssl curl
BENCH_PACKAGES := $(TEST_PACKAGES) wrk nginx-light valgrind python3 ripgrep
COVERAGE_PACKAGES := $(TEST_PACKAGES) gcovr python3
# The browser tests drive Debian's Chromium (never a downloaded browser).
TEST_PACKAGES += chromium

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

define install_missing
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi
endef

.PHONY: run test deb deps-run deps-test deps-bench deps-deb deps-coverage build build-release test-plain test-asan \
        test-tsan test-fuzz format format-check bench tidy coverage

deps-run:
	$(call install_missing,$(RUN_PACKAGES))

deps-test:
	$(call install_missing,$(TEST_PACKAGES))

deps-bench:
	$(call install_missing,$(BENCH_PACKAGES))

deps-deb:
	$(call install_missing,$(DEB_PACKAGES))

deps-coverage:
	$(call install_missing,$(COVERAGE_PACKAGES))

build-release: deps-run
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Earlier versions and deleted documents go to ./history beside ./data; an
# empty SCRIBRELD_HISTORY_DIR in the environment keeps none.
SCRIBRELD_HISTORY_DIR ?= ./history

run: build-release
	SCRIBRELD_HISTORY_DIR=$(SCRIBRELD_HISTORY_DIR) ./build/release/scribreld $(ARGS)

# Every stage runs, also after one has failed, so that one failure hides no
# other; each ends with one line (its outcome and duration), the lines are
# repeated at the end, and the command fails if any stage did.
TEST_STAGES := format-check tidy test-plain test-asan test-tsan test-fuzz test-web-format test-web-types test-web-unit \
               test-web-browser

test: deps-test
	@failed=0; summary=""; \
	for stage in $(TEST_STAGES); do \
	  start=$$(date +%s); \
	  if $(MAKE) --no-print-directory $$stage; then outcome=passed; else outcome=FAILED; failed=1; fi; \
	  line=$$(printf 'stage %-18s %-6s %5d s' $$stage $$outcome $$(( $$(date +%s) - start ))); \
	  echo "$$line"; summary="$$summary$$line"$$'\n'; \
	done; \
	echo; printf '%s' "$$summary"; \
	if [ $$failed = 0 ]; then echo "All test stages passed."; else echo "Some test stages FAILED."; exit 1; fi

# clang-tidy reads the tidy preset's compile commands; nothing is compiled.
tidy:
	cmake --preset tidy
	run-clang-tidy-14 -p build/tidy -quiet -j $(JOBS) > build/tidy/report.txt 2>&1; status=$$?; \
	  grep -E '(warning|error):' build/tidy/report.txt | sort -u; \
	  [ $$status = 0 ] || { echo "clang-tidy found the above (whole report: build/tidy/report.txt)"; exit 1; }

coverage: deps-coverage
	cmake --preset coverage
	cmake --build --preset coverage -j $(JOBS)
	find build/coverage -name '*.gcda' -delete
	ctest --preset coverage -j $(JOBS); echo $$? > build/coverage/ctest-status
	mkdir -p build/coverage/html
	gcovr --root . --object-directory build/coverage --exclude 'tests/' --exclude 'bench/' --exclude 'fuzz/' \
	  --exclude-unreachable-branches --exclude-throw-branches --html-details build/coverage/html/index.html \
	  --json-summary build/coverage/summary.json --print-summary
	python3 cmake/coverage_by_module.py build/coverage/summary.json
	@test "$$(cat build/coverage/ctest-status)" = 0 || { echo "make coverage: some tests failed"; exit 1; }

test-plain:
	cmake --preset plain
	cmake --build --preset plain -j $(JOBS)
	ctest --preset plain -j $(JOBS)

test-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

test-fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@set -e; for f in build/fuzz/fuzz/*_fuzz; do \
	  name=$$(basename $$f); corpus=fuzz/corpus/$${name%_fuzz}; \
	  work=$$(mktemp -d); [ -d $$corpus ] && cp -r $$corpus/. $$work/ || true; \
	  echo "== $$name: $(FUZZ_RUNS) runs"; \
	  $$f -runs=$(FUZZ_RUNS) -max_total_time=120 -timeout=10 -rss_limit_mb=2048 $$work; \
	  rm -rf $$work; \
	done

# The front end's bundle goes into the package when its sources are here.
deb: deps-deb
	@if [ -f web/package.json ]; then $(MAKE) web; fi
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	cpack --preset deb

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i

format-check:
	@files=$$(git ls-files '*.cpp' '*.h'); \
	if [ -n "$$files" ] && ! clang-format-14 --dry-run --Werror $$files; then \
	  echo "Formatting drift: run 'make format'"; exit 1; fi

bench: deps-bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)

# The browser front end: web/ (sources, exact npm pins) bundled into static/.
# Node.js 20 or later and npm come with the machine; `npm ci` runs only when
# node_modules is missing or older than the lock file.
.PHONY: web web-check test-web test-web-format test-web-types test-web-unit test-web-browser
run: web

web-check:
	@command -v node >/dev/null && command -v npm >/dev/null || { echo "web/ needs Node.js 20+ and npm"; exit 1; }
	@node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' || \
	  { echo "web/ needs Node.js 20 or later (found $$(node --version))"; exit 1; }

web/node_modules/.package-lock.json: web/package.json web/package-lock.json | web-check
	cd web && npm ci --no-audit --no-fund

web: web-check web/node_modules/.package-lock.json
	cd web && node build.mjs && node tools/gzip.mjs

# web/ is formatted by prettier (web/.prettierrc.json): `cd web && npx prettier --write .`
test-web-format: web/node_modules/.package-lock.json
	cd web && node_modules/.bin/prettier --check --log-level warn .

# The sources' JSDoc types (web/tsconfig.json: checkJs over web/src).
test-web-types: web/node_modules/.package-lock.json
	cd web && node_modules/.bin/tsc -p . --noEmit

test-web-unit: web/node_modules/.package-lock.json
	cd web && node --test test/unit/

# Against the plain build's scribreld; screenshots go to build/web-test-output.
test-web-browser: web
	cmake --preset plain
	cmake --build --preset plain --target scribreld -j $(JOBS)
	cd web && SCRIBRELD=../build/plain/scribreld SCRIBREL_TEST_OUTPUT=../build/web-test-output \
	  timeout 1200 node --test --test-concurrency=1 --test-timeout=300000 test/browser/

test-web: test-web-format test-web-types test-web-unit test-web-browser
