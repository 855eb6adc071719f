# Everything that uses JUCE. The plug-in core (core/, update/, editor/, mascot/)
# is an interface library that carries its sources: each JUCE target compiles
# them with the same module configuration as its own copy of the JUCE modules.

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

set(CHIRP_SHARED_DIRS core update editor mascot)
set(CHIRP_SHARED_SOURCES)
foreach(dir IN LISTS CHIRP_SHARED_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND CHIRP_SHARED_SOURCES ${dir_sources})
endforeach()
# The instrument's processor belongs to the instrument module only.
list(FILTER CHIRP_SHARED_SOURCES EXCLUDE REGEX "/core/NuboInstrumentProcessor\\.cpp$")

find_package(CURL REQUIRED)

add_library(chirp_shared INTERFACE)
target_sources(chirp_shared INTERFACE ${CHIRP_SHARED_SOURCES})
target_include_directories(chirp_shared INTERFACE
    ${CMAKE_SOURCE_DIR}/core ${CMAKE_SOURCE_DIR}/update ${CMAKE_SOURCE_DIR}/editor ${CMAKE_SOURCE_DIR}/mascot
    ${CMAKE_SOURCE_DIR}/effect)
target_compile_definitions(chirp_shared INTERFACE ${CHIRP_JUCE_DEFINITIONS})
target_link_libraries(chirp_shared INTERFACE
    chirp_engine
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_gui_basics
    juce::juce_gui_extra
    CURL::libcurl
    juce::juce_recommended_config_flags)

# The instrument's own processor, and the effect's.
add_library(chirp_instrument INTERFACE)
if(EXISTS ${CMAKE_SOURCE_DIR}/core/NuboInstrumentProcessor.cpp)
    target_sources(chirp_instrument INTERFACE ${CMAKE_SOURCE_DIR}/core/NuboInstrumentProcessor.cpp)
endif()
target_link_libraries(chirp_instrument INTERFACE chirp_shared)

file(GLOB CHIRP_EFFECT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/effect/*.cpp)
add_library(chirp_effect INTERFACE)
target_sources(chirp_effect INTERFACE ${CHIRP_EFFECT_SOURCES})
target_link_libraries(chirp_effect INTERFACE chirp_shared)

include(${CMAKE_CURRENT_LIST_DIR}/ChirpResources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ChirpPlugins.cmake)
