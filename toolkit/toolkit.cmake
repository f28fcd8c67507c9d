# The toolkit's sources, patched: what the Debian package's JUCEConfig.cmake
# does, on a copy of its modules that carries our changes to the toolkit.
#
# At configure time the package's module folder is copied to
# build/toolkit/modules and every patch of toolkit/patches/ (in name order,
# one patch per extension) is applied to the copy with `patch -p1
# --fuzz=0`. A patch that does not apply exactly, hunk for hunk at the line
# it names, stops the configure with its name: a patch that only applied
# with an offset or fuzz would change code nobody reviewed. The installed
# files are never written. The copy is renewed when a patch or the
# package's version changes.
#
# The sources have CRLF line ends: a patch keeps the CR of each line it
# touches (a plain `diff -u` of two byte-exact copies), and `--binary`
# keeps patch from guessing at line ends.
#
# Afterwards the module targets carry the package's names (`juce::<module>`)
# and toolkit/juce.cmake builds from them as from the package's own.

find_path(KIV_JUCE_CMAKE_DIR JUCEModuleSupport.cmake
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake /usr/lib/cmake /usr/local/lib/cmake
  PATH_SUFFIXES JUCE-7.0.5 NO_DEFAULT_PATH)
if(NOT KIV_JUCE_CMAKE_DIR)
  message(FATAL_ERROR "The toolkit's package (juce-modules-source 7.0.5) is not installed: run scripts/setup.sh")
endif()

# What the package's configuration names: its module folder and its helper.
file(READ ${KIV_JUCE_CMAKE_DIR}/JUCEConfig.cmake kiv_juce_config)
string(REGEX MATCH "set\\(JUCE_MODULES_DIR \"([^\"]+)\"" _ "${kiv_juce_config}")
set(KIV_JUCE_PACKAGE_MODULES ${CMAKE_MATCH_1})
string(REGEX MATCH "IMPORTED_LOCATION \"([^\"]+juceaide)\"" _ "${kiv_juce_config}")
set(KIV_JUCE_AIDE ${CMAKE_MATCH_1})
include(${KIV_JUCE_CMAKE_DIR}/JUCEConfigVersion.cmake)
set(KIV_JUCE_PACKAGE_VERSION ${PACKAGE_VERSION})
if(NOT IS_DIRECTORY "${KIV_JUCE_PACKAGE_MODULES}" OR NOT KIV_JUCE_AIDE)
  message(FATAL_ERROR "The toolkit's package configuration (${KIV_JUCE_CMAKE_DIR}) names no module folder or helper")
endif()

set(KIV_JUCE_PATCHES_DIR ${CMAKE_SOURCE_DIR}/toolkit/patches)
file(GLOB KIV_JUCE_PATCHES CONFIGURE_DEPENDS ${KIV_JUCE_PATCHES_DIR}/*.patch)
list(SORT KIV_JUCE_PATCHES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KIV_JUCE_PATCHES})

set(KIV_JUCE_COPY ${CMAKE_BINARY_DIR}/toolkit/modules)
set(KIV_JUCE_STAMP ${CMAKE_BINARY_DIR}/toolkit/modules.stamp)

# The stamp names what the copy was made from: the package's version and
# folder, and each patch with the hash of its bytes.
set(kiv_juce_wanted "${KIV_JUCE_PACKAGE_VERSION} ${KIV_JUCE_PACKAGE_MODULES}\n")
foreach(p ${KIV_JUCE_PATCHES})
  file(SHA256 ${p} hash)
  get_filename_component(name ${p} NAME)
  string(APPEND kiv_juce_wanted "${name} ${hash}\n")
endforeach()
set(kiv_juce_have "")
if(EXISTS ${KIV_JUCE_STAMP} AND IS_DIRECTORY ${KIV_JUCE_COPY})
  file(READ ${KIV_JUCE_STAMP} kiv_juce_have)
endif()

if(NOT kiv_juce_have STREQUAL kiv_juce_wanted)
  find_program(KIV_PATCH patch REQUIRED)
  # The stamp goes first, so a configure stopped midway copies again.
  file(REMOVE ${KIV_JUCE_STAMP})
  file(REMOVE_RECURSE ${KIV_JUCE_COPY})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/toolkit)
  file(COPY ${KIV_JUCE_PACKAGE_MODULES}/ DESTINATION ${KIV_JUCE_COPY})
  foreach(p ${KIV_JUCE_PATCHES})
    get_filename_component(name ${p} NAME)
    execute_process(
      COMMAND ${KIV_PATCH} -p1 --fuzz=0 --binary --batch --forward --no-backup-if-mismatch
        -r - -d ${KIV_JUCE_COPY} -i ${p}
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # patch applies a hunk found a few lines off and says so only in its
    # output: such a patch is refused like one that rejects.
    if(NOT result EQUAL 0 OR output MATCHES "offset|fuzz|Reversed|malformed")
      file(REMOVE_RECURSE ${KIV_JUCE_COPY})
      message(FATAL_ERROR "The toolkit patch ${name} does not apply exactly to "
        "juce-modules-source ${KIV_JUCE_PACKAGE_VERSION}:\n${output}")
    endif()
  endforeach()
  file(WRITE ${KIV_JUCE_STAMP} "${kiv_juce_wanted}")
  list(LENGTH KIV_JUCE_PATCHES count)
  message(STATUS "Toolkit modules copied to ${KIV_JUCE_COPY}, ${count} patch(es) applied")
endif()

if(NOT TARGET juce::juceaide)
  add_executable(juce::juceaide IMPORTED)
  set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION ${KIV_JUCE_AIDE})
endif()
set(JUCE_MODULES_DIR ${KIV_JUCE_COPY} CACHE INTERNAL "The path to JUCE modules")
include(${KIV_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake)
include(${KIV_JUCE_CMAKE_DIR}/JUCEUtils.cmake)

# Every module of the package is declared, as the package's configuration
# does; only those the build links are compiled.
file(GLOB kiv_juce_modules LIST_DIRECTORIES true RELATIVE ${KIV_JUCE_COPY} ${KIV_JUCE_COPY}/juce_*)
foreach(module ${kiv_juce_modules})
  if(IS_DIRECTORY ${KIV_JUCE_COPY}/${module} AND NOT TARGET juce::${module})
    juce_add_module(${KIV_JUCE_COPY}/${module} ALIAS_NAMESPACE juce)
  endif()
endforeach()
