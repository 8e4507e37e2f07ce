# Install-time part of the install rules: writes scribreld.service with the
# binary's and the shared data's paths under this install's prefix.
foreach(var bindir datadir unit_dir)
  if(IS_ABSOLUTE "${scribrel_${var}}")
    set(${var} "${scribrel_${var}}")
  else()
    set(${var} "${CMAKE_INSTALL_PREFIX}/${scribrel_${var}}")
  endif()
endforeach()
# A scratch file of its own per install run: the tests stage several
# installs of one build tree.
string(RANDOM LENGTH 12 tag)
set(scratch "${scribrel_unit_scratch}/${tag}/scribreld.service")
configure_file("${scribrel_unit_template}" "${scratch}" @ONLY)
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${scratch}")
file(REMOVE_RECURSE "${scribrel_unit_scratch}/${tag}")
