# SPDX-License-Identifier: MIT
# The generator of scripts/resource-bounds.sh: worst-case inputs for the
# whole-process memory and time table in docs/resource-bounds.md.
add_executable(make_bounds_inputs ${CMAKE_CURRENT_LIST_DIR}/make_bounds_inputs.cpp)
target_link_libraries(make_bounds_inputs PRIVATE brindlecot_bench_data brindlecot_warnings fmt::fmt)
