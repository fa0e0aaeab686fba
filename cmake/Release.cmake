# Release packaging shared by both platforms, then the Windows release:
# version resources, manifests and the zip package.
#
# Every package that cpack makes, the Linux .deb as well as the zip, gets
# the source time (packaging/source-time.sh) for every time it holds; the
# zip goes through packaging/normalize.cmake once cpack has made it, the
# .deb is built by packaging/deb-package.cmake (DebianPackage.cmake).
#
# Every Windows release program gets a VERSIONINFO resource built from the
# one project version and the application manifest, is linked stripped in
# release builds, and goes into the zip that `--target package` makes.
set(IXD_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The copyright line of the LICENSE is the one source of the copyright text:
# "Copyright (c) YEARS HOLDERS".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE IXD_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\([cC]\\) " "" IXD_COPYRIGHT_YEARS_HOLDERS "${IXD_COPYRIGHT}")
string(REGEX REPLACE "^[0-9, -]+ " "" IXD_COMPANY "${IXD_COPYRIGHT_YEARS_HOLDERS}")

# Directories that an install creates are 0755 whatever the umask, so that
# the packages show the same modes for every packer.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# cpack takes SOURCE_DATE_EPOCH for the times it writes; where the caller
# has not set it, packaging/cpack-project.cmake sets the source's. Once the
# zip is made, packaging/normalize.cmake fixes what cpack leaves to the
# packer's system (its member order, times and modes). A release with signing keys signs the programs in the
# staging folder first (packaging/sign-programs.cmake): the build's own
# programs stay unsigned.
set(CPACK_IXD_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${IXD_PACKAGING_DIR}/cpack-project.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${IXD_PACKAGING_DIR}/sign-programs.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${IXD_PACKAGING_DIR}/normalize.cmake)

if(NOT WIN32)
    return()
endif()

enable_language(RC)

# The release programs with the descriptions that Windows shows for them.
set(IXD_RELEASE_PROGRAMS ixd)
set(IXD_DESCRIPTION_ixd "PDF JPEG extractor")
if(TARGET conwait)
    list(APPEND IXD_RELEASE_PROGRAMS conwait)
    set(IXD_DESCRIPTION_conwait "Console launcher")
endif()

# Gives a program its version resource and manifest. The resource is
# compiled in an object library of its own so that windres never sees the
# compiler options of the program's C++ sources.
function(ixd_add_release_resources target)
    set(RC_NAME ${target})
    set(RC_FILE_NAME ${target}${CMAKE_EXECUTABLE_SUFFIX})
    set(RC_DESCRIPTION "${IXD_DESCRIPTION_${target}}")
    set(RC_COMPANY "${IXD_COMPANY}")
    set(RC_COPYRIGHT "${IXD_COPYRIGHT}")
    set(RC_MANIFEST ${IXD_PACKAGING_DIR}/app.manifest)
    # FILEVERSION takes four numbers; absent parts of the version are 0.
    set(RC_VERSION_COMMAS "")
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(number "${PROJECT_VERSION_${part}}")
        if(number STREQUAL "")
            set(number 0)
        endif()
        list(APPEND RC_VERSION_COMMAS ${number})
    endforeach()
    list(JOIN RC_VERSION_COMMAS "," RC_VERSION_COMMAS)

    set(rc_file ${CMAKE_BINARY_DIR}/packaging/${target}.rc)
    configure_file(${IXD_PACKAGING_DIR}/program.rc.in ${rc_file} @ONLY)
    add_library(${target}_resources OBJECT ${rc_file})
    # windres does not track the manifest that the script names.
    set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS ${RC_MANIFEST})
    target_link_libraries(${target} PRIVATE ${target}_resources)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    # The linker's map with its cross references, beside the program: which
    # object needs which symbol, that the stripped program no longer names
    # (packaging/tests/check_program.py reads the stack protector's there).
    target_link_options(${target} PRIVATE
        LINKER:-Map=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${target}.map,--cref)
endfunction()

foreach(program IN LISTS IXD_RELEASE_PROGRAMS)
    ixd_add_release_resources(${program})
endforeach()

# The zip holds one folder named like the zip itself: the programs, the
# Windows read-me, the LICENSE and the two references, every text file with
# CR LF line ends as Windows editors expect. Only the release component is
# packed, whatever else the build may install.
set(IXD_RELEASE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
string(REGEX REPLACE "." "=" IXD_RELEASE_UNDERLINE "${IXD_RELEASE_NAME}")
set(IXD_WINDOWS_TEXT_DIR ${CMAKE_BINARY_DIR}/packaging/windows)
set(IXD_WINDOWS_README ${IXD_WINDOWS_TEXT_DIR}/README-windows.txt)
configure_file(${IXD_PACKAGING_DIR}/windows/README-windows.txt.in ${IXD_WINDOWS_README}
               @ONLY NEWLINE_STYLE CRLF)
# The LICENSE and the references, copied with CR LF line ends whenever they
# change; their place in the zip, then the copy.
set(IXD_WINDOWS_LICENSE ${IXD_WINDOWS_TEXT_DIR}/LICENSE)
set(IXD_RELEASE_DOCS ${IXD_WINDOWS_TEXT_DIR}/docs/ixd.md ${IXD_WINDOWS_TEXT_DIR}/docs/conwait.md)
foreach(name LICENSE docs/ixd.md docs/conwait.md)
    add_custom_command(OUTPUT ${IXD_WINDOWS_TEXT_DIR}/${name}
        COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${name}
                -DOUT=${IXD_WINDOWS_TEXT_DIR}/${name} -P ${IXD_PACKAGING_DIR}/crlf.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/${name} ${IXD_PACKAGING_DIR}/crlf.cmake
        VERBATIM)
endforeach()
add_custom_target(ixd_windows_text ALL DEPENDS ${IXD_WINDOWS_LICENSE} ${IXD_RELEASE_DOCS})
install(TARGETS ${IXD_RELEASE_PROGRAMS} RUNTIME DESTINATION . COMPONENT release)
install(FILES ${IXD_WINDOWS_README} ${IXD_WINDOWS_LICENSE} DESTINATION . COMPONENT release)
install(FILES ${IXD_RELEASE_DOCS} DESTINATION docs COMPONENT release)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_FILE_NAME ${IXD_RELEASE_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};release;/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
include(CPack)

if(IXD_BUILD_TESTS)
    add_subdirectory(${IXD_PACKAGING_DIR}/tests ${CMAKE_BINARY_DIR}/packaging/tests)
endif()
