# Release packages: a zip from the Windows build; a .tar.gz, and the .debs dedive (the
# command and the shared library libdedive) and dedive-dev (what target programs are built
# with), from the native one.
set(CPACK_PACKAGE_NAME dedive)
set(CPACK_PACKAGE_VENDOR "The dedive developers")
set(CPACK_PACKAGE_CONTACT "The dedive developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ask a running process to be killed or interrupted")
set(CPACK_PACKAGE_DESCRIPTION
    "dedive sets the kill event or the interrupt event that a running process has\n\
created, and ends at once. It never opens the target process itself: the event\n\
names are the whole protocol. On POSIX systems the events are FIFOs held open by\n\
their target.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME dedive)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME dedive-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "dedive (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "what programs are built with to receive dedive's requests\n\
The headers dedive/target.h and dedive/sender.h, the static library, the CMake package\n\
(find_package(dedive)) and the pkg-config file dedive.pc of libdedive.")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
