# cmake -DVERSION=<pybind11 version> -P pybind11_series_check.cmake: the configuration's check alone.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/pybind11_series.cmake)
zv_require_pybind11_series(${VERSION})
message(STATUS "pybind11 ${VERSION} accepted")
