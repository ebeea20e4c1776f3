# The Debian package scripts/package writes with CPack: dist/tarnmap_VERSION_amd64.deb,
# its Depends worked out by dpkg-shlibdeps from what the programs link, and x11-utils.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnmap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarnmap developers <maintainers@users.noreply.c-seed-89607353.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer and toolkit for the maps of a tile-based isometric world")
# The synopsis comes from the summary; this is the extended description after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tarnmap shows a map file (.tkz) in a window, drawn from the tile pictures of
the graphics libraries beside it, with a sheet of its ground tiles.
tarnmap-render writes a map's picture as BMP or PNG, a thumbnail, or a web
page that any browser opens from the disk; tarnmap-convert turns a map into a
Tiled map and back. File managers show a thumbnail of each map.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Added to what dpkg-shlibdeps finds: the viewer shows its messages with xmessage.
set(CPACK_DEBIAN_PACKAGE_DEPENDS x11-utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
