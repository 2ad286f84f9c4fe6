# Entry points for people and CI. `make run` and `make test` set the machine up first.
BUILD ?= build
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
CMAKE_FLAGS ?= -DKOV_WERROR=ON

.PHONY: setup configure build test run bench clean

setup:
	$(SUDO) scripts/setup

configure:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup configure
	cmake --build $(BUILD)

test: build
	scripts/test $(BUILD)

# The pinned tools that scripts/setup installs live in .tools/ of the checkout.
run: build
	KOV_TOOLS_DIR="$${KOV_TOOLS_DIR-$(CURDIR)/.tools}" $(BUILD)/app/kov_convert

bench: build
	scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD)
