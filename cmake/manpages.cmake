# The manual pages of the three tools, the tools' only help. On POSIX hosts they are installed
# under share/man/man1, compressed as Debian wants them (gzip -9n: no name, no time, so the
# same page always gives the same bytes). A Windows build has no man reader: there the pages
# go beside the programs as plain text with CR LF line ends, when mandoc is at hand to render
# them.
set(MANPAGE_SOURCES
  ${PROJECT_SOURCE_DIR}/tavex/tavex.1
  ${PROJECT_SOURCE_DIR}/vemtrax/vemtrax.1
  ${PROJECT_SOURCE_DIR}/purgox/purgox.1)
set(manpage_dir ${PROJECT_BINARY_DIR}/man)
set(manpage_outputs)

if(NOT WIN32)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  foreach(page IN LISTS MANPAGE_SOURCES)
    get_filename_component(name ${page} NAME)
    add_custom_command(OUTPUT ${manpage_dir}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${manpage_dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${page} ${manpage_dir}/${name}
      COMMAND ${GZIP_PROGRAM} -9nf ${manpage_dir}/${name}
      DEPENDS ${page}
      COMMENT "Compressing manual page ${name}"
      VERBATIM)
    list(APPEND manpage_outputs ${manpage_dir}/${name}.gz)
  endforeach()
  install(FILES ${manpage_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  find_program(MANDOC_PROGRAM mandoc)
  if(MANDOC_PROGRAM)
    foreach(page IN LISTS MANPAGE_SOURCES)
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
