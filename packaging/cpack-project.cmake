# Read by cpack before it packs: every time that it and the steps after it
# write is the source time, which packaging/source-time.sh gives (the
# caller's SOURCE_DATE_EPOCH when that is set).
execute_process(
    COMMAND sh ${CPACK_IXD_SOURCE_DIR}/packaging/source-time.sh ${CPACK_IXD_SOURCE_DIR}
    OUTPUT_VARIABLE source_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "No source time for the packages")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${source_time})
