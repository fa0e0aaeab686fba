# Run by cpack once it has made its packages, before it copies them out:
# gives each one the bytes that follow from the source alone, whoever packs
# it wherever (packaging/reproducible.py says how).
execute_process(
    COMMAND ${CPACK_IXD_PYTHON} ${CPACK_IXD_SOURCE_DIR}/packaging/reproducible.py
            repack --source ${CPACK_IXD_SOURCE_DIR} ${CPACK_PACKAGE_FILES}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not repack ${CPACK_PACKAGE_FILES}")
endif()
