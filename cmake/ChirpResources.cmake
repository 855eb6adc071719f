# Embedded resources of each module, compiled once into a static library per
# module and found at run time by their original file names. Preset documents
# are embedded in ascending file-name order.

function(chirp_add_resources target namespace)
    set(files ${ARGN})
    if(NOT files)
        # juce_add_binary_data needs at least one file.
        set(files ${CMAKE_SOURCE_DIR}/resources/README-resources.txt)
    endif()
    juce_add_binary_data(${target} NAMESPACE ${namespace} HEADER_NAME ${namespace}.h SOURCES ${files})
    # The generated sources depend only on the list of files, which is written
    # at configure time: a changed bank or preset document re-runs the
    # configuration, so the build embeds the new content.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

file(GLOB CHIRP_INSTRUMENT_PRESETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/instrument/preset-*.json)
file(GLOB CHIRP_FX_PRESETS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/fx/preset-*.json)
list(SORT CHIRP_INSTRUMENT_PRESETS)
list(SORT CHIRP_FX_PRESETS)

set(CHIRP_INSTRUMENT_FILES)
if(EXISTS ${CMAKE_SOURCE_DIR}/resources/PixwickSamples.bin)
    list(APPEND CHIRP_INSTRUMENT_FILES ${CMAKE_SOURCE_DIR}/resources/PixwickSamples.bin)
endif()
list(APPEND CHIRP_INSTRUMENT_FILES ${CHIRP_INSTRUMENT_PRESETS})

# The mascot's model and eyes-closed texture: both modules show the figure.
set(CHIRP_MASCOT_FILES)
foreach(name PixwickMascot.glb PixwickMascotBlink.png)
    if(EXISTS ${CMAKE_SOURCE_DIR}/resources/${name})
        list(APPEND CHIRP_MASCOT_FILES ${CMAKE_SOURCE_DIR}/resources/${name})
    endif()
endforeach()

# The editor's display font travels in both modules.
set(CHIRP_EDITOR_FILES ${CMAKE_SOURCE_DIR}/resources/RubikMonoOne-Regular.ttf)

chirp_add_resources(chirp_instrument_data InstrumentData ${CHIRP_INSTRUMENT_FILES} ${CHIRP_MASCOT_FILES} ${CHIRP_EDITOR_FILES})
chirp_add_resources(chirp_fx_data FxData ${CHIRP_FX_PRESETS} ${CHIRP_MASCOT_FILES} ${CHIRP_EDITOR_FILES})
