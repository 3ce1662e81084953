# The pages of the tray application (dist/), carried inside the program: a
# source of byte arrays generated at build time from the files as they are,
# compiled into vexlo_pages (src/shell/embedded_pages.h). The generator runs
# on the build machine, also for the cross build.
find_program(VEXLO_PERL perl REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(VEXLO_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
file(GLOB_RECURSE VEXLO_DIST_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false
  RELATIVE ${VEXLO_DIST_DIR} ${VEXLO_DIST_DIR}/*)
# Editors' and the system's hidden files are not pages.
list(FILTER VEXLO_DIST_FILES EXCLUDE REGEX "(^|/)\\.")
list(TRANSFORM VEXLO_DIST_FILES PREPEND ${VEXLO_DIST_DIR}/ OUTPUT_VARIABLE VEXLO_DIST_PATHS)

set(VEXLO_PAGES_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_pages.cc)
add_custom_command(
  OUTPUT ${VEXLO_PAGES_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${VEXLO_PERL} ${CMAKE_SOURCE_DIR}/cmake/embed_pages.pl ${VEXLO_DIST_DIR} ${VEXLO_PAGES_SOURCE}
          ${VEXLO_DIST_FILES}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/embed_pages.pl ${VEXLO_DIST_PATHS}
  COMMENT "Embedding the pages of dist/"
  VERBATIM)

add_library(vexlo_pages STATIC ${VEXLO_PAGES_SOURCE})
target_include_directories(vexlo_pages PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vexlo_pages PRIVATE vexlo_warnings)
