# Linux package: `--target package` makes ixd_<version>_<arch>.deb with the
# program, its man page, its bash completion, the copyright file and the
# changelog; `cmake --install` puts the same files under its prefix. Only the component `ixd`
# is installed and packed, whatever else the build may install.
set(IXD_LINUX_DIR ${PROJECT_SOURCE_DIR}/packaging/linux)

if(WIN32)
    # The Windows release is packed by Release.cmake.
    return()
endif()

include(GNUInstallDirs)

set(IXD_PACKAGE_NAME ixd)
set(IXD_DOC_DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${IXD_PACKAGE_NAME})
set(IXD_DEB_MAINTAINER "The ixd developers <ixd-developers@users.noreply.github.com>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
set(IXD_LINUX_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging/linux)

# The copyright file in the machine-readable format, its license text taken
# from the LICENSE: each line indented by one blank, an empty line as " .";
# its Copyright field is the LICENSE's copyright line (Release.cmake).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE IXD_LICENSE_TEXT)
string(REGEX REPLACE "^MIT License\n\n" "" IXD_LICENSE_BODY "${IXD_LICENSE_TEXT}")
string(REGEX REPLACE "^Copyright [^\n]*\n\n" "" IXD_LICENSE_BODY "${IXD_LICENSE_BODY}")
string(STRIP "${IXD_LICENSE_BODY}" IXD_LICENSE_BODY)
string(REPLACE "\n\n" "\n.\n" IXD_LICENSE_BODY "${IXD_LICENSE_BODY}")
string(REPLACE "\n" "\n " IXD_LICENSE_BODY " ${IXD_LICENSE_BODY}")
configure_file(${IXD_LINUX_DIR}/copyright.in ${IXD_LINUX_BUILD_DIR}/copyright @ONLY)
# The man page is made from packaging/linux/ixd.1.md by
# packaging/linux/make-man-page.py and committed: the build needs no pandoc.
set(IXD_MAN_PAGE ${IXD_LINUX_DIR}/ixd.1)

# Man page and changelog go in compressed at the highest level, without the
# name and time stamp that would make each build's bytes different.
find_program(IXD_GZIP gzip REQUIRED)
set(IXD_COMPRESSED_DOCS "")
foreach(source ${IXD_MAN_PAGE} ${IXD_LINUX_DIR}/changelog)
    get_filename_component(name ${source} NAME)
    set(compressed ${IXD_LINUX_BUILD_DIR}/gz/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${IXD_LINUX_BUILD_DIR}/gz/${name}
        COMMAND ${IXD_GZIP} -9nf ${IXD_LINUX_BUILD_DIR}/gz/${name}
        DEPENDS ${source}
        VERBATIM)
    list(APPEND IXD_COMPRESSED_DOCS ${compressed})
endforeach()
add_custom_target(ixd_package_docs ALL DEPENDS ${IXD_COMPRESSED_DOCS})

# The packaged program: relocations read-only after start-up, every symbol
# bound at start, and the C++ runtime linked in, so that it needs the C
# library alone.
target_link_options(ixd PRIVATE
    $<$<CONFIG:Release,MinSizeRel>:LINKER:-z,relro,-z,now -static-libstdc++ -static-libgcc>)

install(TARGETS ixd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ixd)
install(FILES ${IXD_LINUX_BUILD_DIR}/gz/ixd.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ixd)
install(FILES ${IXD_LINUX_BUILD_DIR}/copyright ${IXD_LINUX_BUILD_DIR}/gz/changelog.gz
        DESTINATION ${IXD_DOC_DESTINATION} COMPONENT ixd)
# Where bash-completion looks for a command's completion when it is first
# asked for one.
install(FILES ${IXD_LINUX_DIR}/ixd.bash-completion RENAME ixd
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT ixd)

# cpack installs the files into a staging folder and hands them to
# packaging/deb-package.cmake, which builds the package with dpkg-deb alone.
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/deb-package.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME ${IXD_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ixd;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${IXD_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extract the JPEG images of a PDF file")
# Lines of the extended description stay within 80 columns; an empty line
# becomes a paragraph break.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "ixd writes every JPEG image stream of a PDF file, byte for byte as the PDF"
    "holds it, into a file of its own in a new directory PDF_to_JPG_files of the"
    "current directory: page0000.jpg, page0001.jpg, and so on."
    ""
    "It reads the raw bytes of the file rather than its objects, so the images of"
    "damaged and truncated files are found too, and its memory stays at a few"
    "megabytes whatever the size of the input. Images stored with other filters"
    "and streams inside compressed object streams are not extracted.")
# A source package holds the sources only, never build trees or Git data.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git$" "/\\\\.git/" "/build/" "/__pycache__/")
include(CPack)

if(IXD_BUILD_TESTS)
    add_subdirectory(${IXD_LINUX_DIR}/tests ${CMAKE_BINARY_DIR}/packaging/linux/tests)
endif()
