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
    # Users run the 32-bit programs on 64-bit Windows, under WoW64: the tests'
    # prefix is 64-bit. A 32-bit prefix, as on 32-bit Windows, serves the
    # smoke groups that ixd_test_properties_win32 marks.
    set(IXD_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(IXD_WINEPREFIX_WIN32 ${CMAKE_BINARY_DIR}/wineprefix32)
    # Starting a prefix's server and its system processes takes a few
    # seconds, and minutes on a loaded machine; the first Windows program of
    # a test pays for it. Each Wine test gets this much more time than its
    # work needs, and the end-to-end scripts wait this long at most for the
    # server before their runs' own limits count (tests/e2e_runner.py).
    set(IXD_WINE_START_SECONDS 600)
    # Wine keeps its server's folder in TMPDIR, and a client finds the
    # server of a prefix there: one folder in the build tree for all of
    # them, whoever runs the tests, and nothing in /tmp.
    set(IXD_WINE_TMPDIR ${CMAKE_BINARY_DIR}/tmp)
    file(MAKE_DIRECTORY ${IXD_WINE_TMPDIR})
    # Mono and Gecko are not needed and would be offered for download.
    set(IXD_WINE_COMMON
        WINEDEBUG=-all
        WINEDLLOVERRIDES=mscoree,mshtml=
        TMPDIR=${IXD_WINE_TMPDIR}
        IXD_WINE_START_SECONDS=${IXD_WINE_START_SECONDS}
        WINE=${CMAKE_CROSSCOMPILING_EMULATOR})
    set(IXD_TEST_ENVIRONMENT WINEPREFIX=${IXD_WINEPREFIX} ${IXD_WINE_COMMON})
    set(IXD_TEST_ENVIRONMENT_WIN32 WINEPREFIX=${IXD_WINEPREFIX_WIN32} ${IXD_WINE_COMMON})
    # 64-bit prefixes whose system code page is another's, for what a program
    # that reads that code page gets: Wine takes it from LANG, and the
    # locale is made with localedef in the build tree.
    set(IXD_CODE_PAGES 932 1251 874)
    set(IXD_LOCALE_932 ja_JP)
    set(IXD_LOCALE_1251 ru_RU)
    set(IXD_LOCALE_874 th_TH)
    foreach(code_page IN LISTS IXD_CODE_PAGES)
        set(IXD_TEST_ENVIRONMENT_CP${code_page}
            WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-cp${code_page}
            LANG=${IXD_LOCALE_${code_page}}.UTF-8 LOCPATH=${CMAKE_BINARY_DIR}/locales
            IXD_CODE_PAGE=${code_page} ${IXD_WINE_COMMON})
    endforeach()
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        add_test(NAME wine_prefix
            COMMAND ${CMAKE_COMMAND} -E env ${IXD_TEST_ENVIRONMENT} WINEARCH=win64
                    sh -c "mkdir -p \"$TMPDIR\" && wineboot -i && wineserver -w")
        add_test(NAME wine_prefix_win32
            COMMAND ${CMAKE_COMMAND} -E env ${IXD_TEST_ENVIRONMENT_WIN32} WINEARCH=win32
                    sh -c "mkdir -p \"$TMPDIR\" && wineboot -i && wineserver -w")
        foreach(code_page IN LISTS IXD_CODE_PAGES)
            add_test(NAME wine_prefix_cp${code_page}
                COMMAND ${CMAKE_COMMAND} -E env ${IXD_TEST_ENVIRONMENT_CP${code_page}} WINEARCH=win64
                        sh -c "mkdir -p \"$TMPDIR\" \"$LOCPATH\" && { test -d \"$LOCPATH/$LANG\" || localedef -i ${IXD_LOCALE_${code_page}} -f UTF-8 \"$LOCPATH/$LANG\"; } && wineboot -i && wineserver -w")
        endforeach()
    else()
        # Every test that runs a Windows program needs these; failing them
        # makes each of those fail with them rather than disappear.
        foreach(prefix wine_prefix wine_prefix_win32 wine_prefix_cp932 wine_prefix_cp1251
                       wine_prefix_cp874)
            add_test(NAME ${prefix}
                COMMAND sh -c "echo 'wine was not found when the build was configured: install wine, wine64 and wine32:i386, then configure again' >&2; exit 1")
        endforeach()
    endif()
    # Making a prefix is a start of Wine and a few dozen seconds of work.
    math(EXPR IXD_WINE_PREFIX_TIMEOUT "${IXD_WINE_START_SECONDS} + 300")
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine
                         TIMEOUT ${IXD_WINE_PREFIX_TIMEOUT})
    set_tests_properties(wine_prefix_win32 PROPERTIES FIXTURES_SETUP wine_win32
                         TIMEOUT ${IXD_WINE_PREFIX_TIMEOUT})
    foreach(code_page IN LISTS IXD_CODE_PAGES)
        set_tests_properties(wine_prefix_cp${code_page} PROPERTIES
                             FIXTURES_SETUP wine_cp${code_page} TIMEOUT ${IXD_WINE_PREFIX_TIMEOUT}
                             LABELS wine)
    endforeach()
    set_tests_properties(wine_prefix wine_prefix_win32 PROPERTIES LABELS wine)
