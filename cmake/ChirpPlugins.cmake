# The two VST3 modules. Both share every floor below their processors; each
# adds only its processor, its identity and its resources.

set(CHIRP_VENDOR_URL "https://www.tamblor.audio")

function(chirp_add_plugin target)
    cmake_parse_arguments(P "" "NAME;CODE;MODULE_SOURCE;RESOURCES;PROCESSOR_LIB;IS_SYNTH" "CATEGORIES" ${ARGN})
    juce_add_plugin(${target}
        PRODUCT_NAME "${target}"
        PLUGIN_NAME "${P_NAME}"
        COMPANY_NAME "Tamblor"
        COMPANY_WEBSITE "${CHIRP_VENDOR_URL}"
        COMPANY_EMAIL ""
        BUNDLE_ID "audio.tamblor.${target}"
        VERSION ${PROJECT_VERSION}
        PLUGIN_MANUFACTURER_CODE TLQM
        PLUGIN_CODE ${P_CODE}
        FORMATS VST3
        IS_SYNTH ${P_IS_SYNTH}
        NEEDS_MIDI_INPUT ${P_IS_SYNTH}
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        VST3_CATEGORIES ${P_CATEGORIES}
        NEEDS_CURL TRUE
        NEEDS_WEB_BROWSER FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE)
    target_sources(${target} PRIVATE ${P_MODULE_SOURCE})
    target_compile_definitions(${target} PRIVATE ${CHIRP_JUCE_DEFINITIONS})
    target_link_libraries(${target} PRIVATE ${P_PROCESSOR_LIB} ${P_RESOURCES})
    # The module exports its VST3 entry points and nothing else: hidden
    # visibility for our code and JUCE's, and a version script that also keeps
    # the standard library's template instances and unique symbols inside.
    set_target_properties(${target} ${target}_VST3 ${P_RESOURCES} PROPERTIES
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${target}_VST3 PRIVATE "LINKER:--version-script=${CHIRP_VST3_EXPORTS}")
    set_property(TARGET ${target}_VST3 APPEND PROPERTY LINK_DEPENDS ${CHIRP_VST3_EXPORTS})
    # The licences of what the modules carry (the recordings behind the sample
    # bank and the display font) travel inside every bundle.
    add_custom_command(TARGET ${target}_VST3 POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:${target}_VST3>/../Resources"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CHIRP_BUNDLED_LICENCES} "$<TARGET_FILE_DIR:${target}_VST3>/../Resources/"
        VERBATIM)
endfunction()

set(CHIRP_VST3_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/vst3-exports.map)

set(CHIRP_BUNDLED_LICENCES
    ${CMAKE_SOURCE_DIR}/resources/PixwickSamples-LICENSE.txt
    ${CMAKE_SOURCE_DIR}/resources/RubikMonoOne-OFL.txt)

set(CHIRP_INSTRUMENT_MODULE ${CMAKE_SOURCE_DIR}/instrument/module/InstrumentModule.cpp)
set(CHIRP_FX_MODULE ${CMAKE_SOURCE_DIR}/effect/module/FxModule.cpp)

if(EXISTS ${CHIRP_INSTRUMENT_MODULE})
    chirp_add_plugin(Chirpwell
        NAME "Chirpwell" CODE Nuin IS_SYNTH TRUE CATEGORIES Instrument Synth
        MODULE_SOURCE ${CHIRP_INSTRUMENT_MODULE}
        PROCESSOR_LIB chirp_instrument RESOURCES chirp_instrument_data)
    set(CHIRP_INSTRUMENT_BUNDLE
        ${CMAKE_BINARY_DIR}/Chirpwell_artefacts/${CMAKE_BUILD_TYPE}/VST3/Chirpwell.vst3 CACHE INTERNAL "")
endif()

if(EXISTS ${CHIRP_FX_MODULE})
    chirp_add_plugin(ChirpwellFX
        NAME "Chirpwell FX" CODE Nuod IS_SYNTH FALSE CATEGORIES Fx Distortion
        MODULE_SOURCE ${CHIRP_FX_MODULE}
        PROCESSOR_LIB chirp_effect RESOURCES chirp_fx_data)
    set(CHIRP_FX_BUNDLE
        ${CMAKE_BINARY_DIR}/ChirpwellFX_artefacts/${CMAKE_BUILD_TYPE}/VST3/ChirpwellFX.vst3 CACHE INTERNAL "")
endif()
