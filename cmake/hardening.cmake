# Hardened builds, as Debian builds its packages: the hardening flags of dpkg-buildflags with
# every feature on (stack protector strong, FORTIFY_SOURCE, full RELRO with immediate
# binding, PIE), and stack clash and control-flow protection, which this compiler has but
# dpkg-buildflags does not give yet. Its other flags (optimisation, debug information,
# warnings, path maps) are left to the build type and the user.
option(DEDIVE_HARDENING "Build with Debian's hardening flags (needs dpkg-buildflags)" OFF)
if(NOT DEDIVE_HARDENING OR WIN32)
  return()
endif()
find_program(DEDIVE_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
set(hardening_flags "")
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DEDIVE_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags INCLUDE REGEX "^(-fstack-protector|-D_FORTIFY_SOURCE|-Wl,-z,|-fPIE|-pie)")
  set(hardening_${kind} ${flags})
endforeach()
add_compile_options(${hardening_CPPFLAGS} ${hardening_CXXFLAGS} -fstack-clash-protection
                    -fcf-protection)
add_link_options(${hardening_LDFLAGS})