else()
    set(IXD_TEST_ENVIRONMENT WINE=)
endif()

# Adds Wine's start to the limit of a test that runs under Wine, once its
# folder's CMakeLists.txt has set the limit for the work itself (the test
# presets' 600 s where it sets none).
function(ixd_add_wine_start_time test)
    get_test_property(${test} TIMEOUT work)
    if(NOT work)
        set(work 600)
    endif()
    math(EXPR limit "${work} + ${IXD_WINE_START_SECONDS}")
    set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
endfunction()

function(ixd_defer_wine_start_time test)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL ixd_add_wine_start_time [[${test}]])")
endfunction()

# Gives a test the environment of this build: under Wine, the private 64-bit
# prefix (made once by the wine_prefix test) and the WINE variable that
# end-to-end scripts put in front of the programs they run.
function(ixd_test_properties)
    foreach(test IN LISTS ARGN)
        set_tests_properties(${test} PROPERTIES ENVIRONMENT "${IXD_TEST_ENVIRONMENT}")
        if(CMAKE_CROSSCOMPILING)
            set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine)
            set_property(TEST ${test} APPEND PROPERTY LABELS wine)
            ixd_defer_wine_start_time(${test})
        endif()
    endforeach()
endfunction()

# The same in the private 32-bit prefix, for the smoke groups that show the
# programs on 32-bit Windows.
function(ixd_test_properties_win32)
    foreach(test IN LISTS ARGN)
        set_tests_properties(${test} PROPERTIES
            ENVIRONMENT "${IXD_TEST_ENVIRONMENT_WIN32}" FIXTURES_REQUIRED wine_win32)
        set_property(TEST ${test} APPEND PROPERTY LABELS wine)
        ixd_defer_wine_start_time(${test})
    endforeach()
endfunction()

# The groups of an end-to-end script (its test classes), which it names
# itself; a change to the script configures the build again.
function(ixd_e2e_groups variable script)
    execute_process(
        COMMAND ${Python3_EXECUTABLE} ${script} --list-groups
        OUTPUT_VARIABLE groups
        OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" groups "${groups}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
    set(${variable} ${groups} PARENT_SCOPE)
endfunction()

# The same in the 64-bit prefix whose system code page is code_page (one of
# IXD_CODE_PAGES).
function(ixd_test_properties_code_page test code_page)
    set_tests_properties(${test} PROPERTIES
        ENVIRONMENT "${IXD_TEST_ENVIRONMENT_CP${code_page}}"
        FIXTURES_REQUIRED wine_cp${code_page})
    set_property(TEST ${test} APPEND PROPERTY LABELS wine)
    ixd_defer_wine_start_time(${test})
endfunction()

# A GoogleTest program run as one CTest test.
function(ixd_add_gtest name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE test_options)
    add_test(NAME ${name} COMMAND ${name})
    ixd_test_properties(${name})
endfunction()
