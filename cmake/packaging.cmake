# SPDX-License-Identifier: MIT
# Packages made by `cpack` in the build folder: on Linux a Debian package and a .tar.gz of
# the three programs, their manual pages, the package documents and the night kit; from the
# Windows cross build a .zip of the programs, their help texts, NIGHTLY.BAT, a README for
# Windows and the licence. The "package" and "package-mingw" presets make them.
#
# The same sources give the same packages byte for byte: no build path reaches a program
# (-ffile-prefix-map, in the top CMakeLists.txt), the .comment section goes, and every file
# of a package carries the time SOURCE_DATE_EPOCH, or else the date of the last commit.

set(mailtidy_default_maintainer "mailtidy maintainers <maintainers@mailtidy.example.org>")
if(DEFINED ENV{MAILTIDY_MAINTAINER} AND NOT "$ENV{MAILTIDY_MAINTAINER}" STREQUAL "")
  set(MAILTIDY_MAINTAINER "$ENV{MAILTIDY_MAINTAINER}" CACHE STRING "Maintainer named in the packages" FORCE)
endif()
set(MAILTIDY_MAINTAINER "${mailtidy_default_maintainer}" CACHE STRING "Maintainer named in the packages")
option(MAILTIDY_HARDENING "Build with Debian's hardening flags (the Debian package build)" OFF)

# Debian's hardening flags, as dpkg-buildflags gives them. Only for an optimized build:
# _FORTIFY_SOURCE warns without optimization.
if(MAILTIDY_HARDENING AND NOT WIN32)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro,-z,now)
endif()

# What every program of the package gets after its link: the .comment section, which names
# the compiler of every object linked in, is removed (ELF only; a stripped install keeps it).
find_program(MAILTIDY_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
function(mailtidy_program target)
  if(NOT WIN32 AND MAILTIDY_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${MAILTIDY_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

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
# Read by cpack before it packs: it sets the packages' file time (cmake/cpack-project.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)
set(CPACK_MAILTIDY_SOURCE_DIR ${PROJECT_SOURCE_DIR})

set(doc_dir ${PROJECT_BINARY_DIR}/doc)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  # Beside the programs' folder: the night's batch, a README with Windows examples and the
  # licence, as text with CR LF line ends for Notepad.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${doc_dir}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${doc_dir}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  # The Task Scheduler's definition of the night (schtasks /Create /XML), with CR LF line ends.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/mailnight-task.xml ${doc_dir}/mailnight-task.xml @ONLY
    NEWLINE_STYLE CRLF)
  install(FILES ${doc_dir}/README.txt ${doc_dir}/LICENSE.txt ${doc_dir}/mailnight-task.xml
    ${PROJECT_SOURCE_DIR}/examples/night/NIGHTLY.BAT DESTINATION .)
  # The example installation, for an operator to copy as the first installation (mailtidy(7)).
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/night DESTINATION examples PATTERN nightly.sh EXCLUDE)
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
directory, CR LF line ends, exit statuses for ERRORLEVEL tests. The night
runner mailnight strings them together into one night of an installation
that purges only imported or archived messages; the units mailnight@.timer
and mailnight@.service (installed disabled) run it every night under its
own account, hardened, with a time limit and a report of a failed night.
The manual pages are their help; mailtidy(7) shows how to set up a night.]=])
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION mail)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # The documents Debian wants beside every package: a machine-readable copyright and the
  # changelog, whose trailer names the package's maintainer; the changelog, README and NEWS
  # compressed like the manual pages, as Debian compresses a package's documents.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${doc_dir}/changelog @ONLY)
  set(package_docs)
  foreach(doc ${doc_dir}/changelog ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS)
    get_filename_component(name ${doc} NAME)
    add_custom_command(OUTPUT ${doc_dir}/${name}.gz
      COMMAND ${GZIP_PROGRAM} -9nc ${doc} > ${doc_dir}/${name}.gz
      DEPENDS ${doc}
      COMMENT "Compressing ${name}")
    list(APPEND package_docs ${doc_dir}/${name}.gz)
  endforeach()
  add_custom_target(package_docs ALL DEPENDS ${package_docs})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${package_docs}
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # lintian's findings that are intended, each with its reason.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})
  # The nights as a service: the units (disabled until an operator enables a timer), the
  # account they run as, the report of a failed night and the rotation of the nights' logs.
  # Debian puts a package's units in /usr/lib/systemd/system and its sysusers.d files in
  # /usr/lib/sysusers.d; postinst creates the account, prerm stops the nights, postrm purges
  # their state.
  set(systemd_dir ${PROJECT_SOURCE_DIR}/packaging/systemd)
  install(FILES ${systemd_dir}/mailnight@.service ${systemd_dir}/mailnight@.timer
    ${systemd_dir}/mailnight-failure@.service DESTINATION lib/systemd/system)
  install(FILES ${systemd_dir}/mailtidy.sysusers DESTINATION lib/sysusers.d RENAME mailtidy.conf)
  install(FILES ${systemd_dir}/mailtidy.tmpfiles DESTINATION lib/tmpfiles.d RENAME mailtidy.conf)
  install(PROGRAMS ${systemd_dir}/mailnight-failure DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/mailtidy)
  # logrotate's folder is /etc/logrotate.d for the prefix /usr (the Debian package), else
  # PREFIX/etc/logrotate.d (the .tar.gz): never an absolute path that cpack would write on the
  # build machine.
  set(logrotate_file ${PROJECT_SOURCE_DIR}/packaging/logrotate/mailtidy)
  install(CODE "
    set(etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(etc /etc)
    endif()
    file(INSTALL \"${logrotate_file}\" DESTINATION \"\${etc}/logrotate.d\")")
  set(debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${debian_dir}/postinst ${debian_dir}/prerm ${debian_dir}/postrm
    ${debian_dir}/conffiles)
  # systemd-sysusers creates the account; Wine runs the import batch by default, with the
  # preloader that wine64 only suggests: without it about one Wine start in a few thousand
  # fails, and a night of a few hundred starts fails now and then.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers | systemd-sysusers")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine, wine64-preloader")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "logrotate")

  # The night kit, with the small installation it runs on, for an operator to copy.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/night DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    PATTERN nightly.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
endif()

include(CPack)
