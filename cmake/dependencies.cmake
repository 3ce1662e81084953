# Third-party libraries, all from Debian packages (installed by scripts/setup).

# nlohmann-json is header-only. The cross build must not see the rest of
# /usr/include, so its folder is linked into a directory of its own.
find_path(VEXLO_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
set(VEXLO_JSON_DIR ${CMAKE_BINARY_DIR}/third_party/json)
file(MAKE_DIRECTORY ${VEXLO_JSON_DIR})
file(CREATE_LINK ${VEXLO_NLOHMANN_INCLUDE}/nlohmann ${VEXLO_JSON_DIR}/nlohmann SYMBOLIC)
add_library(vexlo_json INTERFACE)
target_include_directories(vexlo_json SYSTEM INTERFACE ${VEXLO_JSON_DIR})

if(NOT WIN32)
  set(THREADS_PREFER_PTHREAD_FLAG ON)
  find_package(Threads REQUIRED)
  find_package(PkgConfig REQUIRED)
endif()
