# Plug-in bundles of the program: module libraries built on the exported
# headers alone and linked with nothing of Kiv (the program, and its signal
# framework, give them their names when they load), each packaged as
#   <folder>/<name>.kvo/Contents/Info.plist
#   <folder>/<name>.kvo/Contents/Linux/<name>
# beside the program.

# kiv_add_bundle(<target> <bundle folder> <identifier> SOURCES <files...>
#                [LIBS <libraries...>] [EXPORTS <version script>])
# The executable takes the bundle folder's name less ".kvo". With EXPORTS
# its code is hidden but for the names of the version script, so a plug-in
# that compiles a routine the program also exports binds its own copy.
function(kiv_add_bundle target folder identifier)
  cmake_parse_arguments(B "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  get_filename_component(name ${folder} NAME_WE)
  add_library(${target} MODULE ${B_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${KIV_WARNINGS} -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_libraries(${target} PRIVATE ${B_LIBS})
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
