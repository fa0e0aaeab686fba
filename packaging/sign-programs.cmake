# Run by cpack once it has installed the files to pack, before it packs
# them: with `-D CPACK_IXD_SIGN_CERT=PEM -D CPACK_IXD_SIGN_KEY=PEM` (and
# CPACK_IXD_SIGN_PASS_FILE when the key has a passphrase) every program in
# the staging folder gets an Authenticode signature, SHA-256, whose signing
# time is the source time. The build's own programs are left unsigned.
if(NOT CPACK_IXD_SIGN_CERT)
    return()
endif()
file(GLOB_RECURSE programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe)
foreach(program IN LISTS programs)
    set(passphrase "")
    if(CPACK_IXD_SIGN_PASS_FILE)
        set(passphrase -readpass ${CPACK_IXD_SIGN_PASS_FILE})
    endif()
    execute_process(
        COMMAND osslsigncode sign -certs ${CPACK_IXD_SIGN_CERT} -key ${CPACK_IXD_SIGN_KEY}
                ${passphrase} -h sha256 -time $ENV{SOURCE_DATE_EPOCH}
                -in ${program} -out ${program}.signed
        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Could not sign ${program}:\n${output}")
    endif()
    file(RENAME ${program}.signed ${program})
    # The signed copy is a new file; it keeps the installed program's mode.
    file(CHMOD ${program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    message(STATUS "Signed ${program}")
endforeach()
