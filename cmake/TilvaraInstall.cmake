# Install layout. The till finds its help pages (and any module it loads at
# run time) through QCoreApplication::applicationDirPath(), so all of them go
# into one private folder, and the command on PATH is a relative symlink to
# the executable there:
#
#   <prefix>/lib/tilvara/tilvara
#   <prefix>/lib/tilvara/help/enu/tilvara.html
#   <prefix>/lib/tilvara/help/cht/tilvara.html
#   <prefix>/lib/tilvara/<run-time modules>
#   <prefix>/bin/tilvara -> ../lib/tilvara/tilvara
#
# applicationDirPath() resolves /proc/self/exe, so starting the symlink still
# reads the files of lib/tilvara/.
include(GNUInstallDirs)

# Two packages: the till itself, and the help page's web view, which alone
# brings the web engine. Whatever names no component belongs to the till.
set(TILVARA_MAIN_COMPONENT tilvara)
set(TILVARA_HELP_COMPONENT help)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME ${TILVARA_MAIN_COMPONENT})
set(TILVARA_MAINTAINER "Tilvara maintainers <maintainers@tilvara.invalid>")

set(TILVARA_INSTALL_DIR "lib/tilvara" CACHE STRING
    "Folder, relative to the install prefix, holding the executable, its run-time modules and help/")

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
    install(CODE "
        set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(RELATIVE_PATH target \"\${bindir}\" \"\${CMAKE_INSTALL_PREFIX}/${TILVARA_INSTALL_DIR}/${name}\")
        set(link \"\$ENV{DESTDIR}\${bindir}/${name}\")
        message(STATUS \"Installing: \${link} -> \${target}\")
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${bindir}\")
        file(CREATE_LINK \"\${target}\" \"\${link}\" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
    ")
endfunction()
