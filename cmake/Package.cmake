# The Debian package (cmake --build build --target package, or package.sh): the install tree
# under /usr, stripped, with the libraries' packages found by dpkg-shlibdeps and the runtime
# pieces no library link reveals named here.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "velmira")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Velmira")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmira 2: data files of リンヴェールOnLine for its members")
set(CPACK_PACKAGE_DESCRIPTION "Velmira 2 is for members of the horse-racing data service リンヴェールOnLine. \
A member logs in through one of eight billing providers and downloads the service's data files (race cards, \
results, odds, pedigrees and more) into folders of their own.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmira 2 maintainers <velmira@rinvale.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Japanese font the windows are drawn with and Qt's Japanese texts are loaded at run time, not
# linked (the web engine's helper process comes with the web engine's own dependencies).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, xdg-utils")
include(CPack)
