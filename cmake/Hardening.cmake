# The Release build is hardened as Debian builds its packages (the flags of
# dpkg-buildflags with hardening=+all): stack protection, checked string and
# memory calls (_FORTIFY_SOURCE=2, which needs -O2), format checks, a
# read-only relocation table bound at start (relro, now) and position-
# independent programs (PIE), so that the package's programs pass
# hardening-check. The sanitizer and fuzz builds bring their own
# instrumentation and are left as they are.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT MEVOLT_ASAN AND NOT MEVOLT_TSAN AND NOT MEVOLT_FUZZ)
  foreach(lang C CXX)
    string(REPLACE "-O3" "-O2" CMAKE_${lang}_FLAGS_RELEASE "${CMAKE_${lang}_FLAGS_RELEASE}")
  endforeach()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # Not control-flow protection (-fcf-protection), which Debian 12 does not
  # ask for either: its C library's start files lack it, so no program linked
  # here could carry the mark hardening-check looks for.
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
