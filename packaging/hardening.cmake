# Debian's hardening flags (dpkg-buildflags with hardening=+all: _FORTIFY_SOURCE, the stack
# protector, format checks, relro and immediate binding) for every target, so that the packaged
# programs and libraries carry them. Only the hardening part of the flags is taken: the build
# type keeps its own optimisation and debug options. Left out of sanitizer and fuzz builds,
# whose run-time checks stand in for them (and _FORTIFY_SOURCE gets in AddressSanitizer's way).
option(TANKGATE_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
find_program(TANKGATE_DPKG_BUILDFLAGS dpkg-buildflags)
if(TANKGATE_HARDENING AND NOT TANKGATE_SANITIZE AND NOT TANKGATE_FUZZ)
  if(NOT TANKGATE_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) is needed for the hardening flags; "
                        "-DTANKGATE_HARDENING=OFF builds without them")
  endif()
  set(_hardening_compile "")
  set(_hardening_link "")
  foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${TANKGATE_DPKG_BUILDFLAGS} --get ${_kind}
                    OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    foreach(_flag IN LISTS _flags)
      # The build type's own: optimisation, debug information, file-name mapping.
      if(_flag MATCHES "^-O|^-g|^-f(file|debug|macro)-prefix-map=")
        continue()
      endif()
      if(_kind STREQUAL "LDFLAGS")
        list(APPEND _hardening_link ${_flag})
      else()
        list(APPEND _hardening_compile ${_flag})
      endif()
    endforeach()
  endforeach()
  add_compile_options(${_hardening_compile})
  add_link_options(${_hardening_link})
  message(STATUS "Hardening flags: ${_hardening_compile} ${_hardening_link}")
endif()
