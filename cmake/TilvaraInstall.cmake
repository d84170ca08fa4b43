# Install layout. The till finds its help pages (and any module it loads at
# run time) through QCoreApplication::applicationDirPath(), so all of them go
# into one private folder, and the command on PATH is a relative symlink to
# the executable there:
#
#   <prefix>/lib/<triplet>/tilvara/tilvara
#   <prefix>/lib/<triplet>/tilvara/help/enu/tilvara.html
#   <prefix>/lib/<triplet>/tilvara/help/cht/tilvara.html
#   <prefix>/lib/<triplet>/tilvara/<run-time modules>
#   <prefix>/bin/tilvara -> ../lib/<triplet>/tilvara/tilvara
#
# applicationDirPath() resolves /proc/self/exe, so starting the symlink still
# reads the files of the private folder.
include(GNUInstallDirs)

# Two packages: the till itself, and the help page's web view, which alone
# brings the web engine. Whatever names no component belongs to the till.
set(TILVARA_MAIN_COMPONENT tilvara)
set(TILVARA_HELP_COMPONENT help)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME ${TILVARA_MAIN_COMPONENT})
set(TILVARA_MAINTAINER "Tilvara maintainers <maintainers@tilvara.invalid>")

# The folder, relative to the prefix, of the executable, its run-time modules
# and help/. Private shared objects belong in the multiarch folder
# (<triplet> as x86_64-linux-gnu): directly in lib/, or one folder below it,
# they count as the system's libraries, and the packages would run ldconfig
# for them. Named here whatever the prefix, since GNUInstallDirs gives the
# triplet only for /usr, and the packages hold what an install holds.
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(TILVARA_INSTALL_DIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/tilvara")
else()
    set(TILVARA_INSTALL_DIR "lib/tilvara")
endif()

# Files get fixed modes from install(); the folders that the install makes,
# 0755 (cmake/InstallFolderModes.cmake): the first rule of every component's
# install notes what was there, and the last, deferred to the end of the top
# folder, after every other rule, sets the modes.
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/InstallFolderModes.cmake\")
              tilvara_folders_begin()" ALL_COMPONENTS)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL install CODE "tilvara_folders_end()" ALL_COMPONENTS)

# tilvara_install_beside_executable(<target>... [COMPONENT <component>])
#
# Installs executables and shared or module libraries into TILVARA_INSTALL_DIR,
# with a run path of $ORIGIN so that they find each other there. Every library
# that the till links to or loads at run time must be installed with this.
function(tilvara_install_beside_executable)
    cmake_parse_arguments(I "" "COMPONENT" "" ${ARGN})
    if(NOT I_COMPONENT)
        set(I_COMPONENT ${TILVARA_MAIN_COMPONENT})
    endif()
    foreach(target IN LISTS I_UNPARSED_ARGUMENTS)
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
        install(TARGETS ${target}
                RUNTIME DESTINATION ${TILVARA_INSTALL_DIR} COMPONENT ${I_COMPONENT}
                LIBRARY DESTINATION ${TILVARA_INSTALL_DIR} COMPONENT ${I_COMPONENT}
                NAMELINK_SKIP)
    endforeach()
endfunction()

# tilvara_install_command(<name>)
#
# Makes <prefix>/bin/<name> a relative symlink to the executable <name> in
# TILVARA_INSTALL_DIR. The link is made at install time, so it is right for
# whatever prefix and DESTDIR the install (or CPack) uses.
function(tilvara_install_command name)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${TILVARA_INSTALL_DIR}")
        message(FATAL_ERROR "CMAKE_INSTALL_BINDIR and TILVARA_INSTALL_DIR must be relative to the prefix")
    endif()
    # Made beside the build, then installed as it is: file(INSTALL) copies a
    # link as a link, and makes the folders and adds to the manifest as for
    # any file.
    install(CODE "
        set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(RELATIVE_PATH target \"\${bindir}\" \"\${CMAKE_INSTALL_PREFIX}/${TILVARA_INSTALL_DIR}/${name}\")
        set(link \"${CMAKE_CURRENT_BINARY_DIR}/command/${name}\")
        file(REMOVE \"\${link}\")
        file(MAKE_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}/command\")
        file(CREATE_LINK \"\${target}\" \"\${link}\" SYMBOLIC)
        file(INSTALL \"\${link}\" DESTINATION \"\${bindir}\")
    ")
endfunction()
