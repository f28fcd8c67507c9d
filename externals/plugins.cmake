# The program's signal plug-ins: bundles built on the exported headers alone
# and linked with nothing of Kiv (the program and its signal framework give
# them their names when they load), each packaged as
#   <build>/bin/externals/<name>.kvo/Contents/Info.plist
#   <build>/bin/externals/<name>.kvo/Contents/Linux/<name>
# beside the program, on its search path. Their code is hidden but for the
# names of their export list (a version script), so a plug-in that compiles
# a routine the program also exports binds its own copy.
set(KIV_PLUGINS_DIR ${CMAKE_BINARY_DIR}/bin/externals)

# kiv_add_plugin(<name> SOURCES <files...> EXPORTS <version script> [LIBS <libraries...>])
function(kiv_add_plugin name)
  cmake_parse_arguments(P "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  set(contents ${KIV_PLUGINS_DIR}/${name}.kvo/Contents)
  add_library(kiv_plugin_${name} MODULE ${P_SOURCES})
  target_include_directories(kiv_plugin_${name} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(kiv_plugin_${name} PRIVATE ${KIV_WARNINGS} -fvisibility=hidden
    -fvisibility-inlines-hidden)
  target_link_libraries(kiv_plugin_${name} PRIVATE ${P_LIBS})
  target_link_options(kiv_plugin_${name} PRIVATE -Wl,--version-script=${P_EXPORTS})
  set_target_properties(kiv_plugin_${name} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${contents}/Linux LINK_DEPENDS ${P_EXPORTS})
  file(CONFIGURE OUTPUT ${contents}/Info.plist CONTENT [=[<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>@name@</string>
	<key>CFBundleIdentifier</key>
	<string>com.vantrel.kiv.@name@</string>
	<key>CFBundlePackageType</key>
	<string>iLaX</string>
</dict>
</plist>
]=] @ONLY)
  add_dependencies(kiv_app kiv_plugin_${name})
  set_property(GLOBAL APPEND PROPERTY KIV_PLUGINS kiv_plugin_${name})
endfunction()
