# Thin wrapper over CMake. BUILD may name another build directory.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all build test demo demo-fbb install clean format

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

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
