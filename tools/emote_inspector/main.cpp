// SPDX-License-Identifier: MIT
#include "run.hpp"

// Passes the arguments to run_main and returns its status unchanged.
int main(int argc, char** argv) { return emote_inspector::run_main(argc, argv); }
