# Gives a program the icon and a version resource with the project's version.
function(corvanta_windows_resource target description)
  set(CORVANTA_ICO ${PROJECT_SOURCE_DIR}/ui/share/windows/corvanta.ico)
  set(CORVANTA_RC_NAME ${target})
  set(CORVANTA_RC_DESCRIPTION ${description})
  set(rc ${PROJECT_BINARY_DIR}/generated/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/ui/share/windows/corvanta.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
