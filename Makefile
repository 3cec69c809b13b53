# Quick start:
#   make demo   builds the program and runs it on a bundled sample chain
#   make test   installs what is missing, builds from scratch, runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test demo deps clean

all: build

deps:
	tools/install_deps.sh

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	rm -rf $(BUILD)
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: deps build
	tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
