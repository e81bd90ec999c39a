# Run by CPack after the install into its staging folder and before the
# .deb is made of it: the files only a Debian package carries, which a
# prefix install (cmake --install) must not scatter under its prefix.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${CPACK_ZERORUNS_LINTIAN_OVERRIDES}" "${dir}/zeroruns")
endif()
