# zv_require_pybind11_series(VERSION): stops the configuration unless VERSION is of the pybind11
# 2.13 series. The refusal of objects made by __new__ alone (src/common/bare_objects.cpp) reads
# pybind11's function records and replaces its dispatcher as 2.13 keeps them; pybind11 3 keeps
# its functions otherwise, and the guard would guard nothing.
function(zv_require_pybind11_series version)
  if(version VERSION_LESS 2.13 OR NOT version VERSION_LESS 2.14)
    message(FATAL_ERROR
      "pybind11 ${version} found; zelvar2 needs the pybind11 2.13 series: its refusal of objects made "
      "by __new__ alone (src/common/bare_objects.cpp) reads pybind11 2.13's function records. "
      "Install pybind11 2.13 (pip install pybind11==2.13.6) and point pybind11_DIR at it.")
  endif()
endfunction()
