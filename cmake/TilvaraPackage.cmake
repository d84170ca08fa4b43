# The Debian package, built by `cmake --build <build> --target package` into
# <build>/tilvara_<version>_<arch>.deb. Installs into /usr, so the command is
# /usr/bin/tilvara -> ../lib/tilvara/tilvara.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tilvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tilvara")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "point-of-sale till simulator that streams each sale over TCP")
set(CPACK_PACKAGE_DESCRIPTION
"An operator rings up a sale in one fixed window: items from a three-category
menu, quantities typed on a keypad, a line deleted, the sale cancelled or
paid in cash. Every step of the sale goes out as it happens, as plain UTF-8
text lines, to every TCP client connected to port 8081.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tilvara maintainers <maintainers@tilvara.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps on the installed binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The one thing no library names: a scalable sans-serif font. Verdana is
# rarely there on Linux, and fontconfig then falls back to DejaVu Sans.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# The Traditional Chinese help page needs a font with CJK glyphs.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-noto-cjk | fonts-arphic-uming")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
