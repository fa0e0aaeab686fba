# Run by cpack once it has made its packages, before it copies them out: it
# fixes what cpack takes from the packer's system, so that the same source
# gives the same bytes whoever packs it wherever. cpack itself writes the
# source time (SOURCE_DATE_EPOCH) and root as owner.
#
# zip: strip-nondeterminism puts the members in name order and gives each
#   the source time (as UTC), mode 0755 or 0644 from its owner's execute
#   bit, and extra fields without other times or the packer's user.
# .deb: Installed-Size is counted from the files' sizes, as dpkg-gencontrol
#   counts it, where cpack adds up the sizes that the file system gives
#   (a folder is 4096 bytes on ext4 and 40 on tmpfs); dpkg-deb then builds
#   the package again from the same files, in name order, with root as
#   owner and every time clamped to the source time.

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

function(ixd_run)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${command} failed:\n${output}")
    endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.zip$")
        ixd_run(strip-nondeterminism --type zip --timestamp $ENV{SOURCE_DATE_EPOCH} ${package})
    elseif(package MATCHES "\\.deb$")
        set(root ${CPACK_TOPLEVEL_DIRECTORY}/installed-size)
        file(REMOVE_RECURSE ${root})
        ixd_run(dpkg-deb --raw-extract ${package} ${root})
        ixd_installed_size(${root} size)
        file(READ ${root}/DEBIAN/control control)
        string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n"
               control "${control}")
        file(WRITE ${root}/DEBIAN/control "${control}")
        # dpkg-deb only lowers later times to the source time; the folders
        # that it made and the control file written here get it too.
        ixd_run(find ${root} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +)
        # One compressor thread: xz's output depends on how many it uses.
        ixd_run(dpkg-deb --root-owner-group -Zxz --threads-max=1 --build ${root} ${package})
        file(REMOVE_RECURSE ${root})
    endif()
endforeach()
