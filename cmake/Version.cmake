# The values of the version line ("-v") of the master and of every tool,
# set once here: a target that links zv_version compiles with them.
set(ZV_BUILD_ID "dev" CACHE STRING "Build identifier shown by -v")
string(TIMESTAMP ZV_BUILD_DATE "%Y-%m-%d" UTC)
add_library(zv_version INTERFACE)
target_compile_definitions(zv_version INTERFACE ZV_RELEASE="${PROJECT_VERSION}"
  ZV_BUILD_ID="${ZV_BUILD_ID}" ZV_BUILD_DATE="${ZV_BUILD_DATE}" ZV_OS_LEVEL="${CMAKE_SYSTEM_NAME}")
