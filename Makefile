# make run   installs what is missing, builds, and starts the server on the example data in server/
# make test  installs what is missing, builds, and runs every test
# make fuzz  builds the fuzz targets with clang into build-fuzz/ and runs each for FUZZ_SECONDS
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# WERROR=ON turns warnings in our code into errors (as CI does).
WERROR ?= OFF
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 30

.PHONY: setup build run test bench fuzz clean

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

fuzz: setup
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DZUB_FUZZ=ON -DZUB_BUILD_BENCH=OFF -DZUB_WERROR=$(WERROR) -DZUB_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target zub_fuzz_targets
	cd $(FUZZ_DIR) && ctest --output-on-failure -L fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) build-san $(FUZZ_DIR)
