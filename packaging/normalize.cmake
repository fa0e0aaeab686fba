# Run by cpack once it has made the zip, before it copies it out: it fixes
# what cpack takes from the packer's system, so that the same source gives
# the same bytes whoever packs it wherever. cpack itself writes the source
# time (SOURCE_DATE_EPOCH).
#
# strip-nondeterminism puts the members in name order and gives each the
# source time (as UTC), mode 0755 or 0644 from its owner's execute bit, and
# extra fields without other times or the packer's user. (The .deb is built
# by packaging/deb-package.cmake, which leaves nothing to fix.)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.zip$")
        execute_process(
            COMMAND strip-nondeterminism --type zip --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
