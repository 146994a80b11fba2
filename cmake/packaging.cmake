# Packages made by `cpack` in the build folder: on Linux a Debian package and a .tar.gz of
# the three programs and their manual pages; from the Windows cross build a .zip of the
# programs and their help texts. The "package" and "package-mingw" presets make them.

set(MAILTIDY_MAINTAINER "mailtidy maintainers <maintainers@users.noreply.c-seed-78a5eaec.example>"
  CACHE STRING "Maintainer named in the packages")
option(MAILTIDY_HARDENING "Build with Debian's hardening flags (the Debian package build)" OFF)

# Debian's hardening flags, as dpkg-buildflags gives them. Only for an optimized build:
# _FORTIFY_SOURCE warns without optimization, and warnings are errors here.
if(MAILTIDY_HARDENING AND NOT WIN32)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro,-z,now)
endif()

find_program(GZIP_PROGRAM gzip)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "mailtidy maintainers")
set(CPACK_PACKAGE_CONTACT ${MAILTIDY_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepare and tidy the incoming message files of a mail installation")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build" "/\\\\.git" "__pycache__")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)

  # The extended description: CPack puts it under the summary line, each line indented.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Three small command-line tools for unattended runs, for example from cron at
night, in the directory of a mail installation whose mail program imports
messages from directories of *.msg files:
 - tavex writes the import batch nximport.bat for every listed mail directory
   that holds messages: it runs the importer, reports failed and empty imports
   and packs the messages of a failed import;
 - vemtrax keeps a watch list of file stamps and exports a line for every
   watched file that has changed;
 - purgox removes the *.MSG files of the listed directories unless a busy
   marker file shows that an import is under way.
The tools keep to their DOS conventions: fixed file names in the current
directory, CR LF line ends, exit statuses for ERRORLEVEL tests. They take no
options; the manual pages are their help.]=])
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION mail)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # The documents Debian wants beside every package: a machine-readable copyright and the
  # changelog, compressed like the manual pages.
  set(doc_dir ${PROJECT_BINARY_DIR}/doc)
  add_custom_command(OUTPUT ${doc_dir}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${doc_dir}/changelog
    COMMAND ${GZIP_PROGRAM} -9nf ${doc_dir}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(package_docs ALL DEPENDS ${doc_dir}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${doc_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(CPack)
