# Install rules and the Debian package (CPack DEB): the launcher and the command in bin/, the window
# program and the clipboard helper in libexec/korvex-desktop/, the menu entry with its icons made from
# the packaged ICO at build time, the AppStream metadata, and the documents lintian asks for. Only the
# installed targets are built for the package (see scripts/package), not the tests.

include(GNUInstallDirs)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS korvex-desktop korvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS korvex-desktop-window korvex-clipboard RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/korvex-desktop)

set(KORVEX_APP_ID net.korvex.Desktop)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/${KORVEX_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/${KORVEX_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The hicolor theme's usual sizes, scaled from the ICO's 256 px image.
find_program(KORVEX_CONVERT convert REQUIRED)
set(KORVEX_ICON_SIZES 16 22 24 32 48 64 128 256)
set(KORVEX_ICONS)
foreach(size IN LISTS KORVEX_ICON_SIZES)
    set(icon ${CMAKE_BINARY_DIR}/packaging/icons/${size}/korvex-desktop.png)
    add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}
        COMMAND ${KORVEX_CONVERT} ${CMAKE_SOURCE_DIR}/packaging/icons/korvex.ico -resize ${size}x${size}
                -strip PNG32:${icon}
        DEPENDS ${CMAKE_SOURCE_DIR}/packaging/icons/korvex.ico
        VERBATIM)
    list(APPEND KORVEX_ICONS ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian's documents: the copyright file and the changelog, compressed reproducibly.
set(KORVEX_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${KORVEX_CHANGELOG}
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/linux/changelog > ${KORVEX_CHANGELOG}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/linux/changelog)
add_custom_target(korvex-package-files DEPENDS ${KORVEX_ICONS} ${KORVEX_CHANGELOG})
install(FILES ${KORVEX_CHANGELOG} ${CMAKE_SOURCE_DIR}/packaging/linux/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvex-desktop)

# The package's version is the client's own.
include(${CMAKE_SOURCE_DIR}/cmake/version.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvex-desktop)
set(CPACK_PACKAGE_VERSION ${KORVEX_VERSION})
set(CPACK_PACKAGE_VENDOR Korvex)
set(CPACK_PACKAGE_CONTACT "Korvex <desktop@korvex.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image uploader for the Korvex image-hosting service")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.korvex.net)
# The synopsis is the summary above; these are the paragraphs below it (CPack indents them).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Korvex Desktop uploads images to the Korvex image-hosting service and copies
their links as plain addresses, Markdown images, HTML image tags or
tab-separated lists. Interrupted uploads resume; files the site already holds
are not sent again.

The korvex command uploads from a terminal or another program and prints the
links; while the window runs it hands its files to the window's queue.")
include(CPack)
