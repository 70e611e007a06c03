# The comparison with bare libsoxr. Only the Linux build has it (the Windows dependency
# prefix carries no libsoxr, which the plug-in does not use), so elsewhere this benchmark is
# left out.
pkg_check_modules(SOXR IMPORTED_TARGET soxr)
if(SOXR_FOUND)
  target_link_libraries(${_target} PRIVATE PkgConfig::SOXR)
else()
  set_target_properties(${_target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
