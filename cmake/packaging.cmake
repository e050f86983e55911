# Release packages: a zip from the Windows build; from the native one a .tar.gz, and three
# .debs, as Debian splits a library: dedive (the command, which stands alone), libdedive0
# (the shared library, named after its soname) and libdedive-dev (what programs are built
# with, on exactly that libdedive0).
set(DEDIVE_MAINTAINER "The dedive developers <developers@dedive.invalid>" CACHE STRING
    "Maintainer of the .debs and signer of their changelogs: Name <address>")
set(library_package libdedive${PROJECT_VERSION_MAJOR})

set(CPACK_PACKAGE_NAME dedive)
set(CPACK_PACKAGE_VENDOR "The dedive developers")
set(CPACK_PACKAGE_CONTACT "${DEDIVE_MAINTAINER}")
# CPack's own default: with any other summary CPackDeb puts that one line before each .deb's
# description, whose first line is then no longer the package's synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime library development)
set(CPACK_DEBIAN_PACKAGE_SOURCE dedive)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME dedive)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "ask a running process to be killed or interrupted
dedive sets the kill event or the interrupt event that a running process has
created, and ends at once, reporting the outcome by its exit status alone. It
never opens the target process itself: the names of the events are the whole
protocol. On POSIX systems the events are FIFOs that their target holds open,
so that only a live target can be asked, and only by a user that it allows.

The command is self-contained: the library that targets use is in libdedive0.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library to receive and send dedive's requests
libdedive makes any program a target of dedive's kill and interrupt requests,
in the program's own event loop: it creates the two events under exclusive
names, with rights for the creating user alone unless more are granted, and
hands out what poll, epoll, libuv or asio wait on. It also sends a request
from a program, as the dedive command does, without starting a process.

This package holds the shared library.")
# The shared library is registered by a trigger, not by maintainer scripts: no dpkg-shlibdeps
# run by cpack here (it would add ldconfig scripts), but its own shlibs file and its
# dependencies found by dpkg-shlibdeps when the package is made (packaging_project.cmake).
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(debian_control ${PROJECT_BINARY_DIR}/debian-control)
file(WRITE ${debian_control}/triggers "activate-noawait ldconfig\n")
file(WRITE ${debian_control}/shlibs
     "libdedive ${PROJECT_VERSION_MAJOR} ${library_package} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${debian_control}/triggers
                                               ${debian_control}/shlibs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdedive-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${library_package} (= ${PROJECT_VERSION})")
# 0.2.0 shipped the headers in dedive-dev, of which this package is the new name.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_REPLACES "dedive-dev (<< 0.3.0)")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_BREAKS "dedive-dev (<< 0.3.0)")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library to receive and send dedive's requests (development files)
libdedive makes any program a target of dedive's kill and interrupt requests,
in the program's own event loop, and sends requests from a program without
starting a process.

This package holds what programs are built with: the C headers
(dedive/target.h and dedive/sender.h), the static library, the link to the
shared library, the CMake package (find_package(dedive)), the pkg-config
file (dedive.pc) and the reference, libdedive(3).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)

if(DEDIVE_DEBIAN AND NOT WIN32)
  # What every package carries: its copyright in Debian's machine-readable form, with the
  # license's text, and CHANGELOG.md as a Debian changelog.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright "${license}")
  set(copyright "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^MIT License\n+Copyright[^\n]*\n+" "" license "${license}")
  string(REGEX REPLACE "\n+$" "" license "${license}")
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REGEX REPLACE "\n" "\n " license "${license}")
  file(WRITE ${PROJECT_BINARY_DIR}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: dedive

Files: *
Copyright: ${copyright}
License: Expat

License: Expat
 ${license}
")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The release's time: the commit's (SOURCE_DATE_EPOCH) for a release, or else now.
  string(TIMESTAMP release_time "%s" UTC)
  add_custom_command(OUTPUT changelog.gz
                     COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.py
                             ${PROJECT_SOURCE_DIR}/CHANGELOG.md dedive ${DEDIVE_MAINTAINER}
                             ${release_time} changelog
                     COMMAND gzip -9nf changelog
                     DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                             ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.py
                     WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS changelog.gz)
  foreach(component_package runtime:dedive library:${library_package}
                            development:libdedive-dev)
    string(REPLACE ":" ";" component_package ${component_package})
    list(GET component_package 0 component)
    list(GET component_package 1 package)
    install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/packaging_project.cmake.in
                 ${PROJECT_BINARY_DIR}/packaging_project.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging_project.cmake)
endif()

include(CPack)
