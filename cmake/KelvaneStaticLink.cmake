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
# The probe throws and starts a thread, as a run does, and is run as well as
# linked: a static program with threads may link and yet not start.
#
# Include it before the first target: a static PIE needs every object
# compiled as position-independent code (CMAKE_POSITION_INDEPENDENT_CODE).
include_guard(GLOBAL)

set(KELVANE_STATIC_LINK "")
if(KELVANE_STATIC AND NOT (KELVANE_SANITIZE OR KELVANE_FUZZ OR KELVANE_TSAN))
  include(CheckCXXSourceCompiles)
  include(CheckCXXSourceRuns)
  set(kelvane_link_probe "#include <stdexcept>
    #include <thread>
    int main(int argc, char**) {
      int got = 1;
      std::thread worker([&got] { got = 0; });
      worker.join();
      try { throw std::runtime_error(\"x\"); } catch (...) { return got + argc - 1; } }")
  if(CMAKE_CROSSCOMPILING)
    set(kelvane_probe check_cxx_source_compiles)
  else()
    set(kelvane_probe check_cxx_source_runs)
  endif()
  set(CMAKE_REQUIRED_FLAGS "-fPIE -pthread")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,--eh-frame-hdr)
  cmake_language(CALL ${kelvane_probe} "${kelvane_link_probe}"
                 KELVANE_CAN_RUN_STATIC_PIE_WITH_THREADS)
  set(CMAKE_REQUIRED_FLAGS -pthread)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  cmake_language(CALL ${kelvane_probe} "${kelvane_link_probe}"
                 KELVANE_CAN_RUN_STATIC_RUNTIME_WITH_THREADS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_FLAGS)
  if(KELVANE_CAN_RUN_STATIC_PIE_WITH_THREADS)
    set(KELVANE_STATIC_LINK -static-pie -Wl,--eh-frame-hdr)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  elseif(KELVANE_CAN_RUN_STATIC_RUNTIME_WITH_THREADS)
    set(KELVANE_STATIC_LINK -static-libstdc++ -static-libgcc)
  else()
    message(STATUS "No static libraries: the programs are linked dynamically")
  endif()
endif()
