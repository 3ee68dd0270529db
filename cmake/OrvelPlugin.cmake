# The plug-in (LV2, VST3, Standalone), its shared code, the renderer, the test host and the JUCE-based tests.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)

set(ORVEL_LV2_URI "https://norvask.example/plugins/orvel")

juce_add_plugin(Orvel
    PRODUCT_NAME "Orvel"
    COMPANY_NAME "Norvask DSP"
    COMPANY_WEBSITE "https://norvask.example"
    BUNDLE_ID com.norvask.orvel
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Nrvk
    PLUGIN_CODE Orvl
    FORMATS LV2 VST3 Standalone
    LV2URI ${ORVEL_LV2_URI}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Dynamics EQ
    DESCRIPTION "Two-band bass enhancer and shaper")

file(GLOB ORVEL_ENGINE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/engine/*.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/*.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/ui/*.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/surface/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/gui/*.cpp)
target_sources(Orvel PRIVATE ${ORVEL_ENGINE_SOURCES})
# The oversampler's float arithmetic keeps its rounding on every target: no fused multiply-adds.
set_source_files_properties(${PROJECT_SOURCE_DIR}/engine/HalfbandOversampler.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
target_include_directories(Orvel PUBLIC ${PROJECT_SOURCE_DIR})

# Embedded typefaces.
file(GLOB ORVEL_FONT_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/fonts/*.ttf)
if(ORVEL_FONT_FILES)
    juce_add_binary_data(NorvaskFonts NAMESPACE NorvaskBinary HEADER_NAME NorvaskFonts.h SOURCES ${ORVEL_FONT_FILES})
    set_target_properties(NorvaskFonts PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(Orvel PRIVATE NorvaskFonts)
endif()

set(ORVEL_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_USE_OGGVORBIS=0)

target_compile_definitions(Orvel PUBLIC
    ${ORVEL_JUCE_DEFINITIONS}
    JUCE_MODAL_LOOPS_PERMITTED=0
    JucePlugin_LV2URI="${ORVEL_LV2_URI}")

target_link_libraries(Orvel
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_plugin_client
        juce::juce_dsp
        juce::juce_gui_extra
        orvel_dsp
        PkgConfig::FLAC
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Anything outside the plug-in that runs the processor links the shared code, so JUCE compiles once.
function(orvel_link_shared_code target)
    target_link_libraries(${target} PRIVATE Orvel orvel_dsp
        juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:Orvel,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Orvel,COMPILE_DEFINITIONS>)
endfunction()

add_subdirectory(tools/render)
add_executable(orvel-bench ${PROJECT_SOURCE_DIR}/tools/bench/ProcessorBench.cpp)
orvel_link_shared_code(orvel-bench)
add_executable(orvel-bench-oversampler ${PROJECT_SOURCE_DIR}/tools/bench/OversamplerBench.cpp)
orvel_link_shared_code(orvel-bench-oversampler)
add_subdirectory(tools/host)
if(ORVEL_BUILD_TESTS)
    add_subdirectory(tests/engine)
    # The frozen reference engine is the SSE2 code that the portable layer replaced: x86 only.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
        add_subdirectory(tests/sound)
    endif()
    if(EXISTS ${PROJECT_SOURCE_DIR}/tests/toolkit/CMakeLists.txt)
        add_subdirectory(tests/toolkit)
    endif()
    add_subdirectory(tests/hosts)
endif()
