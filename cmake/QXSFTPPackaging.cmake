# The Debian package: `cpack -G DEB` in the build folder makes qxsftp_<version>_<arch>.deb
# from the install rules. Library dependencies are found by dpkg-shlibdeps; the Qt
# platform plugins (a separate package on Debian) and xdg-open are named here.
set(CPACK_PACKAGE_NAME qxsftp)
set(CPACK_PACKAGE_VENDOR "QXSFTP")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SFTP client with saved sessions and a two-pane window")
set(CPACK_PACKAGE_DESCRIPTION
    "QXSFTP keeps a list of saved SFTP sessions and opens each in a window showing the local\n"
    "files beside the server's, to upload, download, rename, delete and make folders.")
set(CPACK_PACKAGE_CONTACT "QXSFTP maintainers <qxsftp@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# QtKeychain loads libsecret when it runs: without it passwords stay in session.ini.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libsecret-1-0")
set(CPACK_STRIP_FILES ON)
include(CPack)
