# make run   installs what is missing, builds, and starts the server on the example data in server/
# make test  installs what is missing, builds, and runs every test
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# WERROR=ON turns warnings in our code into errors (as CI does).
WERROR ?= OFF

.PHONY: setup build run test bench clean

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUB_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	cd server && ../$(BUILD_DIR)/zubarok-server

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD_DIR)/bench/zubarok-bench

clean:
	rm -rf $(BUILD_DIR) build-san
