# The toolkit's build: its modules compiled once into two static libraries
# of their own, so our own changes rebuild in seconds.
#
# - kiv_juce_core: the foundation modules (zlib streams, memory-block text
#   encoding, MD5, time, MIDI files), which the kernel uses as it uses any
#   outside library;
# - kiv_juce: the toolkit proper (events, graphics, components, audio
#   devices), which only toolkit/ and the parts above it link and include
#   (toolkit/CMakeLists.txt).
#
# Both are linked into libkiv.so privately, so a process has one toolkit
# (one message loop); the version script keeps all of its (C++) names
# unexported. Programs that do not use the shell link only the modules they
# reach. Modal loops are on: the message debugger's held trace, alerts and
# dialogs run them.
set(KIV_JUCE_FOUNDATION juce_core juce_audio_basics juce_cryptography)
set(KIV_JUCE_TOOLKIT juce_events juce_data_structures juce_graphics juce_gui_basics juce_audio_devices
  juce_audio_formats)
# Plug-in hosting (app/pluginhost/): the processors module hosts VST3 only
# (its SDK headers ship inside the module; no other format is built), and
# the extra GUI module embeds a plug-in's editor (XEmbed) in our windows.
list(APPEND KIV_JUCE_TOOLKIT juce_audio_processors juce_gui_extra)

# Every file that includes a module header sees every module of the build
# as available, whichever library it links: the modules' headers then read
# alike everywhere.
set(KIV_JUCE_MODULE_DEFINITIONS "")
foreach(module ${KIV_JUCE_FOUNDATION} ${KIV_JUCE_TOOLKIT})
  list(APPEND KIV_JUCE_MODULE_DEFINITIONS JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
get_target_property(KIV_JUCE_MODULES juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)

# kiv_juce_library(<target> <module>...): a static library of the modules.
function(kiv_juce_library target)
  add_library(${target} STATIC)
  _juce_initialise_target(${target} VERSION ${PROJECT_VERSION})
  foreach(module ${ARGN})
    target_link_libraries(${target} PRIVATE juce::${module})
  endforeach()
  target_include_directories(${target} SYSTEM PUBLIC ${KIV_JUCE_MODULES})
  target_compile_definitions(${target} PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_WEB_BROWSER=0 JUCE_STANDALONE_APPLICATION=0 JUCE_DISABLE_JUCE_VERSION_PRINTING=1
    JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_JACK=0 ${KIV_JUCE_MODULE_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_VST=0 JUCE_PLUGINHOST_LV2=0 JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_ARA=0)
  # Hidden like our own parts: the toolkit's few C names (an X error
  # handler) must not reach the exported set either.
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  # The toolkit's debug mode changes its class layouts, so every file that
  # includes its headers must see the mode the library was built in. The
  # modules are built with NDEBUG in every configuration but Debug, a tree
  # without a build type included; a file that saw neither name took the
  # debug layouts. _NDEBUG says the same to the toolkit's headers and leaves
  # our own assertions alone.
  target_compile_definitions(${target} PUBLIC $<IF:$<CONFIG:Debug>,_DEBUG=1,_NDEBUG=1>)
endfunction()

kiv_juce_library(kiv_juce_core ${KIV_JUCE_FOUNDATION})
# libcurl (Debian's GnuTLS build) under the toolkit's URL streams: its own
# Linux HTTP code speaks no HTTPS.
target_link_libraries(kiv_juce_core PUBLIC PkgConfig::CURL)
# The toolkit's libcurl code asks for a length libcurl now calls deprecated.
set_source_files_properties(${KIV_JUCE_MODULES}/juce_core/juce_core.cpp TARGET_DIRECTORY kiv_juce_core
  PROPERTIES COMPILE_OPTIONS -Wno-deprecated-declarations)
