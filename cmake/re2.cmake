# SPDX-License-Identifier: GPL-3.0-or-later
# RE2, the regular expressions of brevikon-cli's scripts, as the target
# brevikon::re2. BREVIKON_RE2_PREFIX names a prefix of its own (the Windows
# cross-build's, from scripts/build-re2-windows.sh); otherwise it comes from
# pkg-config (Debian's libre2-dev), or by its header and library.
set(BREVIKON_RE2_PREFIX "" CACHE PATH "Prefix of a RE2 built for this target (empty: the system's)")
if(TARGET brevikon::re2)
  return()
endif()
if(BREVIKON_RE2_PREFIX)
  # Outside the cross-compiler's root, so named, not searched for; not cached,
  # so a new prefix takes effect at once.
  if(NOT EXISTS "${BREVIKON_RE2_PREFIX}/include/re2/re2.h" OR
     NOT EXISTS "${BREVIKON_RE2_PREFIX}/lib/libre2.a")
    message(FATAL_ERROR "no RE2 in BREVIKON_RE2_PREFIX=${BREVIKON_RE2_PREFIX}")
  endif()
  find_package(Threads REQUIRED)
  add_library(brevikon::re2 INTERFACE IMPORTED GLOBAL)
  target_include_directories(brevikon::re2 INTERFACE "${BREVIKON_RE2_PREFIX}/include")
  target_link_libraries(brevikon::re2 INTERFACE "${BREVIKON_RE2_PREFIX}/lib/libre2.a" Threads::Threads)
  return()
endif()
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(BREVIKON_RE2 QUIET IMPORTED_TARGET GLOBAL re2)
endif()
if(TARGET PkgConfig::BREVIKON_RE2)
  add_library(brevikon::re2 INTERFACE IMPORTED GLOBAL)
  target_link_libraries(brevikon::re2 INTERFACE PkgConfig::BREVIKON_RE2)
  return()
endif()
find_path(BREVIKON_RE2_INCLUDE_DIR re2/re2.h)
find_library(BREVIKON_RE2_LIBRARY re2)
if(NOT BREVIKON_RE2_INCLUDE_DIR OR NOT BREVIKON_RE2_LIBRARY)
  message(FATAL_ERROR "RE2 not found: install libre2-dev (Debian), or name its prefix in BREVIKON_RE2_PREFIX")
endif()
find_package(Threads REQUIRED)
add_library(brevikon::re2 INTERFACE IMPORTED GLOBAL)
target_include_directories(brevikon::re2 INTERFACE ${BREVIKON_RE2_INCLUDE_DIR})
target_link_libraries(brevikon::re2 INTERFACE ${BREVIKON_RE2_LIBRARY} Threads::Threads)
