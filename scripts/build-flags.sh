#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How the main build (build/) is configured, by scripts/run.sh, scripts/test.sh
# and scripts/package.sh alike, so that the program that is started, the one
# the tests run and the one the package holds are one build. Sourced from the
# top of the source tree; sets main_build_options, the options for cmake.
#
# A warning is an error, here as in every build of the tests. The compiler
# and linker flags are those of Debian's own packages with all
# hardening (fortified functions, stack protector, relocations read-only and
# bound at start), without their -g and -O2, which the build type gives.

main_build_flags() {
  DEB_BUILD_MAINT_OPTIONS="hardening=+all" \
    DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2" \
    dpkg-buildflags --get "$1"
}
main_build_options=(
  -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  -DCMAKE_CXX_FLAGS="$(main_build_flags CPPFLAGS) $(main_build_flags CXXFLAGS)"
  -DCMAKE_EXE_LINKER_FLAGS="$(main_build_flags LDFLAGS)"
)
unset -f main_build_flags
