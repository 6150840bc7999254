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

# Manual pages made from the programs' own help at build time, so that they never drift from it.
set(KORVEX_MANPAGES)
foreach(page korvex korvex-desktop)
    set(man ${CMAKE_BINARY_DIR}/packaging/man/${page}.1.gz)
    if(page STREQUAL korvex)
        set(summary "upload images to Korvex from the command line and print their links")
        set(commands "upload;links;status;login;logout")
        set(see "korvex-desktop(1)")
    else()
        set(summary "the Korvex Desktop image uploader")
        set(commands "")
        set(see "korvex(1)")
    endif()
    add_custom_command(OUTPUT ${man}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${page}> -DNAME=${page} "-DSUMMARY=${summary}"
                -DVERSION=${KORVEX_VERSION} "-DCOMMANDS=${commands}" "-DSEE_ALSO=${see}" -DOUTPUT=${man}
                -P ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
        DEPENDS ${page} ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
        VERBATIM)
    list(APPEND KORVEX_MANPAGES ${man})
endforeach()
install(FILES ${KORVEX_MANPAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Shell completions where each shell looks for those of installed packages.
set(KORVEX_COMPLETIONS ${CMAKE_SOURCE_DIR}/packaging/linux/completions)
install(FILES ${KORVEX_COMPLETIONS}/korvex.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME korvex)
install(FILES ${KORVEX_COMPLETIONS}/_korvex DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${KORVEX_COMPLETIONS}/korvex.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The compilers' version notes (.comment) tell a user nothing; the package's programs go without them.
find_program(KORVEX_OBJCOPY objcopy REQUIRED)
foreach(program bin/korvex bin/korvex-desktop ${CMAKE_INSTALL_LIBEXECDIR}/korvex-desktop/korvex-desktop
        ${CMAKE_INSTALL_LIBEXECDIR}/korvex-desktop/korvex-clipboard)
    install(CODE "execute_process(COMMAND ${KORVEX_OBJCOPY} --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\" COMMAND_ERROR_IS_FATAL ANY)")
endforeach()

# Debian's documents: the copyright file and the changelog, compressed reproducibly.
set(KORVEX_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${KORVEX_CHANGELOG}
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/linux/changelog > ${KORVEX_CHANGELOG}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/linux/changelog)
add_custom_target(korvex-package-files DEPENDS ${KORVEX_ICONS} ${KORVEX_CHANGELOG} ${KORVEX_MANPAGES})
install(FILES ${KORVEX_CHANGELOG} ${CMAKE_SOURCE_DIR}/packaging/linux/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvex-desktop)

# The package's version is the client's own.
include(${CMAKE_SOURCE_DIR}/cmake/version.cmake)

# A build for another site (the demo's local simulator, a staging site) must never pass for the
# release: its version carries the site, "2.9.1~site.127.0.0.1.18473", which also sorts below the
# release's, so installing the release replaces it.
set(KORVEX_PACKAGE_VERSION ${KORVEX_VERSION})
if(NOT KORVEX_SITE_URL STREQUAL KORVEX_RELEASE_SITE_URL OR NOT KORVEX_SITE_DOMAIN STREQUAL KORVEX_RELEASE_SITE_DOMAIN)
    string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://" "" KORVEX_PACKAGE_SITE "${KORVEX_SITE_URL}")
    string(REGEX REPLACE "[^A-Za-z0-9.]+" "." KORVEX_PACKAGE_SITE "${KORVEX_PACKAGE_SITE}")
    string(REGEX REPLACE "^\\.+|\\.+$" "" KORVEX_PACKAGE_SITE "${KORVEX_PACKAGE_SITE}")
    set(KORVEX_PACKAGE_VERSION "${KORVEX_VERSION}~site.${KORVEX_PACKAGE_SITE}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvex-desktop)
set(CPACK_PACKAGE_VERSION ${KORVEX_PACKAGE_VERSION})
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
# The page is mostly Chinese: without a CJK font every character is an empty box. The Secret
# Service's library is loaded at run time, so no link names it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, libsecret-1-0")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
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
