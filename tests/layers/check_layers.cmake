# Checks the layers of the product's folders, which TILVARA_LAYERS in the
# tree's top CMakeLists.txt names bottom to top: no file includes a file of a
# folder later in that list, no files include each other in a loop, and no
# folder's CMakeLists.txt links a library of a later folder.
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
#
# Prints each fault found on its own line and ends with an error if there
# was one.
cmake_minimum_required(VERSION 3.16)

if(NOT ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()
file(READ "${ROOT}/CMakeLists.txt" top)
if(NOT top MATCHES "set\\(TILVARA_LAYERS([^)]*)\\)")
    message(FATAL_ERROR "${ROOT}/CMakeLists.txt sets no TILVARA_LAYERS")
endif()
string(STRIP "${CMAKE_MATCH_1}" layers)
string(REGEX REPLACE "[ \t\r\n]+" ";" layers "${layers}")

set(problems "")
set(rank 0)
foreach(layer IN LISTS layers)
    set(rank_${layer} ${rank})
    math(EXPR rank "${rank} + 1")
endforeach()

# A folder's CMakeLists.txt without its comments, and with no semicolons to
# split CMake's lists.
function(read_cmake layer out)
    file(READ "${ROOT}/${layer}/CMakeLists.txt" text)
    string(REPLACE ";" " " text "${text}")
    string(REGEX REPLACE "#[^\n]*" "" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The libraries: which folder makes each.
foreach(layer IN LISTS layers)
    read_cmake(${layer} text)
    string(REGEX MATCHALL "add_(library|executable)\\([ \t\n]*[A-Za-z0-9_]+" made "${text}")
    foreach(entry IN LISTS made)
        string(REGEX REPLACE "^add_(library|executable)\\([ \t\n]*" "" name "${entry}")
        set(owner_${name} ${layer})
    endforeach()
endforeach()

# What each folder links.
foreach(layer IN LISTS layers)
    read_cmake(${layer} text)
    string(REGEX MATCHALL "target_link_libraries\\([^)]*\\)" links "${text}")
    foreach(link IN LISTS links)
        string(REGEX REPLACE "[() \t\r\n]+" ";" words "${link}")
        foreach(word IN LISTS words)
            if(DEFINED owner_${word})
                set(owner ${owner_${word}})
                if(rank_${owner} GREATER rank_${layer})
                    list(APPEND problems "${layer}/CMakeLists.txt links ${word} of ${owner}/, a folder above it")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()

# What each file includes: a quoted path starting with a folder's name.
set(nodes "")
foreach(layer IN LISTS layers)
    file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.in")
    list(SORT files)
    foreach(file IN LISTS files)
        list(APPEND nodes "${file}")
        set(edges_${file} "")
        file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
            string(REGEX REPLACE "/.*$" "" folder "${included}")
            if(included MATCHES "/" AND DEFINED rank_${folder} AND rank_${folder} GREATER rank_${layer})
                list(APPEND problems "${file} includes ${included}, of ${folder}/, a folder above ${layer}/")
            endif()
            if(EXISTS "${ROOT}/${included}" AND NOT IS_DIRECTORY "${ROOT}/${included}")
                list(APPEND edges_${file} "${included}")
            endif()
        endforeach()
    endforeach()
endforeach()

# Loops: a depth-first walk of the includes; a file met again while it is
# still on the walk's path closes a loop.
function(visit file path)
    get_property(state GLOBAL PROPERTY layers_state_${file})
    if(state STREQUAL "done")
        return()
    endif()
    if(state STREQUAL "open")
        list(FIND path "${file}" at)
        list(SUBLIST path ${at} -1 loop)
        list(APPEND loop "${file}")
        list(JOIN loop " -> " loop)
        set_property(GLOBAL APPEND PROPERTY layers_loops "a loop of includes: ${loop}")
        return()
    endif()
    set_property(GLOBAL PROPERTY layers_state_${file} open)
    list(APPEND path "${file}")
    foreach(next IN LISTS edges_${file})
        visit("${next}" "${path}")
    endforeach()
    set_property(GLOBAL PROPERTY layers_state_${file} done)
endfunction()
foreach(file IN LISTS nodes)
    visit("${file}" "")
endforeach()
get_property(loops GLOBAL PROPERTY layers_loops)
list(APPEND problems ${loops})

list(LENGTH nodes count)
list(JOIN layers " " order)
if(problems)
    foreach(problem IN LISTS problems)
        message("${problem}")
    endforeach()
    list(LENGTH problems found)
    message(FATAL_ERROR "${found} fault(s) in the layers ${order}")
endif()
message("The layers hold: ${count} files in ${order}, bottom to top")
