# add_qt_test(<name> SOURCES <files...> LIBS <targets...>
#             [PORT_8081] [LABELS <labels...>] [TIMEOUT <seconds>])
#
# Builds one Qt Test executable, linked with the tests' shared support
# library tilvara_testsupport, and registers it with CTest in a pinned,
# headless environment, so that pixels, sizes and fonts are the same on every
# machine. PORT_8081 marks a test that takes the till's fixed port: CTest runs
# such tests one at a time, and their label port8081 lets tst_ownnetwork run
# them all beside another program on that port.
function(add_qt_test name)
    cmake_parse_arguments(T "PORT_8081" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tilvara_testsupport Qt5::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_STYLE_OVERRIDE=Fusion;QT_FONT_DPI=96;QT_SCALE_FACTOR=1;QT_AUTO_SCREEN_SCALE_FACTOR=0;QT_ENABLE_HIGHDPI_SCALING=0;LANG=C.UTF-8;LC_ALL=C.UTF-8;QT_QPA_PLATFORMTHEME=")
    if(T_PORT_8081)
        set_property(TEST ${name} PROPERTY RESOURCE_LOCK port8081)
        set_property(TEST ${name} APPEND PROPERTY LABELS port8081)
    endif()
endfunction()

# add_format_variant(<test>)
#
# Runs <test> again with the stream's texts from examples/formats/tilvara.fmt
# (TILVARA_TEST_FORMAT, read by the tests' WithTestFormat): the till's own
# texts, so every byte the test checks must be as without a format.
function(add_format_variant name)
    add_test(NAME ${name}_tilvarafmt COMMAND ${name})
    foreach(property ENVIRONMENT LABELS TIMEOUT RESOURCE_LOCK)
        get_test_property(${name} ${property} value)
        if(value)
            set(${property} "${value}")
        else()
            set(${property} "")
        endif()
    endforeach()
    set_tests_properties(${name}_tilvarafmt PROPERTIES
        ENVIRONMENT "${ENVIRONMENT};TILVARA_TEST_FORMAT=${PROJECT_SOURCE_DIR}/examples/formats/tilvara.fmt"
        LABELS "${LABELS};format" TIMEOUT "${TIMEOUT}")
    if(RESOURCE_LOCK)
        set_property(TEST ${name}_tilvarafmt PROPERTY RESOURCE_LOCK ${RESOURCE_LOCK})
    endif()
endfunction()

# add_npm_fixture(<name> <fixture> LABELS <labels...> [ENVIRONMENT <vars...>])
#
# A fixture test, <fixture> for the tests that need it, that installs the npm
# packages of the calling folder's package.json and package-lock.json, as the
# lock file pins them, into node/ of its build folder with npm ci. They come
# from npm's cache, which test.sh fills (fill_npm_cache) before the suite runs
# in a network of its own. Sets NPM_NODE_MODULES in the caller's scope to
# their node_modules folder.
function(add_npm_fixture name fixture)
    cmake_parse_arguments(T "" "" "LABELS;ENVIRONMENT" ${ARGN})
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/node)
    file(MAKE_DIRECTORY ${folder})
    add_test(NAME ${name}
             COMMAND sh -c "cp \"$1/package.json\" \"$1/package-lock.json\" . && npm ci --prefer-offline --omit=optional --no-audit --no-fund --loglevel=error"
                     sh ${CMAKE_CURRENT_SOURCE_DIR}
             WORKING_DIRECTORY ${folder})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT 300
        LABELS "${T_LABELS}"
        FIXTURES_SETUP ${fixture}
        ENVIRONMENT "${T_ENVIRONMENT}")
    set(NPM_NODE_MODULES ${folder}/node_modules PARENT_SCOPE)
endfunction()
