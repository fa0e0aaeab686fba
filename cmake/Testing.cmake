# GoogleTest, the Python interpreter for end-to-end tests, and the private
# Wine prefix that every Windows test runs in.

if(CMAKE_CROSSCOMPILING)
    # Built from source with the cross compiler: Debian's googletest package
    # puts the sources in /usr/src/googletest.
    set(IXD_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
        "GoogleTest sources to build with the cross compiler for the tests")
    if(NOT EXISTS ${IXD_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "No GoogleTest sources in ${IXD_GOOGLETEST_SOURCE_DIR}: install "
                            "googletest (apt-get install googletest), set "
                            "IXD_GOOGLETEST_SOURCE_DIR, or configure with -DIXD_BUILD_TESTS=OFF")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${IXD_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                     EXCLUDE_FROM_ALL SYSTEM)
else()
    find_package(GTest REQUIRED)
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Test programs: project warnings, and on Windows the static runtimes.
add_library(test_options INTERFACE)
target_link_libraries(test_options INTERFACE project_options static_runtime GTest::gtest_main)

if(CMAKE_CROSSCOMPILING)
    set(IXD_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    # Mono and Gecko are not needed and would be offered for download.
    set(IXD_TEST_ENVIRONMENT
        WINEPREFIX=${IXD_WINEPREFIX}
        WINEDEBUG=-all
        WINEDLLOVERRIDES=mscoree,mshtml=
        WINE=${CMAKE_CROSSCOMPILING_EMULATOR})
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        add_test(NAME wine_prefix
            COMMAND ${CMAKE_COMMAND} -E env ${IXD_TEST_ENVIRONMENT}
                    sh -c "wineboot -i && wineserver -w")
    else()
        # Every test that runs a Windows program needs this one; failing it
        # makes each of them fail with it rather than disappear.
        add_test(NAME wine_prefix
            COMMAND sh -c "echo 'wine was not found when the build was configured: install wine and wine32:i386, then configure again' >&2; exit 1")
    endif()
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
else()
    set(IXD_TEST_ENVIRONMENT WINE=)
endif()

# Gives a test the environment of this build: under Wine, the private prefix
# (made once by the wine_prefix test) and the WINE variable that end-to-end
# scripts put in front of the programs they run.
function(ixd_test_properties)
    foreach(test IN LISTS ARGN)
        set_tests_properties(${test} PROPERTIES ENVIRONMENT "${IXD_TEST_ENVIRONMENT}")
        if(CMAKE_CROSSCOMPILING)
            set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine)
        endif()
    endforeach()
endfunction()

# A GoogleTest program run as one CTest test.
function(ixd_add_gtest name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE test_options)
    add_test(NAME ${name} COMMAND ${name})
    ixd_test_properties(${name})
endfunction()
