# Run by cpack's External generator once it has installed the files to
# pack: dpkg-deb builds ixd_<version>_<arch>.deb from them, so that the
# package is the same bytes whoever packs it wherever.
#
# - The control file's Installed-Size counts each file's size in KiB rounded
#   up and 1 for each folder, as dpkg-gencontrol does, not what the file
#   system says a folder takes (4096 bytes on ext4, 40 on tmpfs).
# - Depends is what dpkg-shlibdeps finds that the programs need.
# - Folders and programs are 0755, other files 0644, whatever the umask;
#   every time is the source time (SOURCE_DATE_EPOCH, which
#   cpack-project.cmake sets) and root owns every entry.
# - dpkg-deb writes the entries in name order and compresses with one xz
#   thread: xz's output depends on how many it uses.

function(ixd_run)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${command} failed:\n${output}")
    endif()
endfunction()

# Each regular file and link its size in KiB rounded up, every other entry
# (the root and each folder) 1; the control files do not count.
function(ixd_installed_size root out_var)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
    set(size 1)
    foreach(entry IN LISTS entries)
        if(entry MATCHES "^DEBIAN(/|$)")
            continue()
        elseif(IS_SYMLINK ${root}/${entry})
            # A link's size is that of the name it holds.
            file(READ_SYMLINK ${root}/${entry} target)
            string(LENGTH "${target}" bytes)
            math(EXPR size "${size} + (${bytes} + 1023) / 1024")
        elseif(IS_DIRECTORY ${root}/${entry})
            math(EXPR size "${size} + 1")
        else()
            file(SIZE ${root}/${entry} bytes)
            math(EXPR size "${size} + (${bytes} + 1023) / 1024")
        endif()
    endforeach()
    set(${out_var} ${size} PARENT_SCOPE)
endfunction()

# The Depends field: the shared libraries that the programs in usr/bin need.
function(ixd_depends root out_var)
    set(work ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
    file(REMOVE_RECURSE ${work})
    # dpkg-shlibdeps reads the source package's control file, which only has
    # to exist here.
    file(WRITE ${work}/debian/control "")
    file(GLOB programs ${root}/usr/bin/*)
    execute_process(COMMAND dpkg-shlibdeps -O ${programs} WORKING_DIRECTORY ${work}
                    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-shlibdeps failed:\n${errors}")
    endif()
    string(REGEX MATCH "shlibs:Depends=([^\n]*)" found "${output}")
    set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    file(REMOVE_RECURSE ${work})
endfunction()

set(root ${CPACK_TEMPORARY_DIRECTORY})
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
ixd_run(chmod -R u=rwX,go=rX ${root})

ixd_installed_size(${root} installed_size)
ixd_depends(${root} depends)
# The extended description: each line indented by one blank, an empty line
# as " .".
string(REPLACE "\n\n" "\n.\n" description "${CPACK_PACKAGE_DESCRIPTION}")
string(REPLACE "\n" "\n " description " ${description}")
set(control "Package: ${CPACK_PACKAGE_NAME}
Version: ${CPACK_PACKAGE_VERSION}
Architecture: ${arch}
Maintainer: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}
Installed-Size: ${installed_size}
Depends: ${depends}
Section: ${CPACK_DEBIAN_PACKAGE_SECTION}
Priority: ${CPACK_DEBIAN_PACKAGE_PRIORITY}
Description: ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
${description}
")
file(WRITE ${root}/DEBIAN/control "${control}")

# md5sums: one line for each file, in name order.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(FILTER files EXCLUDE REGEX "^DEBIAN/")
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
    file(MD5 ${root}/${file} sum)
    string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE ${root}/DEBIAN/md5sums "${sums}")
file(CHMOD ${root}/DEBIAN/control ${root}/DEBIAN/md5sums
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# dpkg-deb only lowers later times to the source time; earlier ones get it
# too.
ixd_run(find ${root} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +)
set(package ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${arch}.deb)
ixd_run(dpkg-deb --root-owner-group -Zxz --threads-max=1 --build ${root} ${package})
set(CPACK_EXTERNAL_BUILT_PACKAGES ${package})
