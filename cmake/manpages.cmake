# SPDX-License-Identifier: MIT
# The manual pages: one beside each tool's source, and mailtidy(7), the night of a mail
# installation. Each page's ".Os" line gets the project's version at configure time. On
# POSIX hosts they are installed under share/man, compressed as Debian wants them (gzip -9n:
# no name, no time, so the same page always gives the same bytes). A Windows build has no man
# reader: there the pages go beside the programs as plain text with CR LF line ends, when
# mandoc is at hand to render them, with their Windows examples (the register "windows").
set(MANPAGE_SOURCES
  ${PROJECT_SOURCE_DIR}/tavex/tavex.1
  ${PROJECT_SOURCE_DIR}/vemtrax/vemtrax.1
  ${PROJECT_SOURCE_DIR}/purgox/purgox.1
  ${PROJECT_SOURCE_DIR}/mailnight/mailnight.8
  ${PROJECT_SOURCE_DIR}/doc/mailtidy.7)
# The page of the systemd units: no help text for it on Windows, which has no such units.
if(NOT WIN32)
  list(APPEND MANPAGE_SOURCES ${PROJECT_SOURCE_DIR}/doc/mailnight@.service.8)
endif()
set(manpage_dir ${PROJECT_BINARY_DIR}/man)
set(manpage_outputs)

# The pages as installed: the version filled in.
set(manpage_pages)
foreach(page IN LISTS MANPAGE_SOURCES)
  get_filename_component(name ${page} NAME)
  configure_file(${page} ${manpage_dir}/src/${name} @ONLY)
  list(APPEND manpage_pages ${manpage_dir}/src/${name})
endforeach()

if(NOT WIN32)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  foreach(page IN LISTS manpage_pages)
    get_filename_component(name ${page} NAME)
    string(REGEX REPLACE ".*\\." "" section ${name})
    add_custom_command(OUTPUT ${manpage_dir}/${name}.gz
      COMMAND ${GZIP_PROGRAM} -9nc ${page} > ${manpage_dir}/${name}.gz
      DEPENDS ${page}
      COMMENT "Compressing manual page ${name}")
    install(FILES ${manpage_dir}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    list(APPEND manpage_outputs ${manpage_dir}/${name}.gz)
  endforeach()
else()
  find_program(MANDOC_PROGRAM mandoc)
  if(MANDOC_PROGRAM)
    foreach(page IN LISTS manpage_pages)
      get_filename_component(stem ${page} NAME_WE)
      add_custom_command(OUTPUT ${manpage_dir}/${stem}.txt
        COMMAND ${CMAKE_COMMAND} -DMANDOC=${MANDOC_PROGRAM} -DPAGE=${page}
          -DOUT=${manpage_dir}/${stem}.txt -P ${PROJECT_SOURCE_DIR}/cmake/render-manpage.cmake
        DEPENDS ${page} ${PROJECT_SOURCE_DIR}/cmake/render-manpage.cmake
        COMMENT "Rendering manual page ${stem} as text"
        VERBATIM)
      list(APPEND manpage_outputs ${manpage_dir}/${stem}.txt)
    endforeach()
    install(FILES ${manpage_outputs} DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    message(STATUS "mandoc not found: the Windows build goes without its help texts")
  endif()
endif()

if(manpage_outputs)
  add_custom_target(manpages ALL DEPENDS ${manpage_outputs})
endif()
