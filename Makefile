# The two set-up commands: `make run` and `make test`. Both install what is missing first.
JOBS ?= 2
RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
PACKAGE_DIR := build/package
PAGES_INPUTS := $(shell find pages/src pages/public -type f 2>/dev/null) \
	$(wildcard pages/*.html pages/*.ts pages/*.json)

.PHONY: run test bench package deps run-deps pages host-release host-test test-host test-pages test-browser \
	test-desktop test-artwork artwork clean format

run: host-release
	scripts/run-pet $(RELEASE_DIR)/purrlo

test: host-test pages
	$(MAKE) test-host test-pages test-browser test-desktop test-artwork

bench: deps pages
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DPURRLO_BUILD_BENCH=ON >/dev/null
	cmake --build $(BENCH_DIR) -j$(JOBS)
	scripts/run-benchmarks $(BENCH_DIR)
	scripts/run-pet-bench
	scripts/run-ai-chat-bench

# A Debian package of a release build in build/package; checked with lintian and
# desktop-file-validate.
package: deps pages
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=Release -DPURRLO_TEST_HOOKS=OFF \
		-DPURRLO_SANITIZE=OFF -DPURRLO_BUILD_TESTS=OFF -DPURRLO_BUILD_BENCH=OFF >/dev/null
	cmake --build $(PACKAGE_DIR) -j$(JOBS) --target purrlo purrlo_changelog
	cd $(PACKAGE_DIR) && rm -f purrlo_*.deb && cpack -G DEB >/dev/null
	scripts/check-package $(PACKAGE_DIR)/purrlo_*.deb

# `make run` installs only what building and running the pet needs; the rest come with the tests,
# the benchmarks and the package.
run-deps: build/.run-deps-stamp pages/node_modules/.stamp

deps: build/.deps-stamp pages/node_modules/.stamp

build/.run-deps-stamp: scripts/install-deps
	scripts/install-deps run
	@mkdir -p build && touch $@

build/.deps-stamp: scripts/install-deps build/.run-deps-stamp
	scripts/install-deps
	@touch $@

pages/node_modules/.stamp: pages/package.json pages/package-lock.json build/.run-deps-stamp
	cd pages && npm ci --no-audit --no-fund
	@touch $@

pages: run-deps pages/dist/index.html

pages/dist/index.html: $(PAGES_INPUTS) pages/node_modules/.stamp
	cd pages && npm run build

host-release: run-deps pages
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE_DIR) -j$(JOBS) --target purrlo

host-test: deps pages
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
		-DPURRLO_SANITIZE=ON -DPURRLO_TEST_HOOKS=ON -DPURRLO_BUILD_TESTS=ON >/dev/null
	cmake --build $(TEST_DIR) -j$(JOBS)

test-host: host-test
	scripts/check-layers
	cd $(TEST_DIR) && ctest --output-on-failure -j$(JOBS)

test-pages: pages
	scripts/check-page-imports
	cd pages && npm test

test-browser: pages
	scripts/run-browser-tests

test-desktop: host-test
	scripts/run-desktop-tests $(TEST_DIR)/purrlo

# The stock frames, sounds and icons in pages/public are committed; this regenerates them.
artwork: deps
	cd tools/artwork && npm ci --no-audit --no-fund && node generate.mjs

test-artwork:
	node --test tools/artwork/check.test.mjs
	node tools/artwork/check.mjs

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp')
	cd pages && npm run --silent format

clean:
	rm -rf build pages/dist
