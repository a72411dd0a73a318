// SPDX-License-Identifier: MIT
#include "zev.hpp"

// Hands the process's arguments to run_main and returns its status.
int main(int argc, char** argv) { return zev_inspector::run_main(argc, argv); }
