# The Debian package of both programs, built with CPack (./scripts/package):
#   cpack -G DEB --config BUILD/CPackConfig.cmake
# It holds what `cmake --install` installs under /usr (programs, desktop entry, metainfo,
# icons, manual pages, the JSON Schema) plus the copyright file and changelog Debian asks
# for. dpkg-shlibdeps finds the library dependencies.
include(GNUInstallDirs)

set(LUMORA_MAINTAINER "PNG Lumora developers <pnglumora@example.org>")
set(LUMORA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pnglumora)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${LUMORA_DOC_DIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
find_program(LUMORA_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
                   COMMAND ${LUMORA_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/packaging/changelog >
                           ${PROJECT_BINARY_DIR}/packaging/changelog.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog)
add_custom_target(lumora_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${LUMORA_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pnglumora)
set(CPACK_PACKAGE_VENDOR "The PNG Lumora developers")
set(CPACK_PACKAGE_CONTACT ${LUMORA_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer of the inner structure of PNG files")
# CPack puts the summary in front of this as the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "PNG Lumora checks a PNG file's signature, header and the CRC of every chunk,
parses each known chunk and lists the chunks in a tree. Selecting a chunk shows
its fields; selecting the file shows the decoded image.
.
The package holds the desktop viewer pnglumora and the command-line inspector
pnglumora-info, which prints the same views as text or JSON for scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
if(PNGLUMORA_BUILD32)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
# Every directory the package creates is owned by root and has the usual permissions.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
