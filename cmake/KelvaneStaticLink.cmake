# The link options that make the programs static: KELVANE_STATIC_LINK, empty
# when they are linked dynamically.
#
# A static program needs no dynamic loader and no relocations of shared
# libraries at start-up, which is most of what a run costs. It is linked as a
# static PIE with an exception frame index: every run ends by unwinding to
# serve_request, and a plain -static link leaves the unwinder to sort the
# frame tables of the whole program at the first throw, which costs more than
# the dynamic loading saved. Where static PIE links are not possible, the C++
# run-time alone is linked in. The sanitizers need their shared run-time.
#
# Include it before the first target: a static PIE needs every object
# compiled as position-independent code (CMAKE_POSITION_INDEPENDENT_CODE).
include_guard(GLOBAL)

set(KELVANE_STATIC_LINK "")
if(KELVANE_STATIC AND NOT (KELVANE_SANITIZE OR KELVANE_FUZZ))
  include(CheckCXXSourceCompiles)
  set(kelvane_link_probe "#include <stdexcept>
    int main(int argc, char**) { try { throw std::runtime_error(\"x\"); } catch (...) { return argc - 1; } }")
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,--eh-frame-hdr)
  check_cxx_source_compiles("${kelvane_link_probe}" KELVANE_CAN_LINK_STATIC_PIE)
  set(CMAKE_REQUIRED_FLAGS "")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  check_cxx_source_compiles("${kelvane_link_probe}" KELVANE_CAN_LINK_STATIC_RUNTIME)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_FLAGS)
  if(KELVANE_CAN_LINK_STATIC_PIE)
    set(KELVANE_STATIC_LINK -static-pie -Wl,--eh-frame-hdr)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  elseif(KELVANE_CAN_LINK_STATIC_RUNTIME)
    set(KELVANE_STATIC_LINK -static-libstdc++ -static-libgcc)
  else()
    message(STATUS "No static libraries: the programs are linked dynamically")
  endif()
endif()
