# The Windows installer Korvex-Setup-<version>.exe (target `installer`, part of the build): makensis
# packs stripped copies of the programs, the icon and the licence from a stage folder with
# packaging/windows/korvex.nsi. The window program goes in when the build has it (target
# korvex-desktop); the command line always; the harness never.
find_program(KORVEX_MAKENSIS makensis REQUIRED)
include(${CMAKE_SOURCE_DIR}/cmake/version.cmake)

set(KORVEX_INSTALLER_STAGE ${CMAKE_BINARY_DIR}/installer/stage)
set(KORVEX_SETUP ${CMAKE_BINARY_DIR}/Korvex-Setup-${KORVEX_VERSION}.exe)

function(korvex_installer)
    set(programs korvex)
    set(defines)
    if(TARGET korvex-desktop)
        list(APPEND programs korvex-desktop)
        list(APPEND defines -DKORVEX_WINDOW)
        message(STATUS "Installer: the window program and the command line")
    else()
        message(STATUS "Installer: the command line only (the build has no window program)")
    endif()
    set(strip_commands)
    foreach(program IN LISTS programs)
        list(APPEND strip_commands
            COMMAND ${CMAKE_STRIP} -o ${KORVEX_INSTALLER_STAGE}/${program}.exe $<TARGET_FILE:${program}>)
    endforeach()
    set(script ${CMAKE_SOURCE_DIR}/packaging/windows/korvex.nsi)
    set(icon ${CMAKE_SOURCE_DIR}/packaging/icons/korvex.ico)
    set(licence ${CMAKE_SOURCE_DIR}/packaging/linux/copyright)
    add_custom_command(OUTPUT ${KORVEX_SETUP}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${KORVEX_INSTALLER_STAGE}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEX_INSTALLER_STAGE}
        ${strip_commands}
        COMMAND ${CMAKE_COMMAND} -E copy ${icon} ${KORVEX_INSTALLER_STAGE}/korvex.ico
        COMMAND ${CMAKE_COMMAND} -E copy ${licence} ${KORVEX_INSTALLER_STAGE}/LICENSE.txt
        COMMAND ${KORVEX_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${KORVEX_VERSION}
                -DSTAGE=${KORVEX_INSTALLER_STAGE} -DOUTFILE=${KORVEX_SETUP} ${defines} ${script}
        DEPENDS ${programs} ${script} ${icon} ${licence}
        COMMENT "Packing ${KORVEX_SETUP}"
        VERBATIM)
    add_custom_target(installer ALL DEPENDS ${KORVEX_SETUP})
endfunction()
# At the end of the top directory, once every program target has been declared, wherever it was.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvex_installer)
