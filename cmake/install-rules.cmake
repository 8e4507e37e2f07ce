# What `cmake --install` puts under the prefix (DESTDIR staging works as
# usual): the binary, its shell completions, the man page, the front end's
# bundle when one was built into static/, the systemd unit and the examples.
include(GNUInstallDirs)

set(SCRIBREL_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Directory of the systemd unit, relative to the install prefix")

install(TARGETS scribreld RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The completion scripts are whatever the built binary prints, so they can
# never drift from its flags.
set(completion_dir ${PROJECT_BINARY_DIR}/completions)
set(completion_files)
foreach(shell bash zsh fish)
  add_custom_command(
    OUTPUT ${completion_dir}/${shell}
    COMMAND ${CMAKE_COMMAND} -DCOMMAND=$<TARGET_FILE:scribreld>|completion|${shell}
            -DOUTPUT=${completion_dir}/${shell} -P ${PROJECT_SOURCE_DIR}/cmake/output-to-file.cmake
    DEPENDS scribreld ${PROJECT_SOURCE_DIR}/cmake/output-to-file.cmake
    COMMENT "Generating the ${shell} completion script"
    VERBATIM)
  list(APPEND completion_files ${completion_dir}/${shell})
endforeach()

# Debian keeps manual pages compressed with gzip -9n (no name or time stamp
# in the header, so the package is reproducible).
set(man_page ${PROJECT_BINARY_DIR}/man/scribreld.1.gz)
add_custom_command(
  OUTPUT ${man_page}
  COMMAND ${CMAKE_COMMAND} -DCOMMAND=gzip|-9n|-c|${PROJECT_SOURCE_DIR}/packaging/scribreld.1 -DOUTPUT=${man_page}
          -P ${PROJECT_SOURCE_DIR}/cmake/output-to-file.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/scribreld.1 ${PROJECT_SOURCE_DIR}/cmake/output-to-file.cmake
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_target(scribrel_install_files ALL DEPENDS ${completion_files} ${man_page})

install(FILES ${completion_dir}/bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME scribreld)
install(FILES ${completion_dir}/zsh DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _scribreld)
install(FILES ${completion_dir}/fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        RENAME scribreld.fish)
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The service's working directory: it holds static/ once the front end is
# built (make web), and exists without it so that the unit can start.
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/scribreld)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/static/ DESTINATION ${CMAKE_INSTALL_DATADIR}/scribreld/static OPTIONAL)

# The unit is written at install time, so that the paths in it follow the
# prefix this install was given (cpack installs under /usr, whatever the
# prefix of the build).
install(CODE "set(scribrel_unit_template \"${PROJECT_SOURCE_DIR}/packaging/scribreld.service.in\")
set(scribrel_unit_scratch \"${PROJECT_BINARY_DIR}/unit\")
set(scribrel_unit_dir \"${SCRIBREL_SYSTEMD_UNIT_DIR}\")
set(scribrel_bindir \"${CMAKE_INSTALL_BINDIR}\")
set(scribrel_datadir \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install-unit.cmake)

# Debian's machine-readable copyright file: the project's licence and those
# of the packages bundled into the front end.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/override.conf ${PROJECT_SOURCE_DIR}/packaging/nginx-scribreld.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
