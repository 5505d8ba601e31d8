# Thin wrapper over CMake. BUILD may name another build directory.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# The Debian package is built in a directory of its own: prefix /usr, no tests.
PACKAGE_BUILD ?= build-package

.PHONY: all build test demo demo-fbb demo-node install package clean format

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@if [ -f $(BUILD)/tests-not-built ]; then \
	    echo "make test: the tests need GoogleTest, which CMake did not find;" >&2; \
	    echo "install it (apt-get install libgtest-dev) and run make test again" >&2; \
	    exit 1; \
	fi
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	sh tools/bbs-session --kelvane $(BUILD)/kelvane --demo

# A throw-away FBB BBS (Debian's package fbb) serving the example database
# through kelvane-fbb: a short session, then a telnet session by hand.
demo-fbb: build
	$(BUILD)/fbb-demo

# A throw-away node (Debian's package uronode, run as root in namespaces of
# its own) with kelvane-fbb as its command MOD: a telnet user's session.
demo-node: build
	$(BUILD)/node-demo

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The .deb from the same install rules as make install (cmake/KelvanePackage.cmake),
# built with Debian's hardening flags where dpkg-buildflags is at hand.
package:
	@command -v dpkg-deb >/dev/null || { echo "make package needs dpkg-deb (apt-get install dpkg-dev)" >&2; exit 1; }
	if command -v dpkg-buildflags >/dev/null; then \
	    export CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)"; \
	    export LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)"; \
	fi; \
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_INSTALL_PREFIX=/usr -DKELVANE_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/kelvane_*.deb

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
