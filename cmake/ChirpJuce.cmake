# Everything that uses JUCE, one floor at a time. Each folder compiles once into
# an object library that sees only its own folder and the floors below it, so an
# include from a neighbour or from a floor above fails to build:
#
#   floor 1  engine/ (no JUCE, engine/CMakeLists.txt)   support/
#   floor 2  update/ (support)                           mascot/ (support, engine)
#   floor 3  core/ (engine, support, update)
#   floor 4  editor/ (core, mascot, update, support, engine)
#   floor 5  instrument/, effect/ (core, editor and everything below)
#
# The object libraries get JUCE's module headers, definitions and flags but not
# the modules' sources: each program or plug-in that links a floor compiles its
# own copy of the JUCE modules (chirp_juce_modules), as JUCE's CMake support
# expects, and takes our objects as they are.

set(CHIRP_JUCE_DEFINITIONS
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
)

# The JUCE modules we use, with the configuration above and libcurl for the
# update check: linked by every program and plug-in that links a floor, which
# compiles the module sources inside itself.
set(CHIRP_JUCE_MODULE_TARGETS
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_gui_basics
    juce::juce_gui_extra)

find_package(CURL REQUIRED)

add_library(chirp_juce_modules INTERFACE)
target_compile_definitions(chirp_juce_modules INTERFACE ${CHIRP_JUCE_DEFINITIONS})
target_link_libraries(chirp_juce_modules INTERFACE
    ${CHIRP_JUCE_MODULE_TARGETS}
    CURL::libcurl
    juce::juce_recommended_config_flags)

# The same modules' headers, definitions and flags, without their sources. The
# definitions are those the modules give every target that links them
# (JUCE_MODULE_AVAILABLE_*, JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED, NDEBUG or
# DEBUG, LINUX) plus ours; what JUCE adds per program or plug-in
# (JUCE_STANDALONE_APPLICATION, JUCE_SHARED_CODE, JucePlugin_*) changes none of
# the module headers our code includes, so one compile of our code serves both
# plug-ins, the test programs and the benchmarks.
add_library(chirp_juce_headers INTERFACE)
foreach(module IN LISTS CHIRP_JUCE_MODULE_TARGETS)
    target_include_directories(chirp_juce_headers INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(chirp_juce_headers INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
    target_compile_options(chirp_juce_headers INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_OPTIONS>)
endforeach()
target_compile_definitions(chirp_juce_headers INTERFACE ${CHIRP_JUCE_DEFINITIONS})
target_compile_options(chirp_juce_headers INTERFACE
    $<TARGET_PROPERTY:juce::juce_recommended_config_flags,INTERFACE_COMPILE_OPTIONS>)

# chirp_add_floor(<name> USES <floors below>... [ENGINE])
# Compiles <name>/*.cpp once into chirp_<name>_objects, which sees <name>/, the
# floors it uses (and theirs) and, with ENGINE, engine/. chirp_<name> carries
# those objects and the floors below to whatever links it.
function(chirp_add_floor name)
    cmake_parse_arguments(F "ENGINE" "" "USES;CONSUMER_SOURCES" ${ARGN})
    set(dir ${CMAKE_SOURCE_DIR}/${name})
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(F_CONSUMER_SOURCES)
        list(REMOVE_ITEM sources ${F_CONSUMER_SOURCES})
    endif()

    add_library(chirp_${name}_objects OBJECT ${sources})
    target_include_directories(chirp_${name}_objects PUBLIC ${dir})
    target_link_libraries(chirp_${name}_objects PUBLIC chirp_juce_headers)
    foreach(below IN LISTS F_USES)
        target_link_libraries(chirp_${name}_objects PUBLIC chirp_${below}_objects)
    endforeach()
    if(F_ENGINE)
        target_link_libraries(chirp_${name}_objects PUBLIC chirp_engine)
    endif()
    # Our code inside a plug-in shows the host nothing (see ChirpPlugins.cmake).
    set_target_properties(chirp_${name}_objects PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

    add_library(chirp_${name} INTERFACE)
    target_sources(chirp_${name} INTERFACE $<TARGET_OBJECTS:chirp_${name}_objects> ${F_CONSUMER_SOURCES})
    target_link_libraries(chirp_${name} INTERFACE chirp_${name}_objects)
    foreach(below IN LISTS F_USES)
        target_link_libraries(chirp_${name} INTERFACE chirp_${below})
    endforeach()
endfunction()

# The list of embedded files depends on the resource library the program or
# plug-in links (InstrumentData or FxData), so that one file compiles inside
# each of them, as the JUCE modules do.
chirp_add_floor(support CONSUMER_SOURCES ${CMAKE_SOURCE_DIR}/support/EmbeddedResources.cpp)
chirp_add_floor(update USES support)
chirp_add_floor(mascot USES support ENGINE)
chirp_add_floor(core USES update support ENGINE)
chirp_add_floor(editor USES core mascot update support ENGINE)
chirp_add_floor(instrument USES core editor ENGINE)
chirp_add_floor(effect USES core editor ENGINE)

# Whatever links one of the plug-ins' processors also compiles the JUCE modules.
target_link_libraries(chirp_instrument INTERFACE chirp_juce_modules)
target_link_libraries(chirp_effect INTERFACE chirp_juce_modules)

include(${CMAKE_CURRENT_LIST_DIR}/ChirpResources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ChirpPlugins.cmake)
