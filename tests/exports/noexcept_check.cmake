# Every exported function is declared KIV_NOEXCEPT (noexcept under C++), so
# the compiler makes every definition noexcept too and no C++ exception can
# leave the kernel. Run by ctest:
#   cmake -DROOT=<source folder> -P noexcept_check.cmake
# Fails listing each KIV_EXPORT function declaration without it.
# systhread_exit is the one exception: the system ends a thread by unwinding
# through it.
cmake_minimum_required(VERSION 3.25)

# The exported headers and every part's own (a part may declare an exported
# name in a header of its own); a folder not made yet globs nothing.
set(globs ${ROOT}/include/kiv/*.h)
foreach(part platform kernel plugins patcher objects graphics ui browser web app externals frameworks)
  list(APPEND globs ${ROOT}/${part}/*.h)
endforeach()
file(GLOB_RECURSE headers ${globs})
set(missing "")
foreach(header ${headers})
  if(header MATCHES "/kiv_export\\.h$")
    continue()
  endif()
  file(READ ${header} text)
  # Comments out, then one declaration per match (up to its semicolon).
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "KIV_EXPORT[^;{]*;" declarations "${text}")
  foreach(declaration ${declarations})
    if(NOT declaration MATCHES "\\(" OR declaration MATCHES "^KIV_EXPORT[ \t\n]+extern[ \t\n]")
      continue()  # a variable
    endif()
    if(declaration MATCHES "KIV_NOEXCEPT" OR declaration MATCHES "[ *]systhread_exit[ \t]*\\(")
      continue()
    endif()
    string(REGEX REPLACE "[ \t\n]+" " " declaration "${declaration}")
    list(APPEND missing "${header}: ${declaration}")
  endforeach()
endforeach()
if(missing)
  list(JOIN missing "\n" text)
  message(FATAL_ERROR "exported functions without KIV_NOEXCEPT:\n${text}")
endif()
