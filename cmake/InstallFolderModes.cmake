# Run by the install (cmake/TilvaraInstall.cmake): the folders that an
# install makes get mode 0755, whatever the umask of the one who installs.
# CMake makes them under the umask (0700 under umask 077), where nobody else
# could read the till, its modules or its help pages.

# IN_LIST and cmake_path in install scripts, which run with no policies set.
cmake_policy(VERSION 3.21)

# Before the first file: the nearest folder of the prefix that is there
# already. It and everything above it are someone else's.
function(tilvara_folders_begin)
    cmake_path(SET top NORMALIZE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    while(NOT IS_DIRECTORY "${top}")
        cmake_path(GET top PARENT_PATH top)
    endwhile()
    set(TILVARA_INSTALL_KEPT "${top}" PARENT_SCOPE)
endfunction()

# After the last file: every folder below that one, on the way to an
# installed file, that holds nothing but installed files and such folders,
# is the install's own. A folder that holds anything else was there before
# (/usr/share/man/man1, say) and keeps its mode.
function(tilvara_folders_end)
    if(NOT DEFINED TILVARA_INSTALL_KEPT)
        return()
    endif()
    set(base "${TILVARA_INSTALL_KEPT}/")
    string(REPLACE "//" "/" base "${base}")
    set(files)
    set(folders)
    # The manifest names the files without DESTDIR.
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        cmake_path(SET file NORMALIZE "$ENV{DESTDIR}${file}")
        list(APPEND files "${file}")
        cmake_path(GET file PARENT_PATH folder)
        while(1)
            string(FIND "${folder}/" "${base}" at)
            if(NOT at EQUAL 0 OR "${folder}/" STREQUAL "${base}")
                break()
            endif()
            list(APPEND folders "${folder}")
            cmake_path(GET folder PARENT_PATH folder)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    # Deepest first, so that a folder's own folders are judged before it.
    list(SORT folders ORDER DESCENDING)
    set(own)
    foreach(folder IN LISTS folders)
        file(GLOB entries LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
        set(mine TRUE)
        foreach(entry IN LISTS entries)
            if(NOT entry IN_LIST files AND NOT entry IN_LIST own)
                set(mine FALSE)
                break()
            endif()
        endforeach()
        if(mine)
            list(APPEND own "${folder}")
            file(CHMOD "${folder}" DIRECTORY_PERMISSIONS
                 OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        endif()
    endforeach()
endfunction()

# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the packages' files are staged:
# everything there is the packages' own, the prefix too, which CPack makes
# before the install begins.
if(CPACK_TEMPORARY_INSTALL_DIRECTORY)
    file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
    foreach(path IN LISTS staged)
        if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
            file(CHMOD "${path}" DIRECTORY_PERMISSIONS
                 OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        endif()
    endforeach()
endif()
