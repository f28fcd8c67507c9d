# Plug-in bundles of the program: module libraries built on the exported
# headers alone, each packaged as
#   <folder>/<name>.kvo/Contents/Info.plist
#   <folder>/<name>.kvo/Contents/Linux/<name>
# beside the program.

# kiv_add_bundle(<target> <bundle folder> <identifier> SOURCES <files...>
#                [LIBS <libraries...>] [EXPORTS <version script>])
# The executable takes the bundle folder's name less ".kvo". With EXPORTS
# its code is hidden but for the names of the version script, so a plug-in
# that compiles a routine the program also exports binds its own copy.
#
# A bundle is linked against libkiv.so, whose exported names carry its
# version (kernel/libkiv.map): each name of the exported headers that the
# bundle uses is then bound to libkiv.so's definition whatever the order in
# which the host loaded its libraries. Without it a name the C library
# also defines (error, warn) was bound to the C library's version, which a
# host that loads libkiv.so after the C library (with dlopen) then ran. A
# program that carries Kiv's parts itself (a unit-test program loading the
# bundles) stands in for libkiv.so under its name (-Wl,-soname,libkiv.so).
function(kiv_add_bundle target folder identifier)
  cmake_parse_arguments(B "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  get_filename_component(name ${folder} NAME_WE)
  add_library(${target} MODULE ${B_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${KIV_WARNINGS} -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_libraries(${target} PRIVATE kiv ${B_LIBS})
  kiv_own_cxx_runtime(${target})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${folder}/Contents/Linux)
  if(B_EXPORTS)
    target_link_options(${target} PRIVATE -Wl,--version-script=${B_EXPORTS})
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${B_EXPORTS})
  endif()
  file(CONFIGURE OUTPUT ${folder}/Contents/Info.plist CONTENT [=[<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>@name@</string>
	<key>CFBundleIdentifier</key>
	<string>@identifier@</string>
	<key>CFBundlePackageType</key>
	<string>iLaX</string>
</dict>
</plist>
]=] @ONLY)
  add_dependencies(kiv_app ${target})
endfunction()

# The signal plug-ins, in the program's "externals" folder (on its search
# path).
set(KIV_PLUGINS_DIR ${CMAKE_BINARY_DIR}/bin/externals)

# kiv_add_plugin(<name> SOURCES <files...> EXPORTS <version script> [LIBS <libraries...>])
# No exception crosses the C interface a plug-in is called through, so its
# code is built without them: it then binds no name of the C++ runtime.
function(kiv_add_plugin name)
  kiv_add_bundle(kiv_plugin_${name} ${KIV_PLUGINS_DIR}/${name}.kvo com.vantrel.kiv.${name} ${ARGN})
  target_compile_options(kiv_plugin_${name} PRIVATE -fno-exceptions)
endfunction()
