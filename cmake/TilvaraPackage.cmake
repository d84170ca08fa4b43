# The Debian packages, built by `cmake --build <build> --target package` into
# <build>/<package>_<version>-<release>_<arch>.deb:
#
#   tilvara       the till, its help pages, tilvara-headless, desktop entry,
#                 icons, manual pages; recommends tilvara-help
#   tilvara-help  the help page's web view (the web engine and its hundred
#                 megabytes come with it alone)
#
# Both install into /usr, so the command is /usr/bin/tilvara -> ../lib/<triplet>/tilvara/tilvara.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tilvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision is the release: packages of version ${TILVARA_VERSION}.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TILVARA_RELEASE})
set(CPACK_PACKAGE_VENDOR "Tilvara")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TILVARA_MAIN_COMPONENT} ${TILVARA_HELP_COMPONENT})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TILVARA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps on the installed binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The packages' folders 0755, whatever the umask of the one who builds them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/InstallFolderModes.cmake)

string(TOUPPER ${TILVARA_MAIN_COMPONENT} main)
string(TOUPPER ${TILVARA_HELP_COMPONENT} help)
set(same "(= ${TILVARA_VERSION})")

set(CPACK_DEBIAN_${main}_PACKAGE_NAME tilvara)
set(CPACK_DEBIAN_${main}_DESCRIPTION
"point-of-sale till simulator that streams each sale over TCP
An operator rings up a sale in one fixed window: items from a three-category
menu, quantities typed on a keypad, a line deleted, the sale cancelled or
paid in cash. Every step of the sale goes out as it happens, as plain UTF-8
text lines, to every TCP client connected to port 8081.
.
The command tilvara-headless runs the till on a machine without a display,
on a virtual display seen through VNC on loopback.")
# The one thing no library names: a scalable sans-serif font. Verdana is
# rarely there on Linux, and fontconfig then falls back to DejaVu Sans.
set(CPACK_DEBIAN_${main}_PACKAGE_DEPENDS "fonts-dejavu-core")
# The web view of the help page; a font with the Traditional Chinese page's
# glyphs (the smallest first); what tilvara-headless runs on; and the client
# that its instructions name.
set(CPACK_DEBIAN_${main}_PACKAGE_RECOMMENDS
    "tilvara-help ${same}, fonts-wqy-microhei | fonts-noto-cjk | fonts-arphic-uming, xvfb, xauth, x11vnc, tigervnc-tools, netcat-openbsd")
set(CPACK_DEBIAN_${main}_PACKAGE_SUGGESTS "tigervnc-viewer")

set(CPACK_DEBIAN_${help}_PACKAGE_NAME tilvara-help)
set(CPACK_DEBIAN_${help}_DESCRIPTION
"web view for the help page of the tilvara till
The help window of tilvara shows its page with this web view; without it,
the page shows as plain rich text. It brings the web engine.")
set(CPACK_DEBIAN_${help}_PACKAGE_DEPENDS "tilvara ${same}")
include(CPack)
